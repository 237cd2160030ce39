// Reads the archive's entries one after another from the inflated package, checking each header
// as it comes, and hands out each entry's data in chunks. Nothing is held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "package/ArchiveFormat.h"

namespace kavrin {

class ArchiveReader {
 public:
  // Fills buffer with up to count bytes of the archive; fewer only at its end, then 0. May raise
  // the stream's errors (PackageError), which the reader lets through.
  using Source = std::function<std::size_t(void* buffer, std::size_t count)>;

  explicit ArchiveReader(Source source);

  // The next entry, once the data of the one before has been read (or skipped). nullopt at the
  // archive's end, or at a damaged header: fault() then tells which (kNone: the clean end).
  std::optional<ArchiveEntryInfo> Next();
  // Up to count bytes of the current entry's data; 0 once it has all been read. Fewer than asked
  // and kDataPastEnd in fault() when the archive ends inside the data.
  std::size_t ReadData(void* buffer, std::size_t count);
  // Reads the rest of the current entry's data and throws it away; false at kDataPastEnd.
  bool SkipData();

  ArchiveFault fault() const { return fault_; }
  // The stored path of the header at fault, where one was read.
  const std::string& faultPath() const { return faultPath_; }
  // Archive bytes read so far, and the offset of the current entry's header.
  std::uint64_t position() const { return position_; }
  std::size_t entries() const { return entries_; }

 private:
  std::size_t Fill(void* buffer, std::size_t count);

  Source source_;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> scratch_;  // what SkipData passes through
  std::size_t begin_ = 0, end_ = 0;
  std::uint64_t position_ = 0;
  std::uint64_t dataLeft_ = 0;
  std::size_t entries_ = 0;
  ArchiveFault fault_ = ArchiveFault::kNone;
  std::string faultPath_;
};

}  // namespace kavrin
