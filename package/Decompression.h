// The package's outer layer: one zlib stream, inflated as it is read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/seam/Files.h"

namespace kavrin {

// Why the stage stopped. Values never change; new ones go at the end.
enum class PackageFault : std::uint8_t {
  kPayloadUnreadable = 1,  // the staged payload cannot be opened or read
  kArchiveNotCreated = 2,  // the temporary archive cannot be created
  kDataDamaged = 3,        // inflate reports corrupt data or a wrong checksum
  kStreamCutShort = 4,     // the stream ends before its checksum
  kTrailingBytes = 5,      // bytes follow the end of the stream
  kWriteFailed = 6,        // no longer raised: the stream writes nothing
  kOutOfMemory = 7,
};

// A failure raised out of the stage: typed, with the system's code where there is one.
class PackageError : public std::runtime_error {
 public:
  PackageError(PackageFault fault, std::string what, ErrorCode systemError = error::kSuccess)
      : std::runtime_error(std::move(what)), fault_(fault), systemError_(systemError) {}
  PackageFault fault() const { return fault_; }
  ErrorCode systemError() const { return systemError_; }

 private:
  PackageFault fault_;
  ErrorCode systemError_;
};

class DecompressionStream;
using DecompressionProgressHook = void (*)(void* context, DecompressionStream& sender);

// A read-only stream that inflates what it reads from a source file with zlib. It refills its
// 65,536-byte input buffer with one read of the source whenever the buffer is empty, and calls
// its progress hook after each refill that delivered bytes, before inflating them.
class DecompressionStream {
 public:
  static constexpr std::size_t kInputBufferSize = 65536;

  explicit DecompressionStream(File& source);
  ~DecompressionStream();
  DecompressionStream(const DecompressionStream&) = delete;
  DecompressionStream& operator=(const DecompressionStream&) = delete;

  // Fills buffer with up to count inflated bytes: count while output remains, fewer at the end,
  // then 0. Raises PackageError on damaged data, a stream cut short or bytes after its end.
  std::size_t Read(void* buffer, std::size_t count);
  // Bytes inflated so far.
  std::uint64_t Position() const;
  void SetProgressHook(DecompressionProgressHook hook, void* context);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kavrin
