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
  if (!row.extractMode) expected.emplace_back(300, 0x44);
  expected.emplace_back(201, mb::kIconHand);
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
    if (IdOf(box.text) == 213 && Staged()) stagedDuringDialog = sim.files.Content(*Staged());
    return IdOf(box.text) == 300 ? mb::kIdYes : 0;
  };
  sim.ui.ScriptDialog({Press(control::kAbort)});

  EXPECT_EQ(Run(), 0);

  EXPECT_THAT(BoxIds(), ElementsAre(300, 213));
  EXPECT_EQ(stagedDuringDialog, Package());
  EXPECT_FALSE(Staged());
}

// Extract mode writes a file others may use: a close the system refuses is reported with message
// 202, and the file stays.
TEST_F(StartupTest, ARefusedCloseInExtractModeIsReportedWithMessage202) {
  sim.files.FailClose("C:\\out.kvz", error::kAccessDenied);
  EXPECT_EQ(Run({"C:\\out.kvz"}), 0);
  EXPECT_EQ(Boxes(), (std::vector<std::pair<int, std::uint32_t>>{{202, mb::kIconHand}}));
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
    if (IdOf(box.text) != 213) return IdOf(box.text) == 300 ? mb::kIdYes : 0;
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
    if (IdOf(box.text) == 213) {
      openDuringDialog = sim.resources.packageFilesOpen();
      tempDuringDialog = TemporaryFiles();
    }
    return IdOf(box.text) == 300 ? mb::kIdYes : 0;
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
    if (IdOf(box.text) == 213) stagedAt = Staged();
    return IdOf(box.text) == 300 ? mb::kIdYes : 0;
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
  EXPECT_EQ(Boxes()[0], (std::pair<int, std::uint32_t>{300, 68}));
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
  sim.ui.QueueAnswers({mb::kIdYes, mb::kIdNo, mb::kIdNo});
  sim.ui.ScriptDialog({Press(control::kInstall)});

  EXPECT_EQ(Run(), 0);

  EXPECT_THAT(BoxIds(), ElementsAre(300, 301, 303));
  EXPECT_EQ(sim.ui.LastDialogResult(), 1);
  EXPECT_EQ(sim.files.Content("C:\\Program Files\\Kavrin\\Kavrin.exe"), "new product");
  EXPECT_EQ(Hklm(product::kCurrentDir), kProposedFolder);
  EXPECT_TRUE(sim.files.Exists(kLog));
  EXPECT_EQ(Hkcu(product::kBuletin), "N");
  EXPECT_THAT(TemporaryFiles(), IsEmpty());
  EXPECT_EQ(sim.files.OpenHandles(), 0u);
}

TEST_F(StartupTest, ADamagedPackageIsReportedOnceAndCleanedUp) {
  sim.resources.SetPackage(std::vector<std::uint8_t>(300, 0x42));
  sim.ui.QueueAnswers({mb::kIdYes});
  sim.ui.ScriptDialog({Press(control::kInstall)});

  EXPECT_EQ(Run(), 0);

  EXPECT_THAT(BoxIds(), ElementsAre(300, 220));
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

  EXPECT_THAT(BoxIds(), ElementsAre(300, 213, 213));
  EXPECT_FALSE(stagedAtReport);
  EXPECT_EQ(sim.ui.MessageBoxes().back().owner, 0u);
  EXPECT_THAT(TemporaryFiles(), IsEmpty());
}

TEST_F(StartupTest, AnUnknownSwitchIsToldInsteadOfWritingAFileOfItsName) {
  EXPECT_EQ(Run({"/X"}), exitcode::kInvalidCommandLine);
  EXPECT_THAT(BoxIds(), ElementsAre(231));
  EXPECT_THAT(sim.ui.MessageBoxes()[0].text, HasSubstr("/X"));
  EXPECT_FALSE(sim.files.Exists("C:\\X"));
  // Nobody is at the screen for /S: no box, only the code.
  EXPECT_EQ(Run({"/S", "/X"}), exitcode::kInvalidCommandLine);
  EXPECT_EQ(sim.ui.MessageBoxes().size(), 1u);
}

TEST_F(StartupTest, AnInterruptedInstallIsUndoneBeforeAnythingElseAndSaidOnTheStatusLine) {
  // An install killed after its first changes: its journal and what it changed.
  LeaveKilledInstall(sim, "C:\\ProgramData\\Kavrin\\", {"C:\\Killed\\"}, [this](Transaction& transaction) {
    ASSERT_TRUE(transaction.FolderCreating("C:\\Killed").ok());
    sim.files.AddFolder("C:\\Killed");
    ASSERT_TRUE(transaction.FileCreating("C:\\Killed\\a.txt").ok());
    sim.files.AddFile("C:\\Killed\\a.txt", "half");
  });
  ASSERT_TRUE(Hklm("Setup_Journal"));
  std::optional<std::vector<std::string>> filesAtWarning;
  sim.ui.onMessageBox = [&](const sim::MessageBoxRecord& box) {
    if (IdOf(box.text) == 300) filesAtWarning = sim.files.List();
    return IdOf(box.text) == 300 ? mb::kIdYes : 0;
  };
  sim.ui.ScriptDialog({Press(control::kAbort)});

  EXPECT_EQ(Run(), 0);

  ASSERT_TRUE(filesAtWarning);
  EXPECT_THAT(*filesAtWarning, ::testing::Not(::testing::Contains(HasSubstr("Killed"))));
  EXPECT_THAT(*filesAtWarning, ::testing::Not(::testing::Contains(HasSubstr("ProgramData\\Kavrin"))));
  EXPECT_FALSE(Hklm("Setup_Journal"));
  EXPECT_EQ(sim.ui.ItemTextOf(sim.ui.LastDialog(), control::kStatusLine),
            LoadLocalizedText(context, msg::kInterruptedInstallUndone));
  EXPECT_THAT(BoxIds(), ElementsAre(300, 213)) << "told on the status line, not in a box";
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
  EXPECT_THAT(TemporaryFiles(), IsEmpty());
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
  EXPECT_EQ(Run({"/S", "/D=C:\\Fleet"}, "/S /D=C:\\Fleet"), exitcode::kAnotherInstallRunning);
  EXPECT_FALSE(sim.files.Exists("C:\\Fleet"));
}

TEST_F(UnattendedTest, AFolderThatIsNoFullPathIsRefusedWithCode1639) {
  EXPECT_EQ(Run({"/S", "/D=Kavrin"}, "/S /D=Kavrin"), exitcode::kInvalidCommandLine);
  EXPECT_THAT(sim.ui.MessageBoxes(), IsEmpty());
  EXPECT_FALSE(Hklm(product::kCurrentDir));
}

TEST_F(UnattendedTest, ALogFileThatCannotBeWrittenStopsBeforeAnything) {
  EXPECT_EQ(Run({"/S", "/LOG=Q:\\nowhere.log"}, "/S /LOG=Q:\\nowhere.log"), exitcode::kInstallFailure);
  EXPECT_FALSE(Hklm(product::kCurrentDir));
  EXPECT_THAT(sim.processes.MutexesCreated(), IsEmpty());
}

}  // namespace
}  // namespace kavrin
