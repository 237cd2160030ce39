// zlib streams written without zlib: stored blocks, and fixed-Huffman blocks with literals and
// runs (distance 1), each with its own Adler-32. Readers of the package must take any valid
// stream, not only what zlib's deflate happens to write.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavrin::testing {

inline std::uint32_t Adler32Of(std::string_view data) {
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// 78 01, the deflate blocks, then the checksum most significant byte first.
inline std::string WrapZlib(std::string_view deflate, std::string_view data) {
  std::string out = "\x78\x01";
  out += deflate;
  const std::uint32_t adler = Adler32Of(data);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((adler >> shift) & 0xFF));
  return out;
}

// Stored blocks of at most blockSize bytes (an empty input gives one empty final block).
inline std::string StoredZlib(std::string_view data, std::size_t blockSize = 65535) {
  std::string deflate;
  std::size_t at = 0;
  do {
    const std::size_t length = std::min(blockSize, data.size() - at);
    const bool last = at + length == data.size();
    deflate.push_back(last ? '\x01' : '\x00');
    const auto len = static_cast<std::uint16_t>(length);
    const auto nlen = static_cast<std::uint16_t>(~len);
    deflate.push_back(static_cast<char>(len & 0xFF));
    deflate.push_back(static_cast<char>(len >> 8));
    deflate.push_back(static_cast<char>(nlen & 0xFF));
    deflate.push_back(static_cast<char>(nlen >> 8));
    deflate.append(data.substr(at, length));
    at += length;
  } while (at < data.size());
  return WrapZlib(deflate, data);
}

class BitWriter {
 public:
  void Bits(std::uint32_t value, int count) {  // least significant bit first
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
  }
  void Code(std::uint32_t code, int length) {  // Huffman codes go most significant bit first
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  std::string Finish() {
    if (used_ != 0) out_.push_back(static_cast<char>(current_));
    used_ = 0;
    current_ = 0;
    return out_;
  }

 private:
  void Bit(std::uint32_t bit) {
    current_ |= static_cast<std::uint8_t>(bit << used_);
    if (++used_ == 8) {
      out_.push_back(static_cast<char>(current_));
      current_ = 0;
      used_ = 0;
    }
  }
  std::string out_;
  std::uint8_t current_ = 0;
  int used_ = 0;
};

inline void FixedLiteral(BitWriter& bits, std::uint32_t symbol) {
  if (symbol <= 143)
    bits.Code(0x30 + symbol, 8);
  else if (symbol <= 255)
    bits.Code(0x190 + symbol - 144, 9);
  else if (symbol <= 279)
    bits.Code(symbol - 256, 7);
  else
    bits.Code(0xC0 + symbol - 280, 8);
}

// A run of length 3..258 copying the byte before it (distance 1).
inline void FixedRun(BitWriter& bits, std::uint32_t length) {
  static constexpr std::uint16_t kBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static constexpr std::uint8_t kExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  int code = 28;
  while (kBase[code] > length) --code;
  FixedLiteral(bits, 257 + static_cast<std::uint32_t>(code));
  bits.Bits(length - kBase[code], kExtra[code]);
  bits.Code(0, 5);  // distance code 0: distance 1
}

// Fixed-Huffman blocks of at most blockSize input bytes each; runs of one byte become matches.
inline std::string FixedHuffmanZlib(std::string_view data, std::size_t blockSize = 50000) {
  BitWriter bits;
  std::size_t at = 0;
  do {
    const std::size_t end = std::min(data.size(), at + blockSize);
    bits.Bits(end == data.size() ? 1 : 0, 1);
    bits.Bits(1, 2);
    std::size_t blockStart = at;
    while (at < end) {
      std::size_t run = 0;
      if (at > blockStart)
        while (at + run < end && run < 258 && data[at + run] == data[at - 1]) ++run;
      if (run >= 3) {
        FixedRun(bits, static_cast<std::uint32_t>(run));
        at += run;
      } else {
        FixedLiteral(bits, static_cast<unsigned char>(data[at]));
        ++at;
      }
    }
    FixedLiteral(bits, 256);
  } while (at < data.size());
  return WrapZlib(bits.Finish(), data);
}

}  // namespace kavrin::testing
