// One SHA-256 computation and the digest's forms: what proves that the package read back from the
// executable's file is the one the executable was built with.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavrin {

using Sha256Digest = std::array<std::uint8_t, 32>;

// One SHA-256 computation over bytes given in order.
class Sha256 {
 public:
  virtual ~Sha256() = default;
  // Adds the next bytes.
  virtual void Add(std::span<const std::uint8_t> bytes) = 0;
  // The digest of every byte added; nullopt when the system failed at any step.
  virtual std::optional<Sha256Digest> Finish() = 0;
};

// A digest written as 64 hex characters, as the executable carries it; nullopt for any other text.
inline std::optional<Sha256Digest> DigestFromHex(std::string_view text) {
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Sha256Digest digest{};
  if (text.size() != digest.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = value(text[2 * i]);
    const int low = value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return digest;
}

// A digest as the executable carries it: 64 lowercase hex characters.
inline std::string DigestToHex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (std::uint8_t byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace kavrin
