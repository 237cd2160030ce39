// The simulated shell: special folders from a table, scripted folder browser answers, and a
// record of every program started, help opened and restart asked for.
#include <string>

#include "platform/sim/SimText.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin::sim {

SimShell::SimShell() {
  // These are default folders; SetSpecialFolder can replace any of them or map an id to no path.
  folders_[csidl::kProgramFiles] = "C:\\Program Files";
  folders_[csidl::kAppData] = "C:\\users\\user\\AppData\\Roaming";
  folders_[csidl::kCommonAppData] = "C:\\ProgramData";
  folders_[csidl::kWindows] = "C:\\Windows";
}

std::optional<std::string> SimShell::SpecialFolderPath(WindowHandle, int csidl) {
  auto it = folders_.find(csidl);
  // An id that was set to nullopt is found but still yields nullopt, just as an unknown id does.
  return it == folders_.end() ? std::nullopt : it->second;
}

std::optional<std::string> SimShell::BrowseForFolder(WindowHandle owner, std::string_view title) {
  // Every call is recorded, even when no answer is queued. Answers come out in the order they were
  // queued, and a queued nullopt acts as a cancelled browse.
  browses.push_back(BrowseRecord{owner, std::string(title)});
  if (browseAnswers_.empty()) return std::nullopt;
  auto answer = browseAnswers_.front();
  browseAnswers_.pop_front();
  return answer;
}

bool SimShell::Execute(WindowHandle owner, std::string_view verb, std::string_view file,
                       std::string_view parameters, std::string_view folder, int show) {
  executions.push_back(ExecuteRecord{owner, std::string(verb), std::string(file), std::string(parameters),
                                     std::string(folder), show});
  // The record is copied rather than referenced because the hook may push onto executions and
  // reallocate it. With no hook, every execution succeeds.
  const ExecuteRecord record = executions.back();  // onExecute may start more programs
  return onExecute ? onExecute(record) : true;
}

namespace {

// A started program: runs for the number of waits its shell gave it, then ends with the code.
class SimChildProcess final : public ChildProcess {
 public:
  SimChildProcess(SimShell& shell, int waitsToEnd, std::uint32_t exitCode)
      : shell_(shell), waitsLeft_(waitsToEnd), exitCode_(exitCode) {}

  std::optional<std::uint32_t> Wait(std::uint32_t milliseconds) override {
    shell_.childWaits.push_back(milliseconds);
    // Worked example: with waitsToEnd 2, the first Wait drops the count to 1 and returns nothing,
    // and the second drops it to 0 and returns the exit code. With 0 or less, the first Wait
    // already returns the code. Every wait's timeout is logged on the shell.
    if (waitsLeft_ > 0) --waitsLeft_;
    if (waitsLeft_ > 0) return std::nullopt;
    return exitCode_;
  }

 private:
  SimShell& shell_;
  int waitsLeft_;
  std::uint32_t exitCode_;
};

}  // namespace

std::unique_ptr<ChildProcess> SimShell::StartProcess(std::string_view file, std::string_view parameters,
                                                     std::string_view folder, ErrorCode* error) {
  // The start is logged like an Execute with verb open, no owner and normal show, so one hook and
  // one record list serve both paths. A refusal from the hook becomes file-not-found and no
  // process.
  executions.push_back(ExecuteRecord{0, "open", std::string(file), std::string(parameters),
                                     std::string(folder), sw::kShowNormal});
  const ExecuteRecord record = executions.back();  // onExecute may start more programs
  if (onExecute && !onExecute(record)) {
    if (error != nullptr) *error = error::kFileNotFound;
    return nullptr;
  }
  if (error != nullptr) *error = error::kSuccess;
  // The child takes the shell's current childWaitsToEnd and childExitCode, so later changes to
  // them don't reach processes already started.
  return std::make_unique<SimChildProcess>(*this, childWaitsToEnd, childExitCode);
}

UserStart SimShell::StartAsSignedInUser(std::string_view file, std::string_view parameters,
                                        std::string_view folder, ErrorCode* error) {
  UserStart result = UserStart::kNoSignedInUser;
  // With no signed-in user the result is kNoSignedInUser and the error stays success. Otherwise
  // failUserStart decides between started and failed.
  if (signedInUser) result = failUserStart == error::kSuccess ? UserStart::kStarted : UserStart::kFailed;
  userStarts.push_back(
      UserStartRecord{std::string(file), std::string(parameters), std::string(folder), result});
  if (error != nullptr) *error = result == UserStart::kFailed ? failUserStart : error::kSuccess;
  return result;
}

bool SimShell::OpenHelp(WindowHandle owner, std::string_view file, std::uint32_t command,
                        std::uintptr_t data) {
  helps.push_back(HelpRecord{owner, std::string(file), command, data});
  return true;
}

bool SimShell::EnableShutdownPrivilege() {
  powerCalls.push_back("EnableShutdownPrivilege");
  return privilegeAvailable;
}

bool SimShell::ExitWindows(std::uint32_t flags, std::uint32_t reason) {
  // The call is logged as text such as ExitWindows 1 2, flags then reason; success follows
  // privilegeAvailable.
  powerCalls.push_back(Concat({"ExitWindows ", std::to_string(flags), " ", std::to_string(reason)}));
  return privilegeAvailable;
}

void SimShell::SetSpecialFolder(int csidl, std::optional<std::string> path) {
  folders_[csidl] = std::move(path);
}

void SimShell::QueueBrowse(std::optional<std::string> answer) { browseAnswers_.push_back(std::move(answer)); }

}  // namespace kavrin::sim
