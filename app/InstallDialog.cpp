#include "app/InstallDialog.h"

#include <array>
#include <optional>
#include <string>

#include "engine/Install.h"
#include "engine/InstallFolder.h"
#include "platform/Settings.h"
#include "platform/Texts.h"
#include "platform/base/ProductNames.h"

namespace kavrin {
namespace {

// The status line until an install starts: the version line and the maker's notice.
constexpr std::string_view kVersionLine = "Kavrin Monitor " KAVRIN_PRODUCT_VERSION "\n(c) Mirel";

// The folder field is read with room to spare, so that a text too long for the install folder
// is seen as such instead of being cut to a different folder.
constexpr std::size_t kFieldReadLimit = 1023;

// The progress display, in pixels of the dialog's client area.
constexpr int kStatusX = 12, kStatusY = 166, kStatusWidth = 284, kStatusHeight = 14;
constexpr int kProgressX = 12, kProgressY = 154, kProgressWidth = 284, kProgressHeight = 10;

constexpr std::array<int, 3> kDialogButtons = {control::kInstall, control::kAbort, control::kBrowse};

// The message box's icon for a message's weight.
std::uint32_t IconFor(Severity severity) {
  switch (severity) {
    case Severity::kError:
      return mb::kIconHand;
    case Severity::kWarning:
      return mb::kIconExclamation;
    case Severity::kInformation:
      return mb::kOk | mb::kIconAsterisk;
  }
  return mb::kIconHand;
}

}  // namespace

InstallDialog::InstallDialog(Context& context, std::optional<std::string> folder)
    : context_(context), proposedFolder_(std::move(folder)) {}

std::intptr_t InstallDialog::Run(StagedPackage& package) {
  SetPackage(package);
  return context_.os.ui.RunModalDialog(
      kDialogTemplate, [this](WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam,
                              std::intptr_t lParam) { return Procedure(dialog, message, wParam, lParam); });
}

std::intptr_t InstallDialog::Procedure(WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam,
                                       std::intptr_t lParam) {
  static_cast<void>(lParam);
  if (message == wm::kInitDialog) {
    Open(dialog);
    return 1;
  }
  if (message != wm::kCommand) return 0;
  // A command that reaches the dialog while an install runs is one that a wait of the install let
  // through (the dialog handles its messages then): nothing may start a second time.
  if (installing_) return 1;
  switch (static_cast<int>(wParam & 0xFFFF)) {
    case control::kInstall:
      RunInstall(dialog);
      break;
    case control::kAbort:
      Abort();
      break;
    case control::kBrowse:
      Browse(dialog);
      break;
    default:
      break;
  }
  return 1;
}

// Fills the dialog's texts and proposes the command line's folder, else the install's own proposal.
void InstallDialog::Open(WindowHandle dialog) {
  UserInterface& ui = context_.os.ui;
  CenterWindow(context_, dialog);
  ui.SetText(dialog, LoadLocalizedText(context_, msg::kInstallerName));
  ui.SetItemText(dialog, control::kDescription, LoadLocalizedText(context_, msg::kDialogInformation));
  ui.SetItemText(dialog, control::kStatusLine,
                 openingNote_ ? LoadLocalizedText(context_, *openingNote_) : std::string(kVersionLine));
  ui.SetItemText(dialog, control::kInstall, LoadLocalizedText(context_, msg::kInstallButton));
  ui.SetItemText(dialog, control::kAbort, LoadLocalizedText(context_, msg::kAbortButton));
  ui.SetItemText(dialog, control::kBrowse, LoadLocalizedText(context_, msg::kBrowseButton));
  context_.mainWindow = dialog;
  ui.SetItemText(dialog, control::kFolderField,
                 proposedFolder_ ? *proposedFolder_ : ProposedInstallFolder(context_));
  installFolder_ = ui.ItemText(dialog, control::kFolderField, kMaxSettingText);
}

// Lets the user pick the folder with the shell's browser. A cancelled browse leaves the field as
// it was; a folder whose path would not fit the install folder is refused with a message.
void InstallDialog::Browse(WindowHandle dialog) {
  UserInterface& ui = context_.os.ui;
  installFolder_ = ui.ItemText(dialog, control::kFolderField, kMaxSettingText);
  const std::optional<std::string> chosen =
      context_.os.shell.BrowseForFolder(dialog, LoadLocalizedText(context_, msg::kBrowseTitle));
  if (chosen) {
    if (InstallFolderFromField(*chosen)) {
      installFolder_ = *chosen;
    } else {
      ShowMessageBox(context_, LoadLocalizedText(context_, msg::kInvalidFolder), mb::kIconExclamation);
    }
  }
  ui.SetItemText(dialog, control::kFolderField, installFolder_);
}

void InstallDialog::Abort() {
  ShowMessageBox(context_, LoadLocalizedText(context_, msg::kInstallationAborted), mb::kIconExclamation);
  context_.os.ui.EndModalDialog(context_.mainWindow, control::kAbort);
}

// The Install command: the folder field's text is checked, then the engine installs; the dialog
// ends with result 1 unless the folder was refused or the user chose not to wait for another
// installer, when it stays open.
void InstallDialog::RunInstall(WindowHandle dialog) {
  const std::optional<std::string> folder =
      InstallFolderFromField(context_.os.ui.ItemText(dialog, control::kFolderField, kFieldReadLimit));
  if (!folder) {
    ShowMessageBox(context_, LoadLocalizedText(context_, msg::kInvalidFolder), mb::kIconExclamation);
    return;
  }
  installFolder_ = *folder;
  const InstallRequest request{installFolder_, package_, true};
  installing_ = true;
  InstallResult result;
  for (;;) {
    result = Install(context_, request, *observer_);
    if (result.status != InstallStatus::kAnotherInstallRunning) break;
    const int answer = ShowMessageBox(context_, LoadLocalizedText(context_, msg::kAnotherInstallRunning),
                                      mb::kRetryCancel | mb::kIconExclamation);
    if (answer != mb::kIdRetry) break;
  }
  installing_ = false;
  FlushStatus();
  if (result.status == InstallStatus::kFolderRefused ||
      result.status == InstallStatus::kAnotherInstallRunning) {
    // Nothing was changed: the dialog stays for another folder, or another try.
    EndProgressDisplay();
    context_.os.ui.SetItemText(dialog, control::kStatusLine, kVersionLine);
    return;
  }
  EndProgressDisplay();
  context_.os.ui.EndModalDialog(context_.mainWindow, control::kInstall);
}

// Moves the status line under a new progress bar.
void InstallDialog::ShowProgressDisplay() {
  if (progressBar_ != 0) return;
  UserInterface& ui = context_.os.ui;
  const WindowHandle dialog = context_.mainWindow;
  ui.SetItemText(dialog, control::kStatusLine, "");
  ui.Place(ui.Item(dialog, control::kStatusLine), kStatusX, kStatusY, kStatusWidth, kStatusHeight,
           swp::kNoZOrder);
  progressBar_ = ui.CreateProgressBar(dialog, kProgressX, kProgressY, kProgressWidth, kProgressHeight);
  ui.Send(progressBar_, wm::kPbmSetRange, 0, MakeLongParam(0, kProgressRange));
  ui.Send(progressBar_, wm::kPbmSetStep, 1, 0);
  barPosition_ = 0;
}

void InstallDialog::EndProgressDisplay() {
  SetButtonsEnabled(true);
  if (progressBar_ != 0) context_.os.ui.Destroy(progressBar_);
  progressBar_ = 0;
  barPosition_ = -1;
}

void InstallDialog::SetButtonsEnabled(bool enabled) {
  if (buttonsDisabled_ == !enabled || context_.mainWindow == 0) return;
  buttonsDisabled_ = !enabled;
  for (int id : kDialogButtons) {
    const WindowHandle button = context_.os.ui.Item(context_.mainWindow, id);
    if (button != 0) context_.os.ui.Enable(button, enabled);
  }
}

bool InstallDialog::RedrawDue(std::uint64_t& last) {
  const std::uint64_t now = context_.os.processes.Ticks();
  if (last != 0 && now - last < kRedrawMilliseconds) return false;
  last = now;
  return true;
}

void InstallDialog::FlushStatus() {
  if (!statusPending_ || context_.mainWindow == 0) return;
  statusPending_ = false;
  context_.os.ui.SetItemText(context_.mainWindow, control::kStatusLine, pendingStatus_);
}

void InstallDialog::OnStep(InstallStep step) {
  FlushStatus();
  switch (step) {
    case InstallStep::kCheckingPackage:
      ShowProgressDisplay();
      break;
    case InstallStep::kWritingFiles:
      // The bar runs again, from empty to full, while the files are written.
      barPosition_ = -1;
      OnProgress(0, 1);
      break;
    case InstallStep::kWaitingForDriver:
      SetButtonsEnabled(false);
      break;
    case InstallStep::kClosing:
      SetButtonsEnabled(true);
      break;
    default:
      break;
  }
}

void InstallDialog::OnStatus(std::string_view text) {
  pendingStatus_ = std::string(text);
  statusPending_ = true;
  // The first text shows at once; later ones at most every few tens of milliseconds, and the
  // latest one before anything else is shown.
  if (RedrawDue(lastStatusRedraw_)) FlushStatus();
}

void InstallDialog::OnProgress(std::uint64_t done, std::uint64_t total) {
  if (progressBar_ == 0 || total == 0) return;
  const int position = static_cast<int>(std::min<std::uint64_t>(done, total) * kProgressRange / total);
  if (position == barPosition_) return;
  if (position != kProgressRange && position != 0 && !RedrawDue(lastBarRedraw_)) return;
  barPosition_ = position;
  context_.os.ui.Send(progressBar_, wm::kPbmSetPos, static_cast<std::uintptr_t>(position), 0);
}

void InstallDialog::OnChange(InstallChange, std::string_view) {}

void InstallDialog::OnNote(InstallNote note) {
  // What the start did with an interrupted install, before the dialog opened, is told on its
  // status line.
  if (context_.mainWindow != 0) return;
  if (note == InstallNote::kInterruptedInstallUndone) openingNote_ = msg::kInterruptedInstallUndone;
  if (note == InstallNote::kJournalRefused) openingNote_ = msg::kJournalRefused;
}

void InstallDialog::Show(const InstallMessage& message) {
  FlushStatus();
  ShowMessageBox(context_, FormatText(LoadLocalizedText(context_, message.id), message.arguments),
                 IconFor(message.severity));
}

Answer InstallDialog::Ask(Question question) {
  FlushStatus();
  const int answer = ShowMessageBox(context_, LoadLocalizedText(context_, static_cast<MessageId>(question)),
                                    mb::kYesNo | mb::kIconAsterisk);
  return answer == mb::kIdYes ? Answer::kYes : Answer::kNo;
}

bool InstallDialog::KeepWaiting(Wait wait, std::uint64_t waitedMilliseconds) {
  // The dialog keeps painting and handling its messages (its buttons are disabled meanwhile).
  context_.os.ui.PumpPendingMessages();
  if (wait != Wait::kDriverInstaller || waitedMilliseconds < nextDriverQuestion_) return true;
  nextDriverQuestion_ = waitedMilliseconds + kDriverWaitBeforeAsking;
  return Ask(Question::kKeepWaitingForDriver) == Answer::kYes;
}

}  // namespace kavrin
