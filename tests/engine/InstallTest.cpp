// The install engine on the simulated Windows, watched by a recording observer: a good install
// with its events, an update, the checks before any change, and failures that are undone whole.
#include "engine/Install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <new>
#include <string>
#include <vector>

#include "KilledInstall.h"
#include "LockingFileSystem.h"
#include "RecordingObserver.h"
#include "SimMachine.h"
#include "engine/ClosingActions.h"
#include "platform/sim/ForwardingFileSystem.h"

namespace kavrin {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace test;

constexpr const char* kFolder = "C:\\Apps\\Kavrin\\";

class InstallTest : public ::testing::Test, public SimMachine {
 protected:
  InstallTest() {
    sim.files.AddFolder("C:\\Apps");
    StageProduct();
  }

  InstallResult Run(std::string folder = kFolder, bool offers = true) {
    return Install(context, InstallRequest{std::move(folder), &*staged, offers}, observer);
  }

  RecordingObserver observer;
};

TEST_F(InstallTest, AGoodInstallTellsItsStepsInOrderAndLeavesTheProduct) {
  const InstallResult result = Run();

  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(result.changed);
  EXPECT_THAT(observer.steps,
              ElementsAre(InstallStep::kCheckingPackage, InstallStep::kCheckingSpace, InstallStep::kSettingUp,
                          InstallStep::kCarryingOverLog, InstallStep::kWritingFiles,
                          InstallStep::kRegistering, InstallStep::kPlacingProduct, InstallStep::kCommitting,
                          InstallStep::kClosing, InstallStep::kFinished));
  // No driver recorded: it is offered; No leads to the offer to start the product.
  EXPECT_THAT(observer.messages, ElementsAre(301, 303));
  EXPECT_EQ(observer.statuses.front(), kDecompressionStatus);
  EXPECT_EQ(observer.statuses.back(), "C:\\Apps\\Kavrin\\\\ReadMe.txt");
  EXPECT_EQ(observer.progress.back().first, observer.progress.back().second);

  EXPECT_EQ(Hklm(product::kCurrentDir), kFolder);
  EXPECT_EQ(Hkcu(product::kCurrentDirUser), kUserFolder);
  EXPECT_EQ(Hklm(product::kCurrentDirAllUsers), kAllUsersFolder);
  EXPECT_EQ(sim.files.Content("C:\\Apps\\Kavrin\\Kavrin.exe"), "new product");
  EXPECT_FALSE(sim.files.Exists("C:\\Apps\\Kavrin\\kavrin_.exe"));
  EXPECT_EQ(sim.files.Content("C:\\Apps\\Kavrin\\Data\\Sazby.KVC"), "tariffs");
  // Both data folders are recorded, the per-user folder first: the log's folder is made before
  // anything is recorded, so no folder of the install is left that the log does not list.
  EXPECT_EQ(sim.files.Content(kLog), LogLine("DIR:", kUserFolder) + LogLine("DIR:", kAllUsersFolder) +
                                         LogLine("DIR:", "C:\\Apps\\Kavrin") +
                                         LogLine("FIL:", "C:\\Apps\\Kavrin\\\\kavrin_.exe") +
                                         LogLine("FIL:", "C:\\Apps\\Kavrin\\\\Kavrin.hlp") +
                                         LogLine("FIL:", "C:\\Apps\\Kavrin\\\\WinPCap.exe") +
                                         LogLine("DIR:", "C:\\Apps\\Kavrin\\\\Data") +
                                         LogLine("FIL:", "C:\\Apps\\Kavrin\\\\Data\\Sazby.KVC") +
                                         LogLine("FIL:", "C:\\Apps\\Kavrin\\\\ReadMe.txt"));
  EXPECT_EQ(sim.registry.GetText(RegistryRoot::kLocalMachine, product::kUninstallKey, "UninstallString"),
            "\"C:\\Apps\\Kavrin\\Kavrin.exe\" /uninstall");
  // The journal is gone with its folder and its value; nothing open is left but the staged package.
  EXPECT_FALSE(Hklm("Setup_Journal"));
  for (const std::string& path : sim.files.List())
    EXPECT_THAT(path, ::testing::Not(::testing::HasSubstr("Setup.")));
  EXPECT_EQ(sim.registry.OpenKeys(), 0u);
  EXPECT_EQ(sim.files.OpenHandles(), 1u);
}

TEST_F(InstallTest, WithoutOffersNothingIsAskedAndAMissingDriverIsNoted) {
  EXPECT_TRUE(Run(kFolder, false).ok());
  EXPECT_THAT(observer.messages, IsEmpty());
  EXPECT_THAT(observer.notes, ElementsAre(InstallNote::kDriverNotInstalled));
  EXPECT_THAT(sim.shell.helps, IsEmpty());
  EXPECT_THAT(sim.shell.executions, IsEmpty());
}

TEST_F(InstallTest, AnUpdateSetsTheOldTariffsAsideAndDeletesThemOnlyWhenItIsFinal) {
  ASSERT_TRUE(Run().ok());
  sim.files.AddFile("C:\\Apps\\Kavrin\\Data\\Old.KVC", "older tariff");
  sim.files.AddFile(kLog, *sim.files.Content(kLog) + LogLine("FIL:", "C:\\Apps\\Kavrin\\\\Data\\Old.KVC"));
  sim.files.ClearChanges();

  EXPECT_TRUE(Run().ok());

  EXPECT_FALSE(sim.files.Exists("C:\\Apps\\Kavrin\\Data\\Old.KVC"));
  EXPECT_EQ(sim.files.Content(kLog)->find("Old.KVC"), std::string::npos);
  EXPECT_THAT(sim.files.Changes(), Contains("Rename C:\\Apps\\Kavrin\\Data\\Old.KVC -> "
                                            "C:\\Apps\\Kavrin\\Data\\Old.KVC.~kv0"));
  for (const std::string& path : sim.files.List())
    EXPECT_THAT(path, ::testing::Not(::testing::HasSubstr(".~kv")));
}

// A final install whose clean-up cannot delete what it set aside succeeds and says so; the next
// start deletes it, and nothing else.
TEST_F(InstallTest, LeftoversOfAFinalInstallAreANoteAndTheNextStartRemovesThem) {
  ASSERT_TRUE(Run().ok());
  const std::string aside = "C:\\Apps\\Kavrin\\Kavrin.hlp.~kv0";
  sim.files.HoldOpen(aside);
  observer = RecordingObserver{};

  EXPECT_TRUE(Run().ok());
  EXPECT_THAT(observer.notes, Contains(InstallNote::kCommitLeftovers));
  EXPECT_TRUE(sim.files.Exists(aside));

  sim.files.HoldOpen(aside, false);
  const std::vector<std::string> installed = [&] {
    std::vector<std::string> state = Snapshot();
    std::erase_if(state, [&](const std::string& line) {
      return line.starts_with(aside) || line.starts_with(std::string(kAllUsersFolder) + "Setup.") ||
             line.find("Setup_Journal") != std::string::npos;
    });
    return state;
  }();
  EXPECT_EQ(FinishInterruptedInstall(context), RecoveryOutcome::kCompleted);
  EXPECT_EQ(Snapshot(), installed);
}

TEST_F(InstallTest, ADamagedPackageIsToldAndNothingIsChanged) {
  std::string package = BuildPackage(ProductEntries());
  package[package.size() / 2] ^= 0x55;
  Stage(package);
  const std::vector<std::string> before = Snapshot();

  const InstallResult result = Run();

  EXPECT_EQ(result.status, InstallStatus::kPackageDamaged);
  EXPECT_FALSE(result.changed);
  EXPECT_THAT(observer.messages, ElementsAre(220));
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(InstallTest, AnEntryThatMustNotBeWrittenStopsTheInstallationBeforeAnyChange) {
  std::vector<PackageEntry> entries = ProductEntries();
  entries.push_back({"\\..\\Escaped.txt", "out of the folder"});
  Stage(BuildPackage(entries));
  const std::vector<std::string> before = Snapshot();

  EXPECT_EQ(Run().status, InstallStatus::kPackageDamaged);
  EXPECT_THAT(observer.messages, ElementsAre(220, 213));
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(InstallTest, AFolderTooLongForThePackagesFilesIsRefusedBeforeAnyChange) {
  // The longest stored path is "\Data\Sazby.KVC" (15): a folder of 229 leaves 244 for a record.
  const std::string folder = "C:\\" + std::string(225, 'f') + "\\";
  ASSERT_EQ(folder.size(), 229u);
  const std::vector<std::string> before = Snapshot();

  const InstallResult result = Run(folder);

  EXPECT_EQ(result.status, InstallStatus::kFolderRefused);
  EXPECT_THAT(observer.messages, ElementsAre(221));
  EXPECT_EQ(Snapshot(), before);
  // One character less fits.
  EXPECT_TRUE(Run("C:\\" + std::string(224, 'f') + "\\").ok());
}

TEST_F(InstallTest, ADataFolderThatWouldNotFitIsRefusedBeforeAnyChange) {
  sim.shell.SetSpecialFolder(csidl::kAppData, "C:\\" + std::string(250, 'u'));
  const std::vector<std::string> before = Snapshot();
  EXPECT_EQ(Run().status, InstallStatus::kDataFolderRefused);
  EXPECT_THAT(observer.messages, ElementsAre(222));
  EXPECT_THAT(observer.steps, IsEmpty());
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(InstallTest, TooLittleRoomIsToldWithTheVolumeBeforeAnyChange) {
  sim.files.SetCapacity('C', 100000);
  const std::vector<std::string> before = Snapshot();

  const InstallResult result = Run();

  EXPECT_EQ(result.status, InstallStatus::kNotEnoughSpace);
  EXPECT_EQ(result.subject, "C:\\");
  ASSERT_EQ(observer.shown.size(), 2u);
  EXPECT_EQ(observer.shown[0].id, msg::kNotEnoughSpace);
  EXPECT_EQ(observer.shown[0].arguments.front(), "C:\\");
  EXPECT_EQ(observer.shown[1].id, msg::kInstallationAborted);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(InstallTest, AnotherInstallerInstallingIsToldAsItsOwnResult) {
  sim.processes.HoldLockElsewhere(std::string(kInstallMutexName));
  const std::vector<std::string> before = Snapshot();
  EXPECT_EQ(Run().status, InstallStatus::kAnotherInstallRunning);
  EXPECT_THAT(observer.events, IsEmpty());
  EXPECT_EQ(Snapshot(), before);
  sim.processes.HoldLockElsewhere(std::string(kInstallMutexName), false);
  EXPECT_TRUE(Run().ok());
  EXPECT_FALSE(sim.processes.LockHeld(kInstallMutexName)) << "released when the install ends";
}

// Each way a change can fail midway, and the message it gives; the machine is as it was after.
struct MidwayFault {
  const char* name;
  std::function<void(sim::SimulatedWindows&)> inject;
  InstallStatus status;
  int message;
};

// Each fault with the files written on the caller's thread, and on a thread of their own (as the
// real file system allows).
class MidwayFaultTest : public InstallTest,
                        public ::testing::WithParamInterface<std::tuple<MidwayFault, bool>> {};

TEST_P(MidwayFaultTest, IsUndoneWholeAndTold) {
  const MidwayFault& fault = std::get<0>(GetParam());
  // An earlier install, so that an update can lose what it had.
  ASSERT_TRUE(Run().ok());
  sim.files.AddFile("C:\\Apps\\Kavrin\\Data\\Old.KVC", "older tariff", attribute::kReadOnly);
  sim.files.AddFile(kLog, *sim.files.Content(kLog) + LogLine("FIL:", "C:\\Apps\\Kavrin\\\\Data\\Old.KVC"));
  const std::vector<std::string> before = Snapshot();
  observer = RecordingObserver();
  fault.inject(sim);
  LockingFileSystem locking(sim.files);
  Platform threaded{locking,   sim.registry,  sim.shell,  sim.ui,
                    sim.sound, sim.processes, sim.locale, sim.resources};
  Context threadedContext{threaded};

  const InstallResult result =
      std::get<1>(GetParam()) ? Install(threadedContext, InstallRequest{kFolder, &*staged, true, 0}, observer)
                              : Run();

  EXPECT_EQ(result.status, fault.status);
  EXPECT_TRUE(result.changed);
  EXPECT_FALSE(result.undoIncomplete);
  EXPECT_THAT(observer.messages, ElementsAre(fault.message, 213));
  EXPECT_THAT(observer.steps, Contains(InstallStep::kRollingBack));
  EXPECT_THAT(observer.steps, ::testing::Not(Contains(InstallStep::kClosing)));
  EXPECT_EQ(Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MidwayFaultTest,
    ::testing::Combine(
        ::testing::Values(
            MidwayFault{"FileHeldOpen", [](auto& w) { w.files.HoldOpen("C:\\Apps\\Kavrin\\ReadMe.txt"); },
                        InstallStatus::kFileInUse, msg::kFileInUse},
            MidwayFault{
                "FileAccessDenied",
                [](auto& w) { w.files.FailOpen("C:\\Apps\\Kavrin\\ReadMe.txt", error::kAccessDenied); },
                InstallStatus::kAccessDenied, msg::kAccessDenied},
            MidwayFault{"DiskFillsUpWhileWriting",
                        [](auto& w) { w.files.FailOpen("C:\\Apps\\Kavrin\\WinPCap.exe", error::kDiskFull); },
                        InstallStatus::kNotEnoughSpace, msg::kNotEnoughSpace},
            MidwayFault{"OtherFileError",
                        [](auto& w) { w.files.FailOpen("C:\\Apps\\Kavrin\\ReadMe.txt", 1392); },
                        InstallStatus::kCannotWrite, msg::kCannotOpenFile},
            MidwayFault{"NewExecutableCannotTakeItsName",
                        [](auto& w) { w.files.HoldOpen("C:\\Apps\\Kavrin\\Kavrin.hlp"); },
                        InstallStatus::kFileInUse, msg::kFileInUse}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "OnTheWritersThread" : "");
    });

// A folder of the user's where a file of the package goes stops the install; the undo leaves that
// folder and what it holds, and no journal is left for the next start to trip over.
TEST_F(InstallTest, AFolderWhereAFileGoesStopsTheInstallAndIsLeftAsItWas) {
  sim.files.AddFolder("C:\\Apps\\Kavrin\\ReadMe.txt");
  sim.files.AddFile("C:\\Apps\\Kavrin\\ReadMe.txt\\mine.txt", "the user's");
  const std::vector<std::string> before = Snapshot();

  const InstallResult result = Run();

  EXPECT_EQ(result.status, InstallStatus::kAccessDenied);
  EXPECT_FALSE(result.undoIncomplete);
  EXPECT_THAT(observer.messages, ElementsAre(msg::kAccessDenied, 213));
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(FinishInterruptedInstall(context), RecoveryOutcome::kNothing);
}

// A user may make the all-users data folder before the first install: a junction there would send
// the journal and the logs wherever that user chose. It is refused before any change.
TEST_F(InstallTest, AJunctionWhereTheDataFolderGoesIsNeverFollowed) {
  sim.files.AddLinkedFolder("C:\\ProgramData\\Kavrin");
  const std::vector<std::string> before = Snapshot();
  const InstallResult result = Run();
  EXPECT_EQ(result.status, InstallStatus::kAccessDenied);
  EXPECT_EQ(result.subject, "C:\\ProgramData\\Kavrin");
  EXPECT_THAT(observer.messages, ElementsAre(msg::kAccessDenied, 213));
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(InstallTest, ARefusedRegistrationIsUndoneWithTheRest) {
  sim.registry.PutText(RegistryRoot::kLocalMachine, product::kUninstallKey, "DisplayName", "someone else's");
  sim.registry.DenyWrites(RegistryRoot::kLocalMachine);
  const std::vector<std::string> before = Snapshot();
  const InstallResult result = Run();
  // Writes under HKEY_LOCAL_MACHINE are refused from the first, Current_Dir: nothing is left.
  EXPECT_EQ(result.status, InstallStatus::kAccessDenied);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(InstallTest, ARunningProductIsWaitedForAndThenReplaced) {
  ASSERT_TRUE(Run().ok());
  sim.files.HoldOpen("C:\\Apps\\Kavrin\\Kavrin.exe");
  int looks = 0;
  sim.processes.onSleep = [&](std::uint32_t) {
    if (++looks == 3) sim.files.HoldOpen("C:\\Apps\\Kavrin\\Kavrin.exe", false);
  };
  observer = RecordingObserver();
  EXPECT_TRUE(Run().ok());
  EXPECT_THAT(observer.notes, Contains(InstallNote::kProductStillRunning));
  EXPECT_EQ(looks, 3);
}

TEST_F(InstallTest, AProductThatDoesNotEndStopsTheInstallBeforeAnyChange) {
  ASSERT_TRUE(Run().ok());
  sim.files.HoldOpen("C:\\Apps\\Kavrin\\Kavrin.exe");
  const std::vector<std::string> before = Snapshot();
  observer = RecordingObserver();
  const InstallResult result = Run();
  EXPECT_EQ(result.status, InstallStatus::kFileInUse);
  EXPECT_FALSE(result.changed);
  EXPECT_EQ(result.subject, "C:\\Apps\\Kavrin\\Kavrin.exe");
  EXPECT_THAT(observer.messages, ElementsAre(msg::kFileInUse, 213));
  EXPECT_GE(sim.processes.SleptMilliseconds(), kProductExitWaitMilliseconds);
  EXPECT_EQ(Snapshot(), before);
}

// Forwards to the simulated files, but cannot tell who owns anything (a system without the
// security calls): every Inspect fails with ERROR_CALL_NOT_IMPLEMENTED.
class OwnerBlindFiles final : public sim::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::optional<ObjectSecurity> Inspect(std::string_view) override {
    blind_ = true;
    return std::nullopt;
  }
  ErrorCode LastError() const override {
    return blind_ ? kNotImplemented : ForwardingFileSystem::LastError();
  }
  std::uint32_t Attributes(std::string_view path) override {
    blind_ = false;
    return ForwardingFileSystem::Attributes(path);
  }
  static constexpr ErrorCode kNotImplemented = 120;

 private:
  bool blind_ = false;
};

// Where the system cannot say who owns the journal's folder, no install begins and the user is
// told why; a journal left by another start is kept, never acted on unverified.
TEST_F(InstallTest, WithoutOwnersToVerifyNoJournalIsBegunOrReplayed) {
  OwnerBlindFiles blind(sim.files);
  Platform platform{blind,     sim.registry,  sim.shell,  sim.ui,
                    sim.sound, sim.processes, sim.locale, sim.resources};
  Context blindContext{platform};
  const std::vector<std::string> before = Snapshot();
  const InstallResult result = Install(blindContext, InstallRequest{kFolder, &*staged, true}, observer);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.systemError, OwnerBlindFiles::kNotImplemented);
  EXPECT_FALSE(observer.messages.empty());
  EXPECT_EQ(Snapshot(), before);

  ASSERT_TRUE(Run().ok());
  LeaveKilledInstall(sim, kAllUsersFolder, {kFolder}, [this](Transaction& transaction) {
    ASSERT_TRUE(transaction.FileCreating("C:\\Apps\\Kavrin\\new.txt").ok());
    sim.files.AddFile("C:\\Apps\\Kavrin\\new.txt", "new");
  });
  const std::vector<std::string> killed = Snapshot();
  EXPECT_EQ(FinishInterruptedInstall(blindContext), RecoveryOutcome::kIncomplete);
  EXPECT_EQ(Snapshot(), killed);
  EXPECT_EQ(FinishInterruptedInstall(context), RecoveryOutcome::kUndone);
}

// Forwards to the simulated files, but runs out of memory when the install creates its files.
class MemoryShortFiles final : public sim::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::unique_ptr<File> Open(std::string_view path, FileMode mode, ErrorCode* error) override {
    if (mode == FileMode::kCreateNew && path.find("ReadMe") != std::string_view::npos) throw std::bad_alloc();
    return ForwardingFileSystem::Open(path, mode, error);
  }
};

TEST_F(InstallTest, RunningOutOfMemoryIsToldAndUndone) {
  const std::vector<std::string> before = Snapshot();
  MemoryShortFiles memoryShort(sim.files);
  Platform platform{memoryShort, sim.registry,  sim.shell,  sim.ui,
                    sim.sound,   sim.processes, sim.locale, sim.resources};
  Context shortContext(platform);
  const InstallResult result = Install(shortContext, InstallRequest{kFolder, &*staged, true}, observer);
  EXPECT_EQ(result.status, InstallStatus::kOutOfMemory);
  EXPECT_THAT(observer.messages, ElementsAre(msg::kOutOfMemory, 213));
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(InstallTest, TheCheckOfThePackageIsMadeOnceForEveryInstallOfARun) {
  ASSERT_TRUE(Run().ok());
  std::size_t reads = 0;
  for (const auto& [done, total] : observer.progress) reads += done == total ? 1 : 0;
  observer = RecordingObserver();
  ASSERT_TRUE(staged->check().has_value());
  EXPECT_TRUE(Run("C:\\Apps\\Other\\").ok());
  EXPECT_EQ(observer.statuses.front(), kDecompressionStatus);
  EXPECT_GT(reads, 0u);
}

struct DriverCase {
  const char* name;
  std::optional<std::uint32_t> hi, lo;
  std::vector<Answer> answers;
  std::vector<int> messages;
  bool productStarted;
  bool restartRequested;
};

class DriverDecisionTest : public InstallTest, public ::testing::WithParamInterface<DriverCase> {};

// The driver version recorded before this install decides; a missing value counts as 0, and HI and
// LO are compared as signed numbers. At most one of a restart and a start is offered.
TEST_P(DriverDecisionTest, OffersAtMostOneOfRestartAndStart) {
  const DriverCase& row = GetParam();
  if (row.hi)
    sim.registry.PutDword(RegistryRoot::kLocalMachine, product::kProductKey, product::kDriverVersionHi,
                          *row.hi);
  if (row.lo)
    sim.registry.PutDword(RegistryRoot::kLocalMachine, product::kProductKey, product::kDriverVersionLo,
                          *row.lo);
  observer.answers.assign(row.answers.begin(), row.answers.end());

  ASSERT_TRUE(Run().ok());

  EXPECT_EQ(observer.messages, row.messages);
  std::size_t productStarts = 0, driverStarts = 0;
  for (const sim::ExecuteRecord& run : sim.shell.executions) {
    EXPECT_EQ(run.verb, "open");
    EXPECT_EQ(run.folder, kFolder);
    EXPECT_EQ(run.show, 1);
    if (run.file == "C:\\Apps\\Kavrin\\Kavrin.exe") {
      EXPECT_EQ(run.parameters, "/install");
      ++productStarts;
    }
    if (run.file == "C:\\Apps\\Kavrin\\WinPCap.exe") ++driverStarts;
  }
  EXPECT_EQ(productStarts, row.productStarted ? 1u : 0u);
  const bool driverRan = driverStarts == 1;
  if (driverRan) {
    EXPECT_EQ(
        sim.registry.GetDword(RegistryRoot::kLocalMachine, product::kProductKey, product::kDriverVersionHi),
        31u);
    EXPECT_EQ(
        sim.registry.GetDword(RegistryRoot::kLocalMachine, product::kProductKey, product::kDriverVersionLo),
        3u);
  }
  if (row.restartRequested) {
    EXPECT_THAT(sim.shell.powerCalls, ElementsAre("EnableShutdownPrivilege", "ExitWindows 2 0"));
  } else {
    EXPECT_THAT(sim.shell.powerCalls, IsEmpty());
  }
}

constexpr Answer kYes = Answer::kYes, kNo = Answer::kNo;
constexpr std::uint32_t kTopBit = 0x80000000u;

INSTANTIATE_TEST_SUITE_P(
    EveryRow, DriverDecisionTest,
    ::testing::Values(DriverCase{"Missing", std::nullopt, std::nullopt, {kNo, kNo}, {301, 303}, false, false},
                      DriverCase{"NewerDriverStart", 32, 0, {kYes}, {305, 303}, true, false},
                      DriverCase{"SameDriverNoStart", 31, 3, {kNo}, {305, 303}, false, false},
                      DriverCase{"OlderLoInstallNoRestart", 31, 2, {kYes, kNo}, {301, 302}, false, false},
                      DriverCase{"OlderHiDeclinedStart", 30, 9, {kNo, kYes}, {301, 303}, true, false},
                      DriverCase{"NoDriverInstallRestart", 0, 0, {kYes, kYes}, {301, 302}, false, true},
                      DriverCase{"NegativeHiDeclined", kTopBit, 5, {kNo, kNo}, {301, 303}, false, false},
                      DriverCase{
                          "SameHiNegativeLoDeclined", 31, kTopBit, {kNo, kNo}, {301, 303}, false, false},
                      DriverCase{"NewerHiNegativeLo", 32, 0xFFFFFFFFu, {kNo}, {305, 303}, false, false}),
    [](const ::testing::TestParamInfo<DriverCase>& info) { return std::string(info.param.name); });

TEST_F(InstallTest, TheQuestionsComeAfterTheInstallIsFinalWithHelpAndSwapDone) {
  std::vector<bool> doneAtFirstQuestion;
  struct Watcher : RecordingObserver {
    std::function<void()> atAsk;
    Answer Ask(Question q) override {
      if (atAsk) atAsk();
      atAsk = nullptr;
      return RecordingObserver::Ask(q);
    }
  } watcher;
  watcher.atAsk = [&] {
    doneAtFirstQuestion = {
        sim.registry.GetText(RegistryRoot::kLocalMachine, product::kUninstallKey, "UninstallString")
            .has_value(),
        sim.shell.helps.size() == 1, sim.files.Content("C:\\Apps\\Kavrin\\Kavrin.exe") == "new product",
        !Hklm("Setup_Journal").has_value()};
  };
  ASSERT_TRUE(Install(context, InstallRequest{kFolder, &*staged, true}, watcher).ok());
  EXPECT_THAT(doneAtFirstQuestion, ElementsAre(true, true, true, true));
  ASSERT_EQ(sim.shell.helps.size(), 1u);
  EXPECT_EQ(sim.shell.helps[0].owner, 0u);
  EXPECT_EQ(sim.shell.helps[0].file, "C:\\Apps\\Kavrin\\Kavrin.hlp");
  EXPECT_EQ(sim.shell.helps[0].command, 1u);
  EXPECT_EQ(sim.shell.helps[0].data, 5u);
}

TEST_F(InstallTest, TheDriverIsRecordedOnlyWhenItsInstallerRanAndSucceeded) {
  struct Case {
    const char* name;
    std::function<void(sim::SimulatedWindows&)> arrange;
    bool keepWaiting;
    bool recorded;
    std::vector<int> messages;
  };
  const std::vector<Case> cases = {
      {"succeeded", [](auto&) {}, true, true, {301, 302}},
      {"could not start",
       [](auto& w) { w.shell.onExecute = [](const sim::ExecuteRecord&) { return false; }; },
       true,
       false,
       {301, 219, 303}},
      {"failed", [](auto& w) { w.shell.childExitCode = 1602; }, true, false, {301, 303}},
      {"given up", [](auto& w) { w.shell.childWaitsToEnd = 1000; }, false, false, {301, 303}},
  };
  for (const Case& c : cases) {
    SimMachine machine;
    machine.sim.files.AddFolder("C:\\Apps");
    StagedPackage& package = machine.StageProduct();
    c.arrange(machine.sim);
    RecordingObserver watcher;
    watcher.answers = {kYes, kNo, kNo};
    watcher.keepWaiting = c.keepWaiting;
    ASSERT_TRUE(Install(machine.context, InstallRequest{kFolder, &package, true}, watcher).ok()) << c.name;
    EXPECT_EQ(machine.sim.registry
                  .GetDword(RegistryRoot::kLocalMachine, product::kProductKey, product::kDriverVersionHi)
                  .has_value(),
              c.recorded)
        << c.name;
    EXPECT_EQ(watcher.messages, c.messages) << c.name;
  }
}

TEST_F(InstallTest, TheDriverWaitLastsWhileACopyOfTheInstallerOfThatExactNameRuns) {
  sim.shell.onExecute = [&](const sim::ExecuteRecord&) {
    sim.processes.AddProcess("WinPCap.exe", 3);
    sim.processes.AddProcess("cap.exe");  // another program: never waited for
    return true;
  };
  observer.answers = {kYes, kNo};
  ASSERT_TRUE(Run().ok());
  // The copy is listed by three looks at the process list: three waits.
  EXPECT_EQ(observer.waits.size(), 3u);
  EXPECT_EQ(sim.processes.SleptMilliseconds(), 3 * kDriverPollMilliseconds);
  EXPECT_THAT(observer.steps, Contains(InstallStep::kWaitingForDriver));
}

}  // namespace
}  // namespace kavrin
