// What a fuzz target does when an oracle fails: it says which property broke and aborts, so that
// libFuzzer keeps the input as a finding. A crash or a sanitizer report is a finding of its own.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kavrin::fuzz {

// Aborts with "oracle failed: what" when holds is false.
inline void Expect(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "\n==== oracle failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

// Bytes shown for a message: printable ASCII as it is, the rest as \xNN; at most limit bytes.
inline std::string Shown(std::string_view bytes, std::size_t limit = 80) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      text += static_cast<char>(byte);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      text += hex;
    }
  }
  if (bytes.size() > limit) text += "...";
  return text;
}

}  // namespace kavrin::fuzz
