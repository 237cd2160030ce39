/*
 * Turns the install's events into a plain-text log, one line per event, stamped with the time
 * since the writer was made. Until a file is open, lines are held in memory blocks. WriteTo opens
 * a file and writes the held lines, and every later line goes straight to it. SaveInto only copies
 * the held lines into a new file. Texts are English whatever the user's language, questions are
 * logged and answered No, and waits always go on.
 */
#include "app/InstallLogWriter.h"

#include <algorithm>
#include <cstdio>

#include "platform/FileQueries.h"
#include "platform/Texts.h"

namespace kavrin {
namespace {

// Any value outside the switch falls back to the plain word "Step"; NoteText does the same with
// "Note".
std::string_view StepText(InstallStep step) {
  switch (step) {
    case InstallStep::kCheckingPackage:
      return "Checking the package";
    case InstallStep::kCheckingSpace:
      return "Checking the free space";
    case InstallStep::kSettingUp:
      return "Writing the settings and making the data folders";
    case InstallStep::kCarryingOverLog:
      return "Carrying over the uninstall log of an earlier install";
    case InstallStep::kWritingFiles:
      return "Writing the files";
    case InstallStep::kRegistering:
      return "Registering the product for uninstallation";
    case InstallStep::kPlacingProduct:
      return "Putting the product executable in place";
    case InstallStep::kCommitting:
      return "Making the install final";
    case InstallStep::kRollingBack:
      return "Undoing every change of this install";
    case InstallStep::kClosing:
      return "Closing actions";
    case InstallStep::kFinished:
      return "The installation is complete";
    case InstallStep::kWaitingForDriver:
      return "Waiting for the driver installer";
  }
  return "Step";
}

std::string_view NoteText(InstallNote note) {
  switch (note) {
    case InstallNote::kDriverNotInstalled:
      return "The Windows Packet Capture Driver (WinPcap) is missing or older than Kavrin Monitor needs: "
             "install it separately.";
    case InstallNote::kInterruptedInstallUndone:
      return "An interrupted installation was found and undone.";
    case InstallNote::kInterruptedInstallCompleted:
      return "An interrupted installation had made all its changes: what it had set aside was deleted.";
    case InstallNote::kUndoIncomplete:
      return "Some changes could not be undone yet: the installer finishes undoing them when it starts next.";
    case InstallNote::kProductStillRunning:
      return "Kavrin Monitor is still running: waiting for it to end.";
    case InstallNote::kUninstallLogDistrusted:
      return "The uninstall log found was not made by the installer (a link, or a file another user may "
             "change): it was set aside, and none of its records was kept.";
    case InstallNote::kProductStartedElevated:
      return "No signed-in user's shell was found: Kavrin Monitor was started with the installer's rights.";
    case InstallNote::kHelpOpenedElevated:
      return "No signed-in user's shell was found: the help was opened with the installer's rights.";
    case InstallNote::kJournalRefused:
      return "The record of an interrupted installation was not the installer's own (missing, replaced or "
             "naming something outside Kavrin Monitor): it was discarded and nothing in it was done.";
    case InstallNote::kCommitLeftovers:
      return "The installation is complete; some files it replaced could not be deleted yet: the installer "
             "deletes them when it starts next.";
  }
  return "Note";
}

}  // namespace

// start_ is the zero of every line's stamp.
InstallLogWriter::InstallLogWriter(Context& context)
    : context_(context), start_(context.os.processes.Ticks()) {}

// Refuses a path with a link anywhere along it, and one that is a folder or cannot be looked at
// (then where names it). An existing file is removed first so that the log is always a file
// created anew.
LogOpening InstallLogWriter::WriteTo(std::string_view path, std::string* where) {
  FileSystem& files = context_.os.files;
  if (FindLinkOnTheWay(files, path, where) != LinkCheck::kNoLink) return LogOpening::kRefused;
  switch (LookAt(files, path)) {
    case PathState::kMissing:
      break;
    case PathState::kFile:
      if (!files.RemoveFile(path)) return LogOpening::kNotMade;
      break;
    case PathState::kFolder:
    case PathState::kUnknown:
      if (where != nullptr) *where = std::string(path);
      return LogOpening::kRefused;
  }
  file_ = files.Open(path, FileMode::kCreateNew);
  if (!file_) return LogOpening::kNotMade;
  WriteHeld(*file_);
  held_.clear();  // the file has it all from here on
  held_.shrink_to_fit();
  return LogOpening::kOpened;
}

// Returns the full path written, or "" on any failure. name is appended as it stands, so folder
// must end in its own separator.
std::string InstallLogWriter::SaveInto(std::string_view folder, std::string_view name) {
  FileSystem& files = context_.os.files;
  if (folder.empty() || FindLinkOnTheWay(files, folder) != LinkCheck::kNoLink) return {};
  const std::string path = std::string(folder) + std::string(name);
  // A file or a link planted at that name is removed and never followed; a folder is not ours.
  switch (LookAt(files, path)) {
    case PathState::kMissing:
      break;
    case PathState::kFile:
      if (!files.RemoveFile(path)) return {};
      break;
    case PathState::kFolder:
      // Only a folder that is a reparse point (a link) is removed; a real folder there makes the
      // save fail.
      if ((files.Attributes(path) & attribute::kReparsePoint) == 0 || !files.RemoveFolder(path)) return {};
      break;
    case PathState::kUnknown:
      return {};
  }
  std::unique_ptr<File> file = files.Open(path, FileMode::kCreateNew);
  if (!file) return {};
  const bool written = WriteHeld(*file);
  // Success needs both every block written in full and a clean close.
  if (file->Close() != error::kSuccess || !written) return {};
  return path;
}

// Stops at the first failed or short write.
bool InstallLogWriter::WriteHeld(File& file) const {
  for (const std::string& block : held_) {
    const IoResult written = file.Write(block.data(), block.size());
    if (!written.ok() || written.count != block.size()) return false;
  }
  return true;
}

// Lines are only appended to the last block while it stays within kHeldBlock. Otherwise a new
// block is reserved at max(kHeldBlock, line size), so a line longer than a block gets a block of
// its own.
void InstallLogWriter::Write(const std::string& line) {
  if (file_) {
    file_->Write(line.data(), line.size());
    return;
  }
  if (held_.empty() || held_.back().size() + line.size() > kHeldBlock) {
    held_.emplace_back();
    held_.back().reserve(std::max(kHeldBlock, line.size()));
  }
  held_.back() += line;
}

void InstallLogWriter::Line(std::string_view text) {
  const std::uint64_t elapsed = context_.os.processes.Ticks() - start_;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%6llu.%03llu s] ", static_cast<unsigned long long>(elapsed / 1000),
                static_cast<unsigned long long>(elapsed % 1000));
  Write(std::string(stamp) + context_.os.locale.ToUtf8(text) + "\r\n");
}

// A nonzero system error is appended as " (system error N: text)", and ": text" is left out when
// the system gives no text for it.
void InstallLogWriter::Message(std::string_view prefix, MessageId id,
                               const std::vector<std::string>& arguments, ErrorCode systemError) {
  std::string text = std::string(prefix) + FormatText(LoadEnglishText(context_, id), arguments);
  if (systemError != error::kSuccess) {
    text += " (system error " + std::to_string(systemError);
    const std::string said = context_.os.locale.SystemErrorText(systemError);
    if (!said.empty()) text += ": " + said;
    text += ")";
  }
  Line(text);
}

void InstallLogWriter::OnStep(InstallStep step) { Line(StepText(step)); }

// Status texts and progress leave no line in the log; steps and changes say enough.
void InstallLogWriter::OnStatus(std::string_view) {}

void InstallLogWriter::OnProgress(std::uint64_t, std::uint64_t) {}

void InstallLogWriter::OnChange(InstallChange change, std::string_view subject) {
  switch (change) {
    case InstallChange::kFolderCreated:
      Line("Created folder " + std::string(subject));
      break;
    case InstallChange::kFileWritten:
      Line("Wrote " + std::string(subject));
      break;
    case InstallChange::kSettingWritten:
      Line("Wrote the setting " + std::string(subject));
      break;
    case InstallChange::kRegistered:
      Line("Registered for uninstallation under HKEY_LOCAL_MACHINE\\" + std::string(subject));
      break;
    case InstallChange::kProductPlaced:
      Line("Put the product executable in place: " + std::string(subject));
      break;
    case InstallChange::kTariffSetAside:
      Line("Set aside " + std::string(subject) + " tariff files of the earlier install");
      break;
  }
}

void InstallLogWriter::OnNote(InstallNote note) { Line(NoteText(note)); }

// Any severity other than warning or information is logged as an error.
void InstallLogWriter::Show(const InstallMessage& message) {
  std::string_view prefix = "Error: ";
  if (message.severity == Severity::kWarning) prefix = "Warning: ";
  if (message.severity == Severity::kInformation) prefix = "Note: ";
  std::vector<std::string> arguments = message.arguments;
  // The package's damage is told in the check's own words.
  if (message.id == msg::kPackageDamaged && !arguments.empty()) {
    Message(prefix, message.id, {}, message.systemError);
    Line("  " + arguments.front());
    return;
  }
  Message(prefix, message.id, arguments, message.systemError);
}

// Every question is recorded and answered No, so nothing that needs a Yes happens without a user.
Answer InstallLogWriter::Ask(Question question) {
  Message("Question answered No: ", static_cast<MessageId>(question), {}, error::kSuccess);
  return Answer::kNo;
}

// The log sets no limit on any wait.
bool InstallLogWriter::KeepWaiting(Wait, std::uint64_t) { return true; }

}  // namespace kavrin
