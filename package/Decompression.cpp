#include "package/Decompression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <string>

namespace kavrin {

struct DecompressionStream::State {
  explicit State(File& from) : source(from) {}
  ~State() {
    if (initialised) inflateEnd(&zlib);
  }

  File& source;
  z_stream zlib{};
  bool initialised = false;
  bool finished = false;     // inflate reached the end of the stream and nothing followed it
  bool sourceEnded = false;  // the source has no more bytes; inflate may still hold some bits
  std::uint64_t position = 0;
  DecompressionProgressHook hook = nullptr;
  void* hookContext = nullptr;
  std::array<std::uint8_t, kInputBufferSize> input;
};

namespace {

// The message of a zlib failure, with zlib's own words where it gave some.
std::string Describe(const char* what, const z_stream& zlib) {
  std::string text = what;
  if (zlib.msg != nullptr) {
    text += ": ";
    text += zlib.msg;
  }
  return text;
}

}  // namespace

DecompressionStream::DecompressionStream(File& source) : state_(std::make_unique<State>(source)) {
  const int result = inflateInit(&state_->zlib);
  if (result == Z_MEM_ERROR)
    throw PackageError(PackageFault::kOutOfMemory, "not enough memory to start inflating the package",
                       error::kNotEnoughMemory);
  if (result != Z_OK)
    throw PackageError(PackageFault::kDataDamaged, Describe("inflate cannot start", state_->zlib));
  state_->initialised = true;
}

DecompressionStream::~DecompressionStream() = default;

std::uint64_t DecompressionStream::Position() const { return state_->position; }

void DecompressionStream::SetProgressHook(DecompressionProgressHook hook, void* context) {
  state_->hook = hook;
  state_->hookContext = context;
}

std::size_t DecompressionStream::Read(void* buffer, std::size_t count) {
  State& s = *state_;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t produced = 0;
  while (produced < count && !s.finished) {
    if (s.zlib.avail_in == 0 && !s.sourceEnded) {
      const IoResult read = s.source.Read(s.input.data(), s.input.size());
      if (!read.ok())
        throw PackageError(PackageFault::kPayloadUnreadable, "the package cannot be read", read.error);
      // At the source's end inflate still runs once more: the bits it holds may finish the
      // stream, or show it damaged rather than cut short.
      s.sourceEnded = read.count == 0;
      s.zlib.next_in = s.input.data();
      s.zlib.avail_in = static_cast<uInt>(read.count);
      if (s.hook != nullptr && !s.sourceEnded) s.hook(s.hookContext, *this);
    }
    const std::size_t room = std::min<std::size_t>(count - produced, UINT_MAX);
    s.zlib.next_out = out + produced;
    s.zlib.avail_out = static_cast<uInt>(room);
    const int result = inflate(&s.zlib, Z_NO_FLUSH);
    const std::size_t made = room - s.zlib.avail_out;
    produced += made;
    s.position += made;
    switch (result) {
      case Z_OK:  // some progress (without input: some output)
        break;
      case Z_BUF_ERROR:  // no progress possible: with input there, the data is damaged
        if (made == 0 && s.zlib.avail_in != 0)
          throw PackageError(PackageFault::kDataDamaged,
                             Describe("the package's compressed data is damaged", s.zlib));
        if (made == 0 && s.sourceEnded)
          throw PackageError(PackageFault::kStreamCutShort,
                             "the package ends before its compressed stream does (after " +
                                 std::to_string(s.position) + " inflated bytes)");
        break;
      case Z_STREAM_END: {
        if (s.zlib.avail_in != 0)
          throw PackageError(PackageFault::kTrailingBytes,
                             "bytes follow the end of the package's compressed stream");
        // The source must end with the stream: one more read proves it.
        std::uint8_t probe;
        const IoResult read = s.source.Read(&probe, 1);
        if (!read.ok())
          throw PackageError(PackageFault::kPayloadUnreadable, "the package cannot be read", read.error);
        if (read.count != 0)
          throw PackageError(PackageFault::kTrailingBytes,
                             "bytes follow the end of the package's compressed stream");
        s.finished = true;
        break;
      }
      case Z_MEM_ERROR:
        throw PackageError(PackageFault::kOutOfMemory, "not enough memory to inflate the package",
                           error::kNotEnoughMemory);
      default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
        throw PackageError(PackageFault::kDataDamaged,
                           Describe("the package's compressed data is damaged", s.zlib));
    }
  }
  return produced;
}

}  // namespace kavrin
