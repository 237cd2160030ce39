// The robot's processes: starting programs, taking over the ones they start, waiting for their end.
#include <windows.h>
#include <psapi.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ProcessTree.h"
#include "Robot.h"
#include "Text.h"
#include "Windows.h"

namespace robot {

// Splits NAME from the command line, launches the program and registers it under NAME, replacing
// any entry of that name, then makes it the current program.
void Robot::Start(const std::string& arguments, bool watched) {
  std::string_view rest = arguments;
  const std::string name(FirstWord(rest));
  std::string commandLine(rest);
  if (name.empty() || commandLine.empty()) throw StepFailed("start needs a name and a command line");
  // Only the first start sets this path. ProgramOf keeps the first token, e.g. "C:\Setup
  // Files\setup.exe" /S gives C:\Setup Files\setup.exe.
  if (stringsModulePath_.empty()) stringsModulePath_ = ProgramOf(commandLine);
  std::wstring wide = Wide(commandLine);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION information{};
  // With no application name, the program is the command line's first token. CreateProcessW may
  // write into that buffer, so it gets the mutable wide.data(). A null environment and folder make
  // the child inherit the robot's current ones.
  if (!::CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, watched ? CREATE_SUSPENDED : 0,
                        nullptr, nullptr, &startup, &information)) {
    throw StepFailed("cannot start " + commandLine + " (error " + std::to_string(::GetLastError()) + ")");
  }
  // Owns the main thread handle only until Start returns; the process handle moves into the
  // StartedProcess.
  const OwnedHandle thread(information.hThread);
  StartedProcess started;
  started.process = OwnedHandle(information.hProcess);
  started.id = information.dwProcessId;
  started.watched = watched;
  if (watched) {
    // The program was started suspended: the watch is on before it can open a window.
    if (!windowWatch_) windowWatch_ = std::make_unique<WindowWatch>();
    windowWatch_->Watch(information.dwProcessId);
    // ResumeThread reports failure as (DWORD)-1. The error is read before TerminateProcess can
    // overwrite it, and the process is ended so it does not stay suspended.
    if (::ResumeThread(information.hThread) == static_cast<DWORD>(-1)) {
      const DWORD error = ::GetLastError();
      ::TerminateProcess(information.hProcess, 1);
      throw StepFailed("cannot let " + commandLine + " run (error " + std::to_string(error) + ")");
    }
  }
  SaveCurrent();
  processes_.erase(name);
  // emplace does not overwrite an existing key, which is why an earlier program of the same NAME
  // was erased first.
  processes_.emplace(name, std::move(started));
  SwitchTo(name);
  Note("  started " + name + " as process " + std::to_string(information.dwProcessId));
}

// Waits up to the timeout for a running process whose image file name equals the argument,
// ignoring ASCII case, and registers the first one found under NAME as attached. An attached
// program may end with any exit code under wait-exit.
void Robot::Attach(const std::string& arguments) {
  std::string_view rest = arguments;
  const std::string name(FirstWord(rest));
  const std::string image = LowerAscii(rest);
  const DWORD deadline = ::GetTickCount() + static_cast<DWORD>(timeoutMs_);
  for (;;) {
    for (DWORD id : ProcessIds()) {
      // ImageOf yields an empty string for processes it cannot open or query, so those never match
      // a named image.
      if (LowerAscii(FileName(ImageOf(id))) != image) continue;
      StartedProcess attached;
      attached.process = OwnedHandle(
          ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, id));
      attached.id = id;
      attached.attached = true;
      SaveCurrent();
      processes_.erase(name);
      processes_.emplace(name, std::move(attached));
      SwitchTo(name);
      Note("  " + name + " is process " + std::to_string(id));
      return;
    }
    // The signed difference stays right when GetTickCount wraps around past the deadline; Pump(50)
    // paces the polls.
    if (static_cast<int>(::GetTickCount() - deadline) > 0) throw StepFailed("no process runs " + image);
    Pump(50);
  }
}

// Returns the ids of running processes, at most 4096 of them, or an empty list if EnumProcesses
// fails; bytes tells how many slots were filled.
std::vector<DWORD> Robot::ProcessIds() {
  std::vector<DWORD> ids(4096);
  DWORD bytes = 0;
  if (!::EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) return {};
  ids.resize(bytes / sizeof(DWORD));
  return ids;
}

// The full image path of process id, or empty when the process cannot be opened with limited query
// rights or its path exceeds MAX_PATH characters.
std::string Robot::ImageOf(DWORD id) {
  OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (process.get() == nullptr) return {};
  wchar_t image[MAX_PATH];
  DWORD size = MAX_PATH;
  // size goes in as the buffer's capacity and comes back as the characters written without the
  // terminator.
  if (!::QueryFullProcessImageNameW(process.get(), 0, image, &size)) return {};
  return Utf8(std::wstring_view(image, size));
}

// The text inside leading quotes, else everything before the first space. Without a closing quote,
// find returns npos and substr keeps the rest of the line.
std::string Robot::ProgramOf(const std::string& commandLine) {
  if (!commandLine.empty() && commandLine[0] == '"')
    return commandLine.substr(1, commandLine.find('"', 1) - 1);
  return commandLine.substr(0, commandLine.find(' '));
}

void Robot::Use(const std::string& name) {
  if (processes_.count(name) == 0) throw StepFailed("no process named " + name);
  SwitchTo(name);
}

// Stores the window last read and the dialog in the current program's entry, so switching back
// restores them; nothing happens before any program is registered.
void Robot::SaveCurrent() {
  const auto previous = processes_.find(current_);
  if (previous != processes_.end()) {
    previous->second.last = last_;
    previous->second.dialog = dialog_;
  }
}

// operator[] would insert an empty entry for an unknown name; Start, Attach and Use register or
// check the name before calling.
void Robot::SwitchTo(const std::string& name) {
  SaveCurrent();
  current_ = name;
  last_ = processes_[name].last;
  dialog_ = processes_[name].dialog;
}

StartedProcess& Robot::Current() {
  auto found = processes_.find(current_);
  if (found == processes_.end()) throw StepFailed("no process started");
  return found->second;
}

// Once the zero-timeout wait sees the process signalled, ended stays true and the handle is not
// waited on again.
bool Robot::HasEnded(StartedProcess& process) {
  if (!process.ended && ::WaitForSingleObject(process.process.get(), 0) == WAIT_OBJECT_0)
    process.ended = true;
  return process.ended;
}

// Polls every 50 ms until the current program ends or limitMs passes, failing at once if one of
// its visible dialogs is a message box. RecordAll runs before the timeout failure. The message
// rounds down, so 1500 ms reads as 1 s.
DWORD Robot::WaitForEnd(int limitMs) {
  StartedProcess& process = Current();
  const DWORD deadline = ::GetTickCount() + static_cast<DWORD>(limitMs);
  while (!HasEnded(process)) {
    for (HWND window : VisibleDialogs(process.id)) {
      const WindowView view = ReadWindow(window, false);
      if (view.kind == WindowKind::MessageBox) {
        Record(view);
        throw StepFailed("a message box appeared while the process should end");
      }
    }
    if (static_cast<int>(::GetTickCount() - deadline) > 0) {
      RecordAll(process);
      throw StepFailed("the process did not end within " + std::to_string(limitMs / 1000) + " s");
    }
    Pump(50);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.process.get(), &code);
  Note("  " + current_ + " ended with exit code " + std::to_string(code));
  return code;
}

// With no argument the robot's timeout applies, otherwise the given seconds, so "wait-exit 20"
// waits 20000 ms. A nonzero code fails only programs the robot started itself.
void Robot::WaitExit(const std::string& arguments) {
  const DWORD code = WaitForEnd(arguments.empty() ? timeoutMs_ : std::atoi(arguments.c_str()) * 1000);
  if (code != 0 && !Current().attached)
    throw StepFailed("exit code " + std::to_string(code) + ", expected 0");
}

// CODE is compared as an unsigned decimal, so "wait-exit-code 3 15" waits up to 15 s for exit code
// 3; text that is not a number parses as 0.
void Robot::WaitExitCode(const std::string& arguments) {
  std::string_view rest = arguments;
  const std::string expected(FirstWord(rest));
  if (expected.empty()) throw StepFailed("wait-exit-code CODE [SECONDS]");
  const std::string seconds(FirstWord(rest));
  const DWORD code = WaitForEnd(seconds.empty() ? timeoutMs_ : std::atoi(seconds.c_str()) * 1000);
  Check(code == std::strtoul(expected.c_str(), nullptr, 10),
        "exit code " + std::to_string(code) + ", expected " + expected);
}

// Ends the current program with exit code 1 and fails if it had already ended. It waits up to 10 s
// so later steps see it gone, and sets ended so HasEnded need not ask again.
void Robot::Kill() {
  StartedProcess& process = Current();
  Check(!HasEnded(process), current_ + " has already ended");
  Check(::TerminateProcess(process.process.get(), 1) != FALSE,
        "cannot end " + current_ + " (error " + std::to_string(::GetLastError()) + ")");
  Check(::WaitForSingleObject(process.process.get(), 10000) == WAIT_OBJECT_0, current_ + " did not end");
  process.ended = true;
  Note("  " + current_ + " (process " + std::to_string(process.id) + ") was ended");
}

// Needs a watched program that has ended, so the watch covered its whole run. The poll count is
// noted so a pass after very few looks can be told apart.
void Robot::ExpectNoWindowSeen() {
  StartedProcess& process = Current();
  Check(process.watched && windowWatch_, current_ + " was not started with start-watched");
  Check(HasEnded(process), current_ + " still runs: its whole run is not over");
  const std::vector<std::string> seen = windowWatch_->Seen(process.id);
  Note("  the watch has looked at the windows " + std::to_string(windowWatch_->polls()) + " times");
  for (const std::string& window : seen) Note("  seen: " + window);
  Check(seen.empty(), std::to_string(seen.size()) + " window(s) appeared");
}

// Does not wait for the end. The title must appear in quotes within a seen entry, so Setup matches
// an entry containing "Setup" but not one containing "Setup Wizard".
void Robot::ExpectWindowSeen(const std::string& title) {
  StartedProcess& process = Current();
  Check(process.watched && windowWatch_, current_ + " was not started with start-watched");
  for (const std::string& window : windowWatch_->Seen(process.id)) {
    Note("  seen: " + window);
    if (window.find("\"" + title + "\"") != std::string::npos) return;
  }
  throw StepFailed("the watch saw no window \"" + title + "\"");
}

// Ends every process descending from a registered one but not itself registered, then each
// registered program still running. Each gets exit code 1 and a wait of up to 5 s.
void Robot::EndStartedProcesses() {
  // Programs that the scenario's programs started and left running (a help viewer with its box
  // still open, the product) go first, so that no later scenario meets them.
  std::set<DWORD> ours;
  for (auto& [name, process] : processes_) ours.insert(process.id);
  const std::map<DWORD, DWORD> parents = ProcessParents();
  for (const auto& [id, parent] : parents) {
    // Only the ids are needed; the cast silences the unused-variable warning.
    static_cast<void>(parent);
    if (ours.count(id) != 0 || !IsDescendant(id, ours, parents)) continue;
    OwnedHandle child(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
    // A process that cannot be opened or ended is skipped without failing anything.
    if (child.get() == nullptr || !::TerminateProcess(child.get(), 1)) continue;
    ::WaitForSingleObject(child.get(), 5000);
    Note("robot: " + FileName(ImageOf(id)) + " (process " + std::to_string(id) +
         "), started by the scenario's " + "programs, was still running and has been ended");
  }
  for (auto& [name, process] : processes_) {
    if (HasEnded(process)) continue;
    // RecordAll runs while the program is still alive, before it is ended.
    RecordAll(process);
    ::TerminateProcess(process.process.get(), 1);
    ::WaitForSingleObject(process.process.get(), 5000);
    Note("robot: " + name + " was still running and has been ended");
  }
}

}  // namespace robot
