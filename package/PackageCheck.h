// The check before any change: from the manifest beside the package when the installer carries
// one, else by inflating the whole package once without writing anything and checking its stream
// and every entry header. What it finds also sizes the install.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "package/ArchiveFormat.h"
#include "package/Decompression.h"
#include "package/Manifest.h"
#include "platform/seam/Files.h"

namespace kavrin {

// Bytes done out of bytes in all, for a progress display.
using ProgressReport = std::function<void(std::uint64_t done, std::uint64_t total)>;

// What a check found. Values never change; new ones go at the end.
enum class PackageVerdict : std::uint8_t {
  kSound = 0,
  kStreamDamaged = 1,  // the compressed stream: streamFault says how
  kEntryDamaged = 2,   // an entry header or its stored path: entryFault says how
  kUnreadable = 3,     // the staged package could not be read (systemError)
  kOutOfMemory = 4,
};

struct PackageCheck {
  PackageVerdict verdict = PackageVerdict::kSound;
  PackageFault streamFault = PackageFault::kDataDamaged;
  ArchiveFault entryFault = ArchiveFault::kNone;
  ErrorCode systemError = error::kSuccess;
  std::string faultPath;  // the stored path of the damaged entry, where one was read
  std::string message;    // a sentence for logs, in English

  std::size_t entries = 0;
  std::uint64_t archiveBytes = 0;  // the inflated package
  std::uint64_t dataBytes = 0;     // the files' bytes
  std::uint64_t spaceNeeded = 0;   // the files' bytes, each rounded up to whole allocation units
  std::size_t longestStoredPath = 0;
  bool holdsProductProgram = false;  // an entry at the top carries the product's program

  // The proven manifest the install planned from, which the write pass holds the package to;
  // null when the package itself was inflated and checked.
  std::shared_ptr<const Manifest> manifest;

  bool ok() const { return verdict == PackageVerdict::kSound; }
};

// Room a file takes on a volume, at least: its size rounded up to this many bytes.
inline constexpr std::uint64_t kAllocationUnit = 4096;

// Inflates the whole package in file from its first byte and checks it, writing nothing;
// progress hears the package bytes read so far out of its size.
PackageCheck CheckPackage(File& file, const ProgressReport& progress = {});

// The figures of a package whose entries manifest lists (proven beforehand); a refused manifest
// gives the verdict kEntryDamaged for a bad entry, kStreamDamaged otherwise.
PackageCheck CheckFromManifest(std::shared_ptr<const Manifest> manifest);

// True when storedPath names the product's program at the package's top, letter case ignored.
bool IsProductProgram(std::string_view storedPath);

}  // namespace kavrin
