/*
 * Checks and codes the archive's entry headers. Stored paths are tested whole first and then name
 * by name, each header is written and read as 4 little-endian length bytes followed by a 255-byte
 * zero-filled path field, and CheckArchive walks a seekable file header by header. For each header
 * it seeks, reads 259 bytes, decodes them, checks the path and steps over the data to the next
 * header. Each entry that passes goes to visit before the walk moves on.
 */
#include "package/ArchiveFormat.h"

#include <algorithm>
#include <cstring>

#include "platform/base/Ascii.h"

namespace kavrin {

// When the field holds no zero, find returns end() and the view spans all 255 bytes.
std::string_view ArchiveEntryHeader::Path() const {
  const auto end = std::find(StoredPath.begin(), StoredPath.end(), '\0');
  return std::string_view(StoredPath.data(), static_cast<std::size_t>(end - StoredPath.begin()));
}

// Every enumerator has a case; a value outside the enum falls through the switch to "unknown
// fault".
std::string_view DescribeArchiveFault(ArchiveFault fault) {
  switch (fault) {
    case ArchiveFault::kNone:
      return "no fault";
    case ArchiveFault::kEmpty:
      return "the archive holds no entry";
    case ArchiveFault::kHeaderCutShort:
      return "the archive ends inside an entry header";
    case ArchiveFault::kPathNotTerminated:
      return "the stored path has no terminating zero within its 255 bytes";
    case ArchiveFault::kDataPastEnd:
      return "the entry's data length runs past the end of the archive";
    case ArchiveFault::kNoLeadingBackslash:
      return "the stored path does not begin with a backslash";
    case ArchiveFault::kDriveOrColon:
      return "the stored path holds a drive or a colon";
    case ArchiveFault::kForwardSlash:
      return "the stored path holds a forward slash";
    case ArchiveFault::kDotComponent:
      return "the stored path holds a \".\" or \"..\" component";
    case ArchiveFault::kEmptyComponent:
      return "the stored path holds an empty component (two backslashes in a row)";
    case ArchiveFault::kTrailingBackslash:
      return "the stored path ends in a backslash";
    case ArchiveFault::kPathTooLong:
      return "the stored path is longer than 254 characters";
    case ArchiveFault::kReadFailed:
      return "the archive could not be read";
    case ArchiveFault::kArchiveTooLarge:
      return "the archive is too large: its offsets no longer fit 31 bits (2 GiB)";
    case ArchiveFault::kDeviceName:
      return "the stored path names a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9)";
    case ArchiveFault::kTrailingDotOrSpace:
      return "the stored path holds a name that ends in a dot or a space";
    case ArchiveFault::kInvalidCharacter:
      return "the stored path holds a control character or one of < > \" | ? *";
    case ArchiveFault::kDuplicatePath:
      return "a file of this name (letter case ignored) is stored twice";
    case ArchiveFault::kFileFolderClash:
      return "a file of this name (letter case ignored) stands where another entry needs a folder, or the "
             "other "
             "way round";
    case ArchiveFault::kNotAsProven:
      return "the entry differs from the manifest the installer proved";
  }
  return "unknown fault";
}

namespace {

// The system takes these names for devices, whatever follows the first dot ("NUL.txt" is NUL):
// an entry of such a name would be written to the device, not to a file of the install.
bool IsDeviceName(std::string_view name) {
  // The base runs up to the first dot, with trailing spaces trimmed, so "nul .txt" gives "nul".
  // Likewise "com3.log" gives "COM"-prefixed "com3" of size 4 with '3' in range, so it is a
  // device; "COM10" has size 5 and is not.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (EqualsIgnoringCase(base, device)) return true;
  }
  const bool numbered =
      EqualsIgnoringCase(base.substr(0, 3), "COM") || EqualsIgnoringCase(base.substr(0, 3), "LPT");
  return numbered && base.size() == 4 && base[3] >= '1' && base[3] <= '9';
}

bool HasInvalidCharacter(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    // The cast to unsigned char keeps bytes of 0x80 and above out of the control range, so they
    // pass.
    return static_cast<unsigned char>(c) < 0x20 ||
           std::string_view("<>\"|?*").find(c) != std::string_view::npos;
  });
}

}  // namespace

ArchiveFault CheckStoredPath(std::string_view path) {
  // The whole-path tests run before the name loop, and their order decides which fault is
  // reported: "C:/x" gives kDriveOrColon, not kForwardSlash or kNoLeadingBackslash.
  if (path.size() > kMaxStoredPathLength) return ArchiveFault::kPathTooLong;
  if (path.find(':') != std::string_view::npos) return ArchiveFault::kDriveOrColon;
  if (path.find('/') != std::string_view::npos) return ArchiveFault::kForwardSlash;
  if (path.empty() || path.front() != '\\') return ArchiveFault::kNoLeadingBackslash;
  // With a trailing backslash refused here, an empty name found in the loop can only come from two
  // backslashes in a row. "\" alone also stops here.
  if (path.back() == '\\') return ArchiveFault::kTrailingBackslash;
  std::size_t start = 1;
  // For "\a\b": start 1 finds end 2, giving "a"; start 3 finds npos, so end is 4, giving "b";
  // start becomes 5, which exceeds the size of 4, and the loop stops.
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (component.empty()) return ArchiveFault::kEmptyComponent;
    if (component == "." || component == "..") return ArchiveFault::kDotComponent;
    if (HasInvalidCharacter(component)) return ArchiveFault::kInvalidCharacter;
    // This test follows the "." and ".." test so that ".." reports kDotComponent and not
    // kTrailingDotOrSpace.
    if (component.back() == '.' || component.back() == ' ') return ArchiveFault::kTrailingDotOrSpace;
    if (IsDeviceName(component)) return ArchiveFault::kDeviceName;
    start = end + 1;
  }
  return ArchiveFault::kNone;
}

void EncodeEntryHeader(std::uint32_t dataLength, std::string_view storedPath, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(dataLength);
  out[1] = static_cast<std::uint8_t>(dataLength >> 8);
  out[2] = static_cast<std::uint8_t>(dataLength >> 16);
  out[3] = static_cast<std::uint8_t>(dataLength >> 24);
  // Zeroing the field first and copying at most 254 bytes leaves at least one terminating zero.
  std::memset(out + 4, 0, kStoredPathField);
  std::memcpy(out + 4, storedPath.data(), std::min(storedPath.size(), kMaxStoredPathLength));
}

// Only the terminator is checked here; the path's form is left to CheckStoredPath.
ArchiveFault DecodeEntryHeader(const std::uint8_t* in, ArchiveEntryHeader& header) {
  header.DataLength = static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
                      (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
  std::memcpy(header.StoredPath.data(), in + 4, kStoredPathField);
  if (std::find(header.StoredPath.begin(), header.StoredPath.end(), '\0') == header.StoredPath.end())
    return ArchiveFault::kPathNotTerminated;
  return ArchiveFault::kNone;
}

ArchiveCheck CheckArchive(File& file, const std::function<void(const ArchiveEntryInfo&)>& visit) {
  ArchiveCheck check;
  const std::uint64_t length = file.Size();
  if (length == 0) {
    check.fault = ArchiveFault::kEmpty;
    return check;
  }
  std::uint64_t offset = 0;
  while (offset < length) {
    // Set before each test, so every early return reports the header being read.
    check.faultOffset = offset;
    if (offset > kLargestEntryOffset) {
      check.fault = ArchiveFault::kArchiveTooLarge;
      return check;
    }
    // Fewer than 259 bytes remain, so no full header fits.
    if (length - offset < kEntryHeaderSize) {
      check.fault = ArchiveFault::kHeaderCutShort;
      return check;
    }
    std::uint8_t raw[kEntryHeaderSize];
    if (!file.Seek(offset)) {
      check.fault = ArchiveFault::kReadFailed;
      return check;
    }
    const IoResult read = file.Read(raw, sizeof raw);
    if (!read.ok() || read.count != sizeof raw) {
      check.fault = ArchiveFault::kReadFailed;
      return check;
    }
    ArchiveEntryHeader header;
    if (const ArchiveFault fault = DecodeEntryHeader(raw, header); fault != ArchiveFault::kNone) {
      check.fault = fault;
      // With no terminator, all 255 raw bytes are kept as the fault path.
      check.faultPath.assign(header.StoredPath.data(), header.StoredPath.size());
      return check;
    }
    // The path is recorded before its form is checked, so a form fault reports it and visit
    // receives it.
    check.faultPath = std::string(header.Path());
    if (const ArchiveFault fault = CheckStoredPath(header.Path()); fault != ArchiveFault::kNone) {
      check.fault = fault;
      return check;
    }
    // The sum is taken in 64 bits, so even a DataLength near 4 GiB cannot wrap. At offset 0 with
    // DataLength 10, next is 269.
    const std::uint64_t next = offset + kEntryHeaderSize + header.DataLength;
    if (next > length) {
      check.fault = ArchiveFault::kDataPastEnd;
      return check;
    }
    // A chain ending exactly at the archive's end is allowed past the limit; any header still to
    // come must start within 31 bits.
    if (next != length && next > kLargestEntryOffset) {
      check.fault = ArchiveFault::kArchiveTooLarge;
      return check;
    }
    if (visit) visit(ArchiveEntryInfo{offset, header.DataLength, check.faultPath});
    ++check.entries;
    check.dataBytes += header.DataLength;
    offset = next;
  }
  // On success the offset and path of the last header are cleared, so an ok result carries
  // neither.
  check.faultOffset = 0;
  check.faultPath.clear();
  return check;
}

}  // namespace kavrin
