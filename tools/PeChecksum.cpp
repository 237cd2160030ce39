#include "tools/PeChecksum.h"

namespace kavrin::host {

void PeChecksum::Add(const std::uint8_t* bytes, std::size_t count) {
  std::size_t at = 0;
  // A byte at an odd position is the high half of the word begun by the byte before it.
  if ((length_ & 1) != 0 && count > 0) sum_ += static_cast<std::uint64_t>(bytes[at++]) << 8;
  for (; at + 1 < count; at += 2) sum_ += bytes[at] | (static_cast<std::uint32_t>(bytes[at + 1]) << 8);
  if (at < count) sum_ += bytes[at];
  length_ += count;
}

std::uint32_t PeChecksum::Value() const {
  std::uint64_t folded = sum_;
  while ((folded >> 16) != 0) folded = (folded & 0xFFFF) + (folded >> 16);
  return static_cast<std::uint32_t>(folded + length_);
}

}  // namespace kavrin::host
