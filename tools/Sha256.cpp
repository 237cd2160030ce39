#include "tools/Sha256.h"

#include <openssl/evp.h>

namespace kavrin::host {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  ready_ = context_ != nullptr && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::Add(const void* bytes, std::size_t count) {
  if (!ready_ || count == 0) return;
  ready_ = EVP_DigestUpdate(context_, bytes, count) == 1;
}

std::optional<std::string> Sha256::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool done =
      ready_ && EVP_DigestFinal_ex(context_, digest, &length) == 1 && 2u * length == kSha256TextSize;
  ready_ = false;
  if (!done) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(kSha256TextSize);
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0F]);
  }
  return text;
}

}  // namespace kavrin::host
