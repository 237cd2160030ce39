/*
 * Sizes and checks a package before any change, in one of two ways. It either inflates the package
 * through a DecompressionStream and an ArchiveReader without writing, or works from a manifest
 * already read. Both ways add each entry's figures through Count. The inflating way refuses a
 * repeated or clashing path and skips each entry's data. A PackageError from the stream becomes a
 * verdict through StreamFailure.
 */
#include "package/PackageCheck.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "package/ArchiveReader.h"
#include "package/StoredPathSet.h"
#include "platform/base/Ascii.h"
#include "platform/base/ProductNames.h"

namespace kavrin {
namespace {

// Adds one entry's figures to check.
void Count(PackageCheck& check, std::string_view storedPath, std::uint32_t dataLength) {
  check.dataBytes += dataLength;
  // Rounds each file up to whole allocation units in 64-bit arithmetic: 0 bytes take 0, 1 to 4096
  // take 4096, and 4097 take 8192.
  check.spaceNeeded += (dataLength + kAllocationUnit - 1) / kAllocationUnit * kAllocationUnit;
  check.longestStoredPath = std::max(check.longestStoredPath, storedPath.size());
  if (IsProductProgram(storedPath)) check.holdsProductProgram = true;
}

// The stream's progress hook, carried to a ProgressReport over the package's size.
struct HookContext {
  const ProgressReport* progress;
  File* file;
  std::uint64_t size;
};

// Reports how far the compressed file has been read, not the inflated bytes. The position is
// clamped to the size taken at the start, so done never passes total.
void ReportPackageRead(void* context, DecompressionStream&) {
  const auto* hook = static_cast<const HookContext*>(context);
  (*hook->progress)(std::min(hook->file->Tell(), hook->size), hook->size);
}

// Takes the check by value, so the figures gathered before the throw are kept. Only an unreadable
// payload and a memory fault have verdicts of their own.
PackageCheck StreamFailure(PackageCheck check, const PackageError& failure) {
  check.message = failure.what();
  check.systemError = failure.systemError();
  check.streamFault = failure.fault();
  switch (failure.fault()) {
    case PackageFault::kPayloadUnreadable:
      check.verdict = PackageVerdict::kUnreadable;
      break;
    case PackageFault::kOutOfMemory:
      check.verdict = PackageVerdict::kOutOfMemory;
      break;
    default:
      check.verdict = PackageVerdict::kStreamDamaged;
      break;
  }
  return check;
}

}  // namespace

PackageCheck CheckPackage(File& file, const ProgressReport& progress) {
  PackageCheck check;
  if (!file.Seek(0)) {
    check.verdict = PackageVerdict::kUnreadable;
    check.message = "the package cannot be read";
    return check;
  }
  try {
    DecompressionStream stream(file);
    // The hook lives on this frame as long as the stream, and is installed only when progress
    // holds a callable.
    HookContext hook{&progress, &file, file.Size()};
    if (progress) stream.SetProgressHook(ReportPackageRead, &hook);
    ArchiveReader reader([&stream](void* buffer, std::size_t count) { return stream.Read(buffer, count); });
    StoredPathSet paths;
    std::size_t damagedEntry = 0;  // counted from 1; 0 while every entry is sound
    while (const std::optional<ArchiveEntryInfo> entry = reader.Next()) {
      // Two entries of one name would write one file twice, and an undo could not tell them
      // apart; a file where another entry needs a folder stops the install halfway.
      if (const StoredPathClash clash = paths.Add(entry->storedPath); clash.fault != ArchiveFault::kNone) {
        check.entryFault = clash.fault;
        check.faultPath = entry->storedPath;
        // reader.entries() already counts the entry just handed out, so this is its number from 1.
        damagedEntry = reader.entries();
        break;
      }
      if (!reader.SkipData()) {
        damagedEntry = reader.entries();
        break;
      }
      // Figures are added only after the data was skipped, so a clashing or cut entry adds
      // nothing.
      Count(check, entry->storedPath, entry->dataLength);
    }
    check.entries = reader.entries();
    check.archiveBytes = reader.position();
    if (reader.fault() != ArchiveFault::kNone || check.entryFault != ArchiveFault::kNone) {
      // A header the reader refused is the one after those it handed out.
      if (check.entryFault == ArchiveFault::kNone) {
        check.entryFault = reader.fault();
        check.faultPath = reader.faultPath();
        // With no entry named yet, the refused header is the next one: three entries handed out
        // and the fourth header refused give entry 4.
        if (damagedEntry == 0) damagedEntry = reader.entries() + 1;
      }
      check.verdict = PackageVerdict::kEntryDamaged;
      check.message = "entry " + std::to_string(damagedEntry) + ": " +
                      std::string(DescribeArchiveFault(check.entryFault));
      if (!check.faultPath.empty()) check.message += " (" + check.faultPath + ")";
      return check;
    }
    // A last report of the whole size, since the hook's last report may fall short of it.
    if (progress) progress(file.Size(), file.Size());
  } catch (const PackageError& failure) {
    return StreamFailure(std::move(check), failure);
  } catch (const std::bad_alloc&) {
    // A failed allocation anywhere in the pass ends here, and the check is returned with the
    // figures gathered so far.
    check.verdict = PackageVerdict::kOutOfMemory;
    check.systemError = error::kNotEnoughMemory;
    check.message = "not enough memory to check the package";
  }
  return check;
}

bool IsProductProgram(std::string_view storedPath) {
  // The length test leaves room for exactly one leading backslash and the name, so a path in a
  // subfolder never matches.
  return storedPath.size() == product::kNewExecutable.size() + 1 && storedPath.front() == '\\' &&
         EqualsIgnoringCase(storedPath.substr(1), product::kNewExecutable);
}

PackageCheck CheckFromManifest(std::shared_ptr<const Manifest> manifest) {
  PackageCheck check;
  if (!manifest->ok()) {
    check.message = DescribeManifestFault(*manifest);
    // Only a bad entry has an entry fault and path to carry. Every other refusal is reported as a
    // damaged stream, and no figures are counted.
    if (manifest->fault == ManifestFault::kBadEntry) {
      check.verdict = PackageVerdict::kEntryDamaged;
      check.entryFault = manifest->entryFault;
      check.faultPath = manifest->faultPath;
    } else {
      check.verdict = PackageVerdict::kStreamDamaged;
    }
    return check;
  }
  for (const ManifestEntry& entry : manifest->entries) Count(check, entry.storedPath, entry.dataLength);
  check.entries = manifest->entries.size();
  // Mirrors the offsets ReadManifest summed: two entries of 10 and 20 data bytes give 2 *
  // kEntryHeaderSize + 30.
  check.archiveBytes = check.entries * std::uint64_t{kEntryHeaderSize} + check.dataBytes;
  // Moved last because the lines above read through manifest.
  check.manifest = std::move(manifest);
  return check;
}

}  // namespace kavrin
