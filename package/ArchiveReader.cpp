#include "package/ArchiveReader.h"

#include <algorithm>
#include <cstring>

namespace kavrin {
namespace {

// Headers and small entries come out of this buffer; large data goes straight to the caller.
constexpr std::size_t kBufferSize = 64 * 1024;

}  // namespace

ArchiveReader::ArchiveReader(Source source) : source_(std::move(source)), buffer_(kBufferSize) {}

std::size_t ArchiveReader::Fill(void* buffer, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t got = std::min(count, end_ - begin_);
  std::memcpy(out, buffer_.data() + begin_, got);
  begin_ += got;
  if (got == count) return got;
  if (count - got >= buffer_.size()) return got + source_(out + got, count - got);
  end_ = source_(buffer_.data(), buffer_.size());
  begin_ = 0;
  const std::size_t more = std::min(count - got, end_);
  std::memcpy(out + got, buffer_.data(), more);
  begin_ = more;
  return got + more;
}

std::optional<ArchiveEntryInfo> ArchiveReader::Next() {
  if (fault_ != ArchiveFault::kNone) return std::nullopt;
  if (dataLeft_ > 0 && !SkipData()) return std::nullopt;
  std::uint8_t raw[kEntryHeaderSize];
  const std::uint64_t offset = position_;
  const std::size_t got = Fill(raw, sizeof raw);
  position_ += got;
  if (got == 0) {
    if (entries_ == 0) fault_ = ArchiveFault::kEmpty;
    return std::nullopt;
  }
  ArchiveEntryInfo entry;
  entry.offset = offset;
  if (offset > kLargestEntryOffset) {
    fault_ = ArchiveFault::kArchiveTooLarge;
    return std::nullopt;
  }
  if (got < sizeof raw) {
    fault_ = ArchiveFault::kHeaderCutShort;
    return std::nullopt;
  }
  ArchiveEntryHeader header;
  if (const ArchiveFault fault = DecodeEntryHeader(raw, header); fault != ArchiveFault::kNone) {
    fault_ = fault;
    return std::nullopt;
  }
  entry.storedPath = std::string(header.Path());
  if (const ArchiveFault fault = CheckStoredPath(entry.storedPath); fault != ArchiveFault::kNone) {
    fault_ = fault;
    faultPath_ = entry.storedPath;
    return std::nullopt;
  }
  entry.dataLength = header.DataLength;
  dataLeft_ = header.DataLength;
  ++entries_;
  return entry;
}

std::size_t ArchiveReader::ReadData(void* buffer, std::size_t count) {
  const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(count, dataLeft_));
  if (ask == 0) return 0;
  const std::size_t got = Fill(buffer, ask);
  position_ += got;
  dataLeft_ -= got;
  if (got < ask) fault_ = ArchiveFault::kDataPastEnd;
  return got;
}

bool ArchiveReader::SkipData() {
  while (dataLeft_ > 0) {
    // What the buffer holds is skipped in place; the rest passes through a scratch buffer.
    if (begin_ < end_) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(dataLeft_, end_ - begin_));
      begin_ += take;
      position_ += take;
      dataLeft_ -= take;
      continue;
    }
    // One scratch buffer for the reader's life: a large block taken and given back for every
    // entry would leave the heap in pieces between the small blocks that outlive it.
    if (scratch_.empty()) scratch_.resize(kBufferSize);
    if (ReadData(scratch_.data(), scratch_.size()) == 0 || fault_ != ArchiveFault::kNone) {
      fault_ = ArchiveFault::kDataPastEnd;
      return false;
    }
  }
  return true;
}

}  // namespace kavrin
