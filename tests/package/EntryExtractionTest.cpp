// Entry extraction on the simulated Windows: the folder walk and its records, replaced files set
// aside, a second install, an archive shaped like the shipped one, and the failures it reports.
#include "package/EntryExtraction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "LockingFileSystem.h"
#include "RecordingJournal.h"
#include "TestPackages.h"
#include "package/Sha256.h"
#include "platform/sim/ForwardingFileSystem.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin {
namespace {

using test::LogLine;
using test::PackageEntry;
using test::RecordingJournal;
using ::testing::HasSubstr;

// The trailing backslash matters: a stored path begins with its own backslash, so targets come out
// with a doubled one, such as "Kavrin\\\\ReadMe.txt".
constexpr const char* kInstallFolder = "C:\\Program files\\Kavrin\\";
constexpr const char* kPackage = "C:\\users\\user\\Temp\\kavrin.kvz";
// The log is opened in C:\ProgramData\Kavrin\, which the fixture and each separate world add first
// so that Open succeeds.
constexpr const char* kLog = "C:\\ProgramData\\Kavrin\\UInstall.uif";

// What the extraction told, in order: "status TARGET", "folder PATH", "file PATH", "advanced N/M".
class RecordingProgress final : public ExtractionProgress {
 public:
  // One event before each entry is written, carrying the full target path.
  void EntryStarted(std::string_view target) override { events.push_back("status " + std::string(target)); }
  // Kept apart from events, as (bytes done, archive total) pairs.
  void Advanced(std::uint64_t done, std::uint64_t total) override { advances.emplace_back(done, total); }
  void FolderCreated(std::string_view folder) override { events.push_back("folder " + std::string(folder)); }
  void FileWritten(std::string_view file) override { events.push_back("file " + std::string(file)); }

  std::vector<std::string> events;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> advances;
};

class ExtractionTest : public ::testing::Test {
 protected:
  ExtractionTest() { sim.files.AddFolder("C:\\ProgramData\\Kavrin\\"); }

  // archiveBytes is the size of the uncompressed archive, passed to ExtractPackage as the progress
  // total. The disk holds the compressed package built from the same entries.
  void SetPackage(const std::vector<PackageEntry>& entries) {
    archiveBytes = test::BuildArchive(entries).size();
    sim.files.AddFile(kPackage, test::BuildPackage(entries));
  }

  // Writes the package's entries as an install does, with the log open for the run.
  WriteFailure Install(FileSystem& files, std::string folder = kInstallFolder,
                       const PassProof* proof = nullptr) {
    // The log is closed once the extraction returns, and Log() reads the file it wrote.
    UninstallLog log;
    EXPECT_EQ(log.Open(files, kLog), error::kSuccess);
    std::unique_ptr<File> package = files.Open(kPackage, FileMode::kRead);
    EXPECT_NE(package, nullptr);
    ExtractionTarget target{files, std::move(folder), journal, log, progress};
    WriteFailure failure = ExtractPackage(*package, archiveBytes, target, proof);
    log.Close();
    return failure;
  }
  WriteFailure Install(std::string folder = kInstallFolder) { return Install(sim.files, std::move(folder)); }

  // An empty string when no log file exists.
  std::string Log() const { return sim.files.Content(kLog).value_or(""); }

  sim::SimulatedWindows sim;
  RecordingJournal journal{sim.files};
  RecordingProgress progress;
  std::uint64_t archiveBytes = 0;
};

TEST_F(ExtractionTest, FirstInstallAnnouncesRecordsAndCreatesTheFoldersInOrder) {
  SetPackage({{"\\Tariffs\\cz.kvc", "tariff"}, {"\\ReadMe.txt", "read me"}});
  EXPECT_TRUE(Install().ok());

  // Folders are logged from the first folder below the drive down to the stored path's folder,
  // each before the files inside it.
  EXPECT_EQ(Log(), LogLine(kFolderTag, "C:\\Program files") +
                       LogLine(kFolderTag, "C:\\Program files\\Kavrin") +
                       LogLine(kFolderTag, "C:\\Program files\\Kavrin\\\\Tariffs") +
                       LogLine(kFileTag, "C:\\Program files\\Kavrin\\\\Tariffs\\cz.kvc") +
                       LogLine(kFileTag, "C:\\Program files\\Kavrin\\\\ReadMe.txt"));
  EXPECT_EQ(sim.files.Content("C:\\Program files\\Kavrin\\Tariffs\\cz.kvc"), "tariff");
  EXPECT_EQ(sim.files.Content("C:\\Program files\\Kavrin\\ReadMe.txt"), "read me");
  // Every change is announced before it is made; the install folder itself is made but not
  // recorded with its final backslash.
  EXPECT_EQ(journal.calls,
            (std::vector<std::string>{"folder C:\\Program files", "folder C:\\Program files\\Kavrin",
                                      "folder C:\\Program files\\Kavrin\\\\Tariffs",
                                      "file C:\\Program files\\Kavrin\\\\Tariffs\\cz.kvc",
                                      "file C:\\Program files\\Kavrin\\\\ReadMe.txt"}));
  // The status line's text: each target with its doubled backslash.
  EXPECT_EQ(
      progress.events,
      (std::vector<std::string>{
          "status C:\\Program files\\Kavrin\\\\Tariffs\\cz.kvc", "folder C:\\Program files",
          "folder C:\\Program files\\Kavrin", "folder C:\\Program files\\Kavrin\\\\Tariffs",
          "file C:\\Program files\\Kavrin\\\\Tariffs\\cz.kvc",
          "status C:\\Program files\\Kavrin\\\\ReadMe.txt", "file C:\\Program files\\Kavrin\\\\ReadMe.txt"}));
}

TEST_F(ExtractionTest, SecondInstallIntoTheCompleteFolderAddsNoRecordAndMakesNoFolder) {
  SetPackage({{"\\Tariffs\\cz.kvc", "tariff"}, {"\\ReadMe.txt", "read me"}});
  ASSERT_TRUE(Install().ok());
  const std::string afterFirst = Log();
  sim.files.ClearChanges();
  journal.calls.clear();
  EXPECT_TRUE(Install().ok());
  EXPECT_EQ(Log(), afterFirst);
  // The second run finds the folders present: none is made again and none is logged.
  for (const std::string& change : sim.files.Changes())
    EXPECT_THAT(change, ::testing::Not(HasSubstr("MakeFolder")));
  // The earlier files are set aside, so that a failed install could put them back.
  EXPECT_THAT(journal.calls, ::testing::Contains("aside C:\\Program files\\Kavrin\\\\ReadMe.txt"));
}

TEST_F(ExtractionTest, ReadOnlyHiddenFileOfTheSameNameIsSetAsideAndReplaced) {
  const std::string target = "C:\\Program files\\Kavrin\\ReadMe.txt";
  // Read-only, hidden and system attributes on the old file must not stop it from being renamed
  // and replaced.
  sim.files.AddFile(target, "old text", attribute::kReadOnly | attribute::kHidden | attribute::kSystem);
  SetPackage({{"\\ReadMe.txt", "new"}});
  sim.files.ClearChanges();
  EXPECT_TRUE(Install().ok());
  EXPECT_EQ(sim.files.Content(target), "new");
  EXPECT_EQ(sim.files.Content(target + ".aside"), "old text");
  EXPECT_EQ(sim.files.Attributes(target) & attribute::kReadOnly, 0u);
  std::vector<std::string> targetChanges;
  for (const std::string& change : sim.files.Changes())
    if (change.find("ReadMe.txt") != std::string::npos) targetChanges.push_back(change);
  // Only two changes touch the name: the rename to ".aside", then the create. No delete and no
  // attribute change on the new file appears among them.
  EXPECT_EQ(targetChanges,
            (std::vector<std::string>{"Rename " + target + " -> " + target + ".aside", "Create " + target}));
}

TEST_F(ExtractionTest, EmptyEntryCreatesAnEmptyFileAndRecordsIt) {
  SetPackage({{"\\empty.dat", ""}, {"\\ReadMe.txt", "x"}});
  EXPECT_TRUE(Install().ok());
  EXPECT_EQ(sim.files.Content("C:\\Program files\\Kavrin\\empty.dat"), "");
  EXPECT_THAT(Log(), HasSubstr(LogLine(kFileTag, "C:\\Program files\\Kavrin\\\\empty.dat")));
}

TEST_F(ExtractionTest, ArchiveShapedLikeTheShippedOneIsWrittenWholeWithItsProgress) {
  std::vector<PackageEntry> entries;
  // 7 pictures, 174 tariffs, 4 documents and one program give 186 entries, so 187 advances with
  // the starting one.
  for (int i = 0; i < 7; ++i)
    entries.push_back({"\\Images\\picture" + std::to_string(i) + ".bmp", std::string(900 + i, 'i')});
  for (int i = 0; i < 174; ++i)
    entries.push_back(
        {"\\Tariffs\\tariff" + std::to_string(i) + ".kvc", std::string(i % 3 == 0 ? 61 : 49, 't')});
  for (const char* name : {"\\ReadMe.txt", "\\Kavrin.hlp", "\\WinPcap.exe", "\\Licence.txt"})
    entries.push_back({name, std::string(3000, 'r')});
  entries.push_back({"\\kavrin_.exe", std::string(20000, 'k')});
  SetPackage(entries);

  EXPECT_TRUE(Install().ok());
  // The progress: from nothing, after every entry the archive's bytes up to its end, to the whole.
  ASSERT_EQ(progress.advances.size(), entries.size() + 1);
  EXPECT_EQ(progress.advances.front(), std::make_pair(std::uint64_t{0}, archiveBytes));
  // After the first entry: its 259-byte header plus 900 bytes of data.
  EXPECT_EQ(progress.advances[1].first, 259u + 900u);
  EXPECT_EQ(progress.advances.back(), std::make_pair(archiveBytes, archiveBytes));
  EXPECT_EQ(sim.files.Content("C:\\Program files\\Kavrin\\kavrin_.exe"), std::string(20000, 'k'));
  EXPECT_EQ(sim.files.Content("C:\\Program files\\Kavrin\\Tariffs\\tariff173.kvc"), std::string(49, 't'));
}

TEST_F(ExtractionTest, FailuresNameTheirPathAndTheSystemsCode) {
  struct Fault {
    const char* name;
    std::function<void(sim::SimFileSystem&, RecordingJournal&)> inject;
    WriteFault fault;
    std::string path;
    ErrorCode code;
  };
  // The folder "D:\\Kavrin\\" plus "\\ReadMe.txt" gives the doubled backslash.
  const std::string target = "D:\\Kavrin\\\\ReadMe.txt";
  // Each row injects one fault into a fresh world and names the fault, the path charged and the
  // system code expected. A file standing where the folder should be gives kAlreadyExists on the
  // folder path. A 1,000-byte drive cannot take the 4,000-byte entry, and a journal failing after
  // one call stops on the target.
  const std::vector<Fault> faults = {
      {"folder of the target's name", [](auto& f, auto&) { f.AddFolder("D:\\Kavrin\\ReadMe.txt"); },
       WriteFault::kTargetIsFolder, target, error::kAccessDenied},
      {"folder on the path is a file", [](auto& f, auto&) { f.AddFile("D:\\Kavrin", "x"); },
       WriteFault::kFolder, "D:\\Kavrin", error::kAlreadyExists},
      {"folder cannot be made", [](auto& f, auto&) { f.FailMakeFolder(error::kAccessDenied); },
       WriteFault::kFolder, "D:\\Kavrin", error::kAccessDenied},
      {"full disk", [](auto& f, auto&) { f.SetCapacity('D', 1000); }, WriteFault::kWrite, target,
       error::kDiskFull},
      {"target held open",
       [&](auto& f, auto&) {
         // The comma operator runs both calls in one statement: the old file is added, then held
         // open.
         f.AddFile("D:\\Kavrin\\ReadMe.txt", "old"), f.HoldOpen("D:\\Kavrin\\ReadMe.txt");
       },
       WriteFault::kSetAside, target, 32},
      {"target cannot be created",
       [](auto& f, auto&) { f.FailOpen("D:\\Kavrin\\ReadMe.txt", error::kAccessDenied); },
       WriteFault::kCreate, target, error::kAccessDenied},
      {"journal cannot be written", [](auto&, auto& j) { j.failAfter = 1; }, WriteFault::kJournal, target,
       error::kDiskFull},
  };
  for (const Fault& fault : faults) {
    sim::SimulatedWindows world;
    world.files.AddFolder("C:\\ProgramData\\Kavrin\\");
    world.files.AddDrive('D');
    world.files.AddFile(kPackage, test::BuildPackage({{"\\ReadMe.txt", std::string(4000, 'r')}}));
    RecordingJournal worldJournal(world.files);
    fault.inject(world.files, worldJournal);
    UninstallLog log;
    ASSERT_EQ(log.Open(world.files, kLog), error::kSuccess);
    std::unique_ptr<File> package = world.files.Open(kPackage, FileMode::kRead);
    RecordingProgress quiet;
    ExtractionTarget extraction{world.files, "D:\\Kavrin\\", worldJournal, log, quiet};
    // 4259 is the archive's size: one 259-byte header plus 4,000 bytes of data.
    const WriteFailure failure = ExtractPackage(*package, 4259, extraction);
    EXPECT_EQ(failure.fault, fault.fault) << fault.name;
    EXPECT_EQ(failure.path, fault.path) << fault.name;
    EXPECT_EQ(failure.systemError, fault.code) << fault.name;
  }
}

TEST_F(ExtractionTest, ARecordTheLogCannotTakeStopsBeforeTheFileIsMade) {
  sim.files.AddDrive('D');
  sim.files.AddFolder("D:\\Data");
  SetPackage({{"\\ReadMe.txt", "read me"}});
  UninstallLog log;
  ASSERT_EQ(log.Open(sim.files, "D:\\Data\\UInstall.uif"), error::kSuccess);
  // The capacity drops only after the log is opened, so opening succeeds and the first record
  // written to it runs out of space.
  sim.files.SetCapacity('D', 10);
  std::unique_ptr<File> package = sim.files.Open(kPackage, FileMode::kRead);
  ExtractionTarget target{sim.files, kInstallFolder, journal, log, progress};
  const WriteFailure failure = ExtractPackage(*package, archiveBytes, target);
  EXPECT_EQ(failure.fault, WriteFault::kLog);
  EXPECT_EQ(failure.systemError, error::kDiskFull);
  // The log record is written before the file, so a refused record leaves no file the log does not
  // name.
  EXPECT_FALSE(sim.files.Exists("C:\\Program files\\Kavrin\\ReadMe.txt"));
}

TEST_F(ExtractionTest, TargetTooLongForTheSystemOrTheLogIsRefusedBeforeAnyChange) {
  // 259 characters are the system's limit; a log record holds paths of at most 243.
  for (std::size_t folderLength : {std::size_t{240}, std::size_t{250}, std::size_t{300}}) {
    sim::SimulatedWindows world;
    world.files.AddFolder("C:\\ProgramData\\Kavrin\\");
    world.files.AddFile(kPackage, test::BuildPackage({{"\\ReadMe.txt", "x"}}));
    UninstallLog log;
    ASSERT_EQ(log.Open(world.files, kLog), error::kSuccess);
    world.files.ClearChanges();
    RecordingJournal worldJournal(world.files);
    RecordingProgress quiet;
    // The folder is exactly folderLength characters: 3 + (folderLength − 4) + 1. Adding
    // "\\ReadMe.txt" gives targets of 251, 261 and 311 characters. 251 passes the system's limit
    // but not the log's 243, and the other two exceed both.
    const std::string folder = "C:\\" + std::string(folderLength - 4, 'f') + "\\";
    std::unique_ptr<File> package = world.files.Open(kPackage, FileMode::kRead);
    ExtractionTarget target{world.files, folder, worldJournal, log, quiet};
    const WriteFailure failure = ExtractPackage(*package, 265, target);
    EXPECT_EQ(failure.fault, WriteFault::kTooLong) << folderLength;
    EXPECT_EQ(failure.path, folder + "\\ReadMe.txt");
    // The length check comes before any change, so the disk and the journal stay untouched.
    EXPECT_TRUE(world.files.Changes().empty()) << folderLength;
    EXPECT_TRUE(worldJournal.calls.empty()) << folderLength;
  }
}

TEST_F(ExtractionTest, APackageDamagedSinceItWasCheckedStopsTheWriting) {
  // The staged package is held open against others; were it changed anyway, the second reading
  // of it stops at the damage.
  std::string package = test::BuildPackage({{"\\ReadMe.txt", std::string(5000, 'r')}, {"\\b.txt", "b"}});
  package.resize(package.size() - 10);
  sim.files.AddFile(kPackage, package);
  const WriteFailure failure = Install();
  EXPECT_EQ(failure.fault, WriteFault::kPackage);
  EXPECT_EQ(failure.packageFault, PackageFault::kStreamCutShort);
}

// The pass holds the package to what was proven before any change: the manifest's entries (path,
// size, order, count) and the digest over the manifest and every byte read. An entry that
// differs is not written; bytes that differ are found at the end, before the caller commits.
TEST_F(ExtractionTest, APackageThatIsNotWhatWasProvenStopsThePass) {
  const std::vector<PackageEntry> proven = {
      {"\\a.txt", "alpha"}, {"\\Sub\\b.txt", std::string(300000, 'b')}, {"\\c.txt", "gamma"}};
  const std::string manifest = test::BuildManifest(proven);
  const std::string provenPackage = test::BuildPackage(proven);
  // The digest covers the manifest bytes and then the whole package in that order, matching the
  // proof that ExtractPackage checks against.
  const std::unique_ptr<Sha256> sha = StartSha256();
  sha->Add(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()));
  sha->Add(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(provenPackage.data()),
                                         provenPackage.size()));
  const Manifest read = ReadManifest(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()));
  const PassProof proof{
      read,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()),
      *sha->Finish()};
  std::vector<PackageEntry> renamed = proven, resized = proven, reordered = proven, changed = proven;
  renamed[1].storedPath = "\\Sub\\B2.txt";
  resized[1].data += "b";
  std::swap(reordered[0], reordered[2]);
  changed[1].data[150000] = 'x';
  std::vector<PackageEntry> longer = proven;
  longer.push_back({"\\d.txt", "delta"});
  const std::vector<PackageEntry> shorter(proven.begin(), proven.begin() + 2);
  struct Row {
    const char* name;
    std::vector<PackageEntry> entries;
    std::string path;                     // the entry that stopped it; empty: the whole package
    std::vector<std::string> notWritten;  // files the pass must not have made
  };
  // Path is the first entry that differs from the manifest, and notWritten lists files that entry
  // and all later ones must not produce. With reordered entries, c.txt comes first and is refused,
  // so a.txt is never reached. With an entry fewer, the package ends early, no entry is named, and
  // c.txt is missing. Changed data keeps every path and size, so all files are written, and only
  // the digest at the end stops the pass.
  const std::vector<Row> rows = {
      {"an entry renamed", renamed, "\\Sub\\B2.txt", {"\\Sub\\B2.txt", "\\c.txt"}},
      {"an entry of another size", resized, "\\Sub\\b.txt", {"\\Sub\\b.txt", "\\c.txt"}},
      {"entries in another order", reordered, "\\c.txt", {"\\a.txt", "\\c.txt"}},
      {"an entry more", longer, "\\d.txt", {"\\d.txt"}},
      {"an entry fewer", shorter, "", {"\\c.txt"}},
      {"the data changed", changed, "", {}},
  };
  for (const Row& row : rows) {
    sim::SimulatedWindows world;
    world.files.AddFolder("C:\\ProgramData\\Kavrin\\");
    world.files.AddFile(kPackage, test::BuildPackage(row.entries));
    RecordingJournal worldJournal{world.files};
    UninstallLog log;
    ASSERT_EQ(log.Open(world.files, kLog), error::kSuccess);
    std::unique_ptr<File> package = world.files.Open(kPackage, FileMode::kRead);
    ExtractionTarget target{world.files, kInstallFolder, worldJournal, log, progress};
    const WriteFailure failure = ExtractPackage(*package, archiveBytes, target, &proof);
    log.Close();
    EXPECT_EQ(failure.fault, WriteFault::kPackage) << row.name;
    EXPECT_EQ(failure.archiveFault, ArchiveFault::kNotAsProven) << row.name;
    EXPECT_EQ(failure.path, row.path) << row.name;
    for (const std::string& name : row.notWritten)
      EXPECT_FALSE(world.files.Content(std::string(kInstallFolder) + name)) << row.name << ": " << name;
  }

  // The package as proven passes, so the failures above come from the changes alone.
  sim.files.AddFile(kPackage, provenPackage);
  EXPECT_TRUE(Install(sim.files, kInstallFolder, &proof).ok()) << "the package as proven";
  EXPECT_EQ(sim.files.Content(std::string(kInstallFolder) + "\\Sub\\b.txt"), proven[1].data);
}

// A file system that passes every call on and remembers the largest single read and write, and
// every path whose attributes were asked for.
class MeasuringFileSystem final : public sim::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::size_t largestRead = 0;
  std::size_t largestWrite = 0;
  std::vector<std::string> probed;

  // Wraps every file it opens so that the file's reads and writes count toward this object. The
  // file system must therefore outlive those files.
  std::unique_ptr<File> Open(std::string_view path, FileMode mode, ErrorCode* error) override {
    std::unique_ptr<File> file = inner().Open(path, mode, error);
    if (!file) return nullptr;
    return std::make_unique<MeasuredFile>(std::move(file), *this);
  }
  // Records every path asked about, duplicates included, before passing the call on.
  std::uint32_t Attributes(std::string_view path) override {
    probed.emplace_back(path);
    return inner().Attributes(path);
  }

 private:
  class MeasuredFile final : public sim::ForwardingFile {
   public:
    MeasuredFile(std::unique_ptr<File> inner, MeasuringFileSystem& owner)
        : ForwardingFile(std::move(inner)), owner_(owner) {}
    IoResult Read(void* buffer, std::size_t count) override {
      owner_.largestRead = std::max(owner_.largestRead, count);
      return ForwardingFile::Read(buffer, count);
    }
    IoResult Write(const void* buffer, std::size_t count) override {
      owner_.largestWrite = std::max(owner_.largestWrite, count);
      return ForwardingFile::Write(buffer, count);
    }

   private:
    // A reference to the wrapping file system, which receives the counts.
    MeasuringFileSystem& owner_;
  };
};

TEST_F(ExtractionTest, LargeEntryIsCopiedInBoundedChunks) {
  // Over 5 MiB, with an odd remainder of 17 bytes so the last chunk is short.
  const std::string big(5 * 1024 * 1024 + 17, 'b');
  SetPackage({{"\\kavrin_.exe", big}});
  MeasuringFileSystem measuring(sim.files);
  EXPECT_TRUE(Install(measuring).ok());
  EXPECT_EQ(sim.files.Content("C:\\Program files\\Kavrin\\kavrin_.exe"), big);
  // Checks reads and writes alike, so neither the package side nor the target side may take the
  // entry in one piece.
  EXPECT_LE(measuring.largestRead, 256u * 1024);
  EXPECT_LE(measuring.largestWrite, 256u * 1024);
}

TEST_F(ExtractionTest, FoldersKnownInThisPassAreNotProbedAgainNorTheTargets) {
  SetPackage({{"\\Tariffs\\a.kvc", "a"},
              {"\\Tariffs\\b.kvc", "b"},
              {"\\Tariffs\\c.kvc", "c"},
              {"\\ReadMe.txt", "r"}});
  MeasuringFileSystem measuring(sim.files);
  EXPECT_TRUE(Install(measuring).ok());
  // Three entries share Tariffs, yet its attributes are asked for only once in the pass.
  EXPECT_EQ(
      std::count(measuring.probed.begin(), measuring.probed.end(), "C:\\Program files\\Kavrin\\\\Tariffs"),
      1);
  // A new file is created without asking first whether it is there.
  EXPECT_EQ(
      std::count(measuring.probed.begin(), measuring.probed.end(), "C:\\Program files\\Kavrin\\\\ReadMe.txt"),
      0);
}

// Where the file system allows it, the files are made and written on a thread of their own while
// the package inflates: the same files, records and events as on the caller's thread, in the
// same order.
TEST_F(ExtractionTest, AWriterOnItsOwnThreadWritesWhatTheCallersWould) {
  std::vector<PackageEntry> entries;
  for (int i = 0; i < 40; ++i)
    entries.push_back({"\\Tariffs" + std::to_string(i % 4) + "\\t" + std::to_string(i) + ".kvc",
                       test::Noise(static_cast<std::size_t>(i % 8) * 70000)});
  SetPackage(entries);
  ASSERT_TRUE(Install().ok());
  const std::vector<std::string> onTheCallersThread = progress.events;
  std::vector<std::string> files;
  for (const PackageEntry& entry : entries)
    files.push_back(*sim.files.Content(std::string(kInstallFolder) + entry.storedPath));

  // The same package installed a second time in a separate world, through a LockingFileSystem and
  // with the final flag of ExtractionTarget set. The journal and the log must match the first run.
  sim::SimulatedWindows other;
  other.files.AddFolder("C:\\ProgramData\\Kavrin\\");
  other.files.AddFile(kPackage, test::BuildPackage(entries));
  test::LockingFileSystem locking(other.files);
  RecordingJournal otherJournal(locking);
  RecordingProgress otherProgress;
  UninstallLog log;
  ASSERT_EQ(log.Open(locking, kLog), error::kSuccess);
  std::unique_ptr<File> package = locking.Open(kPackage, FileMode::kRead);
  ExtractionTarget target{locking, kInstallFolder, otherJournal, log, otherProgress, true};
  EXPECT_TRUE(ExtractPackage(*package, archiveBytes, target).ok());
  log.Close();

  // Files are told of once written, which may come after the next entry began: compare each kind.
  const auto only = [](const std::vector<std::string>& events, std::string_view kind) {
    std::vector<std::string> kept;
    for (const std::string& event : events)
      if (event.starts_with(kind)) kept.push_back(event);
    return kept;
  };
  for (std::string_view kind : {"status ", "folder ", "file "})
    EXPECT_EQ(only(otherProgress.events, kind), only(onTheCallersThread, kind)) << kind;
  for (std::size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(other.files.Content(std::string(kInstallFolder) + entries[i].storedPath), files[i]) << i;
  EXPECT_EQ(other.files.Content(kLog), Log());
  EXPECT_EQ(otherJournal.calls, journal.calls);
}

// A file the writer's thread cannot make or fill stops the extraction, named with the system's
// code; no later file is made, and nothing is still open when the extraction returns.
TEST_F(ExtractionTest, AFailureOnTheWritersThreadStopsTheRestAndIsNamed) {
  struct Fault {
    const char* name;
    std::function<void(sim::SimFileSystem&)> inject;
    WriteFault fault;
    ErrorCode code;
  };
  const std::string folder = "D:\\Kavrin\\";
  // The failing file is the sixth of twelve, so five files come before it and six after.
  const std::string failing = folder + "\\Data\\t5.kvc";
  const std::vector<Fault> faults = {
      {"cannot be created", [&](auto& f) { f.FailOpen(failing, error::kAccessDenied); }, WriteFault::kCreate,
       error::kAccessDenied},
      {"disk full", [](auto& f) { f.SetCapacity('D', 5 * 30000 + 15000); }, WriteFault::kWrite,
       error::kDiskFull},
  };
  std::vector<PackageEntry> entries;
  for (int i = 0; i < 12; ++i)
    entries.push_back({"\\Data\\t" + std::to_string(i) + ".kvc", test::Noise(30000)});
  for (const Fault& fault : faults) {
    sim::SimulatedWindows world;
    world.files.AddFolder("C:\\ProgramData\\Kavrin\\");
    world.files.AddDrive('D');
    world.files.AddFile(kPackage, test::BuildPackage(entries));
    fault.inject(world.files);
    test::LockingFileSystem locking(world.files);
    RecordingJournal worldJournal(locking);
    RecordingProgress quiet;
    UninstallLog log;
    ASSERT_EQ(log.Open(locking, kLog), error::kSuccess);
    std::unique_ptr<File> package = locking.Open(kPackage, FileMode::kRead);
    ExtractionTarget target{locking, folder, worldJournal, log, quiet, true};
    // A total of 0 is passed, so progress is not what this test checks.
    const WriteFailure failure = ExtractPackage(*package, 0, target);
    log.Close();
    package.reset();
    EXPECT_EQ(failure.fault, fault.fault) << fault.name;
    EXPECT_EQ(failure.path, failing) << fault.name;
    EXPECT_EQ(failure.systemError, fault.code) << fault.name;
    // t11, the last entry, is checked as the file furthest past the failure.
    EXPECT_FALSE(world.files.Exists(folder + "\\Data\\t11.kvc")) << fault.name;
    EXPECT_EQ(world.files.OpenHandles(), 0u) << fault.name;
  }
}

}  // namespace
}  // namespace kavrin
