/*
 * Writes each digest byte as two lowercase hexadecimal characters, high nibble first, so the byte
 * 0xA5 becomes "a5".
 */
#include "tools/Sha256.h"

namespace kavrin::host {

std::string DigestText(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(kSha256TextSize);
  for (std::uint8_t byte : digest) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0x0F]);
  }
  return text;
}

}  // namespace kavrin::host
