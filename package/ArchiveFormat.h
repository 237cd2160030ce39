// The package's two layers: one zlib stream around the archive, a plain run of entries, each an
// ArchiveEntryHeader of 259 bytes (DataLength, 4 bytes little-endian; StoredPath, 255 bytes,
// zero-terminated and zero-filled) followed by DataLength bytes of file data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/seam/Files.h"

namespace kavrin {

inline constexpr std::size_t kEntryHeaderSize = 259;
inline constexpr std::size_t kStoredPathField = 255;
inline constexpr std::size_t kMaxStoredPathLength = 254;
// The chain of entry offsets is 31 bits wide (32-bit signed numbers): no header may start beyond
// it, nor may the offset of the next.
inline constexpr std::uint64_t kLargestEntryOffset = 0x7FFFFFFF;

struct ArchiveEntryHeader {
  std::uint32_t DataLength = 0;
  std::array<char, kStoredPathField> StoredPath{};

  // The stored path up to its terminator (the whole field when it has none).
  std::string_view Path() const;
};

// Why an archive or a stored path is refused. Values never change; new ones go at the end.
enum class ArchiveFault : std::uint8_t {
  kNone = 0,
  kEmpty = 1,              // no entry at all
  kHeaderCutShort = 2,     // the archive ends inside a header
  kPathNotTerminated = 3,  // StoredPath has no zero within its 255 bytes
  kDataPastEnd = 4,        // DataLength runs past the archive's end
  kNoLeadingBackslash = 5,
  kDriveOrColon = 6,
  kForwardSlash = 7,
  kDotComponent = 8,    // a "." or ".." component
  kEmptyComponent = 9,  // two backslashes in a row
  kTrailingBackslash = 10,
  kPathTooLong = 11,  // more than 254 characters
  kReadFailed = 12,
  kArchiveTooLarge = 13,     // offsets no longer fit the 32-bit chain
  kDeviceName = 14,          // a name the system takes for a device (CON, NUL.txt, COM1...)
  kTrailingDotOrSpace = 15,  // a name the system would store without its last dots or spaces
  kInvalidCharacter = 16,    // a control character or one of < > " | ? *
  kDuplicatePath = 17,       // a second entry for a file of the same name (letter case ignored)
  kFileFolderClash = 18,     // a file where another entry needs a folder, or the other way round
  kNotAsProven = 19,         // the entry differs from the proven manifest, or the manifest lists more
};

// A sentence for the user or the developer, in English.
std::string_view DescribeArchiveFault(ArchiveFault fault);

// Checks that path has the form of a stored path: a leading backslash, single backslashes between
// non-empty names, no drive, colon, forward slash, "." or "..", no trailing backslash, at most 254
// characters; and that every name is one the system stores as a file of exactly that name (no
// device name, no trailing dot or space, no control or reserved character).
ArchiveFault CheckStoredPath(std::string_view path);

// Writes header into the 259 bytes at out; path must already pass CheckStoredPath.
void EncodeEntryHeader(std::uint32_t dataLength, std::string_view storedPath, std::uint8_t* out);
// Reads the 259 bytes at in into header; kPathNotTerminated when the path has no terminator.
ArchiveFault DecodeEntryHeader(const std::uint8_t* in, ArchiveEntryHeader& header);

// One entry as the chain walk sees it.
struct ArchiveEntryInfo {
  std::uint64_t offset = 0;  // of its header
  std::uint32_t dataLength = 0;
  std::string storedPath;
};

// The outcome of a walk over the whole chain of headers.
struct ArchiveCheck {
  ArchiveFault fault = ArchiveFault::kNone;
  std::uint64_t faultOffset = 0;  // offset of the header at fault
  std::string faultPath;          // its stored path, where one was read
  std::size_t entries = 0;
  std::uint64_t dataBytes = 0;
  bool ok() const { return fault == ArchiveFault::kNone; }
};

// Walks the chain of headers of the archive in file from offset 0 to its end, reading only the
// headers, and checks every one: terminated path of the right form, data within the archive,
// the chain ending exactly at the archive's end, at least one entry. visit, when given, sees
// each entry that passed. Leaves file's position undefined.
ArchiveCheck CheckArchive(File& file, const std::function<void(const ArchiveEntryInfo&)>& visit = {});

}  // namespace kavrin
