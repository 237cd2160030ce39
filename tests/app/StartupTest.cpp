// Start-up in every mode: extract mode, the confirmation, the migration of the per-user folder,
// the named mutex, closing a running product, the package read from the installer's own file or
// staged privately and cleaned up on every way out, a switch the installer does not know, and an unattended
// install with its log and exit code.
#include "app/Startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DialogWorld.h"
#include "KilledInstall.h"
#include "app/CommandLine.h"
#include "engine/Install.h"
#include "engine/Transaction.h"
#include "platform/sim/ForwardingFileSystem.h"

namespace kavrin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace test;

class StartupTest : public ::testing::Test, public SimMachine {
 protected:
  int Run(std::vector<std::string> arguments = {}, std::string rawTail = {}) {
    return RunInstaller(context, arguments, rawTail);
  }
  std::string Package() { return BuildPackage(ProductEntries()); }
  // An installer that carries no digest of its package stages a copy from its image instead of
  // reading its own file.
  void WithoutDigest() { sim.resources.SetPackageDigest(std::nullopt); }

  // The staged package while it exists: the one file "kavrin.kvz" in a folder of the run's own.
  std::optional<std::string> Staged() {
    for (const std::string& path : sim.files.List()) {
      if (path.ends_with("\\kavrin.kvz") && path.find("\\kavrin.") != std::string::npos) return path;
    }
    return std::nullopt;
  }
};

class ExtractModeTest : public StartupTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(ExtractModeTest, WritesThePackageToTheFirstArgumentAndNothingElse) {
  sim.registry.PutText(RegistryRoot::kCurrentUser, product::kProductKey, product::kCurrentDir, "D:\\Old\\");
  sim.files.AddFile("C:\\out.kvz", std::string(5000, 'o'));  // an existing file is replaced

  EXPECT_EQ(Run(GetParam()), 0);

  EXPECT_EQ(sim.files.Content("C:\\out.kvz"), Package());
  EXPECT_THAT(sim.ui.MessageBoxes(), IsEmpty());
  EXPECT_THAT(sim.ui.DialogTemplates(), IsEmpty());
  EXPECT_THAT(sim.processes.MutexesCreated(), IsEmpty());
  EXPECT_EQ(Hkcu(product::kBuletin), "N");
  EXPECT_EQ(Hkcu(product::kCurrentDir), "D:\\Old\\");  // not migrated
  EXPECT_FALSE(Hklm(product::kCurrentDir));
  EXPECT_THAT(TemporaryFiles(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Arguments, ExtractModeTest,
                         ::testing::Values(std::vector<std::string>{"C:\\out.kvz"},
                                           std::vector<std::string>{"C:\\out.kvz", "D:\\ignored.kvz"},
                                           std::vector<std::string>{"C:\\out.kvz", "/S"}));

enum class StagingFault { kMissingFolder, kTargetTooLong, kDiskFull, kTempTooLong, kNoTemp, kNoPackage };

struct StagingCase {
  const char* name;
  bool extractMode;
  StagingFault fault;
};

class StagingFaultTest : public StartupTest, public ::testing::WithParamInterface<StagingCase> {};

// Message 201 and exit code 0; nothing is left where the package was to go.
TEST_P(StagingFaultTest, RefusesWithMessage201AndLeavesNoPartialFile) {
  const StagingCase& row = GetParam();
  WithoutDigest();
  std::string target = "D:\\out.kvz";
  sim.files.AddDrive('D');
  switch (row.fault) {
    case StagingFault::kMissingFolder:
      target = "D:\\Missing\\out.kvz";
      break;
    case StagingFault::kTargetTooLong:
      target = "D:\\" + std::string(249, 'l') + ".kvz";  // 256 characters
      break;
    case StagingFault::kDiskFull:
      sim.files.SetCapacity('D', 100);
      sim.files.SetCapacity('C', 100);
      break;
    case StagingFault::kTempTooLong:
      // With its own folder ("kavrin.XXXXXXXX\") and "kavrin.kvz" the staged path needs 26 more.
      sim.files.SetTempFolder("C:\\" + std::string(226, 't') + "\\");
      break;
    case StagingFault::kNoTemp:
      sim.files.SetTempFolder("");
      break;
    case StagingFault::kNoPackage:
      sim.resources.SetPackage(std::nullopt);
      break;
  }
  sim.ui.QueueAnswers({mb::kIdYes});
  std::vector<std::string> arguments;
  if (row.extractMode) arguments.push_back(target);

  EXPECT_EQ(Run(arguments), 0);

  std::vector<std::pair<int, std::uint32_t>> expected;
  if (!row.extractMode) expected.emplace_back(msg::kDriverWarning, 0x44);
  expected.emplace_back(msg::kCannotWritePayload, mb::kIconHand);
  EXPECT_EQ(Boxes(), expected);
  EXPECT_THAT(sim.ui.DialogTemplates(), IsEmpty());
  EXPECT_FALSE(sim.files.Exists(target));
  EXPECT_THAT(TemporaryFiles(), IsEmpty());
  EXPECT_EQ(sim.files.OpenHandles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StagingFaultTest,
    ::testing::Values(StagingCase{"ExtractMissingFolder", true, StagingFault::kMissingFolder},
                      StagingCase{"ExtractTargetTooLong", true, StagingFault::kTargetTooLong},
                      StagingCase{"ExtractDiskFull", true, StagingFault::kDiskFull},
                      StagingCase{"ExtractNoPackage", true, StagingFault::kNoPackage},
                      StagingCase{"InstallDiskFull", false, StagingFault::kDiskFull},
                      StagingCase{"InstallTempTooLong", false, StagingFault::kTempTooLong},
                      StagingCase{"InstallNoTemp", false, StagingFault::kNoTemp}),
    [](const auto& info) { return std::string(info.param.name); });

// The longest paths that still fit 255 characters are staged: a first argument of 255
// characters, and a temporary folder that with the staging's folder and "kavrin.kvz" makes 255.
// The stub kvpack builds installers on carries a manifest of no entries: started by itself it says
// what it is (with nobody at the screen, only the exit code does) and ends before anything is
// read, staged or changed. Extract mode still writes the package it carries.
TEST_F(StartupTest, TheStubKvpackBuildsOnSaysWhatItIsAndEnds) {
  const std::vector<std::uint8_t> noEntries{'K', 'V', 'M', '1', 0, 0, 0, 0};
  struct Row {
    std::vector<std::string> arguments;
    std::string rawTail;
    std::vector<int> boxes;
  };
  for (const Row& row : {Row{{}, "", {251}}, Row{{"/S"}, "/S", {}}}) {
    SimMachine machine;
    machine.sim.resources.SetPackageManifest(noEntries);
    const std::vector<std::string> before = machine.Snapshot();
    EXPECT_EQ(RunInstaller(machine.context, row.arguments, row.rawTail), exitcode::kInstallFailure)
        << row.rawTail;
    EXPECT_EQ(machine.BoxIds(), row.boxes) << row.rawTail;
    EXPECT_THAT(machine.sim.processes.MutexesCreated(), IsEmpty());
    EXPECT_EQ(machine.Snapshot(), before) << row.rawTail;
  }
  sim.resources.SetPackageManifest(noEntries);
  EXPECT_EQ(Run({"C:\\out.kvz"}), 0);
  EXPECT_EQ(sim.files.Content("C:\\out.kvz"), Package());
}

TEST_F(StartupTest, AStagingPathOfExactly255CharactersIsUsed) {
  const std::string target = "C:\\" + std::string(248, 'l') + ".kvz";
  ASSERT_EQ(target.size(), 255u);
  EXPECT_EQ(Run({target}), 0);
  EXPECT_EQ(sim.files.Content(target), Package());

  WithoutDigest();
  const std::string temp = "C:\\" + std::string(225, 't') + "\\";
  ASSERT_EQ(temp.size() + std::string_view("kavrin.XXXXXXXX\\kavrin.kvz").size(), 255u);
  sim.files.SetTempFolder(temp);
  std::optional<std::string> stagedDuringDialog;
  sim.ui.onMessageBox = [&](const sim::MessageBoxRecord& box) {
    if (IdOf(box.text) == msg::kInstallationAborted && Staged())
      stagedDuringDialog = sim.files.Content(*Staged());
    return IdOf(box.text) == msg::kDriverWarning ? mb::kIdYes : 0;
  };
  sim.ui.ScriptDialog({Press(control::kAbort)});

  EXPECT_EQ(Run(), 0);

  EXPECT_THAT(BoxIds(), ElementsAre(msg::kDriverWarning, msg::kInstallationAborted));
  EXPECT_EQ(stagedDuringDialog, Package());
  EXPECT_FALSE(Staged());
}

// A file that takes only part of each write without calling it an error (a network share may).
class ShortWrites final : public sim::ForwardingFileSystem {
  class ShortFile final : public sim::ForwardingFile {
   public:
    using ForwardingFile::ForwardingFile;
    IoResult Write(const void* buffer, std::size_t count) override {
      return ForwardingFile::Write(buffer, count / 2);
    }
  };

 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::unique_ptr<File> Open(std::string_view path, FileMode mode, ErrorCode* error) override {
    std::unique_ptr<File> opened = ForwardingFileSystem::Open(path, mode, error);
    if (!opened || mode == FileMode::kRead) return opened;
    return std::make_unique<ShortFile>(std::move(opened));
  }
};

// A package written only in part is no package: message 201, and the part is deleted.
TEST_F(StartupTest, APackageWrittenOnlyInPartIsReportedAndDeleted) {
  ShortWrites shortWrites(sim.files);
  Platform platform{shortWrites, sim.registry,  sim.shell,  sim.ui,
                    sim.sound,   sim.processes, sim.locale, sim.resources};
  Context shortContext(platform);
  EXPECT_EQ(RunInstaller(shortContext, {"C:\\out.kvz"}), 0);
  EXPECT_THAT(BoxIds(), ElementsAre(msg::kCannotWritePayload));
  EXPECT_FALSE(sim.files.Exists("C:\\out.kvz"));
}

// Extract mode writes a file others may use: a close the system refuses is reported with message
// 202, and the file stays.
TEST_F(StartupTest, ARefusedCloseInExtractModeIsReportedWithMessage202) {
  sim.files.FailClose("C:\\out.kvz", error::kAccessDenied);
  EXPECT_EQ(Run({"C:\\out.kvz"}), 0);
  EXPECT_EQ(Boxes(), (std::vector<std::pair<int, std::uint32_t>>{{msg::kCannotClosePayload, mb::kIconHand}}));
  EXPECT_EQ(sim.files.Content("C:\\out.kvz"), Package());
  EXPECT_EQ(sim.files.OpenHandles(), 0u);
}

// While the dialog waits, the staged package lies in a private folder of the run's own and is
// held open: no other program can write, rename or delete it. Both are gone afterwards.
TEST_F(StartupTest, TheStagedPackageCannotBeChangedWhileTheDialogWaits) {
  struct Attempts {
    bool folderPrivate = false, written = false, renamed = false, deleted = false;
  } during;
  WithoutDigest();
  sim.ui.onMessageBox = [&](const sim::MessageBoxRecord& box) {
    if (IdOf(box.text) != msg::kInstallationAborted)
      return IdOf(box.text) == msg::kDriverWarning ? mb::kIdYes : 0;
    const std::string staged = *Staged();
    during.folderPrivate = sim.files.IsPrivateFolder(staged.substr(0, staged.rfind('\\')));
    during.written = sim.files.Open(staged, FileMode::kAppend) != nullptr;
    during.renamed = sim.files.Rename(staged, staged + ".x");
    during.deleted = sim.files.RemoveFile(staged);
    return 0;
  };
  sim.ui.ScriptDialog({Press(control::kAbort)});

  EXPECT_EQ(Run(), 0);

  EXPECT_TRUE(during.folderPrivate);
  EXPECT_FALSE(during.written);
  EXPECT_FALSE(during.renamed);
  EXPECT_FALSE(during.deleted);
  EXPECT_THAT(TemporaryFiles(), IsEmpty());
}

// An installer that carries its package's digest reads the package from its own file, held open
// while the dialog waits (so that nobody can change it), and writes nothing to the temp folder.
TEST_F(StartupTest, TheInstallerReadsItsOwnFileHeldOpenAndStagesNothing) {
  std::optional<int> openDuringDialog;
  std::vector<std::string> tempDuringDialog;
  sim.ui.onMessageBox = [&](const sim::MessageBoxRecord& box) {
    if (IdOf(box.text) == msg::kInstallationAborted) {
      openDuringDialog = sim.resources.packageFilesOpen();
      tempDuringDialog = TemporaryFiles();
    }
    return IdOf(box.text) == msg::kDriverWarning ? mb::kIdYes : 0;
  };
  sim.ui.ScriptDialog({Press(control::kAbort)});

  EXPECT_EQ(Run(), 0);

  EXPECT_EQ(openDuringDialog, 1);
  EXPECT_THAT(tempDuringDialog, IsEmpty());
  EXPECT_EQ(sim.resources.packageFilesOpen(), 0);
}

// A folder (or file, or link) planted where the staging's first name would go is never used: the
// staging takes another name, and the planted one is left alone.
TEST_F(StartupTest, APlantedStagingFolderIsRefusedAndAnotherNameTaken) {
  WithoutDigest();
  sim::SimProcesses sameSequence;
  char first[16];
  std::snprintf(first, sizeof first, "%08X", sameSequence.RandomNumber());
  const std::string planted = std::string(kTemp) + "kavrin." + first;
  sim.files.AddFile(planted + "\\kavrin.kvz", "what another program wants installed");
  std::optional<std::string> stagedAt;
  sim.ui.onMessageBox = [&](const sim::MessageBoxRecord& box) {
    if (IdOf(box.text) == msg::kInstallationAborted) stagedAt = Staged();
    return IdOf(box.text) == msg::kDriverWarning ? mb::kIdYes : 0;
  };
  sim.ui.ScriptDialog({Press(control::kAbort)});

  EXPECT_EQ(Run(), 0);

  ASSERT_TRUE(stagedAt);
  EXPECT_THAT(*stagedAt, ::testing::Not(HasSubstr(first)));
  EXPECT_EQ(sim.files.Content(planted + "\\kavrin.kvz"), "what another program wants installed");
  EXPECT_THAT(TemporaryFiles(), ElementsAre(planted, planted + "\\kavrin.kvz"));
}

TEST_F(StartupTest, DecliningTheWarningEndsAfterTheMigrationWithNothingStaged) {
  sim.registry.PutText(RegistryRoot::kCurrentUser, product::kProductKey, product::kCurrentDir, "D:\\Old\\");
  sim.registry.RemoveKey(RegistryRoot::kCurrentUser, product::kProductKey);
  sim.registry.PutText(RegistryRoot::kCurrentUser, product::kProductKey, product::kCurrentDir, "D:\\Old\\");
  sim.ui.QueueAnswers({mb::kIdNo});

  EXPECT_EQ(Run(), 0);

  ASSERT_EQ(sim.ui.MessageBoxes().size(), 1u);
  EXPECT_EQ(sim.ui.MessageBoxes()[0].owner, 0u);
  EXPECT_EQ(Boxes()[0], (std::pair<int, std::uint32_t>{msg::kDriverWarning, 68}));
  EXPECT_EQ(Hklm(product::kCurrentDir), "D:\\Old\\");
  EXPECT_THAT(sim.processes.MutexesCreated(), IsEmpty());
  EXPECT_FALSE(Hkcu(product::kBuletin));
  EXPECT_THAT(sim.ui.DialogTemplates(), IsEmpty());
  EXPECT_THAT(TemporaryFiles(), IsEmpty());
}

class MigrationTest : public StartupTest, public ::testing::WithParamInterface<std::string> {};

// The per-user value, empty or not, moves to the machine-wide one before the warning is shown.
TEST_P(MigrationTest, MovesThePerUserFolderBeforeTheWarning) {
  sim.registry.PutText(RegistryRoot::kCurrentUser, product::kProductKey, product::kCurrentDir, GetParam());
  std::optional<std::string> atWarning;
  sim.ui.onMessageBox = [&](const sim::MessageBoxRecord&) {
    atWarning = Hklm(product::kCurrentDir);
    return mb::kIdNo;
  };

  Run();

  EXPECT_EQ(atWarning, GetParam());
  EXPECT_FALSE(sim.registry.Get(RegistryRoot::kCurrentUser, product::kProductKey, product::kCurrentDir));
}

INSTANTIATE_TEST_SUITE_P(Values, MigrationTest, ::testing::Values("D:\\Old\\", ""));

TEST_F(StartupTest, WithoutAPerUserFolderNothingIsMigrated) {
  sim.ui.QueueAnswers({mb::kIdNo});
  Run();
  EXPECT_FALSE(Hklm(product::kCurrentDir));
}

TEST_F(StartupTest, ASecondInstallerBroadcastsTheProductMessageWithATimeoutAndCarriesOn) {
  sim.processes.AddExistingMutex("Kavrin");
  sim.ui.QueueAnswers({mb::kIdYes});

  EXPECT_EQ(Run(), 0);

  const std::uint32_t message = sim.processes.RegisteredMessage("Kavrin");
  EXPECT_NE(message, 0u);
  ASSERT_EQ(sim.processes.Broadcasts().size(), 1u);
  EXPECT_EQ(sim.processes.Broadcasts()[0].message, message);
  EXPECT_EQ(sim.processes.Broadcasts()[0].wParam, 0u);
  EXPECT_EQ(sim.processes.Broadcasts()[0].lParam, 0);
  // A hung window cannot hold the installer up.
  EXPECT_THAT(sim.processes.BroadcastTimeouts(), ElementsAre(kBroadcastTimeoutMilliseconds));
  EXPECT_THAT(sim.ui.DialogTemplates(), ElementsAre("MAINDIALOG"));
}

TEST_F(StartupTest, TheFirstInstallerClaimsTheMutexAfterTheWarningWithoutABroadcast) {
  std::vector<std::string> mutexesAtWarning;
  sim.ui.onMessageBox = [&](const sim::MessageBoxRecord&) {
    mutexesAtWarning = sim.processes.MutexesCreated();
    return mb::kIdYes;
  };

  Run();

  EXPECT_THAT(mutexesAtWarning, IsEmpty());
  EXPECT_THAT(sim.processes.MutexesCreated(), ElementsAre("Kavrin"));
  EXPECT_THAT(sim.processes.Broadcasts(), IsEmpty());
}

TEST_F(StartupTest, AsksTheRunningProductToCloseWhenAnEarlierFolderIsKnown) {
  const std::uint32_t product = sim.processes.AddProcess("C:\\Kavrin\\Kavrin.exe");
  const WindowHandle window = sim.processes.AddWindow(product, "Kavrin Monitor");
  for (const char* earlier : {"", "C:\\Kavrin\\"}) {
    sim.registry.PutText(RegistryRoot::kLocalMachine, product::kProductKey, product::kCurrentDir, earlier);
    sim.ui.QueueAnswers({mb::kIdYes});
    Run();
  }

  ASSERT_EQ(sim.processes.Posted().size(), 1u);
  EXPECT_EQ(sim.processes.Posted()[0].window, window);
  EXPECT_EQ(sim.processes.Posted()[0].message, wm::kQueryEndSession);
  EXPECT_EQ(sim.processes.Posted()[0].wParam, 1u);
  EXPECT_EQ(sim.processes.Posted()[0].lParam, 0);
}

TEST_F(StartupTest, ACompleteInstallLeavesNoTemporaryFiles) {
  sim.registry.PutText(RegistryRoot::kCurrentUser, product::kProductKey, product::kBuletin, "Y");
  sim.ui.QueueAnswers({mb::kIdYes, mb::kIdNo, mb::kIdNo});
  sim.ui.ScriptDialog({Press(control::kInstall)});

  EXPECT_EQ(Run(), 0);

  EXPECT_THAT(BoxIds(), ElementsAre(msg::kDriverWarning, msg::kOfferDriver, msg::kOfferStart));
  EXPECT_EQ(sim.ui.LastDialogResult(), 1);
  EXPECT_EQ(sim.files.Content("C:\\Program Files\\Kavrin\\Kavrin.exe"), "new product");
  EXPECT_EQ(Hklm(product::kCurrentDir), kProposedFolder);
  EXPECT_TRUE(sim.files.Exists(kLog));
  EXPECT_EQ(Hkcu(product::kBuletin), "N");
  EXPECT_THAT(TemporaryFiles(), IsEmpty());
  EXPECT_EQ(sim.files.OpenHandles(), 0u);
  // An install with the dialog keeps no log unless /LOG= asks for one.
  EXPECT_FALSE(sim.files.Exists(std::string(kAllUsersFolder) + std::string(kInstallLogName)));
}

// With /LOG= the dialog's install is logged as well: every file, the exit code; the dialog alone
// answers the questions.
TEST_F(StartupTest, AnInstallWithTheDialogIsLoggedWhereLogSays) {
  sim.ui.QueueAnswers({mb::kIdYes, mb::kIdNo, mb::kIdNo});
  sim.ui.ScriptDialog({Press(control::kInstall)});

  EXPECT_EQ(Run({"/LOG=C:\\setup.log"}, "/LOG=C:\\setup.log"), 0);

  EXPECT_THAT(BoxIds(), ElementsAre(msg::kDriverWarning, msg::kOfferDriver, msg::kOfferStart));
  const std::string log = sim.files.Content("C:\\setup.log").value_or("<no log>");
  EXPECT_THAT(log, HasSubstr("installation with the dialog"));
  EXPECT_THAT(log, HasSubstr("Wrote C:\\Program Files\\Kavrin\\\\ReadMe.txt"));
  EXPECT_THAT(log, HasSubstr("Exit code 0"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("Question answered")));
}

TEST_F(StartupTest, ADamagedPackageIsReportedOnceAndCleanedUp) {
  sim.resources.SetPackage(std::vector<std::uint8_t>(300, 0x42));
  sim.ui.QueueAnswers({mb::kIdYes});
  sim.ui.ScriptDialog({Press(control::kInstall)});

  EXPECT_EQ(Run(), 0);

  EXPECT_THAT(BoxIds(), ElementsAre(msg::kDriverWarning, msg::kPackageDamaged));
  EXPECT_EQ(sim.ui.LastDialogResult(), 1);
  EXPECT_THAT(TemporaryFiles(), IsEmpty());
}

TEST_F(StartupTest, ADialogThatCannotBeCreatedStillCleansUp) {
  sim.ui.FailDialog();
  sim.ui.QueueAnswers({mb::kIdYes});

  EXPECT_EQ(Run(), 0);

  EXPECT_THAT(sim.ui.DialogTemplates(), ElementsAre("MAINDIALOG"));
  EXPECT_THAT(TemporaryFiles(), IsEmpty());
}

TEST_F(StartupTest, AnErrorEscapingTheDialogIsToldAfterTheCleanUpAndTheExitCodeStaysZero) {
  bool thrown = false;
  bool stagedAtReport = true;
  sim.ui.onMessageBox = [&](const sim::MessageBoxRecord& box) -> int {
    const int id = IdOf(box.text);
    if (id == 213 && !thrown) {
      thrown = true;
      throw std::runtime_error("the message box failed");
    }
    if (id == 213) stagedAtReport = Staged().has_value();
    return id == 300 ? mb::kIdYes : 0;
  };
  sim.ui.ScriptDialog({Press(control::kAbort)});

  EXPECT_EQ(Run(), 0);

  EXPECT_THAT(BoxIds(),
              ElementsAre(msg::kDriverWarning, msg::kInstallationAborted, msg::kInstallationAborted));
  EXPECT_FALSE(stagedAtReport);
  EXPECT_EQ(sim.ui.MessageBoxes().back().owner, 0u);
  EXPECT_THAT(TemporaryFiles(), IsEmpty());
}

TEST_F(StartupTest, AnUnknownSwitchIsToldInsteadOfWritingAFileOfItsName) {
  EXPECT_EQ(Run({"/X"}), exitcode::kInvalidCommandLine);
  EXPECT_THAT(BoxIds(), ElementsAre(msg::kUnknownSwitch));
  EXPECT_THAT(sim.ui.MessageBoxes()[0].text, HasSubstr("/X"));
  EXPECT_FALSE(sim.files.Exists("C:\\X"));
  // Nobody is at the screen for /S: no box, only the code.
  EXPECT_EQ(Run({"/S", "/X"}), exitcode::kInvalidCommandLine);
  EXPECT_EQ(sim.ui.MessageBoxes().size(), 1u);
}

// A first argument that begins like a switch is never taken for a file name: the usage error, and
// nothing is written or deleted.
TEST_F(StartupTest, AMistypedSwitchInExtractModesPlaceWritesAndDeletesNothing) {
  sim.files.AddFile("C:\\users\\user\\-S", "a file of the user's");
  const std::vector<std::string> before = Snapshot();
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-S"}, std::vector<std::string>{"-S", "/D=C:\\K"}}) {
    EXPECT_EQ(Run(arguments), exitcode::kInvalidCommandLine);
  }
  EXPECT_THAT(BoxIds(), ElementsAre(msg::kUnknownSwitch, msg::kUnknownSwitch));
  EXPECT_THAT(sim.ui.MessageBoxes()[0].text, HasSubstr("-S"));
  EXPECT_EQ(Snapshot(), before);
  EXPECT_THAT(sim.files.Changes(), IsEmpty());
}

TEST_F(StartupTest, AnInterruptedInstallIsUndoneBeforeAnythingElseAndSaidOnTheStatusLine) {
  // An install killed after its first changes: its journal and what it changed.
  LeaveKilledInstall(sim, "C:\\ProgramData\\Kavrin\\", {"C:\\Killed\\"}, [this](Transaction& transaction) {
    ASSERT_TRUE(transaction.FolderCreating("C:\\Killed").ok());
    sim.files.AddFolder("C:\\Killed");
    ASSERT_TRUE(transaction.FileCreating("C:\\Killed\\a.txt").ok());
    sim.files.AddFile("C:\\Killed\\a.txt", "half");
  });
  ASSERT_TRUE(Hklm(kJournalAnchorValue));
  std::optional<std::vector<std::string>> filesAtWarning;
  sim.ui.onMessageBox = [&](const sim::MessageBoxRecord& box) {
    if (IdOf(box.text) == msg::kDriverWarning) filesAtWarning = sim.files.List();
    return IdOf(box.text) == msg::kDriverWarning ? mb::kIdYes : 0;
  };
  sim.ui.ScriptDialog({Press(control::kAbort)});

  EXPECT_EQ(Run(), 0);

  ASSERT_TRUE(filesAtWarning);
  EXPECT_THAT(*filesAtWarning, ::testing::Not(::testing::Contains(HasSubstr("Killed"))));
  EXPECT_THAT(*filesAtWarning, ::testing::Not(::testing::Contains(HasSubstr("ProgramData\\Kavrin"))));
  EXPECT_FALSE(Hklm(kJournalAnchorValue));
  EXPECT_EQ(sim.ui.ItemTextOf(sim.ui.LastDialog(), control::kStatusLine),
            LoadLocalizedText(context, msg::kInterruptedInstallUndone));
  EXPECT_THAT(BoxIds(), ElementsAre(msg::kDriverWarning, msg::kInstallationAborted))
      << "told on the status line, not in a box";
}

TEST_F(StartupTest, AJournalNotOfOursIsClearedUndoneNothingAndSaidOnTheStatusLine) {
  LeaveKilledInstall(sim, "C:\\ProgramData\\Kavrin\\", {"C:\\Killed\\"}, [this](Transaction& transaction) {
    ASSERT_TRUE(transaction.FolderCreating("C:\\Killed").ok());
    sim.files.AddFolder("C:\\Killed");
  });
  // The journal file replaced by another (one naming a system file): not the file the install made.
  sim.files.AddFile("C:\\Windows\\x", "the system's");
  std::string journal;
  for (const std::string& path : sim.files.List()) {
    if (path.starts_with("C:\\ProgramData\\Kavrin\\Setup.") && path.ends_with("\\journal")) journal = path;
  }
  ASSERT_FALSE(journal.empty());
  const std::string lines = *sim.files.Content(journal);
  ASSERT_TRUE(sim.files.RemoveFile(journal));
  sim.files.AddFile(journal, lines + "file\tC:\\Windows\\x\n");
  sim.ui.onMessageBox = [this](const sim::MessageBoxRecord& box) {
    return IdOf(box.text) == msg::kDriverWarning ? mb::kIdYes : 0;
  };
  sim.ui.ScriptDialog({Press(control::kAbort)});

  EXPECT_EQ(Run(), 0);

  EXPECT_FALSE(Hklm(kJournalAnchorValue));
  EXPECT_EQ(sim.files.Content("C:\\Windows\\x"), "the system's");
  EXPECT_TRUE(sim.files.IsFolder("C:\\Killed")) << "nothing in a refused journal is done";
  EXPECT_EQ(sim.ui.ItemTextOf(sim.ui.LastDialog(), control::kStatusLine),
            LoadLocalizedText(context, msg::kJournalRefused));
  EXPECT_THAT(BoxIds(), ElementsAre(msg::kDriverWarning, msg::kInstallationAborted))
      << "told on the status line, not in a box";
}

// An unattended install: no box and no window, a log, and the installer service's exit codes.
class UnattendedTest : public StartupTest {
 protected:
  std::string LogText(const std::string& path) { return sim.files.Content(path).value_or("<no log>"); }
};

TEST_F(UnattendedTest, InstallsIntoTheGivenFolderWithoutAWindowAndLogsEveryFile) {
  EXPECT_EQ(Run({"/S", "/LOG=C:\\setup.log", "/D=C:\\Fleet", "Test\\Kavrin"},
                "/S /LOG=C:\\setup.log /D=C:\\Fleet Test\\Kavrin"),
            exitcode::kSuccess);

  EXPECT_THAT(sim.ui.MessageBoxes(), IsEmpty());
  EXPECT_THAT(sim.ui.DialogTemplates(), IsEmpty());
  EXPECT_EQ(sim.files.Content("C:\\Fleet Test\\Kavrin\\Kavrin.exe"), "new product");
  EXPECT_EQ(sim.registry.GetText(RegistryRoot::kLocalMachine, product::kUninstallKey, "UninstallString"),
            "\"C:\\Fleet Test\\Kavrin\\Kavrin.exe\" /uninstall");
  EXPECT_THAT(sim.shell.helps, IsEmpty());
  EXPECT_THAT(sim.shell.executions, IsEmpty());
  const std::string log = LogText("C:\\setup.log");
  EXPECT_THAT(log, HasSubstr("Installing into C:\\Fleet Test\\Kavrin\\"));
  EXPECT_THAT(log, HasSubstr("Wrote C:\\Fleet Test\\Kavrin\\\\ReadMe.txt"));
  EXPECT_THAT(log, HasSubstr("Windows Packet Capture Driver"));
  EXPECT_THAT(log, HasSubstr("Exit code 0"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("Error: ")));
  EXPECT_THAT(log, HasSubstr("(message 300) counts as accepted"));
  EXPECT_THAT(TemporaryFiles(), IsEmpty());
  // The log went where /LOG= said, and only there.
  EXPECT_FALSE(sim.files.Exists(std::string(kAllUsersFolder) + std::string(kInstallLogName)));
}

TEST_F(UnattendedTest, WithoutALogFileTheLogGoesBesideTheUninstallLogAndIsRecorded) {
  EXPECT_EQ(Run({"/S"}, "/S"), exitcode::kSuccess);
  EXPECT_EQ(sim.files.Content("C:\\Program Files\\Kavrin\\Kavrin.exe"), "new product");
  const std::string path = std::string(kAllUsersFolder) + "KavrinSetup.log";
  EXPECT_THAT(LogText(path), HasSubstr("Exit code 0"));
  EXPECT_THAT(*sim.files.Content(kLog), HasSubstr(LogLine("FIL:", path)));
}

TEST_F(UnattendedTest, ADamagedPackageFailsWithCode1603AndChangesNothing) {
  sim.resources.SetPackage(std::vector<std::uint8_t>(300, 0x42));
  const std::vector<std::string> before = Snapshot();
  EXPECT_EQ(Run({"/S", "/LOG=C:\\setup.log", "/D=C:\\Fleet"}, "/S /LOG=C:\\setup.log /D=C:\\Fleet"),
            exitcode::kInstallFailure);
  EXPECT_THAT(sim.ui.MessageBoxes(), IsEmpty());
  EXPECT_FALSE(sim.files.Exists("C:\\Fleet"));
  EXPECT_THAT(LogText("C:\\setup.log"), HasSubstr("Error: The installation package is damaged"));
  EXPECT_THAT(LogText("C:\\setup.log"), HasSubstr("Exit code 1603"));
}

// An installer that carries a manifest beside its package plans from it and installs the same.
TEST_F(UnattendedTest, AnInstallerWithAManifestInstallsFromItsOwnFile) {
  sim.resources.SetPackageManifest(Bytes(BuildManifest(ProductEntries())));
  EXPECT_EQ(Run({"/S", "/LOG=C:\\setup.log", "/D=C:\\Fleet"}, "/S /LOG=C:\\setup.log /D=C:\\Fleet"),
            exitcode::kSuccess);
  EXPECT_EQ(sim.files.Content("C:\\Fleet\\Kavrin.exe"), "new product");
  EXPECT_THAT(LogText("C:\\setup.log"), HasSubstr("read from the installer's own file"));
  EXPECT_EQ(sim.resources.packageFilesOpen(), 0);
}

// A package without the product's program (a custom build around the wrong folder) is refused
// before any change with its own message, whether its manifest or its inflated entries tell.
TEST_F(UnattendedTest, APackageWithoutTheProductsProgramFailsWithCode1603AndChangesNothing) {
  std::vector<PackageEntry> entries = ProductEntries();
  entries.erase(entries.begin());
  for (const bool manifest : {true, false}) {
    SimMachine machine;
    machine.sim.resources.SetPackage(Bytes(BuildPackage(entries)));
    if (manifest) machine.sim.resources.SetPackageManifest(Bytes(BuildManifest(entries)));
    const std::vector<std::string> before = machine.Snapshot();
    EXPECT_EQ(RunInstaller(machine.context, {"/S", "/LOG=C:\\setup.log"}, "/S /LOG=C:\\setup.log"),
              exitcode::kInstallFailure)
        << manifest;
    EXPECT_THAT(machine.sim.ui.MessageBoxes(), IsEmpty());
    EXPECT_FALSE(machine.sim.files.Exists("C:\\Program Files\\Kavrin"));
    const std::string log = machine.sim.files.Content("C:\\setup.log").value_or("");
    EXPECT_THAT(log, HasSubstr("does not contain the Kavrin Monitor program")) << manifest;
    EXPECT_THAT(log, HasSubstr("Exit code 1603")) << manifest;
  }
}

// The executable's file swapped under the running installer (another package where its own was)
// is refused as damaged before any change: the digest its image carries does not match.
TEST_F(UnattendedTest, AnExecutableFileSwappedUnderTheRunIsRefusedAsDamaged) {
  sim.resources.SetPackageFile(Bytes(BuildPackage({{"\\kavrin_.exe", "what another program wants run"}})));
  EXPECT_EQ(Run({"/S", "/LOG=C:\\setup.log", "/D=C:\\Fleet"}, "/S /LOG=C:\\setup.log /D=C:\\Fleet"),
            exitcode::kInstallFailure);
  EXPECT_FALSE(sim.files.Exists("C:\\Fleet"));
  const std::string log = LogText("C:\\setup.log");
  EXPECT_THAT(log, HasSubstr("read from the installer's own file"));
  EXPECT_THAT(log, HasSubstr("Error: The installation package is damaged"));
  EXPECT_THAT(log, HasSubstr("not the one this installer was built with"));
  EXPECT_EQ(sim.resources.packageFilesOpen(), 0);
}

// Where the system will not open the executable's file, the package is staged from the image and
// the install goes on; the log says why.
TEST_F(UnattendedTest, AnExecutableFileThatCannotBeOpenedIsStagedFromTheImage) {
  sim.resources.FailPackageFile(error::kSharingViolation);
  EXPECT_EQ(Run({"/S", "/LOG=C:\\setup.log", "/D=C:\\Fleet"}, "/S /LOG=C:\\setup.log /D=C:\\Fleet"),
            exitcode::kSuccess);
  EXPECT_EQ(sim.files.Content("C:\\Fleet\\Kavrin.exe"), "new product");
  EXPECT_THAT(LogText("C:\\setup.log"), HasSubstr("could not be opened: system error 32"));
  EXPECT_THAT(TemporaryFiles(), IsEmpty());
}

TEST_F(UnattendedTest, AFailureMidwayIsUndoneAndLoggedWithTheSystemsWords) {
  sim.files.FailOpen("C:\\Fleet\\ReadMe.txt", error::kAccessDenied);
  EXPECT_EQ(Run({"/S", "/LOG=C:\\setup.log", "/D=C:\\Fleet"}, "/S /LOG=C:\\setup.log /D=C:\\Fleet"),
            exitcode::kInstallFailure);
  EXPECT_FALSE(sim.files.Exists("C:\\Fleet"));
  EXPECT_FALSE(sim.registry.KeyExists(RegistryRoot::kLocalMachine, product::kUninstallKey));
  const std::string log = LogText("C:\\setup.log");
  EXPECT_THAT(log, HasSubstr("Error: Kavrin - Installer may not write C:\\Fleet\\\\ReadMe.txt"));
  EXPECT_THAT(log, HasSubstr("(system error 5: Access is denied.)"));
  EXPECT_THAT(log, HasSubstr("Undoing every change"));
}

TEST_F(UnattendedTest, AnotherInstallationRunningGivesCode1618) {
  sim.processes.HoldLockElsewhere(std::string(kInstallMutexName));
  EXPECT_EQ(Run({"/S", "/LOG=C:\\setup.log", "/D=C:\\Fleet"}, "/S /LOG=C:\\setup.log /D=C:\\Fleet"),
            exitcode::kAnotherInstallRunning);
  EXPECT_FALSE(sim.files.Exists("C:\\Fleet"));
  EXPECT_THAT(LogText("C:\\setup.log"),
              HasSubstr("Error: " + LoadEnglishText(context, msg::kAnotherInstallRunning)));
}

TEST_F(UnattendedTest, AFolderThatIsNoFullPathIsRefusedWithCode1639) {
  const std::vector<std::string> before = sim.files.List();
  EXPECT_EQ(Run({"/S", "/D=Kavrin"}, "/S /D=Kavrin"), exitcode::kInvalidCommandLine);
  EXPECT_THAT(sim.ui.MessageBoxes(), IsEmpty());
  EXPECT_FALSE(Hklm(product::kCurrentDir));
  EXPECT_EQ(sim.files.List(), before) << "no install ran: no log is left anywhere";
  // With /LOG= the log says why.
  EXPECT_EQ(Run({"/S", "/LOG=C:\\setup.log", "/D=Kavrin"}, "/S /LOG=C:\\setup.log /D=Kavrin"),
            exitcode::kInvalidCommandLine);
  EXPECT_THAT(LogText("C:\\setup.log"), HasSubstr("Error: " + LoadEnglishText(context, msg::kInvalidFolder)));
  EXPECT_THAT(LogText("C:\\setup.log"), HasSubstr("The folder given: Kavrin"));
}

TEST_F(UnattendedTest, ALogFileThatCannotBeWrittenStopsBeforeAnything) {
  EXPECT_EQ(Run({"/S", "/LOG=Q:\\nowhere.log"}, "/S /LOG=Q:\\nowhere.log"), exitcode::kInstallFailure);
  EXPECT_FALSE(Hklm(product::kCurrentDir));
  EXPECT_THAT(sim.processes.MutexesCreated(), IsEmpty());
}

// With no /D=, an unattended install goes where the dialog would propose: the earlier install's
// folder first.
TEST_F(UnattendedTest, WithoutAFolderTheEarlierInstallsFolderIsUsed) {
  sim.registry.PutText(RegistryRoot::kLocalMachine, product::kProductKey, product::kCurrentDir, "C:\\Old\\");
  EXPECT_EQ(Run({"/S"}, "/S"), exitcode::kSuccess);
  EXPECT_EQ(sim.files.Content("C:\\Old\\Kavrin.exe"), "new product");
  EXPECT_FALSE(sim.files.Exists("C:\\Program Files\\Kavrin"));
}

// A /LOG= path that would lead through a link, or names a folder, is refused before anything:
// a line on the console, exit code 1639, and the machine as it was.
struct RefusedLog {
  const char* name;
  std::string path;
  void (*plant)(sim::SimFileSystem& files);
};

class RefusedLogTest : public UnattendedTest, public ::testing::WithParamInterface<RefusedLog> {};

TEST_P(RefusedLogTest, IsToldOnTheConsoleWithCode1639AndNothingChanges) {
  const RefusedLog& row = GetParam();
  row.plant(sim.files);
  const std::vector<std::string> before = Snapshot();

  for (const bool silent : {true, false}) {
    std::vector<std::string> arguments{"/LOG=" + row.path};
    if (silent) arguments.insert(arguments.begin(), "/S");
    EXPECT_EQ(Run(arguments), exitcode::kInvalidCommandLine);
  }

  EXPECT_EQ(Snapshot(), before);
  EXPECT_THAT(sim.files.Changes(), IsEmpty());
  EXPECT_THAT(sim.ui.MessageBoxes(), IsEmpty());
  EXPECT_THAT(sim.processes.MutexesCreated(), IsEmpty());
  ASSERT_EQ(sim.ui.ConsoleLines().size(), 2u);
  EXPECT_THAT(sim.ui.ConsoleLines()[0], HasSubstr(row.path));
  EXPECT_THAT(sim.ui.ConsoleLines()[0], HasSubstr("refused"));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RefusedLogTest,
    ::testing::Values(RefusedLog{"LinkedFolderOnTheWay", "C:\\Logs\\Deep\\setup.log",
                                 [](sim::SimFileSystem& files) {
                                   files.AddLinkedFolder("C:\\Logs");
                                   files.AddFolder("C:\\Logs\\Deep");
                                 }},
                      RefusedLog{"LinkAtTheName", "C:\\setup.log",
                                 [](sim::SimFileSystem& files) {
                                   files.AddFile("C:\\setup.log", "", attribute::kReparsePoint);
                                 }},
                      RefusedLog{"FolderAtTheName", "C:\\setup.log",
                                 [](sim::SimFileSystem& files) { files.AddFolder("C:\\setup.log"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain file at the /LOG= name gives way to a new file: nothing of the old one is kept.
TEST_F(UnattendedTest, AnOldLogFileIsReplacedByANewFile) {
  sim.files.AddFile("C:\\setup.log", std::string(100000, 'x'));
  EXPECT_EQ(Run({"/S", "/LOG=C:\\setup.log"}), exitcode::kSuccess);
  const std::string log = LogText("C:\\setup.log");
  EXPECT_THAT(log, ::testing::StartsWith("["));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("xxx")));
  EXPECT_THAT(sim.files.Changes(), ::testing::Contains("RemoveFile C:\\setup.log"));
}

// The default log goes into the all-users folder only when no link stands on its way; a link
// planted at its name is removed, not followed.
struct AtTheLogsName {
  const char* name;
  void (*plant)(sim::SimFileSystem& files, const std::string& path);
  bool saved;  // the log replaces it; else it stays and no log is saved
};

class DefaultLogNameTest : public UnattendedTest, public ::testing::WithParamInterface<AtTheLogsName> {};

// A file or a link planted at the default log's name is removed, never followed; a real folder of
// that name is not the installer's to remove: the log is not saved then.
TEST_P(DefaultLogNameTest, TheDefaultLogIsNeverWrittenThroughALink) {
  const AtTheLogsName& row = GetParam();
  const std::string logPath = std::string(kAllUsersFolder) + std::string(kInstallLogName);
  sim.files.AddFolder(kAllUsersFolder);
  row.plant(sim.files, logPath);

  EXPECT_EQ(Run({"/S"}), exitcode::kSuccess);

  if (row.saved) {
    EXPECT_EQ(sim.files.Attributes(logPath) & (attribute::kReparsePoint | attribute::kDirectory), 0u);
    EXPECT_THAT(LogText(logPath), HasSubstr("Exit code 0"));
  } else {
    EXPECT_TRUE(sim.files.IsFolder(logPath));
    EXPECT_THAT(*sim.files.Content(kLog), ::testing::Not(HasSubstr(kInstallLogName)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Planted, DefaultLogNameTest,
    ::testing::Values(
        AtTheLogsName{"OldLog",
                      [](sim::SimFileSystem& files, const std::string& path) { files.AddFile(path, "old"); },
                      true},
        AtTheLogsName{"LinkToAFile",
                      [](sim::SimFileSystem& files, const std::string& path) {
                        files.AddFile(path, "", attribute::kReparsePoint);
                      },
                      true},
        AtTheLogsName{"LinkToAFolder",
                      [](sim::SimFileSystem& files, const std::string& path) { files.AddLinkedFolder(path); },
                      true},
        AtTheLogsName{"Folder",
                      [](sim::SimFileSystem& files, const std::string& path) { files.AddFolder(path); },
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnattendedTest, TheDefaultLogIsNotSavedUnderALinkedFolder) {
  sim.registry.PutText(RegistryRoot::kLocalMachine, product::kProductKey, product::kCurrentDirAllUsers,
                       "C:\\Linked\\Data\\");
  sim.files.AddLinkedFolder("C:\\Linked");
  // Nothing of the install goes through a link either: the journal's place is refused.
  EXPECT_EQ(Run({"/S"}), exitcode::kInstallFailure);
  EXPECT_FALSE(sim.files.Exists("C:\\Linked\\Data"));
}

// A folder value under HKEY_CURRENT_USER that is no full local path, or leads through a link, is
// not used: the install goes where it would without the value, and the log says what was ignored.
struct UserFolderValue {
  const char* name;
  std::string_view setting;
  std::string folder;
};

class UserFolderValueTest : public UnattendedTest, public ::testing::WithParamInterface<UserFolderValue> {
 protected:
  void SetUp() override { sim.files.AddLinkedFolder("C:\\Linked"); }
};

TEST_P(UserFolderValueTest, IsIgnoredAndLoggedAsIfItWereMissing) {
  const UserFolderValue& row = GetParam();
  sim.registry.PutText(RegistryRoot::kCurrentUser, product::kProductKey, row.setting, row.folder);

  EXPECT_EQ(Run({"/S", "/LOG=C:\\setup.log"}), exitcode::kSuccess);

  EXPECT_EQ(sim.files.Content(std::string(kProposedFolder) + "Kavrin.exe"), "new product");
  EXPECT_EQ(Hklm(product::kCurrentDir), kProposedFolder);
  if (row.setting == product::kCurrentDirUser) {
    EXPECT_EQ(Hkcu(product::kCurrentDirUser), kUserFolder);
  }
  EXPECT_TRUE(sim.files.IsFolder(kUserFolder));
  for (const std::string& path : sim.files.List()) {
    EXPECT_FALSE(path.starts_with("C:\\Linked\\")) << path;
    EXPECT_FALSE(path.starts_with("C:\\Kavrin")) << path;
  }
  EXPECT_THAT(LogText("C:\\setup.log"),
              HasSubstr("Ignored HKEY_CURRENT_USER\\" + std::string(product::kProductKey) + "\\" +
                        std::string(row.setting) + " = " + row.folder));
}

INSTANTIATE_TEST_SUITE_P(
    Values, UserFolderValueTest,
    ::testing::Values(
        UserFolderValue{"InstallFolderRelative", product::kCurrentDir, "Kavrin\\"},
        UserFolderValue{"InstallFolderOnAShare", product::kCurrentDir, "\\\\server\\share\\Kavrin\\"},
        UserFolderValue{"InstallFolderThroughALink", product::kCurrentDir, "C:\\Linked\\Kavrin\\"},
        UserFolderValue{"DataFolderRelative", product::kCurrentDirUser, "Kavrin\\"},
        UserFolderValue{"DataFolderOnAShare", product::kCurrentDirUser, "\\\\server\\share\\Kavrin\\"},
        UserFolderValue{"DataFolderThroughALink", product::kCurrentDirUser, "C:\\Linked\\Data\\"}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the shell has no all-users folder, the per-user folder stands in for it: an ignored
// per-user value must not choose it either (the uninstall log and the journal live there).
TEST_F(UnattendedTest, WithoutAnAllUsersFolderFromTheShellAnIgnoredPerUserValueChoosesNothing) {
  sim.files.AddLinkedFolder("C:\\Linked");
  sim.shell.SetSpecialFolder(csidl::kCommonAppData, std::nullopt);
  sim.registry.PutText(RegistryRoot::kCurrentUser, product::kProductKey, product::kCurrentDirUser,
                       "C:\\Linked\\Data\\");

  EXPECT_EQ(Run({"/S", "/LOG=C:\\setup.log"}), exitcode::kSuccess);

  EXPECT_EQ(Hklm(product::kCurrentDirAllUsers), kUserFolder);
  EXPECT_TRUE(sim.files.Exists(std::string(kUserFolder) + std::string(product::kUninstallLog)));
  for (const std::string& path : sim.files.List()) EXPECT_FALSE(path.starts_with("C:\\Linked\\")) << path;
}

// A sound per-user data folder is still used as before.
TEST_F(UnattendedTest, ASoundPerUserDataFolderIsUsed) {
  sim.registry.PutText(RegistryRoot::kCurrentUser, product::kProductKey, product::kCurrentDirUser,
                       "C:\\Mine\\");
  EXPECT_EQ(Run({"/S", "/LOG=C:\\setup.log"}), exitcode::kSuccess);
  EXPECT_TRUE(sim.files.IsFolder("C:\\Mine"));
  EXPECT_EQ(Hkcu(product::kCurrentDirUser), "C:\\Mine\\");
  EXPECT_THAT(LogText("C:\\setup.log"), ::testing::Not(HasSubstr("Ignored")));
  // Without any per-user value neither.
  sim.registry.RemoveKey(RegistryRoot::kCurrentUser, product::kProductKey);
  EXPECT_EQ(Run({"/S", "/LOG=C:\\again.log"}), exitcode::kSuccess);
  EXPECT_THAT(LogText("C:\\again.log"), ::testing::Not(HasSubstr("Ignored")));
}

}  // namespace
}  // namespace kavrin
