/*
 * Streams bytes through zlib's deflate into a File in 64 KiB output pieces. Each piece is hashed
 * as it is written when a Sha256 is given, so the sum covers the compressed bytes exactly as they
 * land in the file.
 */
#include "tools/PackageWriter.h"

#include <stdexcept>

#include "tools/PosixFiles.h"

namespace kavrin::host {
namespace {

constexpr std::size_t kOutputChunk = 1 << 16;

}  // namespace

PackageWriter::PackageWriter(File& out, int level, Sha256* sum)
    : out_(out), sum_(sum), buffer_(kOutputChunk) {
  if (deflateInit(&zlib_, level) != Z_OK)
    throw std::runtime_error("not enough memory to compress the package");
}

PackageWriter::~PackageWriter() { deflateEnd(&zlib_); }

void PackageWriter::Add(const void* bytes, std::size_t count) { Pump(bytes, count, Z_NO_FLUSH); }

void PackageWriter::Finish() { Pump(nullptr, 0, Z_FINISH); }

void PackageWriter::Pump(const void* bytes, std::size_t count, int flush) {
  // zlib does not write through next_in; the const_cast only fits its non-const field.
  zlib_.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
  zlib_.avail_in = static_cast<uInt>(count);
  int result = Z_OK;
  // Repeats while deflate filled the whole buffer, since more output may be waiting, and on
  // Z_FINISH until Z_STREAM_END.
  do {
    zlib_.next_out = buffer_.data();
    zlib_.avail_out = static_cast<uInt>(buffer_.size());
    result = deflate(&zlib_, flush);
    if (result == Z_STREAM_ERROR) throw std::runtime_error("the compression failed (an internal error)");
    const std::size_t made = buffer_.size() - zlib_.avail_out;
    const IoResult written = out_.Write(buffer_.data(), made);
    if (!written.ok() || written.count != made)
      throw std::runtime_error("cannot write the package: " + DescribeHostError(written.error));
    if (sum_ != nullptr) sum_->Add(std::span<const std::uint8_t>(buffer_.data(), made));
  } while (zlib_.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
}

}  // namespace kavrin::host
