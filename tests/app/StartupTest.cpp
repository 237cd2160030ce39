// Start-up in both modes: extract mode, the confirmation, the migration of the per-user folder,
// the named mutex, closing a running product, staging, and the clean-up on every way out.
#include "app/Startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AppWorld.h"

namespace kavrin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace test;

class StartupTest : public ::testing::Test, public AppWorld {
 protected:
  int Run(std::vector<std::string> arguments = {}) { return RunInstaller(context, arguments); }
  std::string Package() { return Bytes(BuildPackage(ProductEntries())); }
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
  EXPECT_FALSE(sim.files.Exists(kStagedPayload));
}

INSTANTIATE_TEST_SUITE_P(Arguments, ExtractModeTest,
                         ::testing::Values(std::vector<std::string>{"C:\\out.kvz"},
                                           std::vector<std::string>{"C:\\out.kvz", "D:\\ignored.kvz"}));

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
      sim.files.SetTempFolder("C:\\" + std::string(243, 't') + "\\");  // 246 + "kavrin.kvz" = 256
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
  EXPECT_FALSE(sim.files.Exists(kStagedPayload));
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
// characters, and a temporary folder that with "kavrin.kvz" makes 255.
TEST_F(StartupTest, AStagingPathOfExactly255CharactersIsUsed) {
  const std::string target = "C:\\" + std::string(248, 'l') + ".kvz";
  ASSERT_EQ(target.size(), 255u);
  EXPECT_EQ(Run({target}), 0);
  EXPECT_EQ(sim.files.Content(target), Package());

  const std::string temp = "C:\\" + std::string(241, 't') + "\\";
  ASSERT_EQ(temp.size() + std::string_view("kavrin.kvz").size(), 255u);
  sim.files.AddFolder(temp);
  sim.files.SetTempFolder(temp);
  std::optional<std::string> stagedDuringDialog;
  sim.ui.onMessageBox = [&](const sim::MessageBoxRecord& box) {
    if (IdOf(box.text) == 213) stagedDuringDialog = sim.files.Content(temp + "kavrin.kvz");
    return IdOf(box.text) == 300 ? mb::kIdYes : 0;
  };
  sim.ui.ScriptDialog({Press(control::kAbort)});

  EXPECT_EQ(Run(), 0);

  EXPECT_THAT(BoxIds(), ElementsAre(300, 213));
  EXPECT_EQ(stagedDuringDialog, Package());
  EXPECT_FALSE(sim.files.Exists(temp + "kavrin.kvz"));
}

class FailedCloseTest : public StartupTest, public ::testing::WithParamInterface<bool> {};

// A staged file whose close is refused is reported with message 202, and the run goes on as if
// the close had succeeded: extract mode keeps its file, install mode shows the dialog.
TEST_P(FailedCloseTest, IsReportedWithMessage202AndTheRunGoesOn) {
  const bool extractMode = GetParam();
  const std::string target = extractMode ? "C:\\out.kvz" : kStagedPayload;
  sim.files.FailClose(target, error::kAccessDenied);
  sim.ui.QueueAnswers({mb::kIdYes});
  sim.ui.ScriptDialog({Press(control::kAbort)});
  std::optional<std::string> stagedDuringDialog;
  sim.ui.onMessageBox = [&](const sim::MessageBoxRecord& box) {
    if (IdOf(box.text) == 213) stagedDuringDialog = sim.files.Content(kStagedPayload);
    return 0;
  };
  std::vector<std::string> arguments;
  if (extractMode) arguments.push_back(target);

  EXPECT_EQ(Run(arguments), 0);

  std::vector<std::pair<int, std::uint32_t>> expected;
  if (!extractMode) expected.emplace_back(300, 0x44);
  expected.emplace_back(202, mb::kIconHand);
  if (!extractMode) expected.emplace_back(213, mb::kIconExclamation);
  EXPECT_EQ(Boxes(), expected);
  if (extractMode) {
    EXPECT_EQ(sim.files.Content(target), Package());
    EXPECT_THAT(sim.ui.DialogTemplates(), IsEmpty());
  } else {
    EXPECT_EQ(stagedDuringDialog, Package());
    EXPECT_EQ(sim.ui.LastDialogResult(), 2);
    EXPECT_TRUE(TemporaryFilesGone());
  }
  EXPECT_EQ(sim.files.OpenHandles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, FailedCloseTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Extract" : "Install"); });

TEST_F(StartupTest, DecliningTheWarningEndsAfterTheMigrationWithNothingStaged) {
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
  EXPECT_TRUE(TemporaryFilesGone());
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

TEST_F(StartupTest, ASecondInstallerBroadcastsTheProductMessageAndCarriesOn) {
  sim.processes.AddExistingMutex("Kavrin");
  sim.ui.QueueAnswers({mb::kIdYes});

  EXPECT_EQ(Run(), 0);

  const std::uint32_t message = sim.processes.RegisteredMessage("Kavrin");
  EXPECT_NE(message, 0u);
  ASSERT_EQ(sim.processes.Broadcasts().size(), 1u);
  EXPECT_EQ(sim.processes.Broadcasts()[0].message, message);
  EXPECT_EQ(sim.processes.Broadcasts()[0].wParam, 0u);
  EXPECT_EQ(sim.processes.Broadcasts()[0].lParam, 0);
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

TEST_F(StartupTest, StagesThePackageForTheDialogAndRemovesTheTemporaryFilesAfterIt) {
  std::optional<std::string> stagedDuringDialog;
  sim.ui.onMessageBox = [&](const sim::MessageBoxRecord& box) {
    if (IdOf(box.text) == 213) stagedDuringDialog = sim.files.Content(kStagedPayload);
    return 0;
  };
  sim.ui.QueueAnswers({mb::kIdYes});
  sim.ui.ScriptDialog({Press(control::kAbort)});

  EXPECT_EQ(Run(), 0);

  EXPECT_EQ(stagedDuringDialog, Package());
  EXPECT_EQ(Hkcu(product::kBuletin), "N");
  EXPECT_TRUE(TemporaryFilesGone());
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
  EXPECT_TRUE(TemporaryFilesGone());
}

TEST_F(StartupTest, ADamagedPackageIsReportedOnceAndCleanedUp) {
  sim.resources.SetPackage(std::vector<std::uint8_t>(300, 0x42));
  sim.ui.QueueAnswers({mb::kIdYes});
  sim.ui.ScriptDialog({Press(control::kInstall)});

  EXPECT_EQ(Run(), 0);

  EXPECT_THAT(BoxIds(), ElementsAre(300, 220));
  EXPECT_EQ(sim.ui.LastDialogResult(), 1);
  EXPECT_TRUE(TemporaryFilesGone());
}

TEST_F(StartupTest, ADialogThatCannotBeCreatedStillCleansUp) {
  sim.ui.FailDialog();
  sim.ui.QueueAnswers({mb::kIdYes});

  EXPECT_EQ(Run(), 0);

  EXPECT_THAT(sim.ui.DialogTemplates(), ElementsAre("MAINDIALOG"));
  EXPECT_TRUE(TemporaryFilesGone());
}

TEST_F(StartupTest, AnErrorEscapingTheDialogIsToldAfterTheCleanUpAndTheExitCodeStaysZero) {
  bool stagedAtReport = true;
  sim.ui.onMessageBox = [&](const sim::MessageBoxRecord& box) -> int {
    const int id = IdOf(box.text);
    if (id == 213) throw std::runtime_error("the message box failed");
    if (id == 220) stagedAtReport = sim.files.Exists(kStagedPayload);
    return id == 300 ? mb::kIdYes : 0;
  };
  sim.ui.ScriptDialog({Press(control::kAbort)});

  EXPECT_EQ(Run(), 0);

  EXPECT_THAT(BoxIds(), ElementsAre(300, 213, 220));
  EXPECT_FALSE(stagedAtReport);
  EXPECT_EQ(sim.ui.MessageBoxes().back().owner, 0u);
  EXPECT_TRUE(TemporaryFilesGone());
}

}  // namespace
}  // namespace kavrin
