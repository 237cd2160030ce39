// Writing the archive's entries under the install folder, straight from the inflating package:
// each folder and file is announced to the journal and recorded in the uninstall log before it is
// made, an existing file is set aside rather than deleted, and every byte count is checked.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "package/ArchiveReader.h"
#include "package/ChangeJournal.h"
#include "package/Decompression.h"
#include "package/Manifest.h"
#include "package/TargetWriter.h"
#include "package/UninstallLog.h"
#include "package/WriteFailure.h"
#include "platform/seam/Digest.h"
#include "platform/seam/Files.h"

namespace kavrin {

// What the extraction tells as it goes.
class ExtractionProgress {
 public:
  virtual ~ExtractionProgress() = default;
  // An entry's target path is about to be written (the status line's text).
  virtual void EntryStarted(std::string_view target) = 0;
  // Bytes of the archive written out so far, of all of it.
  virtual void Advanced(std::uint64_t done, std::uint64_t total) = 0;
  virtual void FolderCreated(std::string_view folder) = 0;
  virtual void FileWritten(std::string_view file) = 0;
};

// Where the entries go and who hears of them.
struct ExtractionTarget {
  FileSystem& files;
  std::string installFolder;  // ends in a backslash
  ChangeJournal& journal;
  UninstallLog& log;
  ExtractionProgress& progress;
  // The files are written on a thread of their own (where the file system allows it).
  bool concurrent = false;
};

// One pass over the archive: the folders known to exist by now, and the copy buffer.
struct ExtractionPass {
  std::unordered_set<std::string> knownFolders;
  std::unordered_set<std::string> madeFolders;  // made by this pass: every file in them is new
  TargetWriter* writer = nullptr;               // makes the files and writes their data
  std::uint64_t archiveBytes = 0;               // the whole archive, for the progress
  // Every target's folders made, earlier file set aside, creation announced and record written
  // before the first file was made: the entries only make and write their files.
  bool prepared = false;
};

// What the package was proven to be before any change: the write pass holds every entry to the
// manifest and hashes again every byte it reads.
struct PassProof {
  const Manifest& manifest;
  std::span<const std::uint8_t> manifestBytes;  // the digest covers these, then the package's
  Sha256Digest expected;
};

// Writes every entry of the package in file (read again from its first byte) under the install
// folder. archiveBytes: the inflated size a check found, for the progress. With proof, an entry
// that differs from the manifest's (path, size or order), a package that ends before or after
// the manifest's entries, or bytes whose digest is not the proven one stop it with kPackage:
// what was written is then not what was proven, and the caller undoes it.
WriteFailure ExtractPackage(File& file, std::uint64_t archiveBytes, ExtractionTarget& target,
                            const PassProof* proof = nullptr);

// Writes the entry that reader has just read the header of to installFolder + its stored path:
// the missing folders on its path, then the file, an existing one set aside first.
WriteFailure ExtractEntry(ArchiveReader& reader, const ArchiveEntryInfo& entry, ExtractionTarget& target,
                          ExtractionPass& pass);

// The longest target path the system accepts, terminator excluded (MAX_PATH - 1).
inline constexpr std::size_t kMaxTargetPath = 259;

}  // namespace kavrin
