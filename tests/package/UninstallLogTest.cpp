// The uninstall log on the simulated Windows: the file's exact bytes, the rule against
// duplicates, the carry-over of an earlier install's log, and the log's failures.
#include "package/UninstallLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "RecordingJournal.h"
#include "TestPackages.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin {
namespace {

using test::LogLine;
using test::RecordingJournal;

constexpr const char* kAllUsers = "C:\\ProgramData\\Kavrin\\";
constexpr const char* kLog = "C:\\ProgramData\\Kavrin\\UInstall.uif";
constexpr const char* kBackup = "C:\\ProgramData\\Kavrin\\UInstall.bak";

std::string OnDisk(std::string_view tag, std::string_view path) { return LogLine(tag, path); }

class UninstallLogTest : public ::testing::Test {
 protected:
  UninstallLogTest() {
    sim.files.AddFolder(kAllUsers);
    NewRun();
  }

  std::string Log() const { return sim.files.Content(kLog).value_or("<no log>"); }
  // A new run of the installer: the log is read again and opened for this run's records.
  void NewRun(const std::string& path = kLog) {
    log.Close();
    opened = log.Open(sim.files, path);
  }

  sim::SimulatedWindows sim;
  UninstallLog log;
  ErrorCode opened = error::kSuccess;
};

TEST_F(UninstallLogTest, FirstRecordCreatesTheLogWithExactlyOneLine) {
  EXPECT_EQ(AppendUninstallRecord(log, kFileTag, "C:\\A\\b.txt"), AppendResult::kAppended);
  EXPECT_EQ(Log(), std::string("FIL:       C:\\A\\b.txt\r\n"));
}

TEST_F(UninstallLogTest, EqualRecordsIgnoringLetterCaseAreWrittenOnce) {
  struct Step {
    std::string_view tag;
    std::string path;
    AppendResult expected;
  };
  const std::vector<Step> steps = {
      {kFileTag, "C:\\A\\b.txt", AppendResult::kAppended},
      {kFileTag, "C:\\A\\b.txt", AppendResult::kAlreadyPresent},
      {"fil:", "c:\\a\\B.TXT", AppendResult::kAlreadyPresent},
      {kFolderTag, "C:\\A\\b.txt", AppendResult::kAppended},  // another tag: another record
      {kFolderTag, "C:\\A", AppendResult::kAppended},
  };
  for (int run = 0; run < 2; ++run) {
    for (const Step& step : steps) {
      const AppendResult expected = run == 0 ? step.expected : AppendResult::kAlreadyPresent;
      EXPECT_EQ(AppendUninstallRecord(log, step.tag, step.path), expected) << step.path << " run " << run;
    }
    NewRun();
  }
  EXPECT_EQ(Log(), OnDisk(kFileTag, "C:\\A\\b.txt") + OnDisk(kFolderTag, "C:\\A\\b.txt") +
                       OnDisk(kFolderTag, "C:\\A"));
}

TEST_F(UninstallLogTest, CommentsAndEmptyLinesAreNotRecordsAndStayInPlace) {
  const std::string before = "/ made by hand\r\n\r\n/FIL:       C:\\A\\b.txt\r\n\r\n";
  sim.files.AddFile(kLog, before);
  NewRun();
  EXPECT_EQ(AppendUninstallRecord(log, kFileTag, "C:\\A\\b.txt"), AppendResult::kAppended);
  EXPECT_EQ(Log(), before + OnDisk(kFileTag, "C:\\A\\b.txt"));
}

TEST_F(UninstallLogTest, LastLineWithoutLineEndGetsItBeforeTheNextRecord) {
  sim.files.AddFile(kLog, "FIL:       C:\\A\\old.txt");
  NewRun();
  EXPECT_EQ(AppendUninstallRecord(log, kFileTag, "C:\\A\\new.txt"), AppendResult::kAppended);
  EXPECT_EQ(Log(), OnDisk(kFileTag, "C:\\A\\old.txt") + OnDisk(kFileTag, "C:\\A\\new.txt"));
  // Now complete, the old line counts as a record, in this run and the next.
  EXPECT_EQ(AppendUninstallRecord(log, kFileTag, "C:\\A\\OLD.txt"), AppendResult::kAlreadyPresent);
  NewRun();
  EXPECT_EQ(AppendUninstallRecord(log, kFileTag, "C:\\A\\OLD.txt"), AppendResult::kAlreadyPresent);
}

TEST_F(UninstallLogTest, UnfinishedLastLineThatIsTheRecordIsCompletedNotRepeated) {
  sim.files.AddFile(kLog, OnDisk(kFolderTag, "C:\\A") + "FIL:       C:\\A\\b.txt");
  NewRun();
  EXPECT_EQ(AppendUninstallRecord(log, kFileTag, "C:\\a\\b.txt"), AppendResult::kAppended);
  EXPECT_EQ(Log(), OnDisk(kFolderTag, "C:\\A") + OnDisk(kFileTag, "C:\\A\\b.txt"));
  EXPECT_EQ(AppendUninstallRecord(log, kFileTag, "C:\\A\\b.txt"), AppendResult::kAlreadyPresent);
}

TEST_F(UninstallLogTest, EveryRecordThatFitsALineIsFoundAgainAndLongerOnesAreRefused) {
  struct Case {
    std::size_t pathLength;
    AppendResult first;
  };
  // 242 characters fit one 254-character read; 243 fill the 255 characters of a line.
  for (const Case& c : {Case{242, AppendResult::kAppended}, Case{243, AppendResult::kAppended},
                        Case{244, AppendResult::kPathTooLong}, Case{400, AppendResult::kPathTooLong}}) {
    log.Close();
    sim.files.RemoveFile(kLog);
    NewRun();
    const std::string path = "C:\\" + std::string(c.pathLength - 3, 'x');
    EXPECT_EQ(AppendUninstallRecord(log, kFileTag, path), c.first) << c.pathLength;
    const std::string after = Log();
    NewRun();
    const AppendResult again = AppendUninstallRecord(log, kFileTag, path);
    if (c.first == AppendResult::kAppended) {
      EXPECT_EQ(again, AppendResult::kAlreadyPresent) << c.pathLength;
      EXPECT_EQ(after, OnDisk(kFileTag, path));
    } else {
      EXPECT_EQ(again, AppendResult::kPathTooLong) << c.pathLength;
      EXPECT_EQ(after, "") << "never written cut short";
    }
    EXPECT_EQ(Log(), after);
  }
}

TEST_F(UninstallLogTest, LineBreakInsideAPathIsRefused) {
  EXPECT_EQ(AppendUninstallRecord(log, kFileTag, "C:\\A\r\nFIL:       C:\\Windows\\x.dll"),
            AppendResult::kInvalidPath);
  EXPECT_EQ(Log(), "");
}

TEST_F(UninstallLogTest, NoLogWithoutItsFolder) {
  log.Close();
  sim.files.RemoveFile(kLog);
  sim.files.RemoveFolder(kAllUsers);
  EXPECT_EQ(log.Open(sim.files, kLog), error::kPathNotFound);
  EXPECT_FALSE(log.is_open());
  EXPECT_EQ(AppendUninstallRecord(log, kFileTag, "C:\\A\\b.txt"), AppendResult::kNoLog);
}

TEST_F(UninstallLogTest, TheLogIsReadOnceAndEveryRecordGoesThroughOneHandle) {
  log.Close();
  sim.files.AddFile(kLog, OnDisk(kFolderTag, "C:\\K"));
  const std::size_t before = sim.files.OpenCalls();
  NewRun();
  constexpr int kRecords = 300;
  for (int i = 0; i < kRecords; ++i) {
    ASSERT_EQ(AppendUninstallRecord(log, kFileTag, "C:\\K\\\\f" + std::to_string(i)),
              AppendResult::kAppended);
  }
  EXPECT_EQ(sim.files.OpenCalls() - before, 2u) << "one read, one handle to append through";
  EXPECT_EQ(log.Close(), error::kSuccess);
  std::string expected = OnDisk(kFolderTag, "C:\\K");
  for (int i = 0; i < kRecords; ++i) expected += OnDisk(kFileTag, "C:\\K\\\\f" + std::to_string(i));
  EXPECT_EQ(Log(), expected);
}

TEST_F(UninstallLogTest, EachLogHasItsOwnRecords) {
  ASSERT_EQ(AppendUninstallRecord(log, kFileTag, "C:\\A\\b.txt"), AppendResult::kAppended);
  sim.files.AddFolder("C:\\Shared");
  NewRun("C:\\Shared\\UInstall.uif");
  EXPECT_EQ(AppendUninstallRecord(log, kFileTag, "C:\\A\\b.txt"), AppendResult::kAppended);
  EXPECT_EQ(sim.files.Content("C:\\Shared\\UInstall.uif"), OnDisk(kFileTag, "C:\\A\\b.txt"));
  NewRun();
  EXPECT_EQ(AppendUninstallRecord(log, kFileTag, "C:\\A\\b.txt"), AppendResult::kAlreadyPresent);
}

TEST_F(UninstallLogTest, FailedWriteIsReportedWithTheSystemsCode) {
  sim.files.AddDrive('D');
  sim.files.AddFolder("D:\\Data");
  NewRun("D:\\Data\\UInstall.uif");
  sim.files.SetCapacity('D', OnDisk(kFileTag, "C:\\A\\b.txt").size() + 5);
  EXPECT_EQ(AppendUninstallRecord(log, kFileTag, "C:\\A\\b.txt"), AppendResult::kAppended);
  EXPECT_EQ(AppendUninstallRecord(log, kFileTag, "C:\\A\\c.txt"), AppendResult::kWriteFailed);
  EXPECT_EQ(log.lastError(), error::kDiskFull);
}

TEST_F(UninstallLogTest, ALogThatCannotBeReadWholeIsNotOpened) {
  log.Close();
  sim.files.AddFile(kLog, std::string(100000, 'x') + "\r\n");
  sim.files.FailReadsAfter(kLog, 70000, error::kReadFault);
  EXPECT_EQ(log.Open(sim.files, kLog), error::kReadFault);
  EXPECT_FALSE(log.is_open());
}

TEST(ReadLogLineTest, DeliversSignificantCompleteLinesIn254CharacterReads) {
  struct Case {
    std::string onDisk;
    std::vector<std::string> lines;
  };
  const std::string longLine(300, 'a');
  const std::vector<Case> cases = {
      {"", {}},
      {"A\r\nB\r\n", {"A\n", "B\n"}},
      {"/c\r\n\r\n\nA\r\n/d\r\n", {"A\n"}},
      {"A\r\nB", {"A\n"}},       // a last line without its line end reaches no caller
      {"A\rB\r\n", {"A\rB\n"}},  // a lone CR stays
      {longLine + "\r\n", {longLine.substr(0, 254), longLine.substr(254) + "\n"}},
      {std::string(254, 'b') + "\r\nC\r\n", {std::string(254, 'b'), "C\n"}},  // its line end reads as empty
  };
  for (const Case& c : cases) {
    sim::SimulatedWindows sim;
    sim.files.AddFile("C:\\log.uif", c.onDisk);
    auto file = sim.files.Open("C:\\log.uif", FileMode::kRead);
    ASSERT_NE(file, nullptr);
    LogLineReader reader(*file);
    std::vector<std::string> lines;
    std::string line = "untouched";
    while (ReadLogLine(reader, line)) lines.push_back(line);
    EXPECT_EQ(lines, c.lines) << c.onDisk;
    EXPECT_TRUE(reader.AtEnd());
  }
}

TEST(CopySubstringTest, TakesWhatLiesInsideTheText) {
  struct Case {
    int position, count;
    std::string expected;
  };
  for (const Case& c : {Case{1, 3, "abc"}, Case{4, 10, "def"}, Case{0, 2, "a"}, Case{-5, 3, ""},
                        Case{7, 1, ""}, Case{2, 0, ""}, Case{2, -1, ""}}) {
    EXPECT_EQ(CopySubstring("abcdef", c.position, c.count), c.expected) << c.position << "," << c.count;
  }
  EXPECT_EQ(CopySubstring(std::string(600, 'x'), 1, 600).size(), 499u);
}

// The carry-over: an earlier install's log and files, as the next install finds them.
class CarryOverTest : public UninstallLogTest {
 protected:
  CarryOverTest() {
    log.Close();
    sim.files.AddFile("C:\\K\\Tariffs\\a.kvc", "old");
    sim.files.AddFile("C:\\K\\Tariffs\\B.KVC", "old");
    sim.files.AddFile("C:\\K\\ReadMe.txt", "read me");
    sim.files.AddFile("C:\\K\\Dir.kvc", "a file under a folder record");
    sim.files.AddFolder("C:\\K\\Folder.kvc");
    sim.files.AddFile(kLog, earlier);
  }
  CarryOverResult CarryOver() { return CarryOverUninstallLog(sim.files, kLog, "C:\\K\\", journal); }

  const std::string earlier =
      OnDisk(kFolderTag, "C:\\K") + "/ a comment\r\n" + OnDisk(kFolderTag, "C:\\K\\\\Tariffs") +
      OnDisk(kFileTag, "C:\\K\\\\Tariffs\\a.kvc") + "\r\n" + OnDisk(kFileTag, "C:\\K\\\\Tariffs\\B.KVC") +
      OnDisk(kFileTag, "C:\\K\\\\Tariffs\\gone.kvc") + OnDisk(kFileTag, "C:\\K\\\\ReadMe.txt") +
      OnDisk(kFolderTag, "C:\\K\\\\Dir.kvc") + OnDisk(kFileTag, "C:\\K\\\\Folder.kvc") +
      "FIL:       C:\\K\\\\cut";
  const std::string carried =
      OnDisk(kFolderTag, "C:\\K") + OnDisk(kFolderTag, "C:\\K\\\\Tariffs") +
      OnDisk(kFileTag, "C:\\K\\\\Tariffs\\gone.kvc") + OnDisk(kFileTag, "C:\\K\\\\ReadMe.txt") +
      OnDisk(kFolderTag, "C:\\K\\\\Dir.kvc") + OnDisk(kFileTag, "C:\\K\\\\Folder.kvc");
  RecordingJournal journal{sim.files};
};

TEST_F(CarryOverTest, SetsStaleTariffFilesAsideAndKeepsEveryOtherRecordInOrder) {
  const CarryOverResult result = CarryOver();
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.tariffsSetAside, 2u);
  EXPECT_EQ(Log(), carried);
  EXPECT_FALSE(sim.files.Exists("C:\\K\\Tariffs\\a.kvc"));
  EXPECT_FALSE(sim.files.Exists("C:\\K\\Tariffs\\B.KVC"));
  EXPECT_EQ(sim.files.Content("C:\\K\\Tariffs\\a.kvc.aside"), "old") << "set aside, not deleted";
  EXPECT_TRUE(sim.files.Exists("C:\\K\\ReadMe.txt"));
  EXPECT_TRUE(sim.files.Exists("C:\\K\\Dir.kvc"));
  EXPECT_TRUE(sim.files.IsFolder("C:\\K\\Folder.kvc"));
  EXPECT_FALSE(sim.files.Exists(kBackup));
  EXPECT_EQ(journal.calls,
            (std::vector<std::string>{"aside C:\\K\\\\Tariffs\\a.kvc", "aside C:\\K\\\\Tariffs\\B.KVC",
                                      std::string("keep ") + kBackup}));
}

TEST(CarryOverFieldsTest, TariffRecordIsKnownByItsTagFieldAndItsLastThreeCharacters) {
  struct Case {
    std::string line;  // as it stands on disk, without its line end
    bool dropped;      // the file is set aside and the line goes
  };
  const std::vector<Case> cases = {
      {"fil:       C:\\K\\t.kvc", true},    // the tag in any letter case
      {"  FIL:     C:\\K\\t.kvc", true},    // anywhere in the ten characters of the tag field
      {"FIL:       C:\\K\\t.Kvc", true},    // the name's end in any letter case
      {"FIL:       C:\\K\\t.kvcx", false},  // KVC must be the last three characters
      {"FILE:      C:\\K\\t.kvc", false},   // "FILE:" does not contain "FIL:"
      {"DIR:       C:\\K\\t.kvc", false},
      {"         FIL: C:\\K\\t.kvc", false},         // the tag begins beyond the tag field
      {"FIL:       C:\\K\\x  C:\\K\\t.kvc", false},  // a damaged record: no file has that name
      // A damaged record longer than any path the system lets a program use names no file either.
      {"FIL:       C:\\K\\" + std::string(250, 'x') + "\\t.kvc", false},
  };
  for (const Case& c : cases) {
    sim::SimulatedWindows world;
    world.files.AddFile("C:\\K\\t.kvc", "tariff");
    world.files.AddFile("C:\\K\\t.kvcx", "tariff");
    world.files.AddFile(kLog, c.line + "\r\n");
    RecordingJournal journal(world.files);
    EXPECT_TRUE(CarryOverUninstallLog(world.files, kLog, "C:\\K\\", journal).ok());
    EXPECT_EQ(world.files.Content(kLog), c.dropped ? "" : c.line + "\r\n") << c.line;
    EXPECT_EQ(world.files.Exists("C:\\K\\t.kvc"), !c.dropped) << c.line;
    EXPECT_TRUE(world.files.Exists("C:\\K\\t.kvcx")) << c.line;
  }
}

TEST_F(CarryOverTest, RecordsOfTheCarriedLogAreKnownToTheNextAppends) {
  ASSERT_TRUE(CarryOver().ok());
  NewRun();
  EXPECT_EQ(AppendUninstallRecord(log, kFileTag, "C:\\K\\\\ReadMe.txt"), AppendResult::kAlreadyPresent);
  EXPECT_EQ(AppendUninstallRecord(log, kFileTag, "C:\\K\\\\Tariffs\\a.kvc"), AppendResult::kAppended);
  log.Close();
  EXPECT_EQ(Log(), carried + OnDisk(kFileTag, "C:\\K\\\\Tariffs\\a.kvc"));
}

// New tariffs must never stand beside stale ones: a tariff file that cannot be set aside stops the
// carry-over, naming the file, and the old log stays as it was.
TEST_F(CarryOverTest, ATariffFileThatCannotBeSetAsideStopsItAndTheOldLogStays) {
  sim.files.HoldOpen("C:\\K\\Tariffs\\a.kvc");
  const CarryOverResult result = CarryOver();
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.failure.error, error::kSharingViolation);
  EXPECT_EQ(result.path, "C:\\K\\\\Tariffs\\a.kvc");  // as the log names it
  EXPECT_TRUE(sim.files.Exists("C:\\K\\Tariffs\\a.kvc"));
  EXPECT_EQ(Log(), earlier);
}

TEST_F(CarryOverTest, OldLogStaysAndTheFailureIsToldWhenTheNewOneCannotBeWrittenWhole) {
  struct Fault {
    const char* name;
    std::function<void(sim::SimFileSystem&)> inject;
    std::string path;  // what the failure names
  };
  const std::vector<Fault> faults = {
      {"backup cannot be created", [](sim::SimFileSystem& f) { f.FailOpen(kBackup, error::kAccessDenied); },
       kBackup},
      {"old log cannot be read to its end", [](sim::SimFileSystem& f) { f.FailReadsAfter(kLog, 40, 23); },
       kLog},
      {"old log cannot be deleted", [](sim::SimFileSystem& f) { f.HoldOpen(kLog); }, kLog},
  };
  for (const Fault& fault : faults) {
    sim::SimulatedWindows world;
    world.files.AddFile(kLog, earlier);
    fault.inject(world.files);
    RecordingJournal journal(world.files);
    const CarryOverResult result = CarryOverUninstallLog(world.files, kLog, "C:\\K\\", journal);
    EXPECT_FALSE(result.ok()) << fault.name;
    EXPECT_EQ(result.path, fault.path) << fault.name;
    EXPECT_EQ(world.files.Content(kLog), earlier) << fault.name;
    EXPECT_FALSE(world.files.Exists(kBackup)) << fault.name;
  }
}

TEST_F(CarryOverTest, ShortWriteOfTheBackupLeavesTheOldLog) {
  sim::SimulatedWindows world;
  world.files.AddDrive('D');
  world.files.AddFile("D:\\Data\\UInstall.uif", earlier);
  world.files.SetCapacity('D', earlier.size() + carried.size() / 2);
  RecordingJournal journal(world.files);
  const CarryOverResult result =
      CarryOverUninstallLog(world.files, "D:\\Data\\UInstall.uif", "C:\\K\\", journal);
  EXPECT_EQ(result.failure.error, error::kDiskFull);
  EXPECT_EQ(world.files.Content("D:\\Data\\UInstall.uif"), earlier);
  EXPECT_FALSE(world.files.Exists("D:\\Data\\UInstall.bak"));
}

TEST_F(CarryOverTest, AJournalThatCannotBeWrittenStopsItBeforeAnyChange) {
  journal.failAfter = 0;
  sim.files.ClearChanges();
  const CarryOverResult result = CarryOver();
  EXPECT_TRUE(result.failure.journalFailed);
  EXPECT_EQ(Log(), earlier);
  EXPECT_TRUE(sim.files.Changes().empty());
}

// Only a tariff file of the install folder, reached without a link, is ever set aside: a record
// naming any other file (another user may have planted it) stays in the log and its file stays.
TEST_F(CarryOverTest, TariffRecordsOutsideTheInstallFolderOrBehindALinkKeepTheirFiles) {
  sim.files.AddFile("C:\\Windows\\System.kvc", "system");
  sim.files.AddLinkedFolder("C:\\K\\Linked");
  sim.files.AddFile("C:\\K\\Linked\\t.kvc", "what the link leads to");
  const std::vector<std::string> untouched = {
      "C:\\Windows\\System.kvc",         // outside the install folder
      "C:\\K\\..\\Windows\\System.kvc",  // outside, spelled from inside
      "C:\\K\\Linked\\t.kvc",            // reached through a link
      "C:\\K\\\\Linked\\t.kvc",
  };
  std::string log;
  for (const std::string& path : untouched) log += OnDisk(kFileTag, path);
  sim.files.AddFile(kLog, log + OnDisk(kFileTag, "C:\\K\\Tariffs\\a.kvc"));

  const CarryOverResult result = CarryOver();

  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.tariffsSetAside, 1u);
  EXPECT_EQ(Log(), log);
  EXPECT_EQ(sim.files.Content("C:\\Windows\\System.kvc"), "system");
  EXPECT_EQ(sim.files.Content("C:\\K\\Linked\\t.kvc"), "what the link leads to");
  EXPECT_EQ(journal.calls,
            (std::vector<std::string>{"aside C:\\K\\Tariffs\\a.kvc", std::string("keep ") + kBackup}));
}

// A backup that another user made beforehand is never written through: it goes aside (an undo puts
// it back) and the new log is a file the installer created.
TEST_F(CarryOverTest, AnExistingBackupGoesAsideAndTheNewLogIsTheInstallersOwn) {
  sim.files.AddFile(kBackup, "planted");
  sim.files.SetSecurity(kBackup, sim::SimSecurity{true, false, true});

  ASSERT_TRUE(CarryOver().ok());

  EXPECT_EQ(Log(), carried);
  EXPECT_FALSE(sim.files.SecurityOf(kLog).userOwned);
  EXPECT_FALSE(sim.files.Exists(kBackup));
  EXPECT_EQ(sim.files.Content(std::string(kBackup) + ".aside"), "planted");
  EXPECT_EQ(journal.calls,
            (std::vector<std::string>{"aside C:\\K\\\\Tariffs\\a.kvc", "aside C:\\K\\\\Tariffs\\B.KVC",
                                      std::string("aside ") + kBackup, std::string("keep ") + kBackup}));
}

// A log that another user may have written is not acted on: nothing it names is set aside, none of
// its records is kept, and it goes aside whole (never copied: an undo puts back that very file, still
// another user's). The log the install then writes is a new file of its own.
TEST_F(CarryOverTest, ALogAnotherUserCouldHaveWrittenIsSetAsideUnread) {
  struct Case {
    const char* name;
    sim::SimSecurity security;
    std::uint32_t attributes;
  };
  const Case cases[] = {
      {"made by a user", {true, false, false}, attribute::kArchive},
      {"writable by users", {false, false, true}, attribute::kArchive},
      {"a link", {}, attribute::kArchive | attribute::kReparsePoint},
  };
  for (const Case& c : cases) {
    sim::SimulatedWindows world;
    world.files.AddFile("C:\\K\\Tariffs\\a.kvc", "current");
    world.files.AddFile(kLog, earlier, c.attributes);
    world.files.SetSecurity(kLog, c.security);
    RecordingJournal taking(world.files);

    const CarryOverResult result = TakeOverUninstallLog(world.files, kLog, "C:\\K\\", taking);

    EXPECT_TRUE(result.ok()) << c.name;
    EXPECT_TRUE(result.logDistrusted) << c.name;
    EXPECT_EQ(result.tariffsSetAside, 0u) << c.name;
    EXPECT_EQ(world.files.Content("C:\\K\\Tariffs\\a.kvc"), "current") << c.name;
    EXPECT_FALSE(world.files.Exists(kLog)) << c.name;
    EXPECT_EQ(world.files.Content(std::string(kLog) + ".aside"), earlier) << c.name;
    EXPECT_EQ(taking.calls,
              (std::vector<std::string>{std::string("aside ") + kLog, std::string("keep ") + kLog}))
        << c.name;

    UninstallLog next;
    ASSERT_EQ(next.Open(world.files, kLog), error::kSuccess) << c.name;
    EXPECT_EQ(AppendUninstallRecord(next, kFileTag, "C:\\K\\\\ReadMe.txt"), AppendResult::kAppended)
        << c.name;
    next.Close();
    EXPECT_EQ(world.files.Content(kLog), OnDisk(kFileTag, "C:\\K\\\\ReadMe.txt")) << c.name;
    EXPECT_EQ(world.files.SecurityOf(kLog).userOwned, false) << c.name;
  }
}

// The installer's own log is kept by the journal and carried over as before.
TEST_F(CarryOverTest, TheInstallersOwnLogIsKeptAndCarriedOver) {
  const CarryOverResult result = TakeOverUninstallLog(sim.files, kLog, "C:\\K\\", journal);
  EXPECT_TRUE(result.ok());
  EXPECT_FALSE(result.logDistrusted);
  EXPECT_EQ(Log(), carried);
  EXPECT_EQ(journal.calls.front(), std::string("keep ") + kLog);
  EXPECT_EQ(journal.calls.size(), 4u);
}

TEST_F(UninstallLogTest, CarryOverWithoutLogCreatesNothing) {
  log.Close();
  sim.files.RemoveFile(kLog);
  sim.files.ClearChanges();
  RecordingJournal journal(sim.files);
  EXPECT_TRUE(CarryOverUninstallLog(sim.files, kLog, "C:\\K\\", journal).ok());
  EXPECT_TRUE(sim.files.Changes().empty());
  EXPECT_TRUE(journal.calls.empty());
}

}  // namespace
}  // namespace kavrin
