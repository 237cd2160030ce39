// The install dialog: what it shows when it opens, the folder it proposes, Browse, and the three
// ways of aborting.
#include "app/InstallDialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DialogWorld.h"

namespace kavrin {
namespace {

using ::testing::ElementsAre;
using namespace test;

// Each test gets a fresh simulated machine, because DialogWorld's constructor stages the product's
// package.
class InstallDialogTest : public ::testing::Test, public DialogWorld {};

TEST_F(InstallDialogTest, OpeningCentresTheDialogFillsItsTextsAndProposesAFolder) {
  EXPECT_EQ(RunInstallDialog({}), -1);  // the script ends without a command

  // The dialog's own window is both the last dialog the simulation opened and the context's main
  // window.
  const WindowHandle dialog = sim.ui.LastDialog();
  EXPECT_EQ(context.mainWindow, dialog);
  ASSERT_FALSE(sim.ui.Placements().empty());
  // The first placement moves the dialog without resizing or reordering it, so only its x and y
  // change when it is centred.
  EXPECT_EQ(sim.ui.Placements()[0].window, dialog);
  EXPECT_EQ(sim.ui.Placements()[0].flags, swp::kNoSize | swp::kNoZOrder);
  EXPECT_EQ(sim.ui.TextOf(dialog), LoadLocalizedText(context, msg::kInstallerName));
  // The text writes are checked in the order they happen: description, status line, the three
  // buttons, and the folder field last.
  std::vector<int> order;
  for (const auto& write : sim.ui.ItemTextWrites()) order.push_back(write.id);
  EXPECT_THAT(order, ElementsAre(control::kDescription, control::kStatusLine, control::kInstall,
                                 control::kAbort, control::kBrowse, control::kFolderField));
  // The description comes from the localized resources, while the three button captions are fixed
  // texts with their accelerator ampersands.
  EXPECT_EQ(sim.ui.ItemTextOf(dialog, 102), LoadLocalizedText(context, msg::kDialogInformation));
  EXPECT_EQ(sim.ui.ItemTextOf(dialog, 1), "&Install!");
  EXPECT_EQ(sim.ui.ItemTextOf(dialog, 2), "&Abort");
  EXPECT_EQ(sim.ui.ItemTextOf(dialog, 100), "&Browse...");
  EXPECT_EQ(Field(), kProposedFolder);
  // The field and the dialog's installFolder() both hold the proposed folder, so the two agree
  // from the moment the dialog opens.
  EXPECT_EQ(this->dialog->installFolder(), kProposedFolder);
}

// One row per rule: an optional stored folder under the machine's product key, an optional Program
// Files folder (nullopt means the shell reports none), and the text the field must show.
struct Proposal {
  const char* name;
  std::optional<std::string> stored;
  std::optional<std::string> programFiles;
  std::string field;
};

class ProposalTest : public InstallDialogTest, public ::testing::WithParamInterface<Proposal> {};

TEST_P(ProposalTest, TheFirstRuleThatGivesAFolderWins) {
  const Proposal& row = GetParam();
  // With no stored value nothing is written, so the value is absent rather than empty; the
  // EmptyEarlierFolder row covers the empty case.
  if (row.stored)
    sim.registry.PutText(RegistryRoot::kLocalMachine, product::kProductKey, product::kCurrentDir,
                         *row.stored);
  sim.shell.SetSpecialFolder(csidl::kProgramFiles, row.programFiles);

  RunInstallDialog({});

  EXPECT_EQ(Field(), row.field);
}

// A non-empty stored folder is shown exactly as stored, with no backslash added; an empty one
// falls through to Program Files plus "Kavrin\\"; with no or an empty Program Files the fixed
// fallback, spelt with a lowercase "files", is used.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProposalTest,
    ::testing::Values(Proposal{"EarlierFolderUnchanged", "D:\\Old", "C:\\Program Files", "D:\\Old"},
                      Proposal{"ProgramFiles", std::nullopt, "C:\\Program Files",
                               "C:\\Program Files\\Kavrin\\"},
                      Proposal{"EmptyEarlierFolder", "", "E:\\Programs", "E:\\Programs\\Kavrin\\"},
                      Proposal{"NoProgramFiles", std::nullopt, std::nullopt, "C:\\Program files\\Kavrin\\"},
                      Proposal{"EmptyProgramFiles", std::nullopt, "", "C:\\Program files\\Kavrin\\"}),
    [](const auto& info) { return std::string(info.param.name); });

// The command-line folder beats the stored "D:\\Old\\" and is shown as given, without a trailing
// backslash.
TEST_F(InstallDialogTest, AFolderFromTheCommandLineIsProposedBeforeAnyOther) {
  sim.registry.PutText(RegistryRoot::kLocalMachine, product::kProductKey, product::kCurrentDir, "D:\\Old\\");
  RunInstallDialog({}, "E:\\Fleet Test\\Kavrin");
  EXPECT_EQ(Field(), "E:\\Fleet Test\\Kavrin");
}

// chosen is what the browse box returns (nullopt for Cancel); boxes lists the message ids expected
// afterwards.
struct BrowseCase {
  const char* name;
  std::optional<std::string> chosen;
  std::string field;
  std::vector<int> boxes;
};

class BrowseTest : public InstallDialogTest, public ::testing::WithParamInterface<BrowseCase> {};

TEST_P(BrowseTest, PutsTheChosenFolderIntoTheField) {
  const BrowseCase& row = GetParam();
  sim.shell.QueueBrowse(row.chosen);

  // The typed folder is what the field must keep after a cancelled or refused browse.
  RunInstallDialog({Type("C:\\Typed"), Press(control::kBrowse)});

  EXPECT_EQ(Field(), row.field);
  EXPECT_EQ(dialog->installFolder(), row.field);
  EXPECT_EQ(BoxIds(), row.boxes);
  ASSERT_EQ(sim.shell.browses.size(), 1u);
  EXPECT_EQ(sim.shell.browses[0].owner, sim.ui.LastDialog());
  EXPECT_EQ(sim.shell.browses[0].title, "Select a folder:");
}

// A drive root is taken as it is; a choice of 263 characters is refused with one box, and the
// typed text stays in the field.
INSTANTIATE_TEST_SUITE_P(
    Answers, BrowseTest,
    ::testing::Values(BrowseCase{"Cancelled", std::nullopt, "C:\\Typed", {}},
                      BrowseCase{"Folder", "D:\\Apps", "D:\\Apps", {}},
                      BrowseCase{"DriveRoot", "D:\\", "D:\\", {}},
                      BrowseCase{"TooLong", "D:\\" + std::string(260, 'x'), "C:\\Typed", {221}}),
    [](const auto& info) { return std::string(info.param.name); });

// The three ways of aborting are pressing the Abort button, pressing Esc, and using the close box,
// each sent with the Abort id.
class AbortTest : public InstallDialogTest, public ::testing::WithParamInterface<sim::DialogAction::Kind> {};

TEST_P(AbortTest, WarnsAndEndsTheDialogWithCommandTwo) {
  // Every way ends the dialog with 2 and shows only the aborted warning.
  EXPECT_EQ(RunInstallDialog({{GetParam(), control::kAbort, ""}}), 2);

  EXPECT_EQ(Boxes(),
            (std::vector<std::pair<int, std::uint32_t>>{{msg::kInstallationAborted, mb::kIconExclamation}}));
  // The warning is owned by the dialog, and no install folder is recorded.
  EXPECT_EQ(sim.ui.MessageBoxes()[0].owner, sim.ui.LastDialog());
  EXPECT_FALSE(Hklm(product::kCurrentDir));
}

INSTANTIATE_TEST_SUITE_P(Ways, AbortTest,
                         ::testing::Values(sim::DialogAction::kPress, sim::DialogAction::kPressEsc,
                                           sim::DialogAction::kPressClose));

TEST_F(InstallDialogTest, AnswersTheDialogManagerAsADialogProcedureMust) {
  RunInstallDialog({});
  const WindowHandle dialog = sim.ui.LastDialog();
  // A message the dialog does not handle must return 0 so that the default processing runs.
  constexpr std::uint32_t kMouseMove = 0x0200;
  // WM_COMMAND carries the notification code in the high word of wParam and the control id in the
  // low word; this builds an edit-change notification from the folder field.
  constexpr std::uintptr_t kEditChanged = 0x0300u << 16 | control::kFolderField;

  // TRUE to WM_INITDIALOG lets the system put the focus on the Install button.
  EXPECT_EQ(this->dialog->Procedure(dialog, wm::kInitDialog, 0, 0), 1);
  EXPECT_EQ(this->dialog->Procedure(dialog, kMouseMove, 0, 0), 0);
  // The notification is answered 1 as handled, yet it starts nothing: no box and no browse.
  EXPECT_EQ(this->dialog->Procedure(dialog, wm::kCommand, kEditChanged, 0), 1);
  EXPECT_TRUE(sim.ui.MessageBoxes().empty());
  EXPECT_TRUE(sim.shell.browses.empty());
}

}  // namespace
}  // namespace kavrin
