// The Windows build of the tests: CNG computes the digest.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

#include "platform/sim/SimSha256.h"

namespace kavrin::sim {
namespace {

class CngSha256 final : public Sha256 {
 public:
  CngSha256() {
    // Negative status values mean failure. If the provider or the hash can't be opened, Add does
    // nothing and Finish returns nothing.
    failed_ = BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0 ||
              BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0) < 0;
  }
  ~CngSha256() override {
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }

  void Add(std::span<const std::uint8_t> bytes) override {
    while (!failed_ && !bytes.empty()) {
      // Data goes in slices of at most 1 MiB (1048576 bytes), so each count fits the ULONG
      // parameter; a 3 MiB span takes three calls.
      const auto count = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 20));
      failed_ = BCryptHashData(hash_, const_cast<PUCHAR>(bytes.data()), count, 0) < 0;
      bytes = bytes.subspan(count);
    }
  }

  std::optional<Sha256Digest> Finish() override {
    Sha256Digest digest{};
    if (failed_ || BCryptFinishHash(hash_, digest.data(), static_cast<ULONG>(digest.size()), 0) < 0)
      return std::nullopt;
    // A finished hash takes no more data, so any later Add or Finish call does nothing and returns
    // nothing.
    failed_ = true;
    return digest;
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<Sha256> StartHostSha256() { return std::make_unique<CngSha256>(); }

}  // namespace kavrin::sim
