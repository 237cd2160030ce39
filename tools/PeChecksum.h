// The checksum field of a PE image's optional header, as the system's image loader for drivers
// and the linker compute it: the file's 16-bit little-endian words added with end-around carry,
// the checksum field itself counted as zero, plus the file's length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavrin::host {

// Takes the image's bytes in order, in pieces of any size (the checksum field as zeros).
class PeChecksum {
 public:
  void Add(const std::uint8_t* bytes, std::size_t count);
  // The checksum of everything added so far.
  std::uint32_t Value() const;

 private:
  std::uint64_t sum_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace kavrin::host
