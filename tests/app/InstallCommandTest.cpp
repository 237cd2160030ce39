// The Install command of the dialog on the simulated Windows: a whole install as the user sees
// it (boxes, status line, progress bar), the data folders, failures and what they show, the
// folder texts that are refused, and another installer that installs at the same time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "DialogWorld.h"
#include "engine/Install.h"
#include "platform/sim/ForwardingFileSystem.h"

namespace kavrin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace test;

constexpr const char* kFolder = "C:\\Apps\\Kavrin\\";

class InstallCommandTest : public ::testing::Test, public DialogWorld {
 protected:
  InstallCommandTest() { sim.files.AddFolder("C:\\Apps"); }

  // Installs to the typed folder; the dialog's result.
  std::intptr_t Install(std::string folder = "C:\\Apps\\Kavrin") {
    return RunInstallDialog({Type(std::move(folder)), Press(control::kInstall)});
  }

  // True when one of the closing actions ran.
  bool ClosingActionsRan() { return !sim.shell.helps.empty() || !sim.shell.executions.empty(); }

  bool ProgressBarCreatedAndRemoved() {
    return sim.ui.ProgressBars().size() == 1 && sim.ui.ProgressBars()[0].destroyed;
  }

  std::vector<std::string> StatusTexts() {
    std::vector<std::string> texts;
    for (const auto& write : sim.ui.ItemTextWrites()) {
      if (write.id == control::kStatusLine) texts.push_back(write.text);
    }
    return texts;
  }
};

TEST_F(InstallCommandTest, AFirstInstallWritesTheFilesTheSettingsAndTheLog) {
  sim.ui.QueueAnswers({mb::kIdNo, mb::kIdNo});  // no driver, no start

  EXPECT_EQ(Install(), 1);

  EXPECT_EQ(Boxes(), (std::vector<std::pair<int, std::uint32_t>>{{msg::kOfferDriver, 0x44},
                                                                 {msg::kOfferStart, 0x44}}));
  EXPECT_EQ(Hklm(product::kCurrentDir), kFolder);
  EXPECT_EQ(sim.files.Content("C:\\Apps\\Kavrin\\Kavrin.exe"), "new product");
  EXPECT_EQ(sim.files.Content("C:\\Apps\\Kavrin\\ReadMe.txt"), "read me");
  EXPECT_TRUE(sim.files.IsFolder(kUserFolder));
  EXPECT_EQ(sim.files.Content(kLog)->substr(0, LogLine("DIR:", kUserFolder).size()),
            LogLine("DIR:", kUserFolder));
  EXPECT_TRUE(ProgressBarCreatedAndRemoved());
  EXPECT_EQ(sim.registry.OpenKeys(), 0u);
  EXPECT_EQ(sim.files.OpenHandles(), 1u) << "only the staged package";
}

TEST_F(InstallCommandTest, TheProgressDisplayTakesTheStatusLineBelowANewProgressBar) {
  Install();

  const WindowHandle dialog = sim.ui.LastDialog();
  bool moved = false;
  for (const auto& place : sim.ui.Placements()) {
    if (place.window != statusLine) continue;
    moved = true;
    EXPECT_EQ(std::vector<int>({place.x, place.y, place.cx, place.cy}), std::vector<int>({12, 166, 284, 14}));
    EXPECT_EQ(place.flags, swp::kNoZOrder);
  }
  EXPECT_TRUE(moved);
  ASSERT_EQ(sim.ui.ProgressBars().size(), 1u);
  const auto& bar = sim.ui.ProgressBars()[0];
  EXPECT_EQ(bar.parent, dialog);
  EXPECT_EQ(std::vector<int>({bar.x, bar.y, bar.cx, bar.cy}), std::vector<int>({12, 154, 284, 10}));
  // The bar runs over a fixed range whatever the package's size, and ends full.
  EXPECT_EQ(bar.high, InstallDialog::kProgressRange);
  EXPECT_EQ(bar.position, InstallDialog::kProgressRange);
  // The status line is emptied before the decompression writes its own text, and shows the last
  // file written at the end.
  const std::vector<std::string> texts = StatusTexts();
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[1], "");
  EXPECT_EQ(texts[2], kDecompressionStatus);
  EXPECT_EQ(texts.back(), "C:\\Apps\\Kavrin\\\\ReadMe.txt");
}

TEST_F(InstallCommandTest, StatusAndProgressAreRedrawnAtMostEveryFewTensOfMilliseconds) {
  std::vector<PackageEntry> entries;
  for (int i = 0; i < 500; ++i) entries.push_back({"\\Tariffs\\t" + std::to_string(i) + ".kvc", "tariff"});
  entries.push_back({"\\kavrin_.exe", "new product"});
  Stage(BuildPackage(entries));
  sim.processes.SetTickStep(1);  // every look at the clock takes a millisecond

  EXPECT_EQ(Install(), 1);

  // Two looks at the clock per entry: 500 entries take about a second, in 50 ms steps.
  EXPECT_LT(StatusTexts().size(), 60u);
  std::size_t positions = 0;
  for (const sim::SentMessage& sent : sim.ui.Sent()) positions += sent.message == wm::kPbmSetPos ? 1 : 0;
  EXPECT_LT(positions, 60u);
  EXPECT_EQ(sim.ui.ProgressBars()[0].position, InstallDialog::kProgressRange);
}

TEST_F(InstallCommandTest, TheBarRunsFromEmptyToFullForPackagesOfAnySize) {
  // The figures for an archive of 1.9 GiB, as the engine reports them, fed to an open dialog.
  constexpr std::uint64_t kTotal = 2040109465;
  const std::vector<std::pair<std::uint64_t, int>> checks = {
      {0, 0}, {std::uint64_t{1} << 30, 526}, {kTotal - 1, 999}, {kTotal, InstallDialog::kProgressRange}};
  InstallDialog fed(context);
  fed.SetPackage(*staged);
  std::vector<int> positions;
  sim.ui.RunModalDialog(kDialogTemplate, [&](WindowHandle window, std::uint32_t message,
                                             std::uintptr_t wParam, std::intptr_t lParam) {
    const std::intptr_t answer = fed.Procedure(window, message, wParam, lParam);
    if (message != wm::kInitDialog) return answer;
    fed.OnStep(InstallStep::kCheckingPackage);
    for (const auto& check : checks) {
      sim.processes.AdvanceTicks(1000);
      fed.OnProgress(check.first, kTotal);
      positions.push_back(sim.ui.ProgressBars().back().position);
    }
    sim.ui.EndModalDialog(window, 1);
    return answer;
  });
  std::vector<int> expected;
  for (const auto& check : checks) expected.push_back(check.second);
  EXPECT_EQ(positions, expected);
  EXPECT_EQ(sim.ui.ProgressBars().back().high, InstallDialog::kProgressRange);
}

TEST_F(InstallCommandTest, DataSubfoldersInTheInstallFolderKeepTheProductsData) {
  sim.files.AddFolder("C:\\Apps\\Kavrin\\Adresar");
  sim.files.AddFolder("C:\\Apps\\Kavrin\\Archiv");

  Install("C:\\Apps\\Kavrin\\");

  EXPECT_EQ(Hkcu(product::kCurrentDirUser), kFolder);
  EXPECT_EQ(Hklm(product::kCurrentDirAllUsers), kFolder);
  EXPECT_FALSE(sim.files.Exists(kUserFolder));
  EXPECT_FALSE(sim.files.Exists(kAllUsersFolder));
  const std::optional<std::string> log =
      sim.files.Content("C:\\Apps\\Kavrin\\" + std::string(product::kUninstallLog));
  ASSERT_TRUE(log);
  EXPECT_EQ(log->find("DIR:       C:\\Apps\\Kavrin\r\n"), std::string::npos);
  EXPECT_NE(log->find(LogLine("FIL:", "C:\\Apps\\Kavrin\\\\ReadMe.txt")), std::string::npos);
}

// Without the product key under HKEY_CURRENT_USER (it cannot be written) there is no per-user
// folder to create, and no "DIR:" record with an empty path goes into the log.
TEST_F(InstallCommandTest, WithoutTheUsersProductKeyNoPerUserFolderIsCreatedOrRecorded) {
  sim.registry.RemoveKey(RegistryRoot::kCurrentUser, product::kProductKey);
  sim.registry.DenyWrites(RegistryRoot::kCurrentUser);
  sim.ui.QueueAnswers({mb::kIdNo, mb::kIdNo});

  EXPECT_EQ(Install(), 1);

  EXPECT_THAT(BoxIds(), ElementsAre(msg::kOfferDriver, msg::kOfferStart));
  EXPECT_FALSE(sim.files.Exists(kUserFolder));
  const std::optional<std::string> log = sim.files.Content(kLog);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->rfind(LogLine("DIR:", kAllUsersFolder), 0), 0u);
  EXPECT_EQ(log->find(LogLine("DIR:", "")), std::string::npos);
  EXPECT_EQ(sim.files.Content("C:\\Apps\\Kavrin\\Kavrin.exe"), "new product");
}

TEST_F(InstallCommandTest, AFileThatCannotBeWrittenIsToldAndTheInstallIsUndone) {
  sim.files.FailOpen("C:\\Apps\\Kavrin\\ReadMe.txt", error::kAccessDenied);

  EXPECT_EQ(Install(), 1);

  EXPECT_EQ(Boxes(),
            (std::vector<std::pair<int, std::uint32_t>>{{msg::kAccessDenied, mb::kIconHand},
                                                        {msg::kInstallationAborted, mb::kIconExclamation}}));
  EXPECT_NE(sim.ui.MessageBoxes()[0].text.find("C:\\Apps\\Kavrin\\\\ReadMe.txt"), std::string::npos);
  EXPECT_FALSE(ClosingActionsRan());
  EXPECT_TRUE(ProgressBarCreatedAndRemoved());
  EXPECT_FALSE(sim.files.Exists("C:\\Apps\\Kavrin"));
  EXPECT_FALSE(Hklm(product::kCurrentDir));
}

// A file another program holds is told as in use; the words before its name are those of the
// message for a file that cannot be opened.
TEST_F(InstallCommandTest, AFileInUseIsToldByName) {
  ASSERT_EQ(Install(), 1);
  sim.files.HoldOpen("C:\\Apps\\Kavrin\\ReadMe.txt");
  sim.ui.ScriptDialog({});
  const std::size_t before = sim.ui.MessageBoxes().size();

  EXPECT_EQ(Install(), 1);

  const std::vector<sim::MessageBoxRecord>& boxes = sim.ui.MessageBoxes();
  ASSERT_EQ(boxes.size(), before + 2);
  EXPECT_EQ(IdOf(boxes[before].text), msg::kFileInUse);
  EXPECT_EQ(boxes[before].text.rfind("Kavrin - Installer can't open file C:\\Apps\\Kavrin\\\\ReadMe.txt", 0),
            0u);
  EXPECT_EQ(IdOf(boxes[before + 1].text), msg::kInstallationAborted);
}

// While the driver installer runs the dialog handles its messages, so the keyboard can still send
// commands (Enter, Esc) with the buttons disabled: none of them starts anything.
TEST_F(InstallCommandTest, CommandsDuringTheDriverWaitStartNothing) {
  sim.shell.onExecute = [&](const sim::ExecuteRecord&) {
    sim.processes.AddProcess("WinPCap.exe", 2);
    return true;
  };
  std::vector<std::intptr_t> answers;
  std::vector<bool> buttonsEnabled;
  std::optional<bool> enabledAtRestartOffer;
  sim.ui.onMessageBox = [&](const sim::MessageBoxRecord& box) {
    if (IdOf(box.text) == msg::kOfferRestart)
      enabledAtRestartOffer = sim.ui.IsEnabled(sim.ui.Item(sim.ui.LastDialog(), control::kInstall));
    return 0;
  };
  sim.processes.onSleep = [&](std::uint32_t) {
    for (int id : {control::kInstall, control::kAbort, control::kBrowse}) {
      buttonsEnabled.push_back(sim.ui.IsEnabled(sim.ui.Item(sim.ui.LastDialog(), id)));
      answers.push_back(dialog->Procedure(sim.ui.LastDialog(), wm::kCommand, id, 0));
    }
  };
  sim.ui.QueueAnswers({mb::kIdYes, mb::kIdNo});  // the driver, no restart

  EXPECT_EQ(Install(), 1);

  ASSERT_FALSE(answers.empty());
  for (std::intptr_t answer : answers) EXPECT_EQ(answer, 1);
  for (bool enabled : buttonsEnabled) EXPECT_FALSE(enabled);
  EXPECT_THAT(BoxIds(), ElementsAre(msg::kOfferDriver, msg::kOfferRestart));
  EXPECT_TRUE(sim.shell.browses.empty());
  EXPECT_EQ(sim.shell.executions.size(), 1u);
  EXPECT_GE(sim.ui.PumpCount(), 1u);
  EXPECT_TRUE(ProgressBarCreatedAndRemoved());
  EXPECT_EQ(enabledAtRestartOffer, true);
}

TEST_F(InstallCommandTest, AfterAWhileTheDialogAsksWhetherToKeepWaitingForTheDriver) {
  sim.shell.childWaitsToEnd = 1000000;
  sim.processes.SetTickStep(0);
  sim.shell.onExecute = [&](const sim::ExecuteRecord&) { return true; };
  // Each look waits 100 ms of the child; the clock runs with the sleeps only, so count the looks.
  sim.ui.QueueAnswers({mb::kIdYes, mb::kIdNo, mb::kIdNo});  // the driver; stop waiting; no start

  EXPECT_EQ(Install(), 1);

  EXPECT_THAT(BoxIds(), ElementsAre(msg::kOfferDriver, msg::kKeepWaitingForDriver, msg::kOfferStart));
  EXPECT_EQ(sim.shell.childWaits.size(), InstallDialog::kDriverWaitBeforeAsking / 100);
  EXPECT_FALSE(
      sim.registry.GetDword(RegistryRoot::kLocalMachine, product::kProductKey, product::kDriverVersionHi));
}

// What a damaged package, a full disk or a lack of memory shows; nothing is installed.
struct StoppedCase {
  const char* name;
  std::function<void(DialogWorld&)> arrange;
  std::vector<int> boxes;
};

class StoppedInstallTest : public InstallCommandTest, public ::testing::WithParamInterface<StoppedCase> {};

// Forwards to the simulated files, but runs out of memory when the first file is created.
class MemoryShortFiles final : public sim::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::unique_ptr<File> Open(std::string_view path, FileMode mode, ErrorCode* error) override {
    if (mode == FileMode::kCreateNew && path.find("Apps") != std::string_view::npos) throw std::bad_alloc();
    return ForwardingFileSystem::Open(path, mode, error);
  }
};

TEST_P(StoppedInstallTest, EndsTheDialogWithItsMessagesAndNothingInstalled) {
  GetParam().arrange(*this);
  MemoryShortFiles memoryShort(sim.files);
  Platform platform{memoryShort, sim.registry,  sim.shell,  sim.ui,
                    sim.sound,   sim.processes, sim.locale, sim.resources};
  Context shortContext(platform);
  InstallDialog runner(std::string(GetParam().name) == "OutOfMemory" ? shortContext : context);
  runner.SetPackage(*staged);
  sim.ui.ScriptDialog({Type("C:\\Apps\\Kavrin"), Press(control::kInstall)});
  const std::intptr_t result = sim.ui.RunModalDialog(
      kDialogTemplate,
      [&](WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
        return runner.Procedure(window, message, wParam, lParam);
      });

  EXPECT_EQ(result, 1);
  EXPECT_EQ(BoxIds(), GetParam().boxes);
  EXPECT_FALSE(ClosingActionsRan());
  ASSERT_EQ(sim.ui.ProgressBars().size(), 1u);
  EXPECT_TRUE(sim.ui.ProgressBars()[0].destroyed);
  EXPECT_FALSE(sim.files.Exists("C:\\Apps\\Kavrin"));
  EXPECT_EQ(sim.files.OpenHandles(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StoppedInstallTest,
    ::testing::Values(
        StoppedCase{
            "Damaged", [](DialogWorld& w) { w.Stage(std::string(300, '\x5A')); }, {msg::kPackageDamaged}},
        StoppedCase{"CutShort",
                    [](DialogWorld& w) {
                      const std::string p = BuildPackage(ProductEntries());
                      w.Stage(p.substr(0, p.size() / 2));
                    },
                    {220}},
        StoppedCase{"DiskFull",
                    [](DialogWorld& w) { w.sim.files.SetCapacity('C', 5000); },
                    {msg::kNotEnoughSpace, msg::kInstallationAborted}},
        StoppedCase{"OutOfMemory", [](DialogWorld&) {}, {msg::kOutOfMemory, msg::kInstallationAborted}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallCommandTest, ARefusedFolderKeepsTheDialogOpenAndRecordsNothing) {
  const std::vector<std::string> refused = {
      "",         "C:\\" + std::string(300, 'a'), "Kavrin",         "\\Apps\\Kavrin",
      "C:Kavrin", "C:\\Apps\\..\\Kavrin",         "C:\\Apps/Kavrin"};
  for (const std::string& folder : refused) {
    EXPECT_EQ(RunInstallDialog({Type(folder), Press(control::kInstall), Press(control::kAbort)}), 2)
        << folder;
  }
  std::vector<std::pair<int, std::uint32_t>> expected;
  for (std::size_t i = 0; i < refused.size(); ++i) {
    expected.emplace_back(msg::kInvalidFolder, mb::kIconExclamation);
    expected.emplace_back(msg::kInstallationAborted, mb::kIconExclamation);
  }
  EXPECT_EQ(Boxes(), expected);
  EXPECT_FALSE(Hklm(product::kCurrentDir));
  EXPECT_THAT(sim.ui.ProgressBars(), IsEmpty());
}

TEST_F(InstallCommandTest, AFolderTheInstallRefusesPutsTheOpeningStatusLineBack) {
  RunInstallDialog({});
  const std::string opening = sim.ui.ItemTextOf(sim.ui.LastDialog(), control::kStatusLine);
  ASSERT_FALSE(opening.empty());
  EXPECT_EQ(RunInstallDialog({Type("C:\\" + std::string(226, 'a')), Press(control::kInstall)}), -1);
  EXPECT_THAT(BoxIds(), ElementsAre(msg::kInvalidFolder));
  EXPECT_EQ(sim.ui.ItemTextOf(sim.ui.LastDialog(), control::kStatusLine), opening);
}

TEST_F(InstallCommandTest, AFolderTooLongForThePackageKeepsTheDialogOpenForAnother) {
  const std::string tooLong = "C:\\" + std::string(226, 'a');
  EXPECT_EQ(RunInstallDialog({Type(tooLong), Press(control::kInstall), Type("C:\\Apps\\Kavrin"),
                              Press(control::kInstall)}),
            1);
  EXPECT_EQ(BoxIds(), (std::vector<int>{msg::kInvalidFolder, msg::kOfferDriver, msg::kOfferStart}));
  EXPECT_FALSE(sim.files.Exists(tooLong));
  EXPECT_EQ(sim.files.Content("C:\\Apps\\Kavrin\\ReadMe.txt"), "read me");
}

TEST_F(InstallCommandTest, ADataFolderWhoseNameWouldNotFitStopsTheInstall) {
  sim.shell.SetSpecialFolder(csidl::kAppData, "C:\\" + std::string(250, 'u'));

  EXPECT_EQ(Install(), 1);

  EXPECT_EQ(Boxes(), (std::vector<std::pair<int, std::uint32_t>>{{msg::kDataFolderTooLong, mb::kIconHand}}));
  EXPECT_THAT(sim.ui.ProgressBars(), IsEmpty());
  EXPECT_FALSE(sim.files.Exists("C:\\Apps\\Kavrin\\ReadMe.txt"));
  EXPECT_FALSE(ClosingActionsRan());
}

TEST_F(InstallCommandTest, AnotherInstallerInstallingIsToldAndTheUserMayTryAgain) {
  sim.processes.HoldLockElsewhere(std::string(kInstallMutexName));
  int asked = 0;
  sim.ui.onMessageBox = [&](const sim::MessageBoxRecord& box) {
    if (IdOf(box.text) != msg::kAnotherInstallRunning) return 0;
    EXPECT_EQ(box.flags, mb::kRetryCancel | mb::kIconExclamation);
    // The other installer ends while the first box is open: Retry installs.
    if (++asked == 1) return mb::kIdCancel;
    sim.processes.HoldLockElsewhere(std::string(kInstallMutexName), false);
    return mb::kIdRetry;
  };

  // Cancel: the dialog stays open and nothing is changed.
  EXPECT_EQ(RunInstallDialog({Type("C:\\Apps\\Kavrin"), Press(control::kInstall), Press(control::kAbort)}),
            2);
  EXPECT_FALSE(Hklm(product::kCurrentDir));
  // Install again while the other still installs, then Retry once it has ended.
  sim.processes.HoldLockElsewhere(std::string(kInstallMutexName));
  EXPECT_EQ(Install(), 1);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(sim.files.Content("C:\\Apps\\Kavrin\\Kavrin.exe"), "new product");
}

}  // namespace
}  // namespace kavrin
