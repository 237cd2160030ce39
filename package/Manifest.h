// The manifest kvpack writes beside a package: every entry's stored path and data length, in the
// package's order. The install plans from it before any change (the folder's length, duplicates
// and clashes, the product's program, the free space) instead of inflating the package, and the
// write pass holds every entry it inflates to it. It is untrusted input until the digest that
// covers it and the package is proven, and is read defensively even then.
//
// Layout, little-endian: "KVM1"; the entry count (4 bytes); per entry its data length (4 bytes),
// its path's length (1 byte, 1 to 254) and the path's bytes; nothing after the last entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "package/ArchiveFormat.h"

namespace kavrin {

struct ManifestEntry {
  std::string storedPath;
  std::uint32_t dataLength = 0;
  bool operator==(const ManifestEntry&) const = default;
};

// Why a manifest is refused. Values never change; new ones go at the end.
enum class ManifestFault : std::uint8_t {
  kNone = 0,
  kNotAManifest = 1,  // too short for its header, or another signature
  kCutShort = 2,      // it ends inside an entry, or before its count of entries
  kTrailingBytes = 3,
  kEmptyPath = 4,  // a path length of 0
  kBadEntry = 5,   // a stored path the package format refuses, a duplicate or a clash: entryFault
  kTooLarge = 6,   // the archive it describes would not fit the format's offsets
  kNoEntries = 7,
};

struct Manifest {
  std::vector<ManifestEntry> entries;
  ManifestFault fault = ManifestFault::kNone;
  ArchiveFault entryFault = ArchiveFault::kNone;
  std::size_t faultEntry = 0;  // counted from 1, for kBadEntry
  std::string faultPath;
  bool ok() const { return fault == ManifestFault::kNone; }
};

inline constexpr char kManifestSignature[4] = {'K', 'V', 'M', '1'};

// The manifest's bytes for entries, whose paths must pass CheckStoredPath.
std::vector<std::uint8_t> EncodeManifest(const std::vector<ManifestEntry>& entries);

// Reads bytes as a manifest and checks every entry as the package check checks a header: the
// stored path's form, no two paths of one name, no file where another needs a folder, the whole
// archive within the format's offsets. A refused manifest carries the entries read before the fault.
Manifest ReadManifest(std::span<const std::uint8_t> bytes);

// True for the manifest of no entries that the stub kvpack builds installers on carries: an
// executable with it has no product to install.
bool IsStubManifest(std::span<const std::uint8_t> bytes);

// A sentence for logs, in English.
std::string DescribeManifestFault(const Manifest& manifest);

}  // namespace kavrin
