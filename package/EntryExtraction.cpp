#include "package/EntryExtraction.h"

#include <algorithm>

#include "package/DigestingReader.h"
#include "package/Sha256.h"
#include "platform/FileQueries.h"

namespace kavrin {
namespace {

constexpr std::size_t kCopyChunk = 128 * 1024;

WriteFailure Failure(WriteFault fault, std::string_view path, ErrorCode systemError = error::kSuccess) {
  WriteFailure failure;
  failure.fault = fault;
  failure.path = std::string(path);
  failure.systemError = systemError;
  return failure;
}

WriteFailure JournalFailure(const ChangeResult& result, WriteFault fault, std::string_view path) {
  return Failure(result.journalFailed ? WriteFault::kJournal : fault, path, result.error);
}

// How many characters of path belong to its root, which is never made: "C:\" of a drive, or
// "\\server\share\" of a network path.
std::size_t RootLength(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':') return 3;
  if (path.starts_with("\\\\")) {
    const std::size_t server = path.find('\\', 2);
    if (server == std::string_view::npos) return path.size();
    const std::size_t share = path.find('\\', server + 1);
    return share == std::string_view::npos ? path.size() : share + 1;
  }
  return 0;
}

// Records rec for the log; a record the log cannot take stops the install.
WriteFailure Record(ExtractionTarget& target, std::string_view tag, std::string_view path) {
  switch (AppendUninstallRecord(target.log, tag, path)) {
    case AppendResult::kAppended:
    case AppendResult::kAlreadyPresent:
      return {};
    case AppendResult::kPathTooLong:
    case AppendResult::kInvalidPath:
      return Failure(WriteFault::kTooLong, path);
    default:
      return Failure(WriteFault::kLog, target.log.path(), target.log.lastError());
  }
}

// Creates each missing folder on the target's path below its root, announcing and recording each
// first, except the install folder itself (compared byte for byte, so a new install folder is
// recorded without its backslash and never with it). Folders this pass has seen are not probed again.
WriteFailure CreateMissingFolders(ExtractionTarget& target, ExtractionPass& pass, const std::string& path) {
  FileSystem& files = target.files;
  for (std::size_t i = RootLength(path); i < path.size(); ++i) {
    if (path[i] != '\\' || i == 0 || path[i - 1] == ':') continue;
    const std::string prefix = path.substr(0, i);
    if (pass.knownFolders.contains(prefix)) continue;
    switch (LookAt(files, prefix)) {
      case PathState::kFolder:
        pass.knownFolders.insert(prefix);
        continue;
      case PathState::kFile:
        return Failure(WriteFault::kFolder, prefix, error::kAlreadyExists);
      case PathState::kUnknown:
        return Failure(WriteFault::kFolder, prefix, files.LastError());
      case PathState::kMissing:
        break;
    }
    if (const ChangeResult announced = target.journal.FolderCreating(prefix); !announced.ok())
      return JournalFailure(announced, WriteFault::kFolder, prefix);
    if (prefix != target.installFolder) {
      if (WriteFailure recorded = Record(target, kFolderTag, prefix); !recorded.ok()) return recorded;
    }
    if (!files.MakeFolder(prefix)) {
      const ErrorCode made = files.LastError();
      // A folder that was there all along (a look at it failed) is no folder of this install's.
      if (LookAt(files, prefix) != PathState::kMissing) {
        if (const ChangeResult taken = target.journal.Untouched(prefix); taken.journalFailed)
          return JournalFailure(taken, WriteFault::kFolder, prefix);
      }
      return Failure(WriteFault::kFolder, prefix, made);
    }
    pass.knownFolders.insert(prefix);
    pass.madeFolders.insert(prefix);
    target.progress.FolderCreated(prefix);
  }
  return {};
}

// How an earlier file of a target's name goes aside: at once, or announced now and moved with the
// others announced (SetAsideAnnounced), after one flush for all of them.
enum class SetAsideTime : std::uint8_t { kNow, kWithTheOthers };

// Makes way for the target: an existing file of its name is set aside (announced first), a folder
// there stops the install. Nothing is announced for a target the system will not look at. A
// folder this pass made holds no earlier file: its targets are not looked at.
WriteFailure ClearTarget(ExtractionTarget& target, const ExtractionPass& pass, const std::string& path,
                         SetAsideTime when) {
  std::string_view parent(path.data(), path.rfind('\\'));
  while (parent.ends_with('\\')) parent.remove_suffix(1);
  if (pass.madeFolders.contains(std::string(parent))) return {};
  FileSystem& files = target.files;
  switch (LookAt(files, path)) {
    case PathState::kMissing:
      return {};
    case PathState::kFolder:
      return Failure(WriteFault::kTargetIsFolder, path, error::kAccessDenied);
    case PathState::kUnknown:
      return Failure(WriteFault::kCreate, path, files.LastError());
    case PathState::kFile:
      break;
  }
  const ChangeResult setAside =
      when == SetAsideTime::kNow ? target.journal.SetAside(path) : target.journal.AnnounceSetAside(path);
  if (!setAside.ok()) return JournalFailure(setAside, WriteFault::kSetAside, path);
  return {};
}

// Hands the entry's data from the reader to the writer in bounded chunks, then closes the file.
WriteFailure CopyEntryData(ArchiveReader& reader, TargetWriter& writer, const std::string& path,
                           std::uint32_t dataLength) {
  std::uint64_t remaining = dataLength;
  while (remaining > 0) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kCopyChunk));
    std::vector<std::uint8_t> buffer = writer.TakeBuffer(kCopyChunk);
    const std::size_t got = reader.ReadData(buffer.data(), count);
    if (got != count) {
      WriteFailure failure = Failure(WriteFault::kPackage, path);
      failure.archiveFault = reader.fault();
      return failure;
    }
    writer.Write(std::move(buffer), count);
    remaining -= count;
  }
  writer.Close();
  return {};
}

// The package failed the proof at path (empty: as a whole).
WriteFailure NotAsProven(std::string_view path) {
  WriteFailure failure = Failure(WriteFault::kPackage, path);
  failure.archiveFault = ArchiveFault::kNotAsProven;
  return failure;
}

// Tells of the files the writer has finished.
void ReportWritten(TargetWriter& writer, ExtractionProgress& progress) {
  for (const std::string& path : writer.TakeWritten()) progress.FileWritten(path);
}

// Makes way for the file at path and announces its creation: its missing folders made, an earlier
// file of its name set aside, the creation in the journal and the file in the uninstall log.
WriteFailure PrepareTarget(ExtractionTarget& target, ExtractionPass& pass, const std::string& path,
                           SetAsideTime setAside = SetAsideTime::kNow) {
  // A target the system would cut, or that no log record could hold, is refused whole.
  if (path.size() > kMaxTargetPath || !FormatRecordLine(kFileTag, path))
    return Failure(WriteFault::kTooLong, path);
  if (WriteFailure folders = CreateMissingFolders(target, pass, path); !folders.ok()) return folders;
  // An earlier file of the target's name goes aside first: the journal then never holds the
  // creation of a file that was there before, and an undo never deletes one.
  if (WriteFailure cleared = ClearTarget(target, pass, path, setAside); !cleared.ok()) return cleared;
  if (const ChangeResult announced = target.journal.FileCreating(path); !announced.ok())
    return JournalFailure(announced, WriteFault::kCreate, path);
  // Recorded before the file exists, so that the uninstaller knows of even a partial file.
  return Record(target, kFileTag, path);
}

// Prepares every target the manifest lists before any file is made, so that all their creations
// reach the disk with the first file's one journal flush, and the earlier files go aside after
// one flush for all of them, not one flush each.
WriteFailure PrepareTargets(ExtractionTarget& target, ExtractionPass& pass, const Manifest& manifest) {
  for (const ManifestEntry& entry : manifest.entries) {
    if (WriteFailure prepared = PrepareTarget(target, pass, target.installFolder + entry.storedPath,
                                              SetAsideTime::kWithTheOthers);
        !prepared.ok())
      return prepared;
  }
  std::string stuck;
  if (const ChangeResult moved = target.journal.SetAsideAnnounced(stuck); !moved.ok())
    return JournalFailure(moved, WriteFault::kSetAside, stuck);
  pass.prepared = true;
  return {};
}

}  // namespace

WriteFailure ExtractEntry(ArchiveReader& reader, const ArchiveEntryInfo& entry, ExtractionTarget& target,
                          ExtractionPass& pass) {
  // The install folder ends in a backslash and the stored path begins with one: the doubled
  // backslash stays, in the file calls, the status line and the log alike.
  const std::string path = target.installFolder + entry.storedPath;
  target.progress.EntryStarted(path);
  if (!pass.prepared) {
    if (WriteFailure prepared = PrepareTarget(target, pass, path); !prepared.ok()) return prepared;
  }
  // Made and written by the writer, on a thread of its own where it may: a failure of an earlier
  // file's comes back here.
  if (WriteFailure created = pass.writer->Create(path); !created.ok()) return created;
  if (WriteFailure copied = CopyEntryData(reader, *pass.writer, path, entry.dataLength); !copied.ok())
    return copied;
  ReportWritten(*pass.writer, target.progress);
  target.progress.Advanced(reader.position(), pass.archiveBytes);
  return {};
}

WriteFailure ExtractPackage(File& file, std::uint64_t archiveBytes, ExtractionTarget& target,
                            const PassProof* proof) {
  WriteFailure failure;
  if (!file.Seek(0)) return Failure(WriteFault::kPackage, "", error::kReadFault);
  const std::unique_ptr<Sha256> sha = StartSha256();
  if (proof) sha->Add(proof->manifestBytes);
  DigestingReader<Sha256> digesting(file, *sha);
  File& source = proof ? static_cast<File&>(digesting) : file;
  // Where the volume may be flushed whole (an administrator may), every new file's data reaches the
  // disk by one flush after the last file instead of one flush each. Only a flush tells: a volume
  // may open for writing and still refuse the flush (Wine's does).
  const bool flushVolume = target.files.FlushVolume(target.installFolder) == error::kSuccess;
  TargetWriter writer(target.files, target.concurrent, &target.journal, !flushVolume);
  std::size_t index = 0;  // of the entry in the manifest
  try {
    DecompressionStream stream(source);
    ArchiveReader reader([&stream](void* buffer, std::size_t count) { return stream.Read(buffer, count); });
    ExtractionPass pass;
    pass.writer = &writer;
    pass.archiveBytes = archiveBytes;
    target.progress.Advanced(0, archiveBytes);
    if (proof) failure = PrepareTargets(target, pass, proof->manifest);
    while (failure.ok()) {
      const std::optional<ArchiveEntryInfo> entry = reader.Next();
      if (!entry) break;
      // Nothing of an entry the manifest does not list, as listed and in its place, is written.
      if (proof && (index >= proof->manifest.entries.size() ||
                    proof->manifest.entries[index].storedPath != entry->storedPath ||
                    proof->manifest.entries[index].dataLength != entry->dataLength)) {
        failure = NotAsProven(entry->storedPath);
        break;
      }
      ++index;
      if (failure = ExtractEntry(reader, *entry, target, pass); !failure.ok()) break;
    }
    if (failure.ok() && reader.fault() != ArchiveFault::kNone) {
      failure = Failure(WriteFault::kPackage, reader.faultPath());
      failure.archiveFault = reader.fault();
    }
  } catch (const PackageError& raised) {
    failure = Failure(WriteFault::kPackage, "", raised.systemError());
    failure.packageFault = raised.fault();
  }
  // Every file handed over is written (or failed) before the caller goes on: an undo never meets
  // a file still being made. A file's own failure comes before what stopped the reading.
  const WriteFailure written = writer.Finish();
  ReportWritten(writer, target.progress);
  if (!written.ok()) return written;
  if (!failure.ok()) return failure;
  if (flushVolume) {
    if (const ErrorCode flushed = target.files.FlushVolume(target.installFolder); flushed != error::kSuccess)
      return Failure(WriteFault::kWrite, target.installFolder, flushed);
  }
  if (!proof) return {};
  // The package ended with the manifest's last entry, and every byte read is the proven one.
  if (index != proof->manifest.entries.size() || !digesting.ReadWhole() || sha->Finish() != proof->expected)
    return NotAsProven("");
  return {};
}

}  // namespace kavrin
