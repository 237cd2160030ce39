// What an install tells its front end, and what it asks: the install dialog and the unattended
// install are two observers of the one engine. Nothing here knows of windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Texts.h"

namespace kavrin {

// The steps of an install, in order. Values never change; new ones go at the end.
enum class InstallStep : std::uint8_t {
  kCheckingPackage = 0,  // the package is inflated once and checked; nothing is changed yet
  kCheckingSpace = 1,
  kSettingUp = 2,        // the journal, the install folder's setting, the data folders
  kCarryingOverLog = 3,  // an earlier install's uninstall log
  kWritingFiles = 4,
  kRegistering = 5,     // the uninstall registration
  kPlacingProduct = 6,  // the new product executable takes its name
  kCommitting = 7,
  kRollingBack = 8,  // a failure: every change is being undone
  kClosing = 9,      // the closing offers: help, driver, restart, start
  kFinished = 10,
  kWaitingForDriver = 11,  // the driver installer runs; kClosing follows when the wait ends
};

// A change the install made, for a log of it.
enum class InstallChange : std::uint8_t {
  kFolderCreated = 0,
  kFileWritten = 1,
  kSettingWritten = 2,  // subject: the value's name
  kRegistered = 3,      // the uninstall registration
  kProductPlaced = 4,   // subject: the product executable
  kTariffSetAside = 5,  // subject: count of stale tariff files
};

// Something a front end may want to say that is neither a step nor a box.
enum class InstallNote : std::uint8_t {
  kDriverNotInstalled = 0,  // the packet capture driver is missing or older than the product needs
  kInterruptedInstallUndone = 1,
  kInterruptedInstallCompleted = 2,  // a killed install had finished its changes; its leftovers went
  kUndoIncomplete = 3,               // a failed install could not be undone whole; the next start finishes it
  kProductStillRunning = 4,          // waiting for the running product to end
  // The uninstall log found was not the installer's own (a link, or a file another user owns or
  // may change): it was set aside and none of its records was carried over.
  kUninstallLogDistrusted = 5,
  // No signed-in user's shell could start them: the product, or the help viewer, was started with
  // the installer's rights.
  kProductStartedElevated = 6,
  kHelpOpenedElevated = 7,
  // The value naming an interrupted install's journal named one that is not the installer's own:
  // it was cleared and nothing of that journal was done.
  kJournalRefused = 8,
  // The install is final, but what it set aside could not all be deleted: the next start does it.
  kCommitLeftovers = 9,
};

// How grave a message is; the dialog shows it with the matching icon and sound.
enum class Severity : std::uint8_t { kError = 0, kWarning = 1, kInformation = 2 };

// A message for the user: a text of the string tables with its "%s" arguments.
struct InstallMessage {
  MessageId id = 0;
  Severity severity = Severity::kError;
  std::vector<std::string> arguments;
  ErrorCode systemError = error::kSuccess;  // the system's code behind it, for logs
};

// The questions an install asks, by the id of their text. Values are the message ids.
enum class Question : std::uint16_t {
  kInstallDriver = msg::kOfferDriver,
  kRestart = msg::kOfferRestart,
  kStartProduct = msg::kOfferStart,
  kKeepWaitingForDriver = msg::kKeepWaitingForDriver,
};

enum class Answer : std::uint8_t { kNo = 0, kYes = 1 };

// What the engine waits for.
enum class Wait : std::uint8_t { kDriverInstaller = 0, kRunningProduct = 1 };

class InstallObserver {
 public:
  virtual ~InstallObserver() = default;
  virtual void OnStep(InstallStep step) = 0;
  // The status line's new text, as the system shows it (target paths, the decompression text).
  virtual void OnStatus(std::string_view text) = 0;
  // Bytes done of bytes in all, in the current step.
  virtual void OnProgress(std::uint64_t done, std::uint64_t total) = 0;
  virtual void OnChange(InstallChange change, std::string_view subject) = 0;
  virtual void OnNote(InstallNote note) = 0;
  virtual void Show(const InstallMessage& message) = 0;
  virtual Answer Ask(Question question) = 0;
  // Called on every look while the engine waits (about every 100 ms); false gives the wait up.
  virtual bool KeepWaiting(Wait wait, std::uint64_t waitedMilliseconds) = 0;
};

}  // namespace kavrin
