// The install dialog "MAINDIALOG": the proposed folder, Browse, Abort and Install; and, while an
// install runs, the observer that shows it the way the user knows it: the status line, the
// progress bar and the message boxes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/InstallObserver.h"
#include "engine/InstallRequest.h"
#include "platform/Context.h"
#include "platform/base/DialogControls.h"

namespace kavrin {

class InstallDialog final : public InstallObserver {
 public:
  // folder: a folder to propose instead of the earlier install's (the command line's /D=).
  explicit InstallDialog(Context& context, std::optional<std::string> folder = std::nullopt);

  // The staged package that the Install command installs: given before the dialog runs.
  void SetPackage(StagedPackage& package) { package_ = &package; }
  // The observer that the installs report to and that answers their questions: the dialog itself
  // unless a group with the dialog as its answerer is given (a log beside the dialog).
  void ReportTo(InstallObserver& observer) { observer_ = &observer; }

  // Runs the dialog modally (DialogBoxParamA) with package; what EndDialog gave, or -1 when it
  // could not open.
  std::intptr_t Run(StagedPackage& package);

  // The dialog procedure: prepares the dialog on WM_INITDIALOG and carries out its commands.
  // TRUE (1) for WM_INITDIALOG and every WM_COMMAND, FALSE (0) for any other message.
  std::intptr_t Procedure(WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam);

  // The install folder as the field last gave it (a trailing backslash once Install took it).
  const std::string& installFolder() const { return installFolder_; }

  // InstallObserver
  void OnStep(InstallStep step) override;
  void OnStatus(std::string_view text) override;
  void OnProgress(std::uint64_t done, std::uint64_t total) override;
  void OnChange(InstallChange change, std::string_view subject) override;
  void OnNote(InstallNote note) override;
  void Show(const InstallMessage& message) override;
  Answer Ask(Question question) override;
  bool KeepWaiting(Wait wait, std::uint64_t waitedMilliseconds) override;

  // The progress bar's steps, from empty to full, whatever the package's size.
  static constexpr int kProgressRange = 1000;
  // The status line and the bar are redrawn at most this often while files are written.
  static constexpr std::uint64_t kRedrawMilliseconds = 50;
  // The dialog asks whether to keep waiting for the driver installer after this long, and again
  // after each such stretch.
  static constexpr std::uint64_t kDriverWaitBeforeAsking = 5 * 60 * 1000;

 private:
  void Open(WindowHandle dialog);
  void Browse(WindowHandle dialog);
  void Abort();
  void RunInstall(WindowHandle dialog);
  void ShowProgressDisplay();
  void EndProgressDisplay();
  void SetButtonsEnabled(bool enabled);
  void FlushStatus();
  // True when the last redraw at last lies far enough back; last becomes now then.
  bool RedrawDue(std::uint64_t& last);

  Context& context_;
  StagedPackage* package_ = nullptr;
  InstallObserver* observer_ = this;
  std::optional<std::string> proposedFolder_;
  std::string installFolder_;
  WindowHandle progressBar_ = 0;
  bool installing_ = false;
  bool buttonsDisabled_ = false;
  std::string pendingStatus_;
  bool statusPending_ = false;
  int barPosition_ = -1;
  std::uint64_t lastStatusRedraw_ = 0;
  std::uint64_t lastBarRedraw_ = 0;
  std::uint64_t nextDriverQuestion_ = kDriverWaitBeforeAsking;
  std::optional<MessageId> openingNote_;
};

}  // namespace kavrin
