// Writing the archive's entries under the install folder. The archive is never trusted: its
// whole chain of headers is checked before the first file is written, each entry's header again
// when it is extracted, and data is copied in bounded chunks with every byte count checked.
#include "package/EntryExtraction.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "package/ArchiveFormat.h"
#include "package/UninstallLog.h"
#include "platform/ProcessQueries.h"
#include "platform/Texts.h"

namespace kavrin {

// One pass over an archive into an install folder: the folders known to exist by now.
struct ExtractionState {
  std::string installFolder;
  std::string archivePath;
  std::unordered_set<std::string> knownFolders;
};

namespace {

constexpr std::size_t kCopyChunk = 256 * 1024;
constexpr int kStatusLine = 103;
constexpr std::uint64_t kLargestOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Message 219 with the target path.
void ShowCannotOpenFile(Context& context, std::string_view target) {
  std::string text = LoadLocalizedText(context, msg::kCannotOpenFile);
  if (const std::size_t mark = text.find("%s"); mark != std::string::npos) text.replace(mark, 2, target);
  ShowMessageBox(context, text, mb::kIconHand);
}

// Message 220: the package is damaged and nothing of it is installed.
void ShowPackageDamaged(Context& context) {
  ShowMessageBox(context, LoadLocalizedText(context, msg::kPackageDamaged), mb::kIconHand);
}

// True when every header of the archive is sound and every stored path can stand in the log.
bool ArchiveIsSound(File& archive) {
  bool pathsPrintable = true;
  const ArchiveCheck check = CheckArchive(archive, [&](const ArchiveEntryInfo& entry) {
    if (HasControlCharacter(entry.storedPath)) pathsPrintable = false;
  });
  return check.ok() && pathsPrintable;
}

// Reads and checks the header at offset: its data lies within the archive, the next offset fits
// the chain, and its stored path is safe. False when the archive is damaged there.
bool ReadEntryHeader(File& archive, std::uint64_t offset, std::uint64_t length, ArchiveEntryHeader& header) {
  std::uint8_t raw[kEntryHeaderSize];
  const IoResult read = archive.Read(raw, sizeof raw);
  if (!read.ok() || read.count != sizeof raw) return false;
  if (DecodeEntryHeader(raw, header) != ArchiveFault::kNone) return false;
  if (CheckStoredPath(header.Path()) != ArchiveFault::kNone || HasControlCharacter(header.Path()))
    return false;
  const std::uint64_t end = offset + kEntryHeaderSize + header.DataLength;
  return end <= length && (end == length || end <= kLargestOffset);
}

// The state of this pass: a new one at offset 0 or when the folder or the archive changed.
ExtractionState& PassState(Context& context, std::string_view installFolder, std::string_view archivePath,
                           std::int32_t offset) {
  std::shared_ptr<ExtractionState>& state = context.extraction;
  if (!state || offset == 0 || state->installFolder != installFolder || state->archivePath != archivePath) {
    state = std::make_shared<ExtractionState>();
    state->installFolder = installFolder;
    state->archivePath = archivePath;
  }
  return *state;
}

// Creates each missing folder on the target's path and records it, except the install folder
// itself (compared byte for byte, so a new install folder is recorded without its backslash).
// A folder that this pass already found or created is not probed again.
void CreateMissingFolders(Context& context, ExtractionState& pass, const std::string& target) {
  for (std::size_t i = 1; i < target.size(); ++i) {
    if (target[i] != '\\' || target[i - 1] == ':') continue;
    const std::string prefix = CopySubstring(target, 1, static_cast<int>(i));
    if (pass.knownFolders.contains(prefix)) continue;
    if (PathExists(context, prefix)) {
      pass.knownFolders.insert(prefix);
      continue;
    }
    if (context.os.files.MakeFolder(prefix)) pass.knownFolders.insert(prefix);
    if (prefix != pass.installFolder) AppendUninstallRecord(context, kFolderTag, prefix);
  }
}

// Copies dataLength bytes from archive to target in bounded chunks and closes target; false when
// a read or a write moved fewer bytes than asked or the close failed.
bool CopyEntryData(File& archive, File& target, std::uint32_t dataLength) {
  std::vector<std::uint8_t> buffer(std::min<std::size_t>(dataLength, kCopyChunk));
  std::uint64_t remaining = dataLength;
  while (remaining > 0) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size()));
    const IoResult read = archive.Read(buffer.data(), count);
    if (!read.ok() || read.count != count) return false;
    const IoResult written = target.Write(buffer.data(), count);
    if (!written.ok() || written.count != count) return false;
    remaining -= count;
  }
  return target.Close() == error::kSuccess;
}

}  // namespace

std::uint64_t FileLength(File& file) { return file.Size(); }

std::int32_t ExtractEntry(Context& context, std::string_view installFolder, std::string_view archivePath,
                          std::int32_t offset) {
  FileSystem& files = context.os.files;
  std::unique_ptr<File> archive = files.Open(archivePath, FileMode::kRead);
  if (!archive) return kExtractionFailed;
  const std::uint64_t length = FileLength(*archive);
  if (offset == 0 && !ArchiveIsSound(*archive)) {
    ShowPackageDamaged(context);
    return kExtractionFailed;
  }
  const auto start = static_cast<std::uint64_t>(offset);
  if (offset < 0 || !archive->Seek(start)) {
    ShowPackageDamaged(context);
    return kExtractionFailed;
  }
  context.os.ui.Send(context.progressBar, wm::kPbmSetPos, static_cast<std::uintptr_t>(start / 1024), 0);
  ArchiveEntryHeader header;
  if (!ReadEntryHeader(*archive, start, length, header)) {
    ShowPackageDamaged(context);
    return kExtractionFailed;
  }

  // The install folder ends in a backslash and the stored path begins with one: the doubled
  // backslash stays, in the file calls, the status line and the log alike.
  const std::string target = std::string(installFolder) + std::string(header.Path());
  context.os.ui.SetItemText(context.mainWindow, kStatusLine, target);
  // A target the system would cut, or that no log record could hold, is refused whole.
  if (installFolder.empty() || installFolder.back() != '\\' || target.size() > files.MaxPathLength() ||
      !FormatRecordLine(kFileTag, target)) {
    ShowCannotOpenFile(context, target);
    return kExtractionFailed;
  }

  CreateMissingFolders(context, PassState(context, installFolder, archivePath, offset), target);
  const std::uint32_t attributes = files.Attributes(target);
  if (attributes != attribute::kInvalid && (attributes & attribute::kDirectory) == 0) {
    files.SetAttributes(target, 0);
    files.RemoveFile(target);
  }
  std::unique_ptr<File> output = files.Open(target, FileMode::kCreateAlways);
  if (!output) {
    ShowCannotOpenFile(context, target);
    return kExtractionFailed;
  }
  // Recorded before any data is written, so the uninstaller knows of even a partial file.
  AppendUninstallRecord(context, kFileTag, target);
  if (!CopyEntryData(*archive, *output, header.DataLength)) {
    // A file cut short is removed rather than left looking complete; its record stays, as the
    // log also keeps records of files that are gone.
    output.reset();
    files.RemoveFile(target);
    ShowCannotOpenFile(context, target);
    return kExtractionFailed;
  }

  const std::uint64_t next = start + kEntryHeaderSize + header.DataLength;
  return next < length ? static_cast<std::int32_t>(next) : kLastEntryWritten;
}

}  // namespace kavrin
