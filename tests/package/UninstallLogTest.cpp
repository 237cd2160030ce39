// The uninstall log on the simulated Windows: the file's exact bytes, the rule against
// duplicates, the carry-over of an earlier install's log, and the log's failures.
#include "package/UninstallLog.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/ProductNames.h"
#include "platform/Settings.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin {
namespace {

constexpr const char* kAllUsers = "C:\\ProgramData\\Kavrin\\";
constexpr const char* kLog = "C:\\ProgramData\\Kavrin\\UInstall.uif";
constexpr const char* kBackup = "C:\\ProgramData\\Kavrin\\UInstall.bak";

// A record line as it stands on disk.
std::string OnDisk(std::string_view tag, std::string_view path) {
  std::string line(tag);
  line.append(10 - tag.size(), ' ');
  return line + " " + std::string(path) + "\r\n";
}

class UninstallLogTest : public ::testing::Test {
 protected:
  UninstallLogTest() { UseAllUsersFolder(kAllUsers); }

  void UseAllUsersFolder(const std::string& folder) {
    sim.registry.PutText(RegistryRoot::kLocalMachine, product::kProductKey, product::kCurrentDirAllUsers,
                         folder);
    sim.files.AddFolder(folder);
  }
  std::string Log() const { return sim.files.Content(kLog).value_or("<no log>"); }
  // A new run of the installer: nothing known of the log yet.
  void NewRun() { context.uninstallLog.reset(); }

  sim::SimulatedWindows sim;
  Context context{sim.platform()};
};

TEST_F(UninstallLogTest, FirstRecordCreatesTheLogWithExactlyOneLine) {
  EXPECT_EQ(AppendUninstallRecord(context, kFileTag, "C:\\A\\b.txt"), AppendResult::kAppended);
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
      EXPECT_EQ(AppendUninstallRecord(context, step.tag, step.path), expected) << step.path << " run " << run;
    }
    NewRun();
  }
  EXPECT_EQ(Log(), OnDisk(kFileTag, "C:\\A\\b.txt") + OnDisk(kFolderTag, "C:\\A\\b.txt") +
                       OnDisk(kFolderTag, "C:\\A"));
}

TEST_F(UninstallLogTest, CommentsAndEmptyLinesAreNotRecordsAndStayInPlace) {
  const std::string before = "/ made by hand\r\n\r\n/FIL:       C:\\A\\b.txt\r\n\r\n";
  sim.files.AddFile(kLog, before);
  EXPECT_EQ(AppendUninstallRecord(context, kFileTag, "C:\\A\\b.txt"), AppendResult::kAppended);
  EXPECT_EQ(Log(), before + OnDisk(kFileTag, "C:\\A\\b.txt"));
}

TEST_F(UninstallLogTest, LastLineWithoutLineEndGetsItBeforeTheNextRecord) {
  sim.files.AddFile(kLog, "FIL:       C:\\A\\old.txt");
  EXPECT_EQ(AppendUninstallRecord(context, kFileTag, "C:\\A\\new.txt"), AppendResult::kAppended);
  EXPECT_EQ(Log(), OnDisk(kFileTag, "C:\\A\\old.txt") + OnDisk(kFileTag, "C:\\A\\new.txt"));
  // Now complete, the old line counts as a record, in this run and the next.
  EXPECT_EQ(AppendUninstallRecord(context, kFileTag, "C:\\A\\OLD.txt"), AppendResult::kAlreadyPresent);
  NewRun();
  EXPECT_EQ(AppendUninstallRecord(context, kFileTag, "C:\\A\\OLD.txt"), AppendResult::kAlreadyPresent);
}

TEST_F(UninstallLogTest, UnfinishedLastLineThatIsTheRecordIsCompletedNotRepeated) {
  sim.files.AddFile(kLog, OnDisk(kFolderTag, "C:\\A") + "FIL:       C:\\A\\b.txt");
  EXPECT_EQ(AppendUninstallRecord(context, kFileTag, "C:\\a\\b.txt"), AppendResult::kAppended);
  EXPECT_EQ(Log(), OnDisk(kFolderTag, "C:\\A") + OnDisk(kFileTag, "C:\\A\\b.txt"));
  EXPECT_EQ(AppendUninstallRecord(context, kFileTag, "C:\\A\\b.txt"), AppendResult::kAlreadyPresent);
}

TEST_F(UninstallLogTest, EveryRecordThatFitsALineIsFoundAgainAndLongerOnesAreRefused) {
  struct Case {
    std::size_t pathLength;
    AppendResult first;
  };
  // 242 characters fit one 254-character read; 243 fill the 255 characters of a line.
  for (const Case& c : {Case{242, AppendResult::kAppended}, Case{243, AppendResult::kAppended},
                        Case{244, AppendResult::kPathTooLong}, Case{400, AppendResult::kPathTooLong}}) {
    sim.files.RemoveFile(kLog);
    NewRun();
    const std::string path = "C:\\" + std::string(c.pathLength - 3, 'x');
    EXPECT_EQ(AppendUninstallRecord(context, kFileTag, path), c.first) << c.pathLength;
    const std::string after = Log();
    NewRun();
    const AppendResult again = AppendUninstallRecord(context, kFileTag, path);
    if (c.first == AppendResult::kAppended) {
      EXPECT_EQ(again, AppendResult::kAlreadyPresent) << c.pathLength;
      EXPECT_EQ(after, OnDisk(kFileTag, path));
    } else {
      EXPECT_EQ(again, AppendResult::kPathTooLong) << c.pathLength;
      EXPECT_EQ(after, "<no log>") << "never written cut short";
    }
    EXPECT_EQ(Log(), after);
  }
}

TEST_F(UninstallLogTest, LineBreakInsideAPathIsRefused) {
  EXPECT_EQ(AppendUninstallRecord(context, kFileTag, "C:\\A\r\nFIL:       C:\\Windows\\x.dll"),
            AppendResult::kInvalidPath);
  EXPECT_FALSE(sim.files.Exists(kLog));
}

TEST_F(UninstallLogTest, NoRecordWithoutAllUsersFolder) {
  sim.files.RemoveFolder(kAllUsers);
  EXPECT_EQ(AppendUninstallRecord(context, kFileTag, "C:\\A\\b.txt"), AppendResult::kNoLog);

  sim::SimulatedWindows unresolved;
  unresolved.shell.SetSpecialFolder(csidl::kCommonAppData, "C:\\" + std::string(260, 'x'));
  Context other(unresolved.platform());
  EXPECT_EQ(AppendUninstallRecord(other, kFileTag, "C:\\A\\b.txt"), AppendResult::kFolderUnknown);
  EXPECT_TRUE(unresolved.files.Changes().empty());
}

TEST(UninstallLogFolderTest, EmptyAllUsersFolderNamesNoLog) {
  // No product key under HKEY_LOCAL_MACHINE: the all-users folder resolves to an empty text,
  // and the log's name alone would be taken in whatever folder is current.
  sim::SimulatedWindows world;
  Context run(world.platform());
  ASSERT_EQ(ResolveAllUsersInstallFolder(run), std::optional<std::string>(""));
  world.files.ClearChanges();
  EXPECT_EQ(AppendUninstallRecord(run, kFileTag, "C:\\A\\b.txt"), AppendResult::kFolderUnknown);
  CarryOverUninstallLog(run);
  EXPECT_TRUE(world.files.Changes().empty());
  EXPECT_EQ(world.files.OpenCalls(), 0u);
}

TEST_F(UninstallLogTest, EachRecordCostsOneOpenAndTheLogIsReadOncePerRun) {
  sim.files.AddFile(kLog, OnDisk(kFolderTag, "C:\\K"));
  const std::size_t before = sim.files.OpenCalls();
  constexpr int kRecords = 300;
  for (int i = 0; i < kRecords; ++i) {
    ASSERT_EQ(AppendUninstallRecord(context, kFileTag, "C:\\K\\\\f" + std::to_string(i)),
              AppendResult::kAppended);
  }
  EXPECT_EQ(sim.files.OpenCalls() - before, kRecords + 1u);
  std::string expected = OnDisk(kFolderTag, "C:\\K");
  for (int i = 0; i < kRecords; ++i) expected += OnDisk(kFileTag, "C:\\K\\\\f" + std::to_string(i));
  EXPECT_EQ(Log(), expected);
}

TEST_F(UninstallLogTest, IndexFollowsTheLogPathAndChangesMadeByOthers) {
  ASSERT_EQ(AppendUninstallRecord(context, kFileTag, "C:\\A\\b.txt"), AppendResult::kAppended);
  // Another all-users folder: its own log, its own records.
  UseAllUsersFolder("C:\\Shared\\");
  EXPECT_EQ(AppendUninstallRecord(context, kFileTag, "C:\\A\\b.txt"), AppendResult::kAppended);
  EXPECT_EQ(sim.files.Content("C:\\Shared\\UInstall.uif"), OnDisk(kFileTag, "C:\\A\\b.txt"));
  UseAllUsersFolder(kAllUsers);
  EXPECT_EQ(AppendUninstallRecord(context, kFileTag, "C:\\A\\b.txt"), AppendResult::kAlreadyPresent);
  // A line that something else added to the log is seen before the next record is written.
  sim.files.AddFile(kLog, Log() + OnDisk(kFileTag, "C:\\A\\c.txt"));
  EXPECT_EQ(AppendUninstallRecord(context, kFileTag, "C:\\A\\c.txt"), AppendResult::kAlreadyPresent);
  EXPECT_EQ(Log(), OnDisk(kFileTag, "C:\\A\\b.txt") + OnDisk(kFileTag, "C:\\A\\c.txt"));
}

TEST_F(UninstallLogTest, FailedWriteIsReportedAndTheLogReadAgain) {
  sim.files.AddDrive('D');
  UseAllUsersFolder("D:\\Data\\");
  sim.files.SetCapacity('D', OnDisk(kFileTag, "C:\\A\\b.txt").size() + 5);
  EXPECT_EQ(AppendUninstallRecord(context, kFileTag, "C:\\A\\b.txt"), AppendResult::kAppended);
  EXPECT_EQ(AppendUninstallRecord(context, kFileTag, "C:\\A\\c.txt"), AppendResult::kWriteFailed);
  EXPECT_EQ(context.uninstallLog, nullptr);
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
    sim.files.AddFile("C:\\K\\Tariffs\\a.kvc", "old");
    sim.files.AddFile("C:\\K\\Tariffs\\B.KVC", "old");
    sim.files.AddFile("C:\\K\\ReadMe.txt", "read me");
    sim.files.AddFile("C:\\K\\Dir.kvc", "a file under a folder record");
    sim.files.AddFolder("C:\\K\\Folder.kvc");
    sim.files.AddFile(kLog, earlier);
  }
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
};

TEST_F(CarryOverTest, DeletesStaleTariffFilesAndKeepsEveryOtherRecordInOrder) {
  CarryOverUninstallLog(context);
  EXPECT_EQ(Log(), carried);
  EXPECT_FALSE(sim.files.Exists("C:\\K\\Tariffs\\a.kvc"));
  EXPECT_FALSE(sim.files.Exists("C:\\K\\Tariffs\\B.KVC"));
  EXPECT_TRUE(sim.files.Exists("C:\\K\\ReadMe.txt"));
  EXPECT_TRUE(sim.files.Exists("C:\\K\\Dir.kvc"));
  EXPECT_TRUE(sim.files.IsFolder("C:\\K\\Folder.kvc"));
  EXPECT_FALSE(sim.files.Exists(kBackup));
}

TEST(CarryOverFieldsTest, TariffRecordIsKnownByItsTagFieldAndItsLastThreeCharacters) {
  struct Case {
    std::string line;  // as it stands on disk, without its line end
    bool dropped;      // the file is deleted and the line goes
  };
  const std::vector<Case> cases = {
      {"fil:       C:\\K\\t.kvc", true},    // the tag in any letter case
      {"  FIL:     C:\\K\\t.kvc", true},    // anywhere in the ten characters of the tag field
      {"FIL:       C:\\K\\t.Kvc", true},    // the name's end in any letter case
      {"FIL:       C:\\K\\t.kvcx", false},  // KVC must be the last three characters
      {"FILE:      C:\\K\\t.kvc", false},   // "FILE:" does not contain "FIL:"
      {"DIR:       C:\\K\\t.kvc", false},
      {"         FIL: C:\\K\\t.kvc", false},  // the tag begins beyond the tag field
  };
  for (const Case& c : cases) {
    sim::SimulatedWindows world;
    world.registry.PutText(RegistryRoot::kLocalMachine, product::kProductKey, product::kCurrentDirAllUsers,
                           kAllUsers);
    world.files.AddFile("C:\\K\\t.kvc", "tariff");
    world.files.AddFile("C:\\K\\t.kvcx", "tariff");
    world.files.AddFile(kLog, c.line + "\r\n");
    Context run(world.platform());
    CarryOverUninstallLog(run);
    EXPECT_EQ(world.files.Content(kLog), c.dropped ? "" : c.line + "\r\n") << c.line;
    EXPECT_EQ(world.files.Exists("C:\\K\\t.kvc"), !c.dropped) << c.line;
    EXPECT_TRUE(world.files.Exists("C:\\K\\t.kvcx")) << c.line;
  }
}

TEST_F(CarryOverTest, RecordsOfTheCarriedLogAreKnownToTheNextAppends) {
  ASSERT_EQ(AppendUninstallRecord(context, kFileTag, "C:\\K\\\\Tariffs\\a.kvc"),
            AppendResult::kAlreadyPresent);
  CarryOverUninstallLog(context);
  const std::size_t opensAfterCarryOver = sim.files.OpenCalls();
  EXPECT_EQ(AppendUninstallRecord(context, kFileTag, "C:\\K\\\\ReadMe.txt"), AppendResult::kAlreadyPresent);
  EXPECT_EQ(sim.files.OpenCalls(), opensAfterCarryOver) << "the carried log is not read again";
  EXPECT_EQ(AppendUninstallRecord(context, kFileTag, "C:\\K\\\\Tariffs\\a.kvc"), AppendResult::kAppended);
  EXPECT_EQ(Log(), carried + OnDisk(kFileTag, "C:\\K\\\\Tariffs\\a.kvc"));
}

TEST_F(CarryOverTest, TariffFileThatCannotBeDeletedKeepsItsRecord) {
  sim.files.HoldOpen("C:\\K\\Tariffs\\a.kvc");
  CarryOverUninstallLog(context);
  EXPECT_TRUE(sim.files.Exists("C:\\K\\Tariffs\\a.kvc"));
  EXPECT_NE(Log().find(OnDisk(kFileTag, "C:\\K\\\\Tariffs\\a.kvc")), std::string::npos);
}

TEST_F(CarryOverTest, OldLogStaysWhenTheNewOneCannotBeWrittenWhole) {
  struct Fault {
    const char* name;
    std::function<void(sim::SimFileSystem&)> inject;
  };
  const std::vector<Fault> faults = {
      {"backup cannot be created", [](sim::SimFileSystem& f) { f.FailOpen(kBackup, error::kAccessDenied); }},
      {"old log cannot be read to its end", [](sim::SimFileSystem& f) { f.FailReadsAfter(kLog, 40, 23); }},
      {"old log cannot be deleted", [](sim::SimFileSystem& f) { f.HoldOpen(kLog); }},
  };
  for (const Fault& fault : faults) {
    sim::SimulatedWindows world;
    world.registry.PutText(RegistryRoot::kLocalMachine, product::kProductKey, product::kCurrentDirAllUsers,
                           kAllUsers);
    world.files.AddFile(kLog, earlier);
    fault.inject(world.files);
    Context run(world.platform());
    CarryOverUninstallLog(run);
    EXPECT_EQ(world.files.Content(kLog), earlier) << fault.name;
    EXPECT_FALSE(world.files.Exists(kBackup)) << fault.name;
  }
}

TEST_F(CarryOverTest, ShortWriteOfTheBackupLeavesTheOldLog) {
  sim::SimulatedWindows world;
  world.files.AddDrive('D');
  world.registry.PutText(RegistryRoot::kLocalMachine, product::kProductKey, product::kCurrentDirAllUsers,
                         "D:\\Data\\");
  world.files.AddFile("D:\\Data\\UInstall.uif", earlier);
  world.files.SetCapacity('D', earlier.size() + carried.size() / 2);
  Context run(world.platform());
  CarryOverUninstallLog(run);
  EXPECT_EQ(world.files.Content("D:\\Data\\UInstall.uif"), earlier);
  EXPECT_FALSE(world.files.Exists("D:\\Data\\UInstall.bak"));
  EXPECT_EQ(run.uninstallLog, nullptr);
}

TEST_F(UninstallLogTest, CarryOverWithoutLogCreatesNothing) {
  sim.files.ClearChanges();
  CarryOverUninstallLog(context);
  EXPECT_TRUE(sim.files.Changes().empty());
}

}  // namespace
}  // namespace kavrin
