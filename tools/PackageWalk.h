// A walk over a whole package front to back, as the installer would read it: inflates the one
// zlib stream and follows the chain of entries, checking every header on the way. Memory stays
// bounded: entry data is handed on in pieces.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "package/ArchiveFormat.h"
#include "platform/seam/Files.h"

namespace kavrin::host {

// What the walk hands to its caller; a non-empty string from a callback stops the walk with
// that message.
struct PackageVisitor {
  std::function<std::string(const ArchiveEntryInfo&)> entry;          // each header that passed
  std::function<std::string(const std::uint8_t*, std::size_t)> data;  // the entry's data, in order
  std::function<std::string()> entryEnd;                              // after its last byte
};

struct PackageWalk {
  bool ok = false;
  std::string message;  // why the package is refused, naming the entry and offset where known
  std::size_t entries = 0;
  std::uint64_t dataBytes = 0;
  std::uint64_t archiveBytes = 0;
};

// Walks the package read from file. ok only for a package the installer accepts whole: a sound
// zlib stream with nothing after it, at least one entry, every stored path of the right form and
// free of control characters, no two entries of one name or with a file where another needs a
// folder (letter case ignored), the chain ending exactly at the archive's end below 2 GiB.
PackageWalk WalkPackage(File& file, const PackageVisitor& visitor = {});

}  // namespace kavrin::host
