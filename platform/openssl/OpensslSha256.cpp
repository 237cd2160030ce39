/*
 * Wraps an OpenSSL digest context as the seam's Sha256: the constructor starts a SHA-256
 * computation, Add feeds bytes in order, and Finish reads the 32-byte digest. Any failing step
 * sets failed_, after which Add does nothing and Finish gives nullopt.
 */
#include "platform/openssl/OpensslSha256.h"

#include <openssl/evp.h>

namespace kavrin {
namespace {

class OpensslSha256 final : public Sha256 {
 public:
  OpensslSha256() : context_(EVP_MD_CTX_new()) {
    // A failed allocation counts as failure, so no later call passes the null context to OpenSSL.
    failed_ = context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1;
  }
  ~OpensslSha256() override { EVP_MD_CTX_free(context_); }

  void Add(std::span<const std::uint8_t> bytes) override {
    if (!failed_ && !bytes.empty()) failed_ = EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1;
  }

  std::optional<Sha256Digest> Finish() override {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (failed_ || EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size())
      return std::nullopt;
    failed_ = true;  // a digest is finished once
    return digest;
  }

 private:
  EVP_MD_CTX* context_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<Sha256> StartOpensslSha256() { return std::make_unique<OpensslSha256>(); }

}  // namespace kavrin
