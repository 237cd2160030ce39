// The robot that walks through the installer as a person would: the scenario's commands, the
// processes it started, the windows it last read, and the transcript it writes.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "MachineState.h"
#include "StagingTamper.h"
#include "SystemState.h"
#include "WindowWatch.h"
#include "Windows.h"

namespace robot {

// A scenario step that did not hold; the message says what the user saw instead.
struct StepFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Owns a kernel handle (a process, a thread, a held file) and closes it when it goes.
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

// A program the scenario started or took over, with what the robot last read of its windows.
struct StartedProcess {
  OwnedHandle process;
  DWORD id = 0;
  bool ended = false;
  bool attached = false;  // started by another program; its exit code is not ours to judge
  bool watched = false;   // its windows (and its children's) are watched from its start on
  WindowView last;        // what the robot last read of it, kept while another process is in use
  HWND dialog = nullptr;
};

class Robot;

// One command of the scenario language: its name, its arguments as a scenario writes them, what
// it does (one line), and the handler that does it. Robot::Commands() lists them all.
struct Command {
  std::string_view name;
  std::string_view usage;
  std::string_view contract;
  void (*run)(Robot& robot, const std::string& arguments);
};

class Robot {
 public:
  Robot(std::string transcriptPath, std::string shotsFolder, std::string stringsModule)
      : transcriptPath_(std::move(transcriptPath)),
        shotsFolder_(std::move(shotsFolder)),
        stringsModulePath_(std::move(stringsModule)),
        start_(::GetTickCount()) {}

  ~Robot();
  Robot(const Robot&) = delete;
  Robot& operator=(const Robot&) = delete;

  // Runs the scenario's lines; returns the process exit code.
  int Run(const std::vector<std::string>& lines);

  // Every command of the scenario language, in the order the README's table shows them.
  static const std::vector<Command>& Commands();

 private:
  // Runs one scenario line through the command table; a step that does not hold raises StepFailed.
  void Execute(const std::string& line);

  // ---- processes (RobotProcesses.cpp)

  // start NAME COMMAND-LINE: starts a program and makes it the current one; with watched, its
  // windows and those of the programs it starts are watched until it ends.
  void Start(const std::string& arguments, bool watched);
  // attach NAME IMAGE: takes a process that another one started (the help viewer, the product)
  // by its executable's file name, once it runs.
  void Attach(const std::string& arguments);
  // use NAME: makes an earlier started or attached process the current one.
  void Use(const std::string& name);
  // wait-exit [SECONDS]: the current process ends with exit code 0 and shows no box on the way.
  void WaitExit(const std::string& arguments);
  // wait-exit-code CODE [SECONDS]: the current process ends with that exit code, no box on the way.
  void WaitExitCode(const std::string& arguments);
  // Waits up to limitMs for the current process to end, failing when a message box opens, and
  // returns its exit code.
  DWORD WaitForEnd(int limitMs);
  // kill: ends the current process at once, as the task manager or a power loss would.
  void Kill();
  // expect-no-window-seen: the watched current process, now ended, and the programs it started
  // never showed a visible top-level window.
  void ExpectNoWindowSeen();
  // expect-window-seen TITLE: the watch saw a window with that title (a check of the watch itself).
  void ExpectWindowSeen(const std::string& title);
  // Ends, by their handles, the processes of the scenario that still run, and notes each.
  void EndStartedProcesses();
  // Keeps what was read of the current process's windows with it.
  void SaveCurrent();
  // Makes the named process the current one; the windows last read belong to each process.
  void SwitchTo(const std::string& name);
  // The current process; a scenario that started none fails.
  StartedProcess& Current();
  // Whether the process has ended; remembered once it has.
  bool HasEnded(StartedProcess& process);
  // The ids of the running processes, the executable of one, a path's file name, and the
  // program a command line starts.
  static std::vector<DWORD> ProcessIds();
  static std::string ImageOf(DWORD id);
  static std::string FileName(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }
  static std::string ProgramOf(const std::string& commandLine);

  // ---- windows (RobotWindows.cpp)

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
  // expect-window TITLE, expect-dialog, expect-box..., expect-browser: wait for that window of the
  // current process and record it; the dialog is read while it is idle, edit field included.
  void ExpectWindow(const std::string& title);
  void ExpectDialog();
  enum class BoxMatch { StringId, Exact, Contains };
  void ExpectBox(const std::string& argument, BoxMatch match);
  void ExpectBrowser();
  // expect CONTROL TEXT: CONTROL is a control id, "caption" or "text" (a box's message); with
  // expect-contains the control's text need only contain TEXT. TEXT "#id" stands for that
  // string of the installer's tables in the user's language.
  void ExpectControl(const std::string& arguments, bool part);
  // expect-controls ID CLASS, ID CLASS, ...: the window's controls, in their tab order.
  void ExpectControls(const std::string& expected);
  // The control that has the keyboard focus in the installer, as a key press would reach it.
  void ExpectFocus(const std::string& id);
  // expect-enabled ID, expect-disabled ID: the state of a control of the install dialog within
  // two seconds, read without asking the installer, so also while it is busy.
  void ExpectEnabled(const std::string& id, bool enabled);
  // expect-responsive: the install dialog handles a message within two seconds, so it paints
  // and takes input (or would, were its buttons enabled).
  void ExpectResponsive();
  // Waits for the dialog's progress bar; another window opening first fails the step.
  void ExpectProgress();
  // expect-progress-full: the dialog's progress bar stands at the top of its range. The bar is
  // asked with a time limit, so only while the installer handles messages (a box of it is open).
  void ExpectProgressFull();
  // Waits until the dialog's status line shows a text containing the given one, to catch the
  // progress display at a chosen moment. The status line runs fast: when the moment has passed
  // (the installer shows a box or ends), the robot notes that and goes on.
  void WaitStatus(const std::string& text);
  // press ID: posts a click to a visible, enabled button of the window last read; a box or
  // browser is then waited for to close.
  void Press(const std::string& argument);
  const Control& PressableControl(const std::string& argument);
  // answer ANSWER...: presses the first of the named buttons (Yes, No, OK, Cancel, Retry) that the
  // box has, so one line serves boxes that ask and boxes that only inform.
  void Answer(const std::string& answers);
  // dismiss-boxes-of IMAGE: until the current process shows a message box of its own, answers
  // with OK every message box of a program with that file name (a help viewer's complaint).
  void DismissBoxesOf(const std::string& image);
  // Waits until the window is closed or hidden; one that stays fails the step.
  void WaitUntilClosed(HWND window);
  // The open install dialog of the current process.
  HWND Dialog();
  // type-folder TEXT: puts the text into the idle dialog's folder field and reads it back.
  void TypeFolder(const std::string& text);
  // Selects a folder in the open folder browser, as a person would by clicking through the tree.
  void BrowseSelect(const std::string& path);
  // key escape|enter: posts the key to the control that has the focus; close-window: the
  // caption's close box.
  void Key(const std::string& name);
  void CloseWindow();
  // screenshot NAME [now]: a picture of the window last read; without "now" the window is first
  // given a moment to paint itself, as one that has just opened needs.
  void Screenshot(const std::string& arguments);
  // expect-broadcasts N: how often the message "Kavrin" reached the robot's own window.
  void ExpectBroadcasts(const std::string& argument);

  // ---- registry and files (RobotChecks.cpp)

  // reg-set KEY NAME dword|sz VALUE; expect-reg KEY NAME VALUE; show-reg KEY NAME;
  // expect-no-reg KEY [NAME].
  void RegistrySet(const std::string& arguments);
  void ExpectRegistry(const std::string& arguments);
  void ShowRegistry(const std::string& arguments);
  void ExpectNoRegistry(const std::string& arguments);
  // write-file PATH TEXT: the file holds exactly the text (escapes \n, \r, \t).
  void WriteFileCommand(const std::string& arguments);
  // append-line FILE = TEXT: adds a line ending in CR LF, the text in the system's code page.
  void AppendLine(const std::string& arguments);
  static bool IsWritable(const std::string& path);
  // Keeps the file open without sharing, as another program holding it would, until release.
  void HoldOpen(const std::string& path);
  void Release(const std::string& path);
  // wait-file PATH [BYTES]: waits until the file exists and holds at least BYTES, while the
  // current process runs (to catch an install in the middle of writing).
  void WaitFile(const std::string& arguments);
  // expect-same-file A = B: the two files hold the same bytes.
  void ExpectSameFile(const std::string& arguments);
  // expect-same-tree FOLDER = SOURCE [| FROM=TO ...]: FOLDER holds exactly SOURCE's files, byte for
  // byte, and nothing else; a file FROM of SOURCE stands in FOLDER as TO.
  void ExpectSameTree(const std::string& arguments);
  // remove PATH: deletes the file or folder tree; a name with a wildcard deletes every match.
  void Remove(const std::string& path);
  // expect-no-file-matching PATTERN, expect-file-matching PATTERN, show-files-matching PATTERN:
  // the entries a wildcard finds.
  void ExpectNoFileMatching(const std::string& pattern);
  void ExpectFileMatching(const std::string& pattern);
  void ShowFilesMatching(const std::string& pattern);
  // The file's lines without their line ends; a file that cannot be read fails the step.
  std::vector<std::string> Lines(const std::string& path);
  // The file is read as the system's code page writes it; the expected text is UTF-8.
  static std::string AnsiToUtf8(const std::string& bytes);
  // expect-line FILE = TEXT: exactly one line of the file is that text.
  void ExpectLine(const std::string& arguments);
  // expect-line-containing FILE = TEXT: some line contains the text, letter case ignored.
  void ExpectLineContaining(const std::string& arguments);
  // expect-no-line-containing FILE = TEXT: no line contains the text, letter case ignored.
  void ExpectNoLineContaining(const std::string& arguments);
  // expect-no-duplicate-lines FILE: no line stands twice, letter case ignored.
  void ExpectNoDuplicateLines(const std::string& path);
  // show-file FILE: copies the file's lines into the transcript.
  void ShowFile(const std::string& path);
  // snapshot-files NAME ROOT: remembers every file and folder below the root.
  void SnapshotFiles(const std::string& arguments);
  // expect-changes-only-in NAME PREFIX;PREFIX...: since the snapshot NAME, nothing was created,
  // changed or removed outside the listed folders.
  void ExpectChangesOnlyIn(const std::string& arguments);
  // snapshot-state NAME ITEM;ITEM...: remembers the files (their bytes) and folders below each
  // item that is a path, and the keys and values below each item that is a registry key.
  void SnapshotState(const std::string& arguments);
  // expect-state NAME: the items of snapshot NAME are exactly as they were then.
  void ExpectState(const std::string& name);
  // tamper-staging: tries, as another program of the same user, to change the installer's staged
  // files in the temporary folder; every attempt must fail.
  void TamperStaging();
  // tamper-file FILE: the same attempts on one file (the installer's own, which it reads its
  // package from); every attempt must fail.
  void TamperFile(const std::string& path);
  // Notes each attempt; fails the step when one that must fail got through.
  void JudgeTamperAttempts(const std::vector<TamperAttempt>& attempts);
  // make-package FILE FLAW | PATH=DATA | PATH=DATA ...: FLAW is none, cut, bad-checksum or
  // trailing; DATA "*N" stands for N bytes that do not compress, "~N" for N bytes that do, and
  // "@FOLDER" for every file below FOLDER, stored below PATH. A sound package (none) gets its
  // manifest beside it (FILE with the extension .kvm), as kvpack pack writes one.
  void MakePackage(const std::string& arguments);
  // write-entries FOLDER | PATH=DATA ...: the same entries as files below FOLDER.
  void WriteEntries(const std::string& arguments);
  // make-installer OUT FROM PACKAGE [| digest=none|kept]: OUT is FROM with PACKAGE embedded in
  // place of its own, the manifest beside PACKAGE (if any) in place of FROM's and the SHA-256 of
  // both in place of FROM's digest (or neither, or FROM's).
  void MakeInstaller(const std::string& arguments);
  // set NAME VALUE: an environment variable for %NAME% and for the programs started later.
  void SetVariable(const std::string& arguments);
  // set-match NAME PATTERN: %NAME% is the path of the one entry the wildcard finds.
  void SetMatch(const std::string& arguments);
  // make-link LINK = TARGET: a symbolic link to an existing file or folder, as another user plants
  // one; the robot removes the links it made that are left when it ends.
  void MakeLinkCommand(const std::string& arguments);
  // remove-link LINK: the link goes, what it points to stays.
  void RemoveLinkCommand(const std::string& link);
  // move FROM = TO: renames a file or folder (TO must not exist), as another program would.
  void Move(const std::string& arguments);

  // ---- texts and the transcript (Robot.cpp)

  // The text the installer shows for a message id in the user's language: Czech at the id,
  // Slovak at id + 1000, English at id + 2000.
  std::string TableString(int id);
  // Fails the step with the message unless the condition holds.
  void Check(bool holds, const std::string& message);
  // Adds a line to the transcript, stamped with the seconds since the robot started.
  void Note(const std::string& text);
  // Writes a window into the transcript: a box's caption, text and buttons, or every control.
  void Record(const WindowView& view);
  // Every titled window on the screen with the program it belongs to, and a picture of it all.
  void RecordScreen();
  void RecordAll(StartedProcess& process);
  // Writes the transcript file; a failed scenario's transcript is printed as well.
  void WriteTranscript(bool failed);
  // Handles the robot's own window messages while it waits.
  static void Pump(int milliseconds);
  // Creates the robot's hidden top-level window that counts the broadcasts of "Kavrin".
  void CreateListener();

  struct ModuleFree {
    void operator()(HMODULE module) const { ::FreeLibrary(module); }
  };

  std::string transcriptPath_;
  std::string shotsFolder_;
  std::string stringsModulePath_;
  std::string stringsCopy_;  // the copy of the installer the string tables are read from
  std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree> stringsModule_;
  DWORD start_;
  int timeoutMs_ = 60000;
  std::vector<std::string> transcript_;
  std::map<std::string, StartedProcess> processes_;
  std::string current_;
  WindowView last_;
  HWND dialog_ = nullptr;
  std::map<std::string, OwnedHandle> heldFiles_;
  std::vector<std::string> links_;  // the links the scenario made, removed when the robot ends
  std::map<std::string, std::pair<std::string, FileTree>> trees_;
  std::map<std::string, std::pair<std::string, MachineState>> states_;
  std::unique_ptr<WindowWatch> windowWatch_;  // made by the first watched start
};

}  // namespace robot
