// The Install command on the simulated Windows: a whole install, the data folders, the progress
// display, an entry that cannot be written, failures raised out of the package, and the folder
// texts that are refused.
#include "app/InstallSequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "AppWorld.h"
#include "package/Decompression.h"
#include "platform/sim/ForwardingFileSystem.h"

namespace kavrin {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace test;

// The expected install folder: the typed folder with the trailing backslash that the field
// conversion appends.
constexpr const char* kFolder = "C:\\Apps\\Kavrin\\";

// The constructor creates C:\Apps so the install folder's parent exists, and stages a payload
// built from the product entries, which some tests then replace.
class InstallSequenceTest : public ::testing::Test, public AppWorld {
 protected:
  InstallSequenceTest() {
    sim.files.AddFolder("C:\\Apps");
    StagePayload(BuildPackage(ProductEntries()));
  }

  // Installs to the typed folder; the dialog's result.
  std::intptr_t Install(std::string folder = "C:\\Apps\\Kavrin") {
    return RunInstallDialog({Type(std::move(folder)), Press(control::kInstall)});
  }

  // True when one of the closing actions ran.
  bool ClosingActionsRan() {
    return sim.registry.KeyExists(RegistryRoot::kLocalMachine, product::kUninstallKey) ||
           !sim.shell.helps.empty() || !sim.shell.executions.empty();
  }

  // Besides a single bar that was created and destroyed, the context must no longer hold the bar's
  // handle.
  bool ProgressBarCreatedAndRemoved() {
    return sim.ui.ProgressBars().size() == 1 && sim.ui.ProgressBars()[0].destroyed &&
           context.progressBar == 0;
  }
};

TEST_F(InstallSequenceTest, AFirstInstallWritesTheFilesTheSettingsAndTheLog) {
  sim.ui.QueueAnswers({mb::kIdNo, mb::kIdNo});  // no driver, no start

  EXPECT_EQ(Install(), 1);

  // The boxes are the two questions answered No by QueueAnswers, in the order they were asked.
  EXPECT_THAT(BoxIds(), ElementsAre(301, 303));
  EXPECT_EQ(Hklm(product::kCurrentDir), kFolder);
  EXPECT_EQ(Hkcu(product::kCurrentDirUser), kUserFolder);
  EXPECT_EQ(Hklm(product::kCurrentDirAllUsers), kAllUsersFolder);
  EXPECT_EQ(sim.files.Content("C:\\Apps\\Kavrin\\Kavrin.exe"), "new product");
  // The package's kavrin_.exe entry is left only as Kavrin.exe, although the log below records it
  // under its packaged name.
  EXPECT_FALSE(sim.files.Exists("C:\\Apps\\Kavrin\\kavrin_.exe"));
  EXPECT_EQ(sim.files.Content("C:\\Apps\\Kavrin\\Data\\Sazby.KVC"), "tariffs");
  EXPECT_EQ(sim.files.Content("C:\\Apps\\Kavrin\\ReadMe.txt"), "read me");
  EXPECT_TRUE(sim.files.IsFolder(kUserFolder));
  // The per-user folder is created before the all-users folder that holds the log, so only the
  // later folders are recorded; stored paths are joined to the folder as they are stored.
  EXPECT_EQ(sim.files.Content(kLog), LogLine("DIR:", kAllUsersFolder) + LogLine("DIR:", "C:\\Apps\\Kavrin") +
                                         LogLine("FIL:", "C:\\Apps\\Kavrin\\\\kavrin_.exe") +
                                         LogLine("FIL:", "C:\\Apps\\Kavrin\\\\Kavrin.hlp") +
                                         LogLine("FIL:", "C:\\Apps\\Kavrin\\\\WinPCap.exe") +
                                         LogLine("DIR:", "C:\\Apps\\Kavrin\\\\Data") +
                                         LogLine("FIL:", "C:\\Apps\\Kavrin\\\\Data\\Sazby.KVC") +
                                         LogLine("FIL:", "C:\\Apps\\Kavrin\\\\ReadMe.txt"));
  // The uninstall command quotes the executable's full path and adds the /uninstall switch.
  EXPECT_EQ(sim.registry.GetText(RegistryRoot::kLocalMachine, product::kUninstallKey, "UninstallString"),
            "\"C:\\Apps\\Kavrin\\Kavrin.exe\" /uninstall");
  EXPECT_TRUE(ProgressBarCreatedAndRemoved());
  // A full install leaves no registry key and no file handle open.
  EXPECT_EQ(sim.registry.OpenKeys(), 0u);
  EXPECT_EQ(sim.files.OpenHandles(), 0u);
}

TEST_F(InstallSequenceTest, TheProgressDisplayTakesTheStatusLineBelowANewProgressBar) {
  Install();

  const WindowHandle dialog = sim.ui.LastDialog();
  bool moved = false;
  for (const auto& place : sim.ui.Placements()) {
    // Other placements, such as centring the dialog, are skipped.
    if (place.window != statusLine) continue;
    moved = true;
    // The bar spans y 154 to 164 (154 + 10), so the status line at y 166 sits just below it, with
    // the same x and width.
    EXPECT_EQ(std::vector<int>({place.x, place.y, place.cx, place.cy}), std::vector<int>({12, 166, 284, 14}));
    // The status line is moved and resized, but not reordered.
    EXPECT_EQ(place.flags, swp::kNoZOrder);
  }
  EXPECT_TRUE(moved);
  ASSERT_EQ(sim.ui.ProgressBars().size(), 1u);
  const auto& bar = sim.ui.ProgressBars()[0];
  EXPECT_EQ(bar.parent, dialog);
  EXPECT_EQ(std::vector<int>({bar.x, bar.y, bar.cx, bar.cy}), std::vector<int>({12, 154, 284, 10}));
  // The status line is emptied before the decompression writes its own text.
  std::vector<std::string> statusTexts;
  for (const auto& write : sim.ui.ItemTextWrites()) {
    if (write.id == control::kStatusLine) statusTexts.push_back(write.text);
  }
  // At least three writes are needed: an earlier one at index 0, then the two checked here.
  ASSERT_GE(statusTexts.size(), 3u);
  EXPECT_EQ(statusTexts[1], "");
  EXPECT_EQ(statusTexts[2], kDecompressionStatus);
}

// When the install folder already holds these subfolders, it serves as both the per-user and the
// all-users data folder, and neither usual data folder is created.
TEST_F(InstallSequenceTest, DataSubfoldersInTheInstallFolderKeepTheProductsData) {
  sim.files.AddFolder("C:\\Apps\\Kavrin\\Adresar");
  sim.files.AddFolder("C:\\Apps\\Kavrin\\Archiv");

  Install("C:\\Apps\\Kavrin\\");

  EXPECT_EQ(Hkcu(product::kCurrentDirUser), kFolder);
  EXPECT_EQ(Hklm(product::kCurrentDirAllUsers), kFolder);
  EXPECT_FALSE(sim.files.Exists(kUserFolder));
  EXPECT_FALSE(sim.files.Exists(kAllUsersFolder));
  // The log is then written inside the install folder.
  const std::optional<std::string> log = sim.files.Content("C:\\Apps\\Kavrin\\UInstall.uif");
  ASSERT_TRUE(log);
  // The install folder existed beforehand, so it gets no DIR record, while the files written into
  // it are still recorded.
  EXPECT_EQ(log->find("DIR:       C:\\Apps\\Kavrin\r\n"), std::string::npos);
  EXPECT_NE(log->find(LogLine("FIL:", "C:\\Apps\\Kavrin\\\\ReadMe.txt")), std::string::npos);
}

// Without the product key under HKEY_CURRENT_USER (it cannot be written) there is no per-user
// folder to create, and no "DIR:" record with an empty path goes into the log.
TEST_F(InstallSequenceTest, WithoutTheUsersProductKeyNoPerUserFolderIsCreatedOrRecorded) {
  sim.registry.RemoveKey(RegistryRoot::kCurrentUser, product::kProductKey);
  sim.registry.DenyWrites(RegistryRoot::kCurrentUser);
  sim.files.AddFolder(kAllUsersFolder);  // an earlier install's, so the log takes every record
  sim.ui.QueueAnswers({mb::kIdNo, mb::kIdNo});

  EXPECT_EQ(Install(), 1);

  EXPECT_THAT(BoxIds(), ElementsAre(301, 303));
  EXPECT_FALSE(sim.files.Exists(kUserFolder));
  const std::optional<std::string> log = sim.files.Content(kLog);
  ASSERT_TRUE(log);
  // rfind(x, 0) == 0 checks that the log starts with the all-users folder's record.
  EXPECT_EQ(log->rfind(LogLine("DIR:", kAllUsersFolder), 0), 0u);
  EXPECT_EQ(log->find(LogLine("DIR:", "")), std::string::npos);
  EXPECT_EQ(sim.files.Content("C:\\Apps\\Kavrin\\Kavrin.exe"), "new product");
}

// hi and lo are the two DWORDs of the stored driver version, and nullopt leaves a value out;
// firstQuestion is the first box id expected.
struct StoredDriver {
  const char* name;
  std::optional<std::uint32_t> hi, lo;
  int firstQuestion;
};

class StoredDriverTest : public InstallSequenceTest, public ::testing::WithParamInterface<StoredDriver> {};

// The driver version is the one recorded before this install; a missing value counts as 0.
TEST_P(StoredDriverTest, DecidesFromTheVersionRecordedBeforeTheInstall) {
  const StoredDriver& row = GetParam();
  // The values are stored before Install runs, so the decision reads what existed before this
  // install.
  if (row.hi)
    sim.registry.PutDword(RegistryRoot::kLocalMachine, product::kProductKey, product::kDriverVersionHi,
                          *row.hi);
  if (row.lo)
    sim.registry.PutDword(RegistryRoot::kLocalMachine, product::kProductKey, product::kDriverVersionLo,
                          *row.lo);

  Install();

  ASSERT_FALSE(BoxIds().empty());
  EXPECT_EQ(BoxIds().front(), row.firstQuestion);
}

// With no values, and with hi set to 0x80000000, the first box is 301; the shipped 31 and 3 lead
// to 305 instead.
INSTANTIATE_TEST_SUITE_P(Values, StoredDriverTest,
                         ::testing::Values(StoredDriver{"Missing", std::nullopt, std::nullopt, 301},
                                           StoredDriver{"Shipped", 31, 3, 305},
                                           StoredDriver{"TopBitSet", 0x80000000u, 3, 301}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallSequenceTest, AnEntryThatCannotBeWrittenAbortsWithoutClosingActions) {
  sim.files.FailOpen("C:\\Apps\\Kavrin\\ReadMe.txt", error::kAccessDenied);

  EXPECT_EQ(Install(), 1);

  // There are exactly two boxes in this order, and the second one carries the exclamation icon.
  EXPECT_THAT(BoxIds(), ElementsAre(219, 213));
  EXPECT_EQ(Boxes()[1].second, mb::kIconExclamation);
  EXPECT_FALSE(ClosingActionsRan());
  EXPECT_TRUE(ProgressBarCreatedAndRemoved());
  // A file written before the failure stays on disk, because aborting does not remove it.
  EXPECT_TRUE(sim.files.Exists("C:\\Apps\\Kavrin\\kavrin_.exe"));
}

// While the driver installer runs the dialog handles its messages, so the keyboard can still send
// commands (Enter, Esc) with the buttons disabled: none of them starts anything.
TEST_F(InstallSequenceTest, CommandsDuringTheDriverWaitStartNothing) {
  sim.shell.onExecute = [&](const sim::ExecuteRecord&) {
    sim.processes.AddProcess("WinPCap.exe", 2);
    return true;
  };
  std::vector<std::intptr_t> answers;
  // Each sleep during the driver wait sends the three button commands straight to the dialog
  // procedure, as Enter or Esc would.
  sim.processes.onSleep = [&](std::uint32_t) {
    for (int id : {control::kInstall, control::kAbort, control::kBrowse})
      answers.push_back(InstallDialogProc(context, sim.ui.LastDialog(), wm::kCommand, id, 0));
  };
  sim.ui.QueueAnswers({mb::kIdYes, mb::kIdNo});  // the driver, no restart

  EXPECT_EQ(Install(), 1);

  ASSERT_FALSE(answers.empty());
  // Every such command is answered 1 as handled.
  for (std::intptr_t answer : answers) EXPECT_EQ(answer, 1);
  // Only the driver offer and the restart question appear, with no browse and no second execution.
  EXPECT_THAT(BoxIds(), ElementsAre(301, 302));
  EXPECT_TRUE(sim.shell.browses.empty());
  EXPECT_EQ(sim.shell.executions.size(), 1u);
  EXPECT_TRUE(ProgressBarCreatedAndRemoved());
}

// Forwards to the simulated files, but runs out of memory when the temporary archive is created.
class MemoryShortFiles final : public sim::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::unique_ptr<File> Open(std::string_view path, FileMode mode, ErrorCode* error) override {
    // The failure escapes Open as an exception instead of being reported through error, so the
    // install command has to catch it; every other path is forwarded unchanged.
    if (path == kTemporaryArchive) throw std::bad_alloc();
    return ForwardingFileSystem::Open(path, mode, error);
  }
};

// Five faults, each of which must end in the same single box.
enum class RaisedFault { kDamaged, kCutShort, kPayloadMissing, kDiskFull, kOutOfMemory };

class RaisedFailureTest : public InstallSequenceTest, public ::testing::WithParamInterface<RaisedFault> {};

// A failure raised out of decompression ends the install with message 220, without closing
// actions, with the progress bar removed and the dialog ended.
TEST_P(RaisedFailureTest, IsCaughtByTheInstallCommand) {
  const std::vector<std::uint8_t> package = BuildPackage(ProductEntries());
  MemoryShortFiles memoryShort(sim.files);
  switch (GetParam()) {
    case RaisedFault::kDamaged:
      // The payload keeps its length but is filled with one repeated byte.
      StagePayload(std::vector<std::uint8_t>(package.size(), 0x5A));
      break;
    case RaisedFault::kCutShort:
      // Only the first half of a valid package is staged.
      StagePayload(std::vector<std::uint8_t>(package.begin(), package.begin() + package.size() / 2));
      break;
    case RaisedFault::kPayloadMissing:
      // No staged payload file exists at all.
      sim.files.RemoveFile(kStagedPayload);
      break;
    case RaisedFault::kDiskFull:
      // Drive C gets only 100 bytes more capacity than the staged payload's size.
      sim.files.SetCapacity('C', sim.files.Content(kStagedPayload)->size() + 100);
      break;
    case RaisedFault::kOutOfMemory:
      break;
  }
  // Only the memory fault swaps in the throwing file system; the cast gives both branches of the
  // conditional the same type.
  FileSystem& files =
      GetParam() == RaisedFault::kOutOfMemory ? static_cast<FileSystem&>(memoryShort) : sim.files;
  Platform platform{files,     sim.registry,  sim.shell,  sim.ui,
                    sim.sound, sim.processes, sim.locale, sim.resources};
  // This local context shadows the fixture's; it is given by hand the temporary folder and the
  // staged payload path that the install reads.
  Context context(platform);
  context.temporaryFolder = kTemp;
  context.stagedPayloadPath = kStagedPayload;
  sim.ui.ScriptDialog({Type("C:\\Apps\\Kavrin"), Press(control::kInstall)});
  const std::intptr_t result = sim.ui.RunModalDialog(
      kDialogTemplate,
      [&](WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
        return InstallDialogProc(context, dialog, message, wParam, lParam);
      });

  EXPECT_EQ(result, 1);
  // Every fault shows the same single box: 220 with the hand icon.
  EXPECT_EQ(Boxes(), (std::vector<std::pair<int, std::uint32_t>>{{220, mb::kIconHand}}));
  EXPECT_FALSE(ClosingActionsRan());
  ASSERT_EQ(sim.ui.ProgressBars().size(), 1u);
  EXPECT_TRUE(sim.ui.ProgressBars()[0].destroyed);
  // No file handle is left open, even when decompression stopped partway.
  EXPECT_EQ(sim.files.OpenHandles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, RaisedFailureTest,
                         ::testing::Values(RaisedFault::kDamaged, RaisedFault::kCutShort,
                                           RaisedFault::kPayloadMissing, RaisedFault::kDiskFull,
                                           RaisedFault::kOutOfMemory));

TEST(InstallFolderFromFieldTest, AppendsTheBackslashAndRefusesWhatDoesNotFit) {
  // "C:\\" plus 251 characters makes 254; with the appended backslash that is 255, which is
  // accepted, whereas folder255 would become 256 and is refused.
  const std::string folder254 = "C:\\" + std::string(251, 'a');
  const std::string folder255 = folder254 + "b";
  struct Case {
    std::string field;
    std::optional<std::string> folder;
  };
  const std::vector<Case> cases = {
      {"C:\\Apps\\Kavrin", "C:\\Apps\\Kavrin\\"},
      {"C:\\Apps\\Kavrin\\", "C:\\Apps\\Kavrin\\"},
      {"D:\\", "D:\\"},
      {"", std::nullopt},
      {folder254, folder254 + "\\"},
      {folder254 + "\\", folder254 + "\\"},
      {folder255, std::nullopt},
      {folder255 + "\\", std::nullopt},
  };
  // When a case fails, the field's length is printed with it.
  for (const Case& c : cases) EXPECT_EQ(InstallFolderFromField(c.field), c.folder) << c.field.size();
}

TEST_F(InstallSequenceTest, ARefusedFolderKeepsTheDialogOpenAndRecordsNothing) {
  // An empty text and one of 303 characters.
  const std::vector<std::string> refused = {"", "C:\\" + std::string(300, 'a')};
  for (const std::string& folder : refused) {
    // Install is refused and the dialog stays open, so the scripted Abort ends it with 2.
    EXPECT_EQ(RunInstallDialog({Type(folder), Press(control::kInstall), Press(control::kAbort)}), 2);
  }
  // Each run shows the refusal box and then the abort warning, both with the exclamation icon.
  EXPECT_EQ(Boxes(), (std::vector<std::pair<int, std::uint32_t>>{{221, mb::kIconExclamation},
                                                                 {213, mb::kIconExclamation},
                                                                 {221, mb::kIconExclamation},
                                                                 {213, mb::kIconExclamation}}));
  EXPECT_FALSE(Hklm(product::kCurrentDir));
  EXPECT_THAT(sim.ui.ProgressBars(), IsEmpty());
}

TEST_F(InstallSequenceTest, ADataFolderWhoseNameWouldNotFitStopsTheInstall) {
  // An AppData path of 253 characters leaves no room for the data folder's name built under it.
  sim.shell.SetSpecialFolder(csidl::kAppData, "C:\\" + std::string(250, 'u'));

  EXPECT_EQ(Install(), 1);

  // The single hand-icon box comes before any progress bar is created.
  EXPECT_EQ(Boxes(), (std::vector<std::pair<int, std::uint32_t>>{{222, mb::kIconHand}}));
  EXPECT_THAT(sim.ui.ProgressBars(), IsEmpty());
  // No product file has been copied.
  EXPECT_FALSE(sim.files.Exists("C:\\Apps\\Kavrin\\ReadMe.txt"));
  EXPECT_FALSE(ClosingActionsRan());
}

}  // namespace
}  // namespace kavrin
