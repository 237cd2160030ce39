// The install engine on the simulated Windows, watched by a recording observer: a good install
// with its events, an update, the checks before any change, and failures that are undone whole.
#include "engine/Install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "KilledInstall.h"
#include "LockingFileSystem.h"
#include "RecordingObserver.h"
#include "SimMachine.h"
#include "engine/ClosingActions.h"
#include "engine/Transaction.h"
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
  EXPECT_THAT(observer.messages, ElementsAre(msg::kOfferDriver, msg::kOfferStart));
  EXPECT_EQ(observer.statuses.front(), kDecompressionStatus);
  EXPECT_EQ(observer.statuses.back(), "C:\\Apps\\Kavrin\\\\ReadMe.txt");
  EXPECT_EQ(observer.progress.back().first, observer.progress.back().second);

  EXPECT_EQ(Hklm(product::kCurrentDir), kFolder);
  EXPECT_EQ(Hkcu(product::kCurrentDirUser), kUserFolder);
  EXPECT_EQ(Hklm(product::kCurrentDirAllUsers), kAllUsersFolder);
  EXPECT_EQ(sim.files.Content("C:\\Apps\\Kavrin\\Kavrin.exe"), "new product");
  EXPECT_FALSE(sim.files.Exists("C:\\Apps\\Kavrin\\kavrin_.exe"));
  EXPECT_THAT(observer.changes, Contains(std::to_string(static_cast<int>(InstallChange::kProductPlaced)) +
                                         " C:\\Apps\\Kavrin\\Kavrin.exe"));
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
  // Programs and Features offers neither a change nor a repair of the product.
  for (const char* flag : {"NoModify", "NoRepair"})
    EXPECT_EQ(sim.registry.GetDword(RegistryRoot::kLocalMachine, product::kUninstallKey, flag), 1u) << flag;
  // The journal is gone with its folder and its value; nothing open is left but the staged package.
  EXPECT_FALSE(Hklm(kJournalAnchorValue));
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
  // The stale tariff was set aside under a name of the install's own, and that is gone too.
  const std::string renamed = "Rename C:\\Apps\\Kavrin\\Data\\Old.KVC -> ";
  std::string asideName;
  for (const std::string& change : sim.files.Changes())
    if (change.starts_with(renamed)) asideName = change.substr(renamed.size());
  ASSERT_THAT(asideName, ::testing::StartsWith("C:\\Apps\\Kavrin\\Data\\Old.KVC"));
  EXPECT_FALSE(sim.files.Exists(asideName));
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
  EXPECT_THAT(observer.messages, ElementsAre(msg::kPackageDamaged));
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(InstallTest, AnEntryThatMustNotBeWrittenStopsTheInstallationBeforeAnyChange) {
  std::vector<PackageEntry> entries = ProductEntries();
  entries.push_back({"\\..\\Escaped.txt", "out of the folder"});
  Stage(BuildPackage(entries));
  const std::vector<std::string> before = Snapshot();

  EXPECT_EQ(Run().status, InstallStatus::kPackageDamaged);
  EXPECT_THAT(observer.messages, ElementsAre(msg::kPackageDamaged, msg::kInstallationAborted));
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(InstallTest, AFolderTooLongForThePackagesFilesIsRefusedBeforeAnyChange) {
  // The longest stored path is "\Data\Sazby.KVC" (15): a folder of 229 leaves 244 for a record.
  const std::string folder = "C:\\" + std::string(225, 'f') + "\\";
  ASSERT_EQ(folder.size(), 229u);
  const std::vector<std::string> before = Snapshot();

  const InstallResult result = Run(folder);

  EXPECT_EQ(result.status, InstallStatus::kFolderRefused);
  EXPECT_THAT(observer.messages, ElementsAre(msg::kInvalidFolder));
  EXPECT_EQ(Snapshot(), before);
  // One character less fits.
  EXPECT_TRUE(Run("C:\\" + std::string(224, 'f') + "\\").ok());
}

TEST_F(InstallTest, ADataFolderThatWouldNotFitIsRefusedBeforeAnyChange) {
  sim.shell.SetSpecialFolder(csidl::kAppData, "C:\\" + std::string(250, 'u'));
  const std::vector<std::string> before = Snapshot();
  EXPECT_EQ(Run().status, InstallStatus::kDataFolderRefused);
  EXPECT_THAT(observer.messages, ElementsAre(msg::kDataFolderTooLong));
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

// A lock that cannot be taken (another user made an object of its name that denies the
// administrators) is never an install without it: nothing is changed or recovered.
TEST_F(InstallTest, ALockThatCannotBeTakenIsNeverAnInstallWithoutIt) {
  sim.processes.BreakLock(std::string(kInstallMutexName));
  const std::vector<std::string> before = Snapshot();
  EXPECT_EQ(Run().status, InstallStatus::kAnotherInstallRunning);
  EXPECT_THAT(observer.events, IsEmpty());
  EXPECT_EQ(FinishInterruptedInstall(context), RecoveryOutcome::kNothing);
  EXPECT_EQ(Snapshot(), before);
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
  EXPECT_THAT(observer.messages, ElementsAre(fault.message, msg::kInstallationAborted));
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
  EXPECT_THAT(observer.messages, ElementsAre(msg::kAccessDenied, msg::kInstallationAborted));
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
  EXPECT_THAT(observer.messages, ElementsAre(msg::kAccessDenied, msg::kInstallationAborted));
  EXPECT_EQ(Snapshot(), before);
}

// A user may create UInstall.uif in the all-users data folder (users may add files there) to plant
// records for the uninstaller, or tariff records that would have the installer delete any file.
// Such a log is never read: it goes aside, is told, and an undo puts that very file back, still the
// user's, so that no later install trusts it either.
TEST_F(InstallTest, AnUninstallLogAUserPlantedIsNeitherActedOnNorCarriedOver) {
  sim.files.AddFile("C:\\Windows\\System.kvc", "system");
  const std::string planted = LogLine("FIL:", "C:\\Windows\\System.kvc") + LogLine("DIR:", "C:\\Windows");
  sim.files.AddFile(kLog, planted);
  sim.files.SetSecurity(kLog, sim::SimSecurity{true, false, false});

  for (const bool fails : {true, false}) {
    if (fails) sim.files.FailOpen("C:\\Apps\\Kavrin\\ReadMe.txt", error::kAccessDenied);
    const std::vector<std::string> before = Snapshot();
    observer = RecordingObserver();

    const InstallResult result = Run();

    EXPECT_THAT(observer.notes, Contains(InstallNote::kUninstallLogDistrusted)) << fails;
    EXPECT_EQ(sim.files.Content("C:\\Windows\\System.kvc"), "system") << fails;
    if (fails) {
      EXPECT_EQ(result.status, InstallStatus::kAccessDenied);
      EXPECT_EQ(Snapshot(), before);
      EXPECT_TRUE(sim.files.SecurityOf(kLog).userOwned);
      sim.files.FailOpen("C:\\Apps\\Kavrin\\ReadMe.txt", error::kSuccess);
    } else {
      EXPECT_TRUE(result.ok());
      EXPECT_EQ(sim.files.Content(kLog)->find("C:\\Windows"), std::string::npos);
      EXPECT_FALSE(sim.files.SecurityOf(kLog).userOwned);
    }
  }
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
  // Told once, at the first look, however long the wait.
  EXPECT_EQ(std::count(observer.notes.begin(), observer.notes.end(), InstallNote::kProductStillRunning), 1);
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
  EXPECT_THAT(observer.messages, ElementsAre(msg::kFileInUse, msg::kInstallationAborted));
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

// Forwards to the simulated files, but another program makes the folder just before the install
// does: the install's own make then fails.
class FolderTakenFirst final : public sim::ForwardingFileSystem {
 public:
  FolderTakenFirst(sim::SimFileSystem& files, std::string folder)
      : ForwardingFileSystem(files), files_(files), folder_(std::move(folder)) {}
  bool MakeFolder(std::string_view path) override {
    if (path != folder_) return ForwardingFileSystem::MakeFolder(path);
    files_.AddFolder(path);
    files_.FailMakeFolder(error::kAccessDenied);
    const bool made = ForwardingFileSystem::MakeFolder(path);
    files_.FailMakeFolder(0);
    return made;
  }

 private:
  sim::SimFileSystem& files_;
  std::string folder_;
};

// A data folder that another program made between the plan and the make is not the install's:
// the install fails, and its undo leaves that folder alone, empty as it is.
TEST_F(InstallTest, AFolderAnotherProgramMadeFirstIsLeftWhenTheInstallIsUndone) {
  FolderTakenFirst takenFirst(sim.files, kUserFolder);
  Platform platform{takenFirst, sim.registry,  sim.shell,  sim.ui,
                    sim.sound,  sim.processes, sim.locale, sim.resources};
  Context racedContext(platform);
  const InstallResult result = Install(racedContext, InstallRequest{kFolder, &*staged, true}, observer);
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(sim.files.IsFolder(kUserFolder));
  EXPECT_FALSE(sim.files.Exists("C:\\Apps\\Kavrin"));
}

// Forwards to the simulated files; when the install comes to ReadMe.txt, another program holds a
// file the install wrote (so that the undo cannot delete it) and ReadMe.txt is refused.
class HeldDuringUndo final : public sim::ForwardingFileSystem {
 public:
  HeldDuringUndo(sim::SimFileSystem& files) : ForwardingFileSystem(files), files_(files) {}
  std::unique_ptr<File> Open(std::string_view path, FileMode mode, ErrorCode* error) override {
    if (mode == FileMode::kCreateNew && path.ends_with("ReadMe.txt")) {
      files_.HoldOpen("C:\\Apps\\Kavrin\\Kavrin.hlp");
      if (error != nullptr) *error = error::kAccessDenied;
      return nullptr;
    }
    return ForwardingFileSystem::Open(path, mode, error);
  }

 private:
  sim::SimFileSystem& files_;
};

// An undo that cannot remove everything is told as a note and in a message.
TEST_F(InstallTest, AnUndoThatCannotFinishIsToldAsSuch) {
  HeldDuringUndo held(sim.files);
  Platform platform{held,      sim.registry,  sim.shell,  sim.ui,
                    sim.sound, sim.processes, sim.locale, sim.resources};
  Context heldContext(platform);
  const InstallResult result = Install(heldContext, InstallRequest{kFolder, &*staged, true}, observer);
  EXPECT_FALSE(result.ok());
  EXPECT_THAT(observer.notes, Contains(InstallNote::kUndoIncomplete));
  EXPECT_THAT(observer.messages, Contains(msg::kUndoIncomplete));
  EXPECT_TRUE(sim.files.Exists("C:\\Apps\\Kavrin\\Kavrin.hlp"));
}

// The package read again for the writing fails half-way although the check read it whole: what
// was written is undone and the package is told damaged.
TEST_F(InstallTest, APackageThatFailsWhileItIsWrittenIsUndone) {
  const std::vector<std::string> before = Snapshot();
  const std::uint64_t size = staged->file().Size();
  sim.files.FailReadsAfter(kStagedPayload, size + size / 2, error::kReadFault);
  const InstallResult result = Run();
  EXPECT_EQ(result.status, InstallStatus::kPackageDamaged);
  EXPECT_THAT(observer.steps, Contains(InstallStep::kRollingBack));
  EXPECT_THAT(observer.messages, Contains(msg::kPackageDamaged));
  EXPECT_EQ(Snapshot(), before);
}

struct ExecutableOpenCase {
  const char* name;
  ErrorCode refusal;  // what opening the earlier product's executable gives
  bool inUse;         // the install waits for the product, then stops
};

class ExecutableOpenTest : public InstallTest, public ::testing::WithParamInterface<ExecutableOpenCase> {};

// Only a sharing or lock violation means that the product still runs; another refusal is no
// reason to wait for it.
TEST_P(ExecutableOpenTest, OnlyASharingOrLockViolationMeansTheProductRuns) {
  ASSERT_TRUE(Run().ok());
  sim.files.FailOpen("C:\\Apps\\Kavrin\\Kavrin.exe", GetParam().refusal);
  observer = RecordingObserver();
  const InstallResult result = Run();
  EXPECT_EQ(result.status == InstallStatus::kFileInUse, GetParam().inUse) << static_cast<int>(result.status);
  EXPECT_EQ(!observer.waits.empty(), GetParam().inUse);
}

INSTANTIATE_TEST_SUITE_P(Refusals, ExecutableOpenTest,
                         ::testing::Values(ExecutableOpenCase{"Sharing", error::kSharingViolation, true},
                                           ExecutableOpenCase{"Lock", error::kLockViolation, true},
                                           ExecutableOpenCase{"AccessDenied", error::kAccessDenied, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallTest, RunningOutOfMemoryIsToldAndUndone) {
  const std::vector<std::string> before = Snapshot();
  MemoryShortFiles memoryShort(sim.files);
  Platform platform{memoryShort, sim.registry,  sim.shell,  sim.ui,
                    sim.sound,   sim.processes, sim.locale, sim.resources};
  Context shortContext(platform);
  const InstallResult result = Install(shortContext, InstallRequest{kFolder, &*staged, true}, observer);
  EXPECT_EQ(result.status, InstallStatus::kOutOfMemory);
  EXPECT_THAT(observer.messages, ElementsAre(msg::kOutOfMemory, msg::kInstallationAborted));
  EXPECT_EQ(Snapshot(), before);
}

// Records the progress told while the package is checked.
class CheckWatcher : public RecordingObserver {
 public:
  void OnStep(InstallStep step) override {
    RecordingObserver::OnStep(step);
    checking = step == InstallStep::kCheckingPackage;
  }
  void OnProgress(std::uint64_t done, std::uint64_t total) override {
    RecordingObserver::OnProgress(done, total);
    if (checking) duringCheck.emplace_back(done, total);
  }
  bool checking = false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> duringCheck;
};

TEST_F(InstallTest, TheCheckOfThePackageIsMadeOnceForEveryInstallOfARun) {
  CheckWatcher first;
  ASSERT_TRUE(Install(context, InstallRequest{kFolder, &*staged, true}, first).ok());
  const std::uint64_t packageSize = staged->file().Size();
  ASSERT_FALSE(first.duringCheck.empty());
  EXPECT_EQ(first.duringCheck.back(), std::make_pair(packageSize, packageSize))
      << "the first install reads it all";
  ASSERT_TRUE(staged->check().has_value());

  CheckWatcher second;
  EXPECT_TRUE(Install(context, InstallRequest{"C:\\Apps\\Other\\", &*staged, true}, second).ok());
  EXPECT_EQ(second.statuses.front(), kDecompressionStatus);
  // The second install reads nothing of the package to check it: the bar is full at once.
  EXPECT_THAT(second.duringCheck, ElementsAre(std::make_pair(std::uint64_t{1}, std::uint64_t{1})));
}

// An installer that carries a manifest plans from it, once proven, and inflates the package only
// while writing it.
TEST_F(InstallTest, AProvenManifestInstallsTheProductInflatingThePackageOnce) {
  StageProven(BuildPackage(ProductEntries()), BuildManifest(ProductEntries()));
  ASSERT_TRUE(Run().ok());
  EXPECT_TRUE(staged->check()->manifest);
  EXPECT_EQ(staged->check()->archiveBytes, BuildArchive(ProductEntries()).size());
  EXPECT_EQ(sim.files.Content("C:\\Apps\\Kavrin\\Kavrin.exe"), "new product");
  EXPECT_EQ(sim.files.Content("C:\\Apps\\Kavrin\\Data\\Sazby.KVC"), "tariffs");
}

// How an install makes its files durable: from a proven manifest or entry by entry, with the
// volume flushed whole or each file by itself, on the caller's thread or the writer's own; over an
// earlier install's files (each set aside) or none.
struct FlushSetting {
  bool manifest;
  bool wholeVolume;
  bool threaded;
  bool update = false;
};

// The successful file flushes (journal and data) of an install of the product and extra files.
std::size_t FlushesOfAnInstall(const FlushSetting& setting, std::size_t extra) {
  SimMachine machine;
  machine.sim.files.AddFolder("C:\\Apps");
  if (!setting.wholeVolume) machine.sim.files.FailFlushVolume(error::kAccessDenied);
  std::vector<PackageEntry> entries = ProductEntries();
  for (std::size_t i = 0; i < extra; ++i)
    entries.push_back({"\\Data\\Extra" + std::to_string(i) + ".dat", "extra " + std::to_string(i)});
  if (setting.update) {
    for (const PackageEntry& entry : entries)
      machine.sim.files.AddFile("C:\\Apps\\Kavrin" + entry.storedPath, "earlier");
  }
  if (setting.manifest)
    machine.StageProven(BuildPackage(entries), BuildManifest(entries));
  else
    machine.Stage(BuildPackage(entries));
  LockingFileSystem locking(machine.sim.files);
  Platform threaded{locking,           machine.sim.registry,  machine.sim.shell,  machine.sim.ui,
                    machine.sim.sound, machine.sim.processes, machine.sim.locale, machine.sim.resources};
  Context threadedContext{threaded};
  RecordingObserver observer;
  InstallRequest request{kFolder, &*machine.staged, true};
  if (setting.threaded) request.concurrentFrom = 0;
  const std::size_t before = machine.sim.files.FlushCalls();
  EXPECT_TRUE(Install(setting.threaded ? threadedContext : machine.context, request, observer).ok());
  EXPECT_EQ(machine.sim.files.Content("C:\\Apps\\Kavrin\\Data\\Extra0.dat"), "extra 0");
  return machine.sim.files.FlushCalls() - before;
}

// From a proven manifest every creation is announced before the first file is made, with one
// journal flush, and the volume flushed whole makes every file's data durable: the flushes do not
// grow with the files. Where the volume cannot be flushed, each file's data costs one flush; entry
// by entry, each file's announcement costs one more on the caller's thread. An update from a
// manifest announces every earlier file's setting aside with one flush too; entry by entry, each
// costs one more.
TEST(InstallFlushTest, TheFlushesGrowWithTheFilesOnlyWhereTheOrderNeedsThem) {
  struct Case {
    FlushSetting setting;
    std::size_t perFile;  // flushes each further file adds
  };
  const Case cases[] = {
      {{true, true, false}, 0},       {{true, true, true}, 0},       {{true, false, false}, 1},
      {{true, false, true}, 1},       {{false, true, false}, 1},     {{false, false, false}, 2},
      {{true, true, false, true}, 0}, {{true, true, true, true}, 0}, {{false, true, false, true}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manifest " << c.setting.manifest << ", whole volume "
                                    << c.setting.wholeVolume << ", threaded " << c.setting.threaded
                                    << ", update " << c.setting.update);
    const std::size_t few = FlushesOfAnInstall(c.setting, 1), many = FlushesOfAnInstall(c.setting, 46);
    EXPECT_EQ(many - few, 45 * c.perFile) << few << " flushes for 6 files, " << many << " for 51";
  }
}

// Every refusal of the check holds when the install plans from the manifest, and a package
// without the product's program is refused whichever way it was checked: nothing is changed.
TEST_F(InstallTest, TheCheckFromTheManifestRefusesBeforeAnyChange) {
  std::vector<PackageEntry> duplicate = ProductEntries(), clash = ProductEntries(),
                            noProgram = ProductEntries();
  duplicate.push_back({"\\README.TXT", "again"});
  clash.push_back({"\\ReadMe.txt\\Inside.txt", "a file in a file"});
  noProgram.erase(noProgram.begin());
  struct Row {
    const char* name;
    std::vector<PackageEntry> entries;
    bool manifest;
    std::string folder;
    InstallStatus status;
    std::vector<int> messages;
  };
  const std::vector<Row> rows = {
      {"a duplicate", duplicate, true, kFolder, InstallStatus::kPackageDamaged, {220, 213}},
      {"a file where a folder must be", clash, true, kFolder, InstallStatus::kPackageDamaged, {220, 213}},
      {"no product's program", noProgram, true, kFolder, InstallStatus::kPackageDamaged, {250}},
      {"no product's program, inflated", noProgram, false, kFolder, InstallStatus::kPackageDamaged, {250}},
      {"a folder too long for the files",
       ProductEntries(),
       true,
       "C:\\" + std::string(225, 'f') + "\\",
       InstallStatus::kFolderRefused,
       {221}},
  };
  for (const Row& row : rows) {
    SimMachine machine;
    machine.sim.files.AddFolder("C:\\Apps");
    StagedPackage& package = row.manifest
                                 ? machine.StageProven(BuildPackage(row.entries), BuildManifest(row.entries))
                                 : machine.Stage(BuildPackage(row.entries));
    const std::vector<std::string> before = machine.Snapshot();
    RecordingObserver watcher;
    const InstallResult result =
        Install(machine.context, InstallRequest{row.folder, &package, true}, watcher);
    EXPECT_EQ(result.status, row.status) << row.name;
    EXPECT_FALSE(result.changed) << row.name;
    EXPECT_EQ(watcher.messages, row.messages) << row.name;
    EXPECT_EQ(machine.Snapshot(), before) << row.name;
  }
}

// What is written is what was proven: a package whose entries differ from its proven manifest,
// whose bytes changed after the proof, or that ends early, is undone whole and told as damaged.
TEST_F(InstallTest, APackageThatIsNotWhatWasProvenIsUndone) {
  std::vector<PackageEntry> resized = ProductEntries(), changed = ProductEntries();
  resized.back().data += "!";
  changed.back().data[0] ^= 1;
  std::vector<PackageEntry> shorter = ProductEntries();
  shorter.pop_back();
  struct Row {
    const char* name;
    std::string manifest;           // what the build wrote beside the package
    std::string swappedAfterProof;  // the package read while writing; empty: the proven one
  };
  const std::vector<Row> rows = {
      {"a manifest the package does not fit", BuildManifest(resized), ""},
      {"bytes changed after the proof", BuildManifest(ProductEntries()), BuildPackage(changed)},
      {"a package ending early after the proof", BuildManifest(ProductEntries()), BuildPackage(shorter)},
  };
  for (const Row& row : rows) {
    SimMachine machine;
    machine.sim.files.AddFolder("C:\\Apps");
    const std::string built = BuildPackage(ProductEntries());
    StagedPackage* package = &machine.StageProven(built, row.manifest);
    std::unique_ptr<File> swapped;
    std::optional<StagedPackage> second;
    if (!row.swappedAfterProof.empty()) {
      // A first install of the run proves the package; the second reads other bytes.
      RecordingObserver first;
      ASSERT_TRUE(Install(machine.context, InstallRequest{"C:\\Apps\\First\\", package, false}, first).ok())
          << row.name;
      machine.sim.files.AddFile("C:\\users\\user\\Temp\\swapped.kvz", row.swappedAfterProof);
      swapped = machine.sim.files.Open("C:\\users\\user\\Temp\\swapped.kvz", FileMode::kRead);
      second.emplace(*swapped, package->proof(), package->manifest());
      second->Remember(*package->check());
      package = &*second;
    }
    const std::vector<std::string> before = machine.Snapshot();
    RecordingObserver watcher;
    const InstallResult result = Install(machine.context, InstallRequest{kFolder, package, true}, watcher);
    EXPECT_EQ(result.status, InstallStatus::kPackageDamaged) << row.name;
    EXPECT_EQ(watcher.messages, (std::vector<int>{220, 213})) << row.name;
    EXPECT_EQ(machine.Snapshot(), before) << row.name;
  }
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
    ::testing::Values(
        DriverCase{"Missing",
                   std::nullopt,
                   std::nullopt,
                   {kNo, kNo},
                   {msg::kOfferDriver, msg::kOfferStart},
                   false,
                   false},
        DriverCase{"NewerDriverStart", 32, 0, {kYes}, {msg::kDriverPresent, msg::kOfferStart}, true, false},
        DriverCase{"SameDriverNoStart", 31, 3, {kNo}, {msg::kDriverPresent, msg::kOfferStart}, false, false},
        DriverCase{"OlderLoInstallNoRestart",
                   31,
                   2,
                   {kYes, kNo},
                   {msg::kOfferDriver, msg::kOfferRestart},
                   false,
                   false},
        DriverCase{
            "OlderHiDeclinedStart", 30, 9, {kNo, kYes}, {msg::kOfferDriver, msg::kOfferStart}, true, false},
        DriverCase{"NoDriverInstallRestart",
                   0,
                   0,
                   {kYes, kYes},
                   {msg::kOfferDriver, msg::kOfferRestart},
                   false,
                   true},
        DriverCase{"NegativeHiDeclined",
                   kTopBit,
                   5,
                   {kNo, kNo},
                   {msg::kOfferDriver, msg::kOfferStart},
                   false,
                   false},
        DriverCase{"SameHiNegativeLoDeclined", 31, kTopBit, {kNo, kNo}, {301, 303}, false, false},
        DriverCase{"NewerHiNegativeLo",
                   32,
                   0xFFFFFFFFu,
                   {kNo},
                   {msg::kDriverPresent, msg::kOfferStart},
                   false,
                   false}),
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
        !Hklm(kJournalAnchorValue).has_value()};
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
      {"succeeded", [](auto&) {}, true, true, {msg::kOfferDriver, msg::kOfferRestart}},
      {"could not start",
       [](auto& w) { w.shell.onExecute = [](const sim::ExecuteRecord&) { return false; }; },
       true,
       false,
       {msg::kOfferDriver, msg::kCannotOpenFile, msg::kOfferStart}},
      {"failed",
       [](auto& w) { w.shell.childExitCode = 1602; },
       true,
       false,
       {msg::kOfferDriver, msg::kOfferStart}},
      {"given up",
       [](auto& w) { w.shell.childWaitsToEnd = 1000; },
       false,
       false,
       {msg::kOfferDriver, msg::kOfferStart}},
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

struct UserStartCase {
  const char* name;
  bool shell;          // a signed-in user's shell runs
  ErrorCode refused;   // the start with its token fails with this code
  bool installDriver;  // Yes to the driver, else No to it and Yes to starting the product
  bool unelevated;     // the help and the product start as the signed-in user
};

class UserStartTest : public InstallTest, public ::testing::WithParamInterface<UserStartCase> {};

// The product and the help viewer run as the signed-in user, never with the installer's rights;
// the driver installer stays elevated. Where no shell runs (as under Wine) or its token will not
// start them, they start as before and the notes say so.
TEST_P(UserStartTest, ProductAndHelpStartAsTheSignedInUserAndTheDriverInstallerElevated) {
  const UserStartCase& row = GetParam();
  sim.shell.signedInUser = row.shell;
  sim.shell.failUserStart = row.refused;
  observer.answers = row.installDriver ? std::deque<Answer>{Answer::kYes, Answer::kNo}
                                       : std::deque<Answer>{Answer::kNo, Answer::kYes};

  ASSERT_TRUE(Run().ok());

  std::vector<std::string> elevated;
  for (const sim::ExecuteRecord& run : sim.shell.executions) elevated.push_back(run.file);
  const std::string help = "C:\\Apps\\Kavrin\\Kavrin.hlp";
  const std::string product = "C:\\Apps\\Kavrin\\Kavrin.exe";
  if (row.installDriver) {
    EXPECT_THAT(elevated, ElementsAre("C:\\Apps\\Kavrin\\WinPCap.exe"));
  } else if (row.unelevated) {
    EXPECT_THAT(elevated, IsEmpty());
  } else {
    EXPECT_THAT(elevated, ElementsAre(product));
  }
  ASSERT_FALSE(sim.shell.userStarts.empty());
  const auto& viewer = sim.shell.userStarts.front();
  EXPECT_EQ(viewer.file, "C:\\Windows\\winhlp32.exe");
  EXPECT_EQ(viewer.parameters, "-n 5 \"" + help + "\"");
  if (row.unelevated) {
    EXPECT_THAT(sim.shell.helps, IsEmpty());
    EXPECT_THAT(observer.notes, ::testing::Not(Contains(InstallNote::kHelpOpenedElevated)));
    EXPECT_THAT(observer.notes, ::testing::Not(Contains(InstallNote::kProductStartedElevated)));
  } else {
    ASSERT_EQ(sim.shell.helps.size(), 1u);
    EXPECT_EQ(sim.shell.helps[0].file, help);
    EXPECT_THAT(observer.notes, Contains(InstallNote::kHelpOpenedElevated));
  }
  if (!row.installDriver) {
    ASSERT_EQ(sim.shell.userStarts.size(), 2u);
    EXPECT_EQ(sim.shell.userStarts[1].file, product);
    EXPECT_EQ(sim.shell.userStarts[1].parameters, "/install");
    EXPECT_EQ(sim.shell.userStarts[1].folder, kFolder);
    const bool toldElevated =
        std::count(observer.notes.begin(), observer.notes.end(), InstallNote::kProductStartedElevated) == 1;
    EXPECT_EQ(toldElevated, !row.unelevated);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, UserStartTest,
    ::testing::Values(UserStartCase{"ShellRuns", true, error::kSuccess, false, true},
                      UserStartCase{"NoShell", false, error::kSuccess, false, false},
                      UserStartCase{"TokenStartRefused", true, error::kAccessDenied, false, false},
                      UserStartCase{"DriverInstallerStaysElevated", true, error::kSuccess, true, true}),
    [](const ::testing::TestParamInfo<UserStartCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrin
