/*
 * Turns a list of entries into manifest bytes, and reads such bytes back with one cursor. Reading
 * stops at the first fault but keeps the entries read before it. It checks the header, then a
 * count the bytes could hold, then each entry's length fields, path form and clash with earlier
 * paths. A running archive offset refuses a package too large for the format, and Refused and
 * DescribeManifestFault turn a fault into its entry number and a log sentence.
 */
#include "package/Manifest.h"

#include "package/StoredPathSet.h"

namespace kavrin {
namespace {

constexpr std::size_t kHeaderSize = 8;  // the signature and the count
// A 4-byte data length, a 1-byte path length and at least one path byte, since a path length of 0
// is refused.
constexpr std::size_t kSmallestEntry = 6;

// Assembles four bytes low byte first; the caller must have checked that they exist. Bytes 01 02
// 00 00 give 513.
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Outside kBadEntry, the fault lies in the entry after those already kept. With two entries read
// and the third cut short, faultEntry is 3; a header fault, with none read, gives 1.
Manifest Refused(Manifest manifest, ManifestFault fault) {
  manifest.fault = fault;
  if (fault != ManifestFault::kBadEntry) manifest.faultEntry = manifest.entries.size() + 1;
  return manifest;
}

}  // namespace

std::vector<std::uint8_t> EncodeManifest(const std::vector<ManifestEntry>& entries) {
  std::vector<std::uint8_t> out(std::begin(kManifestSignature), std::end(kManifestSignature));
  PutLe32(out, static_cast<std::uint32_t>(entries.size()));
  for (const ManifestEntry& entry : entries) {
    PutLe32(out, entry.dataLength);
    out.push_back(static_cast<std::uint8_t>(entry.storedPath.size()));
    out.insert(out.end(), entry.storedPath.begin(), entry.storedPath.end());
  }
  return out;
}

Manifest ReadManifest(std::span<const std::uint8_t> bytes) {
  Manifest manifest;
  if (bytes.size() < kHeaderSize ||
      !std::equal(std::begin(kManifestSignature), std::end(kManifestSignature), bytes.begin()))
    return Refused(std::move(manifest), ManifestFault::kNotAManifest);
  const std::uint32_t count = Le32(bytes.data() + 4);
  // With a count of 0, exactly 8 bytes give kNoEntries (the bytes IsStubManifest accepts) and
  // anything longer gives kTrailingBytes.
  if (count == 0)
    return Refused(std::move(manifest),
                   bytes.size() > kHeaderSize ? ManifestFault::kTrailingBytes : ManifestFault::kNoEntries);
  // A count the bytes cannot hold is refused before anything is reserved for it.
  if (count > (bytes.size() - kHeaderSize) / kSmallestEntry)
    return Refused(std::move(manifest), ManifestFault::kCutShort);
  // The count is now at most the remaining bytes over six, so the reservation stays within the
  // input's size. For example, 20 bytes after the header allow 3 entries, and a count of 4 was
  // refused.
  manifest.entries.reserve(count);
  StoredPathSet paths;
  std::uint64_t offset = 0;  // of the entry's header in the archive
  std::size_t at = kHeaderSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Five bytes for the data length and the path length; at never passes bytes.size(), so the
    // subtraction cannot wrap.
    if (bytes.size() - at < 5) return Refused(std::move(manifest), ManifestFault::kCutShort);
    ManifestEntry entry;
    entry.dataLength = Le32(bytes.data() + at);
    const std::size_t length = bytes[at + 4];
    at += 5;
    if (length == 0) return Refused(std::move(manifest), ManifestFault::kEmptyPath);
    if (bytes.size() - at < length) return Refused(std::move(manifest), ManifestFault::kCutShort);
    entry.storedPath.assign(reinterpret_cast<const char*>(bytes.data() + at), length);
    at += length;
    // The limit is tested on the offset of this entry's own header, before its size is added, so
    // only where an entry starts is bounded.
    if (offset > kLargestEntryOffset) return Refused(std::move(manifest), ManifestFault::kTooLarge);
    // A NUL inside the path is refused before CheckStoredPath sees it. A sound path then goes to
    // the set, which refuses a duplicate or a file where another needs a folder.
    ArchiveFault fault = entry.storedPath.find('\0') != std::string::npos ? ArchiveFault::kPathNotTerminated
                                                                          : CheckStoredPath(entry.storedPath);
    if (fault == ArchiveFault::kNone) fault = paths.Add(entry.storedPath).fault;
    if (fault != ArchiveFault::kNone) {
      manifest.entryFault = fault;
      // Set here from the loop index, because Refused leaves faultEntry alone for kBadEntry.
      manifest.faultEntry = i + 1;
      manifest.faultPath = std::move(entry.storedPath);
      return Refused(std::move(manifest), ManifestFault::kBadEntry);
    }
    offset += kEntryHeaderSize + std::uint64_t{entry.dataLength};
    manifest.entries.push_back(std::move(entry));
  }
  if (at != bytes.size()) return Refused(std::move(manifest), ManifestFault::kTrailingBytes);
  return manifest;
}

bool IsStubManifest(std::span<const std::uint8_t> bytes) {
  return bytes.size() == kHeaderSize &&
         std::equal(std::begin(kManifestSignature), std::end(kManifestSignature), bytes.begin()) &&
         Le32(bytes.data() + 4) == 0;
}

std::string DescribeManifestFault(const Manifest& manifest) {
  const std::string entry = "the manifest's entry " + std::to_string(manifest.faultEntry);
  switch (manifest.fault) {
    case ManifestFault::kNone:
      return "the manifest is sound";
    case ManifestFault::kNotAManifest:
      return "the manifest beside the package is not one";
    case ManifestFault::kCutShort:
      // substr(4) drops the leading "the ", giving for example "the manifest is cut short at
      // manifest's entry 3".
      return "the manifest is cut short at " + entry.substr(4);
    case ManifestFault::kTrailingBytes:
      return "the manifest has bytes after its last entry";
    case ManifestFault::kEmptyPath:
      return entry + " has an empty stored path";
    case ManifestFault::kBadEntry:
      return entry + ": " + std::string(DescribeArchiveFault(manifest.entryFault)) + " (" +
             manifest.faultPath + ")";
    case ManifestFault::kTooLarge:
      return "the manifest describes a package too large for the format";
    case ManifestFault::kNoEntries:
      return "the manifest has no entry";
  }
  return "the manifest is damaged";
}

}  // namespace kavrin
