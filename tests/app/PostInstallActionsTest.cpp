// The closing actions: the uninstall registration, help, the executable swap, and each row of
// the driver decision with the answers the user gives.
#include "app/PostInstallActions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "app/InstallDialog.h"
#include "AppWorld.h"

namespace kavrin {
namespace {

using test::AppWorld;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Ends with a separator, since installFolder is compared exactly with each execution's folder and
// file names are joined straight onto it.
constexpr const char* kFolder = "C:\\Program Files\\Kavrin\\";

class PostInstallTest : public ::testing::Test, public AppWorld {
 protected:
  PostInstallTest() {
    context.installFolder = kFolder;
    // Kavrin_.exe holds the new program under its package name and Kavrin.exe the old one; the
    // swap tests check which content ends up where.
    sim.files.AddFile("C:\\Program Files\\Kavrin\\Kavrin_.exe", "new product");
    sim.files.AddFile("C:\\Program Files\\Kavrin\\Kavrin.exe", "old product");
    sim.files.AddFile("C:\\Program Files\\Kavrin\\Kavrin.hlp", "help");
    sim.files.AddFile("C:\\Program Files\\Kavrin\\WinPCap.exe", "driver installer");
  }

  // Runs body as the Install command of a scripted dialog, so that the dialog and its buttons exist.
  void RunAsInstallCommand(const std::function<void()>& body) {
    // The script presses Install once; the handler runs body on that command and then ends the
    // dialog with result 1, so body runs while the dialog and its buttons exist.
    sim.ui.ScriptDialog({{sim::DialogAction::kPress, control::kInstall, ""}});
    sim.ui.RunModalDialog(kDialogTemplate, [&](WindowHandle dialog, std::uint32_t message,
                                               std::uintptr_t wParam, std::intptr_t) {
      // Stores the dialog so that the code under test and the checks can reach its buttons through
      // sim.ui.Item.
      if (message == wm::kInitDialog) context.mainWindow = dialog;
      if (message == wm::kCommand && wParam == control::kInstall) {
        body();
        sim.ui.EndModalDialog(dialog, 1);
      }
      return std::intptr_t{1};
    });
  }

  std::optional<std::string> Uninstall(std::string_view name) {
    return sim.registry.GetText(RegistryRoot::kLocalMachine, product::kUninstallKey, name);
  }
};

enum class Started { kNothing, kProduct, kDriver };

// One row: the stored driver version as hi and lo, the answers queued for the boxes in order, the
// box ids expected, what gets started, and whether a restart is requested.
struct DriverCase {
  const char* name;
  // Signed, and compared with 31 and 3, the values a driver run stores: 31,2 is lower by lo and so
  // offers the driver (301), while 32,-1 is higher by hi, so its negative lo does not matter.
  std::int32_t hi, lo;
  std::vector<int> answers;
  std::vector<int> boxes;
  Started started;
  bool restartRequested;
};

class DriverDecisionTest : public PostInstallTest, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(DriverDecisionTest, OffersAtMostOneOfRestartAndStart) {
  const DriverCase& row = GetParam();
  context.driverVersionHi = row.hi;
  context.driverVersionLo = row.lo;
  // Answers are consumed in row order: the first goes to 301 or 305, the second to 302 or 303.
  for (int answer : row.answers) sim.ui.QueueAnswers({answer});

  RunPostInstallActions(context);

  EXPECT_EQ(BoxIds(), row.boxes);
  // Box 305 is the one every row answers with kOk and it alone has flags 0x40; the boxes answered
  // yes or no have 0x44.
  for (const auto& [id, flags] : Boxes()) EXPECT_EQ(flags, id == 305 ? 0x40u : 0x44u) << id;
  switch (row.started) {
    case Started::kNothing:
      EXPECT_THAT(sim.shell.executions, IsEmpty());
      break;
    case Started::kProduct:
      ASSERT_EQ(sim.shell.executions.size(), 1u);
      EXPECT_EQ(sim.shell.executions[0].file, "C:\\Program Files\\Kavrin\\Kavrin.exe");
      EXPECT_EQ(sim.shell.executions[0].parameters, "/install");
      break;
    case Started::kDriver:
      ASSERT_EQ(sim.shell.executions.size(), 1u);
      EXPECT_EQ(sim.shell.executions[0].file, "C:\\Program Files\\Kavrin\\WinPCap.exe");
      EXPECT_EQ(sim.shell.executions[0].parameters, "");
      break;
  }
  // Whichever program is started, the call is made with owner 0, the verb "open", kFolder as its
  // folder and a show value of 1.
  for (const sim::ExecuteRecord& run : sim.shell.executions) {
    EXPECT_EQ(run.owner, 0u);
    EXPECT_EQ(run.verb, "open");
    EXPECT_EQ(run.folder, kFolder);
    EXPECT_EQ(run.show, 1);
  }
  // The driver version is written only when the driver installer was started; rows that decline
  // the driver leave both values absent.
  const bool driverRan = row.started == Started::kDriver;
  EXPECT_EQ(
      sim.registry.GetDword(RegistryRoot::kLocalMachine, product::kProductKey, product::kDriverVersionHi),
      driverRan ? std::optional<std::uint32_t>(31) : std::nullopt);
  EXPECT_EQ(
      sim.registry.GetDword(RegistryRoot::kLocalMachine, product::kProductKey, product::kDriverVersionLo),
      driverRan ? std::optional<std::uint32_t>(3) : std::nullopt);
  // The restart asks for the privilege that it needs first.
  if (row.restartRequested) {
    // The privilege call must come before ExitWindows, which is passed 2 and 0.
    EXPECT_THAT(sim.shell.powerCalls, ElementsAre("EnableShutdownPrivilege", "ExitWindows 2 0"));
  } else {
    EXPECT_THAT(sim.shell.powerCalls, IsEmpty());
  }
}

constexpr int kYes = mb::kIdYes, kNo = mb::kIdNo, kOk = mb::kIdOk;

INSTANTIATE_TEST_SUITE_P(
    EveryRow, DriverDecisionTest,
    ::testing::Values(
        DriverCase{"NewerDriverStart", 32, 0, {kOk, kYes}, {305, 303}, Started::kProduct, false},
        DriverCase{"SameDriverNoStart", 31, 3, {kOk, kNo}, {305, 303}, Started::kNothing, false},
        DriverCase{"OlderLoInstallNoRestart", 31, 2, {kYes, kNo}, {301, 302}, Started::kDriver, false},
        DriverCase{"OlderHiDeclinedStart", 30, 9, {kNo, kYes}, {301, 303}, Started::kProduct, false},
        DriverCase{"NoDriverInstallRestart", 0, 0, {kYes, kYes}, {301, 302}, Started::kDriver, true},
        DriverCase{"NegativeHiDeclined", INT_MIN, 5, {kNo, kNo}, {301, 303}, Started::kNothing, false},
        // LO is signed too: a top bit set makes it negative, below 3.
        DriverCase{"SameHiNegativeLoDeclined", 31, INT_MIN, {kNo, kNo}, {301, 303}, Started::kNothing, false},
        DriverCase{"NewerHiNegativeLo", 32, -1, {kOk, kNo}, {305, 303}, Started::kNothing, false}),
    [](const ::testing::TestParamInfo<DriverCase>& info) { return std::string(info.param.name); });

TEST_F(PostInstallTest, RegistersTheUninstallCommandWithTheExecutablePathQuoted) {
  RunPostInstallActions(context);

  EXPECT_EQ(Uninstall("DisplayName"), "Kavrin Monitor");
  // Quoted because the folder contains a space; the /uninstall switch goes outside the quotes.
  EXPECT_EQ(Uninstall("UninstallString"), "\"C:\\Program Files\\Kavrin\\Kavrin.exe\" /uninstall");
  const std::optional<sim::RegistryValue> command =
      sim.registry.Get(RegistryRoot::kLocalMachine, product::kUninstallKey, "UninstallString");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->type, regtype::kSz);
  EXPECT_EQ(Uninstall("InstallLocation"), kFolder);
  EXPECT_EQ(Uninstall("DisplayIcon"), "C:\\Program Files\\Kavrin\\Kavrin.exe");
  EXPECT_EQ(sim.registry.GetDword(RegistryRoot::kLocalMachine, product::kUninstallKey, "NoModify"), 1u);
  // Every key opened during the registration has been closed again.
  EXPECT_EQ(sim.registry.OpenKeys(), 0u);
}

TEST_F(PostInstallTest, ARefusedRegistrationIsReturnedAndTheActionsGoOn) {
  sim.registry.DenyWrites(RegistryRoot::kLocalMachine);

  // The refusal comes back as the registry's error code, and no key is left open.
  EXPECT_EQ(RegisterUninstall(context, UninstallCommand(kFolder)), error::kAccessDenied);
  EXPECT_EQ(sim.registry.OpenKeys(), 0u);

  // Inside the full sequence the refusal stops nothing: help still opens and the swap still
  // happens.
  RunPostInstallActions(context);
  EXPECT_FALSE(sim.registry.KeyExists(RegistryRoot::kLocalMachine, product::kUninstallKey));
  ASSERT_EQ(sim.shell.helps.size(), 1u);
  EXPECT_EQ(sim.files.Content("C:\\Program Files\\Kavrin\\Kavrin.exe"), "new product");
}

TEST_F(PostInstallTest, OpensTheHelpAndPutsTheNewExecutableInPlace) {
  RunPostInstallActions(context);

  ASSERT_EQ(sim.shell.helps.size(), 1u);
  EXPECT_EQ(sim.shell.helps[0].owner, 0u);
  EXPECT_EQ(sim.shell.helps[0].file, "C:\\Program Files\\Kavrin\\Kavrin.hlp");
  EXPECT_EQ(sim.shell.helps[0].command, 1u);
  EXPECT_EQ(sim.shell.helps[0].data, 5u);
  EXPECT_EQ(sim.files.Content("C:\\Program Files\\Kavrin\\Kavrin.exe"), "new product");
  // The new executable is moved into place, not copied: no file remains under its package name.
  EXPECT_FALSE(sim.files.Exists("C:\\Program Files\\Kavrin\\Kavrin_.exe"));
}

// Registration, help and the executable swap are done before the first question is asked.
TEST_F(PostInstallTest, TheQuestionsComeAfterTheRegistrationTheHelpAndTheSwap) {
  std::vector<bool> doneAtFirstQuestion;
  sim.ui.onMessageBox = [&](const sim::MessageBoxRecord&) {
    if (doneAtFirstQuestion.empty()) {
      doneAtFirstQuestion = {Uninstall("UninstallString").has_value(), sim.shell.helps.size() == 1,
                             sim.files.Content("C:\\Program Files\\Kavrin\\Kavrin.exe") == "new product"};
    }
    return 0;
  };

  RunPostInstallActions(context);

  EXPECT_THAT(doneAtFirstQuestion, ElementsAre(true, true, true));
}

TEST_F(PostInstallTest, ARunningOldExecutableStaysAndTheNewOneKeepsItsPackageName) {
  // With the old executable held open the replacement fails; the old content stays, the new one
  // keeps its package name, and the run does not stop.
  sim.files.HoldOpen("C:\\Program Files\\Kavrin\\Kavrin.exe");

  RunPostInstallActions(context);

  EXPECT_EQ(sim.files.Content("C:\\Program Files\\Kavrin\\Kavrin.exe"), "old product");
  EXPECT_EQ(sim.files.Content("C:\\Program Files\\Kavrin\\Kavrin_.exe"), "new product");
}

TEST_F(PostInstallTest, TheDriverWaitSleepsKeepsTheDialogPaintedAndDisablesItsButtons) {
  // Starting the driver installer adds a process named WinPCap.exe, so the wait has a running
  // installer to poll.
  sim.shell.onExecute = [&](const sim::ExecuteRecord&) {
    sim.processes.AddProcess("WinPCap.exe", 3);
    return true;
  };
  struct Pass {
    bool buttonsEnabled;
    bool versionStored;
  };
  std::vector<Pass> passes;
  // Each sleep is one pass of the wait; it records whether any of the three buttons is enabled and
  // whether the version is already stored.
  sim.processes.onSleep = [&](std::uint32_t) {
    bool enabled = false;
    for (int id : {control::kInstall, control::kAbort, control::kBrowse}) {
      enabled = enabled || sim.ui.IsEnabled(sim.ui.Item(context.mainWindow, id));
    }
    passes.push_back(
        {enabled,
         sim.registry.GetDword(RegistryRoot::kLocalMachine, product::kProductKey, product::kDriverVersionHi)
             .has_value()});
  };
  sim.ui.QueueAnswers({mb::kIdYes, mb::kIdNo});

  bool enabledAfter = true;
  // Run inside the dialog's Install command so that context.mainWindow and its buttons exist to be
  // disabled and enabled again.
  RunAsInstallCommand([&] {
    RunPostInstallActions(context);
    for (int id : {control::kInstall, control::kAbort, control::kBrowse}) {
      enabledAfter = enabledAfter && sim.ui.IsEnabled(sim.ui.Item(context.mainWindow, id));
    }
  });

  ASSERT_FALSE(passes.empty());
  for (const Pass& pass : passes) {
    EXPECT_FALSE(pass.buttonsEnabled);
    EXPECT_FALSE(pass.versionStored);
  }
  // Each pass sleeps exactly kDriverPollMilliseconds; three passes, for example, make three times
  // that in total.
  EXPECT_EQ(sim.processes.SleptMilliseconds(), passes.size() * kDriverPollMilliseconds);
  // At least one message pump per pass keeps the dialog painted during the wait.
  EXPECT_GE(sim.ui.PumpCount(), passes.size());
  EXPECT_TRUE(enabledAfter);
  EXPECT_EQ(
      sim.registry.GetDword(RegistryRoot::kLocalMachine, product::kProductKey, product::kDriverVersionHi),
      31u);
}

TEST_F(PostInstallTest, ADriverInstallerThatCannotStartStillRecordsTheVersion) {
  // The installer fails to start: there is nothing to wait for, so there are no sleeps, yet the
  // version is still written.
  sim.shell.onExecute = [](const sim::ExecuteRecord&) { return false; };
  sim.ui.QueueAnswers({mb::kIdYes, mb::kIdNo});

  RunPostInstallActions(context);

  EXPECT_EQ(sim.processes.SleepCalls(), 0u);
  EXPECT_EQ(
      sim.registry.GetDword(RegistryRoot::kLocalMachine, product::kProductKey, product::kDriverVersionLo),
      3u);
}

}  // namespace
}  // namespace kavrin
