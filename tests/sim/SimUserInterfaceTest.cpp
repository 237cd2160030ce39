/*
 * Tests the simulated user interface: message boxes answered from a queue, a hook or defaults, and
 * modal dialogs driven by a scripted user against a dialog procedure. It also covers progress bars
 * that answer with their previous state, window placement, and the simulated sound's log. Recorder
 * stands in for an install dialog's procedure, so the tests can see the order of the messages it
 * gets and the changes it makes to its own dialog.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/sim/SimulatedWindows.h"

namespace kavrin::sim {
namespace {

TEST(SimUserInterfaceTest, MessageBoxesTakeQueuedAnswersThenDefaults) {
  SimUserInterface ui;
  ui.QueueAnswers({mb::kIdYes});
  EXPECT_EQ(ui.ShowMessage(0, "first", "Kavrin", mb::kYesNo), mb::kIdYes);
  // The queue has run out, so a yes/no box falls back to kIdNo and an OK box to kIdOk.
  EXPECT_EQ(ui.ShowMessage(0, "second", "Kavrin", mb::kYesNo), mb::kIdNo);
  EXPECT_EQ(ui.ShowMessage(0, "third", "Kavrin", mb::kOk), mb::kIdOk);
  ui.onMessageBox = [&](const MessageBoxRecord& box) {
    // A box shown while another is being answered still lands in order.
    if (box.text == "outer") ui.ShowMessage(0, "inner", "Kavrin", mb::kOk);
    return box.text == "outer" ? mb::kIdYes : 0;
  };
  EXPECT_EQ(ui.ShowMessage(7, "outer", "Kavrin", mb::kYesNo | mb::kIconAsterisk), mb::kIdYes);
  // Outer takes index 3, ahead of the inner box its hook showed, and still gets its answer filled
  // in.
  ASSERT_EQ(ui.MessageBoxes().size(), 5u);
  EXPECT_EQ(ui.MessageBoxes()[3].text, "outer");
  EXPECT_EQ(ui.MessageBoxes()[3].answer, mb::kIdYes);
  EXPECT_EQ(ui.MessageBoxes()[3].owner, 7u);
  EXPECT_EQ(ui.MessageBoxes()[4].text, "inner");
}

// Records what the procedure saw and acts like a small install dialog.
struct Recorder {
  SimUserInterface& ui;
  std::vector<std::string> seen;
  // Acts as the dialog procedure. The low 16 bits of wParam are the item id and the high bits are
  // the notification code. It returns 1 for init and for any command, and 0 for other messages.
  std::intptr_t operator()(WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
    if (message == wm::kInitDialog) {
      seen.push_back("init");
      ui.SetItemText(dialog, 101, "C:\\Program Files\\Kavrin\\");
      return 1;
    }
    if (message != wm::kCommand) {
      seen.push_back("message " + std::to_string(message));
      return 0;
    }
    const int id = static_cast<int>(wParam & 0xFFFF);
    seen.push_back("command " + std::to_string(id) + " " + std::to_string(wParam >> 16));
    // Item 1 disables itself, copies item 101's text (up to 255 characters) to 103, shows a box
    // owned by the dialog and ends the dialog with 1. Item 2 ends it with 2.
    if (id == 1) {
      // Long work inside the command: the procedure talks to its own dialog.
      ui.Enable(ui.Item(dialog, 1), false);
      ui.SetItemText(dialog, 103, ui.ItemText(dialog, 101, 255));
      ui.ShowMessage(dialog, "done", "Kavrin", mb::kOk);
      ui.EndModalDialog(dialog, 1);
    }
    if (id == 2) ui.EndModalDialog(dialog, 2);
    return 1;
  }
};

TEST(SimUserInterfaceTest, ScriptedUserDrivesTheDialog) {
  SimUserInterface ui;
  Recorder recorder{ui, {}};
  ui.ScriptDialog({{DialogAction::kTypeFolder, 0, "D:\\Kavrin"},
                   {DialogAction::kPress, 100, ""},
                   {DialogAction::kPress, 1, ""},
                   {DialogAction::kPress, 2, ""}});
  EXPECT_EQ(ui.RunModalDialog("MAINDIALOG", std::ref(recorder)), 1);
  // Typing the folder reaches the procedure as a command from item 101 with 768 in the high word.
  // The last press, of item 2, is never delivered, because pressing 1 already ended the dialog.
  EXPECT_EQ(recorder.seen,
            (std::vector<std::string>{"init", "command 101 768", "command 100 0", "command 1 0"}));
  const WindowHandle dialog = ui.LastDialog();
  // The typed folder replaced the text init wrote to 101, and command 1 copied it to 103.
  EXPECT_EQ(ui.ItemTextOf(dialog, 103), "D:\\Kavrin");
  EXPECT_FALSE(ui.Exists(dialog));
  EXPECT_EQ(ui.LastDialogResult(), 1);
  EXPECT_EQ(ui.DialogTemplates(), std::vector<std::string>{"MAINDIALOG"});
  EXPECT_EQ(ui.MessageBoxes().at(0).owner, dialog);
  // Only the procedure's two SetItemText calls count as writes; the script's typing does not.
  ASSERT_EQ(ui.ItemTextWrites().size(), 2u);
  EXPECT_EQ(ui.ItemTextWrites()[1].id, 103);
}

TEST(SimUserInterfaceTest, CloseBoxBecomesCancelAndAnUnfinishedScriptGivesMinusOne) {
  SimUserInterface ui;
  Recorder recorder{ui, {}};
  ui.ScriptDialog({{DialogAction::kPressClose, 0, ""}});
  // The close press reaches the procedure as a message that is not a command. A command from item
  // 2 follows, and it ends the dialog with 2.
  EXPECT_EQ(ui.RunModalDialog("MAINDIALOG", std::ref(recorder)), 2);
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"init", "message 16", "command 2 0"}));

  Recorder idle{ui, {}};
  // No script is left, so nothing ends the dialog and the call gives -1.
  EXPECT_EQ(ui.RunModalDialog("MAINDIALOG", std::ref(idle)), -1);
  ui.FailDialog();
  Recorder never{ui, {}};
  EXPECT_EQ(ui.RunModalDialog("MAINDIALOG", std::ref(never)), -1);
  // A failed dialog gives -1 without calling the procedure, not even for init.
  EXPECT_TRUE(never.seen.empty());
}

TEST(SimUserInterfaceTest, ProgressBarAnswersWithItsPreviousState) {
  SimUserInterface ui;
  const WindowHandle window = ui.AddWindow({100, 50, 450, 290});
  const WindowHandle bar = ui.CreateProgressBar(window, 10, 200, 330, 16);
  ASSERT_NE(bar, 0u);
  // Child positions are offset by the parent's: 100 + 10 gives 110.
  EXPECT_EQ(ui.BoundsOf(bar)->left, 110);
  // The old range, 0..100, comes back.
  EXPECT_EQ(ui.Send(bar, wm::kPbmSetRange, 0, MakeLongParam(0, 500)), MakeLongParam(0, 100));
  EXPECT_EQ(ui.Send(bar, wm::kPbmSetPos, 320, 0), 0);
  // 600 is past the range 0..500. The reply is the old 320, and the stored position is clamped to
  // 500.
  EXPECT_EQ(ui.Send(bar, wm::kPbmSetPos, 600, 0), 320);
  EXPECT_EQ(ui.ProgressBars().at(0).position, 500);
  EXPECT_TRUE(ui.Destroy(bar));
  EXPECT_TRUE(ui.ProgressBars().at(0).destroyed);
  EXPECT_EQ(ui.Send(bar, wm::kPbmSetPos, 1, 0), 0);
  // All four sends are logged, including the one to the destroyed bar.
  EXPECT_EQ(ui.Sent().size(), 4u);
  // A parent that does not exist gets no bar.
  EXPECT_EQ(ui.CreateProgressBar(0x1234, 0, 0, 1, 1), 0u);
}

TEST(SimUserInterfaceTest, PlaceKeepsWhatTheFlagsKeep) {
  SimUserInterface ui;
  const WindowHandle window = ui.AddWindow({0, 0, 300, 200});
  EXPECT_TRUE(ui.Place(window, 362, 284, 0, 0, swp::kNoSize | swp::kNoZOrder));
  // kNoSize keeps the 300 x 200 size, so right is 362 + 300 and bottom is 284 + 200.
  EXPECT_EQ(ui.BoundsOf(window)->right, 662);
  EXPECT_EQ(ui.BoundsOf(window)->bottom, 484);
  EXPECT_FALSE(ui.Enable(window, false));
  EXPECT_TRUE(ui.Enable(window, true));
  // Enable calls are not counted as placements.
  EXPECT_EQ(ui.Placements().size(), 1u);
}

TEST(SimSoundTest, RecordsEveryCall) {
  SimSound sound;
  sound.PlayAlias(nullptr, 0);
  sound.PlayAlias("SystemHand", snd::kAsync);
  sound.Beep(0x50);
  // A null alias logs as Stop. The flags and the beep argument are logged in decimal.
  EXPECT_EQ(sound.events, (std::vector<std::string>{"Stop", "Play SystemHand 1", "Beep 80"}));
}

}  // namespace
}  // namespace kavrin::sim
