// Fuzz target: the decompression stage and the check of a whole package. The input is staged as
// the installer stages its package (a private file of the simulated Windows) and read by
// CheckPackage and by a plain DecompressionStream; both must agree with zlib inflating the whole
// input at once: the same bytes or the same kind of refusal, and the check's figures those of an
// independent walk over zlib's output. A package the check accepts is then extracted, and every
// file must hold exactly its entry's data. The input, taken as an archive and deflated, goes the
// same way, so that the archive's rules are reached through a sound stream too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "IndependentPackage.h"
#include "Oracle.h"
#include "RecordingJournal.h"
#include "package/Decompression.h"
#include "package/EntryExtraction.h"
#include "package/PackageCheck.h"
#include "package/UninstallLog.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin::fuzz {
namespace {

// Beyond this much inflated output a package is only run, not judged (a few bytes of deflate can
// stand for megabytes).
constexpr std::size_t kJudgedOutput = 8 << 20;
constexpr const char* kStaged = "C:\\users\\user\\Temp\\kavrin.fuzz\\kavrin.kvz";
constexpr const char* kInstallFolder = "C:\\K\\";
constexpr const char* kLog = "C:\\ProgramData\\Kavrin\\UInstall.uif";
// The engine's limit on a folder and a stored path together (kMaxInstalledPath).
constexpr std::size_t kMaxInstalledPath = 243;

PackageFault FaultFor(ZlibEnd end) {
  switch (end) {
    case ZlibEnd::kCutShort:
      return PackageFault::kStreamCutShort;
    case ZlibEnd::kTrailing:
      return PackageFault::kTrailingBytes;
    default:
      return PackageFault::kDataDamaged;
  }
}

// The stream refuses for zlib's reason: damaged data, a stream cut short or bytes after its end.
void CheckSameRefusal(PackageFault fault, ZlibEnd end, const std::string& what) {
  if (fault == FaultFor(end)) return;
  const std::string told = what + " is " + std::to_string(static_cast<int>(fault)) + ", zlib's " +
                           std::to_string(static_cast<int>(FaultFor(end)));
  Expect(false, told);
}

// What a plain read of the stream gave: its bytes, then the end or the fault it raised.
struct StreamRead {
  std::string bytes;
  bool raised = false;
  PackageFault fault = PackageFault::kDataDamaged;
  std::uint64_t position = 0;
};

StreamRead ReadStream(File& file) {
  StreamRead read;
  Expect(file.Seek(0), "the staged package can be read again");
  DecompressionStream stream(file);
  // Pieces of changing size, so that reads end at every kind of place.
  const std::size_t pieces[] = {1, 259, 4096, 65536 + 3};
  std::string buffer(65536 + 3, '\0');
  try {
    for (std::size_t i = 0;; ++i) {
      const std::size_t got = stream.Read(buffer.data(), pieces[i % 4]);
      if (got == 0) break;
      Expect(got <= pieces[i % 4], "the stream gives no more than asked");
      read.bytes.append(buffer.data(), got);
      if (read.bytes.size() > kJudgedOutput * 2) break;
    }
  } catch (const PackageError& error) {
    read.raised = true;
    read.fault = error.fault();
  }
  read.position = stream.Position();
  return read;
}

bool IsPrefix(std::string_view a, std::string_view b) { return b.substr(0, a.size()) == a; }

class QuietProgress final : public ExtractionProgress {
 public:
  void EntryStarted(std::string_view) override {}
  void Advanced(std::uint64_t done, std::uint64_t total) override {
    Expect(done <= total, "extraction's progress stays within its total");
  }
  void FolderCreated(std::string_view) override {}
  void FileWritten(std::string_view) override {}
};

// Writes the accepted package under the install folder of a fresh machine: every entry a file of
// exactly its data, nothing else, every one recorded in the uninstall log.
void CheckExtraction(std::string_view package, const PackageCheck& check, const WalkedArchive& walk) {
  sim::SimFileSystem files;
  files.AddFolder("C:\\K");
  files.AddFolder("C:\\ProgramData\\Kavrin");
  files.AddFile(kStaged, package);
  std::unique_ptr<File> staged = files.Open(kStaged, FileMode::kRead);
  test::RecordingJournal journal(files);
  UninstallLog log;
  Expect(log.Open(files, kLog) == error::kSuccess, "the uninstall log opens");
  QuietProgress progress;
  ExtractionTarget target{files, kInstallFolder, journal, log, progress};
  const WriteFailure failure = ExtractPackage(*staged, check.archiveBytes, target);
  Expect(failure.ok(), "a package the check accepted is written whole: fault " +
                           std::to_string(static_cast<int>(failure.fault)) + " at " + Shown(failure.path));
  Expect(log.Close() == error::kSuccess, "the uninstall log closes");
  std::size_t filesUnder = 0;
  for (const std::string& path : files.List())
    if (path.starts_with(kInstallFolder) && files.Content(path)) ++filesUnder;
  Expect(filesUnder == walk.entries.size(), "one file for each entry, no other");
  const std::string logText = files.Content(kLog).value_or("");
  for (const WalkedEntry& entry : walk.entries) {
    const std::string target = kInstallFolder + entry.path;
    Expect(files.Content(target) == std::string(entry.data),
           "the file holds its entry's data: " + Shown(target));
    Expect(logText.find("FIL:       " + target + "\r\n") != std::string::npos,
           "the uninstall log records the file: " + Shown(target));
  }
}

void CheckPackageBytes(std::string_view package) {
  const Inflated inflated = InflateWhole(package, kJudgedOutput);

  sim::SimFileSystem files;
  files.AddFolder("C:\\users\\user\\Temp\\kavrin.fuzz");
  std::unique_ptr<File> staged = files.Open(kStaged, FileMode::kPrivate);
  Expect(staged && staged->Write(package.data(), package.size()).count == package.size(),
         "the package is staged");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  const PackageCheck check = CheckPackage(
      *staged, [&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); });
  if (inflated.end == ZlibEnd::kTooLarge) return;
  const StreamRead read = ReadStream(*staged);

  for (std::size_t i = 0; i < reports.size(); ++i) {
    Expect(reports[i].second == package.size() && reports[i].first <= reports[i].second,
           "progress counts package bytes out of the package's size");
    if (i > 0) Expect(reports[i].first >= reports[i - 1].first, "progress never goes back");
  }
  if (check.ok())
    Expect(!reports.empty() && reports.back().first == package.size(),
           "an accepted package's progress is whole");
  // A read that raises loses what it inflated before the fault; the position still counts it.
  Expect(read.raised ? read.position >= read.bytes.size() : read.position == read.bytes.size(),
         "the stream's position counts the bytes it inflated");

  if (inflated.end != ZlibEnd::kSound) {
    // zlib refuses it: so must the stream, for the same reason, after a part of the same bytes.
    Expect(read.raised, "the stream refuses what zlib refuses");
    CheckSameRefusal(read.fault, inflated.end,
                     "the stream's fault, after " + std::to_string(read.bytes.size()) + " bytes (zlib gave " +
                         std::to_string(inflated.bytes.size()) + ")");
    Expect(IsPrefix(read.bytes, inflated.bytes), "what the stream gave before refusing is what zlib gave");
    Expect(!check.ok(), "the check refuses a package zlib refuses");
    if (check.verdict == PackageVerdict::kStreamDamaged) {
      CheckSameRefusal(check.streamFault, inflated.end, "the check's stream fault");
    } else {
      // The reader may stop at a damaged header that the stream gave before it failed.
      Expect(check.verdict == PackageVerdict::kEntryDamaged, "the check calls the package damaged");
      const WalkedArchive partial = WalkArchive(inflated.bytes);
      const bool headerFault = partial.stop == WalkStop::kPathNotTerminated ||
                               partial.stop == WalkStop::kBadPath ||
                               FirstDuplicate(partial.entries) < partial.entries.size() ||
                               FirstClash(partial.entries) < partial.entries.size();
      Expect(headerFault, "an entry the check refuses is damaged in what zlib gave");
    }
    return;
  }

  Expect(!read.raised && read.bytes == inflated.bytes, "the stream gives exactly what zlib gives");
  const WalkedArchive walk = WalkArchive(inflated.bytes);
  // The first entry refused for its name: a second of one name, or one whose file and another's
  // folder clash (letter case ignored).
  const std::size_t duplicate = FirstDuplicate(walk.entries);
  const std::size_t clash = FirstClash(walk.entries);
  const std::size_t named = std::min(duplicate, clash);
  if (walk.stop != WalkStop::kSound || named < walk.entries.size()) {
    Expect(check.verdict == PackageVerdict::kEntryDamaged, "the check refuses a damaged archive as damaged");
    if (named < walk.entries.size()) {
      const ArchiveFault fault =
          duplicate < clash ? ArchiveFault::kDuplicatePath : ArchiveFault::kFileFolderClash;
      Expect(check.entryFault == fault && check.faultPath == walk.entries[named].path,
             "the check names the first entry whose name clashes, and how");
    } else {
      Expect(check.entryFault != ArchiveFault::kNone && check.entryFault != ArchiveFault::kDuplicatePath &&
                 check.entryFault != ArchiveFault::kFileFolderClash,
             "the check names the damaged header's fault");
    }
    // The message for the log names the damaged entry, counted from 1, and its fault.
    const std::size_t damaged = named < walk.entries.size()           ? named + 1
                                : walk.stop == WalkStop::kDataPastEnd ? walk.entries.size()
                                                                      : walk.entries.size() + 1;
    const std::string told =
        "entry " + std::to_string(damaged) + ": " + std::string(DescribeArchiveFault(check.entryFault));
    Expect(check.message.starts_with(told),
           "the check's message is \"" + told + "...\", not \"" + Shown(check.message) + "\"");
    return;
  }

  // A sound package: the check's figures are the walk's.
  std::uint64_t dataBytes = 0, spaceNeeded = 0;
  std::size_t longest = 0;
  for (const WalkedEntry& entry : walk.entries) {
    dataBytes += entry.length;
    spaceNeeded += (entry.length + 4095) / 4096 * 4096;
    longest = std::max(longest, entry.path.size());
  }
  Expect(check.ok(), "the check accepts a sound package: " + check.message);
  Expect(check.entries == walk.entries.size(), "the check counts the entries");
  Expect(check.archiveBytes == inflated.bytes.size(), "the check's archive size is zlib's output");
  Expect(check.dataBytes == dataBytes && check.spaceNeeded == spaceNeeded, "the check sums the data");
  Expect(check.longestStoredPath == longest, "the check finds the longest stored path");

  // The engine installs it only into a folder short enough for its longest path.
  if (std::string_view(kInstallFolder).size() + longest > kMaxInstalledPath) return;
  CheckExtraction(package, check, walk);
}

}  // namespace
}  // namespace kavrin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  kavrin::fuzz::CheckPackageBytes(input);
  // The input as an archive, in a sound stream: stored (level 0) or as kvpack deflates (level 1).
  kavrin::fuzz::CheckPackageBytes(kavrin::fuzz::Deflated(input, size % 2 == 0 ? 1 : 0));
  return 0;
}
