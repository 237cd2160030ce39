// The end-to-end robot: starts the installer, follows a plain-text scenario the way a person
// would click through it, and writes down every text it sees. It never sends a message that
// could block on a busy installer: buttons are pressed with posted clicks, texts are read with
// InternalGetWindowText, and only the idle dialog's folder field is asked with a time limit.
//
//   robot.exe --scenario FILE [--transcript FILE] [--shots FOLDER] [--strings EXE]
//
// The exit code is 0 when every step of the scenario held, 1 at the first one that did not
// (the transcript then ends with the failure and is also printed), 2 for a usage error.
#include <windows.h>
#include <psapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Packages.h"
#include "Screenshot.h"
#include "SystemState.h"
#include "Text.h"
#include "Windows.h"

namespace robot {
namespace {

// A scenario step that did not hold; the message says what the user saw instead.
struct StepFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~OwnedHandle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

struct StartedProcess {
  OwnedHandle process;
  DWORD id = 0;
  bool ended = false;
  bool attached = false;  // started by another program; its exit code is not ours to judge
  WindowView last;        // what the robot last read of it, kept while another process is in use
  HWND dialog = nullptr;
};

// The robot's own hidden top-level window: it counts the broadcasts of the message "Kavrin"
// that reach every top-level window, as the product's window receives them.
UINT g_productMessage = 0;
int g_broadcasts = 0;

LRESULT CALLBACK ListenerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (g_productMessage != 0 && message == g_productMessage) {
    ++g_broadcasts;
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

class Robot {
 public:
  Robot(std::string transcriptPath, std::string shotsFolder, std::string stringsModule)
      : transcriptPath_(std::move(transcriptPath)),
        shotsFolder_(std::move(shotsFolder)),
        stringsModulePath_(std::move(stringsModule)),
        start_(::GetTickCount()) {}

  // Runs the scenario's lines; returns the process exit code.
  int Run(const std::vector<std::string>& lines) {
    CreateListener();
    char language[10] = {};
    ::GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ILANGUAGE, language, sizeof(language));
    Note("robot: user language " + std::string(language) + ", ANSI code page " + std::to_string(::GetACP()));
    int result = 0;
    size_t number = 0;
    try {
      for (number = 0; number < lines.size(); ++number) {
        std::string line = lines[number];
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        Execute(ExpandVariables(line.substr(start)));
      }
      Note("robot: scenario passed");
    } catch (const StepFailed& failure) {
      Note("FAIL at scenario line " + std::to_string(number + 1) + ": " + lines[number]);
      Note("  " + std::string(failure.what()));
      RecordScreen();
      result = 1;
    }
    EndStartedProcesses();
    WriteTranscript(result != 0);
    return result;
  }

 private:
  void Execute(const std::string& line) {
    std::string_view rest = line;
    const std::string command(FirstWord(rest));
    const std::string arguments(rest);
    Note("> " + line);
    if (command == "start") return Start(arguments);
    if (command == "use") return Use(arguments);
    if (command == "attach") return Attach(arguments);
    if (command == "wait-exit") return WaitExit(arguments);
    if (command == "expect-ended") return Check(HasEnded(Current()), current_ + " is still running");
    if (command == "expect-window") return ExpectWindow(arguments);
    if (command == "expect-dialog") return ExpectDialog();
    if (command == "expect-box") return ExpectBox(arguments, BoxMatch::StringId);
    if (command == "expect-box-text") return ExpectBox(arguments, BoxMatch::Exact);
    if (command == "expect-box-contains") return ExpectBox(arguments, BoxMatch::Contains);
    if (command == "expect-browser") return ExpectBrowser();
    if (command == "expect") return ExpectControl(arguments, false);
    if (command == "expect-contains") return ExpectControl(arguments, true);
    if (command == "expect-progress") return ExpectProgress();
    if (command == "wait-status") return WaitStatus(arguments);
    if (command == "press") return Press(arguments);
    if (command == "answer") return Answer(arguments);
    if (command == "dismiss-boxes-of") return DismissBoxesOf(arguments);
    if (command == "type-folder") return TypeFolder(arguments);
    if (command == "browse-select") return BrowseSelect(arguments);
    if (command == "key") return Key(arguments);
    if (command == "expect-focus") return ExpectFocus(arguments);
    if (command == "expect-controls") return ExpectControls(arguments);
    if (command == "close-window") return CloseWindow();
    if (command == "screenshot") return Screenshot(arguments);
    if (command == "expect-broadcasts") return ExpectBroadcasts(arguments);
    if (command == "reg-delete") return Check(DeleteRegistryTree(arguments), "cannot delete " + arguments);
    if (command == "reg-set") return RegistrySet(arguments);
    if (command == "expect-reg") return ExpectRegistry(arguments);
    if (command == "show-reg") return ShowRegistry(arguments);
    if (command == "expect-no-reg") return ExpectNoRegistry(arguments);
    if (command == "remove") return Check(RemoveTree(arguments), "cannot remove " + arguments);
    if (command == "mkdir") return Check(MakeFolders(arguments), "cannot create " + arguments);
    if (command == "write-file") return WriteFileCommand(arguments);
    if (command == "append-line") return AppendLine(arguments);
    if (command == "expect-writable")
      return Check(IsWritable(arguments), "read-only or missing: " + arguments);
    if (command == "set-readonly")
      return Check(SetReadOnly(arguments), "cannot make read-only: " + arguments);
    if (command == "hold-open") return HoldOpen(arguments);
    if (command == "release") return Release(arguments);
    if (command == "expect-file")
      return Check(PathExists(arguments) && !IsFolder(arguments), "no file " + arguments);
    if (command == "expect-folder") return Check(IsFolder(arguments), "no folder " + arguments);
    if (command == "expect-no-file") return Check(!PathExists(arguments), "still there: " + arguments);
    if (command == "expect-same-file") return ExpectSameFile(arguments);
    if (command == "expect-line") return ExpectLine(arguments);
    if (command == "expect-no-line-containing") return ExpectNoLineContaining(arguments);
    if (command == "expect-no-duplicate-lines") return ExpectNoDuplicateLines(arguments);
    if (command == "show-file") return ShowFile(arguments);
    if (command == "make-package") return MakePackage(arguments);
    if (command == "make-installer") return MakeInstaller(arguments);
    if (command == "snapshot-files") return SnapshotFiles(arguments);
    if (command == "expect-changes-only-in") return ExpectChangesOnlyIn(arguments);
    if (command == "sleep") return Pump(std::atoi(arguments.c_str()));
    if (command == "timeout") {
      timeoutMs_ = std::atoi(arguments.c_str()) * 1000;
      return;
    }
    if (command == "set") return SetVariable(arguments);
    if (command == "log") return;
    throw StepFailed("unknown command: " + command);
  }

  // ---- processes

  void Start(const std::string& arguments) {
    std::string_view rest = arguments;
    const std::string name(FirstWord(rest));
    std::string commandLine(rest);
    if (name.empty() || commandLine.empty()) throw StepFailed("start needs a name and a command line");
    if (stringsModulePath_.empty()) stringsModulePath_ = ProgramOf(commandLine);
    std::wstring wide = Wide(commandLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION information{};
    if (!::CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &information)) {
      throw StepFailed("cannot start " + commandLine + " (error " + std::to_string(::GetLastError()) + ")");
    }
    const OwnedHandle thread(information.hThread);
    StartedProcess started;
    started.process = OwnedHandle(information.hProcess);
    started.id = information.dwProcessId;
    SaveCurrent();
    processes_.erase(name);
    processes_.emplace(name, std::move(started));
    SwitchTo(name);
    Note("  started " + name + " as process " + std::to_string(information.dwProcessId));
  }

  // attach NAME IMAGE: takes a process that another one started (the help viewer, the product)
  // by its executable's file name, once it runs.
  void Attach(const std::string& arguments) {
    std::string_view rest = arguments;
    const std::string name(FirstWord(rest));
    const std::string image = LowerAscii(rest);
    const DWORD deadline = ::GetTickCount() + static_cast<DWORD>(timeoutMs_);
    for (;;) {
      for (DWORD id : ProcessIds()) {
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
      if (static_cast<int>(::GetTickCount() - deadline) > 0) throw StepFailed("no process runs " + image);
      Pump(50);
    }
  }

  static std::vector<DWORD> ProcessIds() {
    std::vector<DWORD> ids(4096);
    DWORD bytes = 0;
    if (!::EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) return {};
    ids.resize(bytes / sizeof(DWORD));
    return ids;
  }

  static std::string ImageOf(DWORD id) {
    OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (process.get() == nullptr) return {};
    wchar_t image[MAX_PATH];
    DWORD size = MAX_PATH;
    if (!::QueryFullProcessImageNameW(process.get(), 0, image, &size)) return {};
    return Utf8(std::wstring_view(image, size));
  }

  static std::string FileName(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

  static std::string ProgramOf(const std::string& commandLine) {
    if (!commandLine.empty() && commandLine[0] == '"')
      return commandLine.substr(1, commandLine.find('"', 1) - 1);
    return commandLine.substr(0, commandLine.find(' '));
  }

  void Use(const std::string& name) {
    if (processes_.count(name) == 0) throw StepFailed("no process named " + name);
    SwitchTo(name);
  }

  // Keeps what was read of the current process's windows with it.
  void SaveCurrent() {
    const auto previous = processes_.find(current_);
    if (previous != processes_.end()) {
      previous->second.last = last_;
      previous->second.dialog = dialog_;
    }
  }

  // Makes the named process the current one; the windows last read belong to each process.
  void SwitchTo(const std::string& name) {
    SaveCurrent();
    current_ = name;
    last_ = processes_[name].last;
    dialog_ = processes_[name].dialog;
  }

  StartedProcess& Current() {
    auto found = processes_.find(current_);
    if (found == processes_.end()) throw StepFailed("no process started");
    return found->second;
  }

  bool HasEnded(StartedProcess& process) {
    if (!process.ended && ::WaitForSingleObject(process.process.get(), 0) == WAIT_OBJECT_0)
      process.ended = true;
    return process.ended;
  }

  void WaitExit(const std::string& arguments) {
    StartedProcess& process = Current();
    const int limit = arguments.empty() ? timeoutMs_ : std::atoi(arguments.c_str()) * 1000;
    const DWORD deadline = ::GetTickCount() + static_cast<DWORD>(limit);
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
        throw StepFailed("the process did not end within " + std::to_string(limit / 1000) + " s");
      }
      Pump(50);
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process.process.get(), &code);
    Note("  " + current_ + " ended with exit code " + std::to_string(code));
    if (code != 0 && !process.attached)
      throw StepFailed("exit code " + std::to_string(code) + ", expected 0");
  }

  void EndStartedProcesses() {
    for (auto& [name, process] : processes_) {
      if (HasEnded(process)) continue;
      RecordAll(process);
      ::TerminateProcess(process.process.get(), 1);
      ::WaitForSingleObject(process.process.get(), 5000);
      Note("robot: " + name + " was still running and has been ended");
    }
  }

  // ---- windows

  // Waits until the condition finds a window of the current process; null when the process ended.
  template <typename Condition>
  HWND WaitForWindow(const char* what, Condition condition, int pollMs = 50) {
    StartedProcess& process = Current();
    const DWORD deadline = ::GetTickCount() + static_cast<DWORD>(timeoutMs_);
    for (;;) {
      for (HWND window : VisibleDialogs(process.id)) {
        if (condition(window)) return window;
      }
      if (HasEnded(process)) {
        DWORD code = 0;
        ::GetExitCodeProcess(process.process.get(), &code);
        throw StepFailed(std::string("expected ") + what + ", but " + current_ + " ended (exit code " +
                         std::to_string(code) + ")");
      }
      if (static_cast<int>(::GetTickCount() - deadline) > 0) {
        RecordAll(process);
        throw StepFailed(std::string("expected ") + what + ", none appeared within " +
                         std::to_string(timeoutMs_ / 1000) + " s");
      }
      Pump(pollMs);
    }
  }

  void ExpectWindow(const std::string& title) {
    StartedProcess& process = Current();
    const DWORD deadline = ::GetTickCount() + static_cast<DWORD>(timeoutMs_);
    for (;;) {
      for (HWND window : VisibleTitledWindows(process.id)) {
        if (WindowText(window) == title) {
          last_ = ReadWindow(window, false);
          Record(last_);
          return;
        }
      }
      if (HasEnded(process)) throw StepFailed("expected the window \"" + title + "\", but the process ended");
      if (static_cast<int>(::GetTickCount() - deadline) > 0) throw StepFailed("no window \"" + title + "\"");
      Pump(50);
    }
  }

  void ExpectDialog() {
    HWND dialog = nullptr;
    WaitForWindow("the install dialog", [&](HWND window) {
      const WindowView view = ReadWindow(window, false);
      if (view.kind == WindowKind::MessageBox) {
        Record(view);
        throw StepFailed("expected the install dialog, a message box is open");
      }
      if (view.kind == WindowKind::InstallDialog) dialog = window;
      return view.kind == WindowKind::InstallDialog;
    });
    last_ = ReadWindow(dialog, true);
    dialog_ = dialog;
    Record(last_);
  }

  enum class BoxMatch { StringId, Exact, Contains };

  void ExpectBox(const std::string& argument, BoxMatch match) {
    const HWND box = WaitForWindow("a message box", [](HWND window) {
      return ReadWindow(window, false).kind == WindowKind::MessageBox;
    });
    Pump(100);  // the box finishes laying out its texts
    last_ = ReadWindow(box, false);
    Record(last_);
    if (match == BoxMatch::StringId && argument.empty()) return;
    const std::string shown = last_.MessageText();
    std::string expected =
        match == BoxMatch::StringId ? TableString(std::atoi(argument.c_str())) : Unescape(argument);
    const bool holds =
        match == BoxMatch::Contains ? shown.find(expected) != std::string::npos : shown == expected;
    if (!holds) {
      throw StepFailed("the box says \"" + Escape(shown) + "\", expected " +
                       (match == BoxMatch::Contains ? "it to contain \"" : "\"") + Escape(expected) + "\"");
    }
  }

  void ExpectBrowser() {
    const HWND browser = WaitForWindow("the folder browser", [](HWND window) {
      return ReadWindow(window, false).kind == WindowKind::FolderBrowser;
    });
    Pump(200);
    last_ = ReadWindow(browser, false);
    Record(last_);
  }

  // expect CONTROL TEXT: CONTROL is a control id, "caption" or "text" (a box's message); with
  // expect-contains the control's text need only contain TEXT.
  // TEXT "#id" stands for that string of the installer's tables in the user's language.
  void ExpectControl(const std::string& arguments, bool part) {
    std::string_view rest = arguments;
    const std::string which(FirstWord(rest));
    std::string expected = std::string(rest);
    if (expected.size() > 1 && expected[0] == '#') {
      expected = TableString(std::atoi(expected.c_str() + 1));
    } else {
      expected = Unescape(expected);
    }
    std::string shown;
    if (which == "caption") {
      shown = last_.caption;
    } else if (which == "text") {
      shown = last_.MessageText();
    } else {
      const Control* control = last_.Find(std::atoi(which.c_str()));
      if (control == nullptr) throw StepFailed("the window has no control " + which);
      shown = control->text;
    }
    if (part ? shown.find(expected) == std::string::npos : shown != expected) {
      throw StepFailed(which + " shows \"" + Escape(shown) + "\", expected " +
                       (part ? "it to contain " : "") + "\"" + Escape(expected) + "\"");
    }
  }

  void ExpectProgress() {
    HWND bar = nullptr;
    WaitForWindow(
        "the progress display",
        [&](HWND window) {
          if (window != dialog_) {
            const WindowView other = ReadWindow(window, false);
            if (other.kind == WindowKind::MessageBox || other.kind == WindowKind::FolderBrowser) {
              Record(other);
              throw StepFailed("expected the progress display, another window opened");
            }
            return false;
          }
          bar = ::FindWindowExW(window, nullptr, L"msctls_progress32", nullptr);
          return bar != nullptr && ::IsWindowVisible(bar);
        },
        5);
    last_ = ReadWindow(dialog_, false);
    RECT place;
    ::GetWindowRect(bar, &place);
    Note("  progress bar at " + std::to_string(place.left) + "," + std::to_string(place.top) + " size " +
         std::to_string(place.right - place.left) + "x" + std::to_string(place.bottom - place.top));
    const Control* status = last_.Find(103);
    Note("  status line: \"" + (status ? Escape(status->text) : std::string()) + "\"");
  }

  // Waits until the dialog's status line shows a text containing the given one, to catch the
  // progress display at a chosen moment. The status line runs fast: when the moment has passed
  // (the installer shows a box or ends), the robot notes that and goes on.
  void WaitStatus(const std::string& text) {
    StartedProcess& process = Current();
    const HWND dialog = Dialog();
    const DWORD deadline = ::GetTickCount() + static_cast<DWORD>(timeoutMs_);
    std::string shown;
    while ((shown = WindowText(::GetDlgItem(dialog, 103))).find(text) == std::string::npos) {
      bool boxOpen = false;
      for (HWND window : VisibleDialogs(process.id)) {
        boxOpen = boxOpen || ReadWindow(window, false).kind == WindowKind::MessageBox;
      }
      if (boxOpen || HasEnded(process) ||
          ::FindWindowExW(dialog, nullptr, L"msctls_progress32", nullptr) == nullptr) {
        Note("  the status line went past \"" + text + "\"; it shows \"" + shown + "\"");
        return;
      }
      if (static_cast<int>(::GetTickCount() - deadline) > 0) {
        throw StepFailed("the status line never showed \"" + text + "\"; last \"" + shown + "\"");
      }
      Pump(1);
    }
    last_ = ReadWindow(dialog, false);
    Note("  status line: \"" + shown + "\"");
  }

  const Control& PressableControl(const std::string& argument) {
    if (last_.handle == nullptr || !::IsWindow(last_.handle))
      throw StepFailed("no window to press a button in");
    const Control* control = last_.Find(std::atoi(argument.c_str()));
    if (control == nullptr)
      throw StepFailed("the " + std::string(KindName(last_.kind)) + " has no control " + argument);
    if (!::IsWindowVisible(control->handle)) throw StepFailed("control " + argument + " is hidden");
    if (!::IsWindowEnabled(control->handle)) throw StepFailed("control " + argument + " is disabled");
    return *control;
  }

  void Press(const std::string& argument) {
    const Control& control = PressableControl(argument);
    Note("  click " + argument + " \"" + control.text + "\"");
    ::PostMessageW(control.handle, BM_CLICK, 0, 0);
    if (last_.kind == WindowKind::MessageBox || last_.kind == WindowKind::FolderBrowser)
      WaitUntilClosed(last_.handle);
  }

  // answer ANSWER...: presses the first of the named buttons (Yes, No, OK, Cancel) that the box
  // has, so one line serves boxes that ask and boxes that only inform.
  void Answer(const std::string& answers) {
    static const std::map<std::string, int> kIds = {
        {"OK", IDOK}, {"Cancel", IDCANCEL}, {"Yes", IDYES}, {"No", IDNO}};
    if (last_.kind != WindowKind::MessageBox) throw StepFailed("no message box to answer");
    std::string_view rest = answers;
    for (std::string_view answer = FirstWord(rest); !answer.empty(); answer = FirstWord(rest)) {
      const auto found = kIds.find(std::string(answer));
      if (found == kIds.end()) throw StepFailed("unknown answer " + std::string(answer));
      if (last_.Find(found->second) != nullptr) return Press(std::to_string(found->second));
    }
    throw StepFailed("the box has none of the buttons " + answers);
  }

  // dismiss-boxes-of IMAGE: until the current process shows a message box of its own, answers
  // with OK every message box of a program with that file name (a help viewer's complaint).
  void DismissBoxesOf(const std::string& image) {
    StartedProcess& process = Current();
    const DWORD deadline = ::GetTickCount() + static_cast<DWORD>(timeoutMs_);
    for (;;) {
      for (HWND window : VisibleDialogs(process.id)) {
        if (ReadWindow(window, false).kind == WindowKind::MessageBox) return;
      }
      if (HasEnded(process) || static_cast<int>(::GetTickCount() - deadline) > 0) return;
      for (DWORD id : ProcessIds()) {
        if (LowerAscii(FileName(ImageOf(id))) != LowerAscii(image)) continue;
        for (HWND window : VisibleDialogs(id)) {
          const WindowView box = ReadWindow(window, false);
          const Control* ok = box.Find(IDOK);
          if (box.kind != WindowKind::MessageBox || ok == nullptr) continue;
          Record(box);
          Note("  click 1 \"" + ok->text + "\"");
          ::PostMessageW(ok->handle, BM_CLICK, 0, 0);
          WaitUntilClosed(window);
        }
      }
      Pump(50);
    }
  }

  void WaitUntilClosed(HWND window) {
    const DWORD deadline = ::GetTickCount() + 10000;
    while (::IsWindow(window) && ::IsWindowVisible(window)) {
      if (static_cast<int>(::GetTickCount() - deadline) > 0)
        throw StepFailed("the window stayed open after the click");
      Pump(20);
    }
  }

  HWND Dialog() {
    if (dialog_ == nullptr || !::IsWindow(dialog_)) throw StepFailed("the install dialog is not open");
    return dialog_;
  }

  void TypeFolder(const std::string& text) {
    const HWND field = ::GetDlgItem(Dialog(), 101);
    if (!SetEditText(field, text)) throw StepFailed("the folder field took no text (the dialog is busy)");
    last_ = ReadWindow(dialog_, true);
    const Control* shown = last_.Find(101);
    Note("  folder field: \"" + (shown ? shown->text : std::string()) + "\"");
  }

  // Selects a folder in the open folder browser, as a person would by clicking through the tree.
  void BrowseSelect(const std::string& path) {
    if (last_.kind != WindowKind::FolderBrowser || !::IsWindow(last_.handle))
      throw StepFailed("no folder browser open");
    StartedProcess& process = Current();
    const std::wstring wide = Wide(path);
    const SIZE_T bytes = (wide.size() + 1) * sizeof(wchar_t);
    void* remote = ::VirtualAllocEx(process.process.get(), nullptr, bytes, MEM_COMMIT, PAGE_READWRITE);
    if (remote == nullptr) throw StepFailed("cannot reach the installer's memory");
    ::WriteProcessMemory(process.process.get(), remote, wide.c_str(), bytes, nullptr);
    // The browser fills its tree level by level as it opens it; a freshly made folder is found
    // only once its parent has been opened, so the selection is asked for twice.
    bool answered = true;
    for (int attempt = 0; attempt < 2 && answered; ++attempt) {
      DWORD_PTR result = 0;
      answered =
          ::SendMessageTimeoutW(last_.handle, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(remote),
                                SMTO_ABORTIFHUNG, 3000, &result) != 0;
      Pump(200);
    }
    ::VirtualFreeEx(process.process.get(), remote, 0, MEM_RELEASE);
    if (!answered) throw StepFailed("the folder browser did not answer");
    last_ = ReadWindow(last_.handle, false);
    Record(last_);
  }

  // expect-controls ID CLASS, ID CLASS, ...: the window's controls, in their tab order.
  void ExpectControls(const std::string& expected) {
    std::string shown;
    for (const Control& control : last_.controls) {
      if (!shown.empty()) shown += ", ";
      shown += std::to_string(control.id == 0xFFFF ? -1 : control.id) + " " + control.className;
    }
    if (LowerAscii(shown) != LowerAscii(expected)) throw StepFailed("the controls are " + shown);
  }

  // The control that has the keyboard focus in the installer, as a key press would reach it.
  void ExpectFocus(const std::string& id) {
    GUITHREADINFO thread{};
    thread.cbSize = sizeof(thread);
    if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(Dialog(), nullptr), &thread) ||
        thread.hwndFocus == nullptr) {
      throw StepFailed("no control has the focus");
    }
    const int focused = static_cast<int>(static_cast<WORD>(::GetDlgCtrlID(thread.hwndFocus)));
    Note("  the focus is on " + ClassName(thread.hwndFocus) + " " + std::to_string(focused) + " \"" +
         WindowText(thread.hwndFocus) + "\"");
    Check(std::to_string(focused) == id, "expected the focus on control " + id);
  }

  void Key(const std::string& name) {
    const WPARAM key = name == "escape" ? VK_ESCAPE : name == "enter" ? VK_RETURN : 0;
    if (key == 0) throw StepFailed("unknown key " + name);
    const HWND window = last_.handle != nullptr ? last_.handle : Dialog();
    GUITHREADINFO thread{};
    thread.cbSize = sizeof(thread);
    HWND target = window;
    if (::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &thread) &&
        thread.hwndFocus != nullptr) {
      target = thread.hwndFocus;
    }
    Note("  key " + name + " to " + ClassName(target) + " " + std::to_string(::GetDlgCtrlID(target)));
    const UINT scan = ::MapVirtualKeyW(static_cast<UINT>(key), 0);
    ::PostMessageW(target, WM_KEYDOWN, key, static_cast<LPARAM>(1 | (scan << 16)));
    ::PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(1 | (scan << 16) | 0xC0000000u));
  }

  void CloseWindow() {
    const HWND window = last_.handle != nullptr ? last_.handle : Dialog();
    ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  }

  // screenshot NAME [now]: a picture of the window last read; without "now" the window is first
  // given a moment to paint itself, as one that has just opened needs.
  void Screenshot(const std::string& arguments) {
    std::string_view rest = arguments;
    const std::string name(FirstWord(rest));
    if (FirstWord(rest) != "now") Pump(300);
    RECT area;
    if (last_.handle != nullptr && ::IsWindow(last_.handle)) {
      ::GetWindowRect(last_.handle, &area);
      ::InflateRect(&area, 8, 8);
    } else {
      area = {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    }
    const std::string path = shotsFolder_ + "\\" + name + ".bmp";
    if (!SaveScreenBitmap(area, path)) throw StepFailed("cannot save " + path);
    Note("  saved " + path);
  }

  void ExpectBroadcasts(const std::string& argument) {
    Pump(200);
    const int expected = std::atoi(argument.c_str());
    Note("  the message \"Kavrin\" reached the robot's window " + std::to_string(g_broadcasts) + " time(s)");
    if (g_broadcasts != expected) throw StepFailed("expected " + argument + " broadcast(s)");
  }

  // ---- registry and files

  void RegistrySet(const std::string& arguments) {
    std::string_view rest = arguments;
    const std::string key(FirstWord(rest));
    const std::string name(FirstWord(rest));
    const std::string type(FirstWord(rest));
    const std::string value(rest);
    bool written = false;
    if (type == "dword") {
      written =
          WriteRegistryDword(key, name, static_cast<std::uint32_t>(std::strtoll(value.c_str(), nullptr, 0)));
    } else if (type == "sz") {
      written = WriteRegistryString(key, name, value);
    }
    Check(written, "cannot write " + key + " " + name);
  }

  void ExpectRegistry(const std::string& arguments) {
    std::string_view rest = arguments;
    const std::string key(FirstWord(rest));
    const std::string name(FirstWord(rest));
    const std::string expected(rest);
    const std::optional<RegistryValue> value = ReadRegistryValue(key, name);
    if (!value) throw StepFailed("no value " + key + " " + name);
    Note("  " + name + " = " + value->type + " \"" + value->text + "\"");
    if (value->text != expected)
      throw StepFailed(name + " is \"" + value->text + "\", expected \"" + expected + "\"");
  }

  void ShowRegistry(const std::string& arguments) {
    std::string_view rest = arguments;
    const std::string key(FirstWord(rest));
    const std::string name(FirstWord(rest));
    const std::optional<RegistryValue> value = ReadRegistryValue(key, name);
    Note("  " + key + " " + name +
         (value ? " = " + value->type + " \"" + value->text + "\"" : " is not set"));
  }

  void ExpectNoRegistry(const std::string& arguments) {
    std::string_view rest = arguments;
    const std::string key(FirstWord(rest));
    const std::string name(FirstWord(rest));
    if (name.empty()) {
      Check(!RegistryKeyExists(key), "the key is still there: " + key);
    } else if (const auto value = ReadRegistryValue(key, name)) {
      throw StepFailed("still there: " + key + " " + name + " = \"" + value->text + "\"");
    }
  }

  void WriteFileCommand(const std::string& arguments) {
    std::string_view rest = arguments;
    const std::string path(FirstWord(rest));
    Check(WriteWholeFile(path, Unescape(rest)), "cannot write " + path);
  }

  // append-line FILE = TEXT: adds a line ending in CR LF, the text in the system's code page.
  void AppendLine(const std::string& arguments) {
    const size_t separator = arguments.find(" = ");
    if (separator == std::string::npos) throw StepFailed("append-line FILE = TEXT");
    const std::string path = arguments.substr(0, separator);
    std::string bytes = ReadWholeFile(path).value_or(std::string());
    bytes += arguments.substr(separator + 3) + "\r\n";
    Check(WriteWholeFile(path, bytes), "cannot write " + path);
  }

  static bool IsWritable(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
  }

  // Keeps the file open without sharing, as another program holding it would.
  void HoldOpen(const std::string& path) {
    const HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw StepFailed("cannot open " + path);
    heldFiles_.erase(path);
    heldFiles_.emplace(path, OwnedHandle(file));
  }

  void Release(const std::string& path) {
    const auto found = heldFiles_.find(path);
    if (found == heldFiles_.end()) throw StepFailed("not held: " + path);
    heldFiles_.erase(found);  // closes the file
  }

  void ExpectSameFile(const std::string& arguments) {
    const size_t separator = arguments.find(" = ");
    if (separator == std::string::npos) throw StepFailed("expect-same-file FILE = FILE");
    const std::string first = arguments.substr(0, separator);
    const std::string second = arguments.substr(separator + 3);
    const auto a = ReadWholeFile(first);
    const auto b = ReadWholeFile(second);
    if (!a) throw StepFailed("cannot read " + first);
    if (!b) throw StepFailed("cannot read " + second);
    Note("  " + std::to_string(a->size()) + " and " + std::to_string(b->size()) + " bytes");
    Check(*a == *b, "the files differ");
  }

  std::vector<std::string> Lines(const std::string& path) {
    const auto bytes = ReadWholeFile(path);
    if (!bytes) throw StepFailed("cannot read " + path);
    std::vector<std::string> lines;
    std::istringstream stream(*bytes);
    std::string line;
    while (std::getline(stream, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  // The file is read as the system's code page writes it; the expected text is UTF-8.
  static std::string AnsiToUtf8(const std::string& bytes) {
    if (bytes.empty()) return {};
    const int size =
        ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), size);
    return Utf8(wide);
  }

  // expect-line FILE = TEXT: exactly one line of the file is that text.
  void ExpectLine(const std::string& arguments) {
    const size_t separator = arguments.find(" = ");
    if (separator == std::string::npos) throw StepFailed("expect-line FILE = TEXT");
    const std::string path = arguments.substr(0, separator);
    const std::string expected = arguments.substr(separator + 3);
    int count = 0;
    for (const std::string& line : Lines(path)) count += AnsiToUtf8(line) == expected ? 1 : 0;
    if (count != 1) {
      ShowFile(path);
      throw StepFailed("the line \"" + expected + "\" stands " + std::to_string(count) + " time(s) in " +
                       path);
    }
  }

  void ExpectNoLineContaining(const std::string& arguments) {
    const size_t separator = arguments.find(" = ");
    if (separator == std::string::npos) throw StepFailed("expect-no-line-containing FILE = TEXT");
    const std::string path = arguments.substr(0, separator);
    const std::string text = LowerAscii(arguments.substr(separator + 3));
    for (const std::string& line : Lines(path)) {
      if (LowerAscii(AnsiToUtf8(line)).find(text) != std::string::npos) {
        throw StepFailed("the log still has \"" + AnsiToUtf8(line) + "\"");
      }
    }
  }

  void ExpectNoDuplicateLines(const std::string& path) {
    std::set<std::string> seen;
    for (const std::string& line : Lines(path)) {
      if (!seen.insert(LowerAscii(line)).second) throw StepFailed("a line stands twice: " + AnsiToUtf8(line));
    }
  }

  void ShowFile(const std::string& path) {
    const std::vector<std::string> lines = Lines(path);
    Note("  " + path + ", " + std::to_string(lines.size()) + " line(s):");
    for (const std::string& line : lines) Note("  | " + AnsiToUtf8(line));
  }

  void SnapshotFiles(const std::string& arguments) {
    std::string_view rest = arguments;
    const std::string name(FirstWord(rest));
    trees_[name] = {std::string(rest), ListTree(std::string(rest))};
    Note("  " + std::to_string(trees_[name].second.size()) + " files and folders");
  }

  // expect-changes-only-in NAME PREFIX;PREFIX...: since the snapshot NAME, nothing was created,
  // changed or removed outside the listed folders.
  void ExpectChangesOnlyIn(const std::string& arguments) {
    std::string_view rest = arguments;
    const std::string name(FirstWord(rest));
    const auto found = trees_.find(name);
    if (found == trees_.end()) throw StepFailed("no snapshot " + name);
    std::vector<std::string> allowed;
    std::string list(rest);
    for (size_t at = 0; at <= list.size();) {
      const size_t end = std::min(list.find(';', at), list.size());
      if (end > at) allowed.push_back(LowerAscii(list.substr(at, end - at)));
      at = end + 1;
    }
    const FileTree& before = found->second.second;
    const FileTree after = ListTree(found->second.first);
    auto isAllowed = [&](const std::string& path) {
      for (const std::string& prefix : allowed) {
        if (path.compare(0, prefix.size(), prefix) == 0) return true;
      }
      return false;
    };
    std::vector<std::string> outside;
    for (const auto& [path, stamp] : after) {
      const auto old = before.find(path);
      const bool changed =
          old == before.end() || old->second.size != stamp.size || old->second.written != stamp.written;
      if (changed && !isAllowed(path))
        outside.push_back((old == before.end() ? "new: " : "changed: ") + path);
    }
    for (const auto& [path, stamp] : before) {
      if (after.count(path) == 0 && !isAllowed(path)) outside.push_back("removed: " + path);
    }
    for (const std::string& line : outside) Note("  " + line);
    Check(outside.empty(), std::to_string(outside.size()) + " change(s) outside the allowed folders");
  }

  // make-package FILE FLAW | PATH=DATA | PATH=DATA ...: FLAW is none, cut, bad-checksum or
  // trailing; DATA "*N" stands for N bytes that do not compress.
  void MakePackage(const std::string& arguments) {
    std::vector<std::string> parts;
    for (size_t at = 0; at <= arguments.size();) {
      const size_t end = std::min(arguments.find(" | ", at), arguments.size());
      parts.push_back(arguments.substr(at, end - at));
      at = end + 3;
    }
    std::string_view head = parts[0];
    const std::string path(FirstWord(head));
    const std::string flawName(FirstWord(head));
    static const std::map<std::string, PackageFlaw> kFlaws = {{"none", PackageFlaw::None},
                                                              {"cut", PackageFlaw::CutShort},
                                                              {"bad-checksum", PackageFlaw::WrongChecksum},
                                                              {"trailing", PackageFlaw::TrailingBytes}};
    const auto flaw = kFlaws.find(flawName);
    if (flaw == kFlaws.end()) throw StepFailed("unknown flaw " + flawName);
    std::vector<PackageEntry> entries;
    for (size_t i = 1; i < parts.size(); ++i) {
      const size_t equals = parts[i].find('=');
      if (equals == std::string::npos) throw StepFailed("an entry is PATH=DATA: " + parts[i]);
      PackageEntry entry{parts[i].substr(0, equals), parts[i].substr(equals + 1)};
      if (entry.data.size() > 1 && entry.data[0] == '*') {
        const size_t count = std::strtoul(entry.data.c_str() + 1, nullptr, 10);
        std::uint32_t state = 12345;
        entry.data.clear();
        for (size_t n = 0; n < count; ++n) {
          state = state * 1103515245u + 12345u;
          entry.data += static_cast<char>(state >> 23);
        }
      }
      entries.push_back(entry);
    }
    Check(WritePackage(path, entries, flaw->second), "cannot write " + path);
  }

  // make-installer OUT FROM PACKAGE: OUT is FROM with PACKAGE embedded in place of its own.
  void MakeInstaller(const std::string& arguments) {
    std::string_view rest = arguments;
    const std::string output(FirstWord(rest));
    const std::string from(FirstWord(rest));
    const std::string package(rest);
    const std::string problem = WriteInstallerWithPackage(from, package, output);
    Check(problem.empty(), problem);
  }

  void SetVariable(const std::string& arguments) {
    std::string_view rest = arguments;
    const std::string name(FirstWord(rest));
    ::SetEnvironmentVariableW(Wide(name).c_str(), Wide(rest).c_str());
  }

  // ---- the installer's string tables

  // The text the installer shows for a message id in the user's language: Czech at the id,
  // Slovak at id + 1000, English at id + 2000.
  std::string TableString(int id) {
    if (!stringsModule_) {
      stringsModule_.reset(
          ::LoadLibraryExW(Wide(stringsModulePath_).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
      if (!stringsModule_) throw StepFailed("cannot read the string tables of " + stringsModulePath_);
    }
    const LANGID language = ::GetUserDefaultLangID();
    const int offset = language == 0x0405 ? 0 : language == 0x041B ? 1000 : 2000;
    const wchar_t* text = nullptr;
    const int length = ::LoadStringW(stringsModule_.get(), static_cast<UINT>(id + offset),
                                     reinterpret_cast<LPWSTR>(&text), 0);
    return length > 0 ? Utf8(std::wstring_view(text, static_cast<size_t>(length))) : std::string();
  }

  // ---- transcript

  void Check(bool holds, const std::string& message) {
    if (!holds) throw StepFailed(message);
  }

  void Note(const std::string& text) {
    char stamp[32];
    std::snprintf(stamp, sizeof(stamp), "[%6.2f] ", (::GetTickCount() - start_) / 1000.0);
    transcript_.push_back(stamp + text);
  }

  void Record(const WindowView& view) {
    Note("  " + std::string(KindName(view.kind)) + " \"" + view.caption + "\"");
    if (view.kind == WindowKind::MessageBox) {
      Note("    text: \"" + Escape(view.MessageText()) + "\"");
      for (const Control& control : view.controls) {
        if (LowerAscii(control.className) == "button" && control.visible) {
          Note("    button " + std::to_string(control.id) + " \"" + control.text + "\"");
        }
      }
      return;
    }
    for (const Control& control : view.controls) {
      std::string flags;
      if (!control.visible) flags += " (hidden)";
      if (!control.enabled) flags += " (disabled)";
      Note("    " + std::to_string(control.id == 0xFFFF ? -1 : control.id) + " " + control.className + " \"" +
           Escape(control.text) + "\"" + flags);
    }
  }

  // Every titled window on the screen with the program it belongs to, and a picture of it all.
  void RecordScreen() {
    Note("  on the screen:");
    for (DWORD id : ProcessIds()) {
      if (id == ::GetCurrentProcessId()) continue;
      const std::vector<HWND> windows = VisibleTitledWindows(id);
      if (windows.empty()) continue;
      Note("  program " + FileName(ImageOf(id)) + " (process " + std::to_string(id) + "):");
      for (HWND window : windows) Record(ReadWindow(window, false));
    }
    const RECT screen{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    const std::string path = shotsFolder_ + "\\failure.bmp";
    if (SaveScreenBitmap(screen, path)) Note("  the screen is saved as " + path);
  }

  void RecordAll(StartedProcess& process) {
    for (HWND window : VisibleTitledWindows(process.id)) Record(ReadWindow(window, false));
  }

  void WriteTranscript(bool failed) {
    std::string all;
    for (const std::string& line : transcript_) all += line + "\n";
    if (!transcriptPath_.empty()) WriteWholeFile(transcriptPath_, all);
    if (failed || transcriptPath_.empty()) std::fwrite(all.data(), 1, all.size(), stdout);
  }

  // Handles the robot's own window messages while it waits.
  static void Pump(int milliseconds) {
    const DWORD deadline = ::GetTickCount() + static_cast<DWORD>(std::max(milliseconds, 0));
    for (;;) {
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
      const int left = static_cast<int>(deadline - ::GetTickCount());
      if (left <= 0) return;
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
    }
  }

  void CreateListener() {
    g_productMessage = ::RegisterWindowMessageW(L"Kavrin");
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ListenerProcedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KavrinRobotListener";
    ::RegisterClassW(&windowClass);
    ::CreateWindowExW(0, L"KavrinRobotListener", L"Kavrin robot", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                      nullptr, windowClass.hInstance, nullptr);
  }

  struct ModuleFree {
    void operator()(HMODULE module) const { ::FreeLibrary(module); }
  };

  std::string transcriptPath_;
  std::string shotsFolder_;
  std::string stringsModulePath_;
  std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree> stringsModule_;
  DWORD start_;
  int timeoutMs_ = 60000;
  std::vector<std::string> transcript_;
  std::map<std::string, StartedProcess> processes_;
  std::string current_;
  WindowView last_;
  HWND dialog_ = nullptr;
  std::map<std::string, OwnedHandle> heldFiles_;
  std::map<std::string, std::pair<std::string, FileTree>> trees_;
};

// Reads a scenario's lines; a line "include FILE" stands for the lines of that file, named
// relative to the including scenario's folder.
bool ReadScenario(const std::string& path, std::vector<std::string>& lines) {
  const auto text = ReadWholeFile(path);
  if (!text) {
    std::fprintf(stderr, "robot: cannot read %s\n", path.c_str());
    return false;
  }
  const std::string folder = path.substr(0, path.find_last_of("\\/") + 1);
  std::istringstream stream(*text);
  std::string line;
  while (std::getline(stream, line)) {
    if (line.rfind("include ", 0) == 0) {
      std::string name = line.substr(8);
      while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
      const bool absolute = (name.size() > 1 && name[1] == ':') || (!name.empty() && name[0] == '\\');
      if (!ReadScenario(absolute ? name : folder + name, lines)) return false;
    } else {
      lines.push_back(line);
    }
  }
  return true;
}

int Usage() {
  std::fputs("usage: robot.exe --scenario FILE [--transcript FILE] [--shots FOLDER] [--strings EXE]\n",
             stderr);
  return 2;
}

}  // namespace
}  // namespace robot

int wmain(int argc, wchar_t** argv) {
  std::string scenario, transcript, shots = ".", strings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::wstring option = argv[i];
    const std::string value = robot::Utf8(argv[i + 1]);
    if (option == L"--scenario") {
      scenario = value;
    } else if (option == L"--transcript") {
      transcript = value;
    } else if (option == L"--shots") {
      shots = value;
    } else if (option == L"--strings") {
      strings = value;
    } else {
      return robot::Usage();
    }
  }
  if (scenario.empty() || argc % 2 == 0) return robot::Usage();
  std::vector<std::string> lines;
  if (!robot::ReadScenario(scenario, lines)) return 2;
  robot::Robot runner(transcript, shots, strings);
  return runner.Run(lines);
}
