// SHA-256 by OpenSSL's libcrypto, for the digest an installer carries beside its package
// (IDR_ZIP_SHA256): 64 lowercase hexadecimal characters, no terminator, no line end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace kavrin::host {

// The length of a SHA-256 as the installer carries it: 64 hexadecimal characters.
inline constexpr std::size_t kSha256TextSize = 64;

// Sums bytes given in pieces of any size. Owns its libcrypto context; cannot be copied.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds count bytes to the sum; a failure of libcrypto is remembered for Finish.
  void Add(const void* bytes, std::size_t count);
  // The digest of everything added, in lowercase hexadecimal; nullopt when libcrypto failed on
  // any call. The sum is spent: Add and Finish do nothing more afterwards.
  std::optional<std::string> Finish();

 private:
  evp_md_ctx_st* context_ = nullptr;
  bool ready_ = false;  // false once libcrypto failed or the sum was finished
};

}  // namespace kavrin::host
