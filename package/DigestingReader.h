// A file read through from its first byte to its last, every byte it reads handed to a digest on
// the way: what proves that the bytes a pass worked on are the ones a digest was taken of.
#pragma once

#include <cstdint>
#include <span>

#include "platform/seam/Files.h"

namespace kavrin {

// Digest is anything with Add(std::span<const std::uint8_t>): a SHA-256 computation, or one
// running on a thread of its own. A seek anywhere but where the reading stands breaks the run.
template <typename Digest>
class DigestingReader final : public File {
 public:
  DigestingReader(File& file, Digest& digest) : file_(file), digest_(digest) {}

  IoResult Read(void* buffer, std::size_t count) override {
    const IoResult read = file_.Read(buffer, count);
    digest_.Add(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(buffer), read.count));
    read_ += read.count;
    return read;
  }
  IoResult Write(const void*, std::size_t) override { return {0, error::kAccessDenied}; }
  bool Seek(std::uint64_t offset) override {
    if (offset != read_) unbroken_ = false;
    return file_.Seek(offset);
  }
  std::uint64_t Tell() override { return file_.Tell(); }
  std::uint64_t Size() override { return file_.Size(); }
  ErrorCode Flush() override { return error::kAccessDenied; }  // a reader writes nothing
  ErrorCode Close() override { return error::kSuccess; }

  // Every byte of the file went to the digest, once and in order.
  bool ReadWhole() { return unbroken_ && read_ == file_.Size(); }

 private:
  File& file_;
  Digest& digest_;
  std::uint64_t read_ = 0;
  bool unbroken_ = true;
};

}  // namespace kavrin
