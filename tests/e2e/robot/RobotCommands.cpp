// The scenario language: every command the robot knows, with its arguments, what it does, and the
// handler that does it. The README's table of commands is this table (robot.exe --commands).
#include <cstdlib>
#include <string>
#include <vector>

#include "Robot.h"
#include "SystemState.h"
#include "Text.h"

namespace robot {

// Builds the scenario language once and hands out the same table on every call. The function-local
// static is initialised on the first call, which C++ makes thread-safe, and it lives until the
// program ends, so the returned reference never dangles. Execute searches the table from the top
// and runs the first entry whose name equals the command word exactly, so "expect" never catches
// "expect-box". Each handler receives the robot and the rest of the line after the command word.
const std::vector<Command>& Robot::Commands() {
  using R = Robot;
  using A = const std::string&;
  // Each entry gives the word Execute compares against, the argument syntax, a one-line
  // description and the handler. Several words share one Robot method and differ only in a flag.
  // The expect-box words pick a BoxMatch mode, expect and expect-contains pass whether TEXT need
  // only be contained, and expect-enabled and expect-disabled pass the state wanted. Short checks
  // are written inline as Check(condition, message). "timeout" turns seconds into milliseconds
  // with atoi, so "timeout 30" gives 30000, and text that is not a number gives 0. "log" does
  // nothing because Execute has already written the line to the transcript.
  static const std::vector<Command> kCommands = {
      // ---- programs
      {"start", "NAME COMMAND-LINE", "starts a program under NAME and makes it the current one",
       [](R& r, A a) { r.Start(a, false); }},
      {"start-watched", "NAME COMMAND-LINE",
       "as start, and watches every visible top-level window of it and of the programs it starts",
       [](R& r, A a) { r.Start(a, true); }},
      {"use", "NAME", "makes an earlier started or attached program the current one",
       [](R& r, A a) { r.Use(a); }},
      {"attach", "NAME FILE.exe", "takes as NAME a program that another one started, once it runs",
       [](R& r, A a) { r.Attach(a); }},
      {"wait-exit", "[SECONDS]", "the current program ends with exit code 0; a box on the way fails",
       [](R& r, A a) { r.WaitExit(a); }},
      {"wait-exit-code", "CODE [SECONDS]",
       "the current program ends with exit code CODE; a box on the way fails",
       [](R& r, A a) { r.WaitExitCode(a); }},
      {"expect-ended", "", "the current program has ended",
       [](R& r, A) { r.Check(r.HasEnded(r.Current()), r.current_ + " is still running"); }},
      {"kill", "", "ends the current program at once (TerminateProcess), as a power loss would",
       [](R& r, A) { r.Kill(); }},
      {"expect-no-window-seen", "",
       "the watched current program, now ended, and the programs it started never showed a window",
       [](R& r, A) { r.ExpectNoWindowSeen(); }},
      {"expect-window-seen", "TITLE", "the watch saw a window titled TITLE (a check of the watch itself)",
       [](R& r, A a) { r.ExpectWindowSeen(a); }},
      {"expect-broadcasts", "N", "the message \"Kavrin\" reached the robot's own top-level window N times",
       [](R& r, A a) { r.ExpectBroadcasts(a); }},

      // ---- windows
      {"expect-window", "TITLE", "waits for a window of the current program with that title",
       [](R& r, A a) { r.ExpectWindow(a); }},
      {"expect-dialog", "", "waits for the install dialog (a message box instead fails)",
       [](R& r, A) { r.ExpectDialog(); }},
      {"expect-box", "[ID]", "waits for a message box; with ID, its text is the installer's text ID",
       [](R& r, A a) { r.ExpectBox(a, BoxMatch::StringId); }},
      {"expect-box-text", "TEXT", "waits for a message box whose text is TEXT",
       [](R& r, A a) { r.ExpectBox(a, BoxMatch::Exact); }},
      {"expect-box-contains", "TEXT", "waits for a message box whose text contains TEXT",
       [](R& r, A a) { r.ExpectBox(a, BoxMatch::Contains); }},
      {"expect-browser", "", "waits for the folder browser", [](R& r, A) { r.ExpectBrowser(); }},
      {"expect-progress", "", "waits for the dialog's progress bar; another window first fails",
       [](R& r, A) { r.ExpectProgress(); }},
      {"wait-status", "TEXT", "waits for the status line to show TEXT, or notes that it went past",
       [](R& r, A a) { r.WaitStatus(a); }},
      {"expect-progress-full", "",
       "the progress bar stands at the top of its range (asked while a box is open)",
       [](R& r, A) { r.ExpectProgressFull(); }},
      {"expect", "CONTROL TEXT",
       "the control (an id, caption or text) shows TEXT (#ID: the installer's text)",
       [](R& r, A a) { r.ExpectControl(a, false); }},
      {"expect-contains", "CONTROL TEXT", "the control's text contains TEXT",
       [](R& r, A a) { r.ExpectControl(a, true); }},
      {"expect-controls", "ID CLASS, ...", "the window's controls, in their tab order",
       [](R& r, A a) { r.ExpectControls(a); }},
      {"expect-focus", "ID", "the keyboard focus is on control ID", [](R& r, A a) { r.ExpectFocus(a); }},
      {"expect-enabled", "ID", "the dialog's control ID is enabled within 2 s",
       [](R& r, A a) { r.ExpectEnabled(a, true); }},
      {"expect-disabled", "ID", "the dialog's control ID is disabled within 2 s",
       [](R& r, A a) { r.ExpectEnabled(a, false); }},
      {"expect-responsive", "", "the dialog handles a message within 2 s",
       [](R& r, A) { r.ExpectResponsive(); }},
      {"answer", "ANSWER...", "presses the first of the named buttons (Yes No OK Cancel Retry) the box has",
       [](R& r, A a) { r.Answer(a); }},
      {"press", "ID", "clicks a visible, enabled button of the window last read",
       [](R& r, A a) { r.Press(a); }},
      {"key", "escape|enter", "posts the key to the control that has the focus", [](R& r, A a) { r.Key(a); }},
      {"close-window", "", "the close box of the window last read", [](R& r, A) { r.CloseWindow(); }},
      {"dismiss-boxes-of", "FILE.exe", "answers OK to that program's boxes until the current one shows a box",
       [](R& r, A a) { r.DismissBoxesOf(a); }},
      {"type-folder", "[TEXT]", "fills the idle dialog's folder field", [](R& r, A a) { r.TypeFolder(a); }},
      {"browse-select", "FOLDER", "picks the folder in the open folder browser",
       [](R& r, A a) { r.BrowseSelect(a); }},
      {"screenshot", "NAME [now]", "a picture of the window last read, NAME.bmp in the pictures' folder",
       [](R& r, A a) { r.Screenshot(a); }},

      // ---- registry (the 32-bit view)
      {"reg-set", "KEY NAME dword|sz VALUE", "writes a registry value", [](R& r, A a) { r.RegistrySet(a); }},
      {"reg-delete", "KEY", "deletes the key with everything below it",
       [](R& r, A a) { r.Check(DeleteRegistryTree(a), "cannot delete " + a); }},
      {"expect-reg", "KEY NAME VALUE", "the value is VALUE", [](R& r, A a) { r.ExpectRegistry(a); }},
      {"expect-no-reg", "KEY [NAME]", "the value, or without NAME the key, does not exist",
       [](R& r, A a) { r.ExpectNoRegistry(a); }},
      {"show-reg", "KEY NAME", "notes the value in the transcript", [](R& r, A a) { r.ShowRegistry(a); }},

      // ---- files
      {"mkdir", "FOLDER", "creates the folder and the folders above it",
       [](R& r, A a) { r.Check(MakeFolders(a), "cannot create " + a); }},
      {"remove", "PATH",
       "deletes the file or folder tree, read-only files included (a wildcard: every match)",
       [](R& r, A a) { r.Remove(a); }},
      {"write-file", "PATH TEXT", "the file holds exactly TEXT (escapes `\\n` `\\r` `\\t`)",
       [](R& r, A a) { r.WriteFileCommand(a); }},
      {"append-line", "FILE = TEXT", "adds a line ending in CR LF in the system's code page",
       [](R& r, A a) { r.AppendLine(a); }},
      {"set-readonly", "FILE", "makes the file read-only",
       [](R& r, A a) { r.Check(SetReadOnly(a), "cannot make read-only: " + a); }},
      {"move", "FROM = TO", "renames the file or folder FROM to TO, which must not exist",
       [](R& r, A a) { r.Move(a); }},
      {"make-link", "LINK = TARGET",
       "a symbolic link to an existing TARGET (under Wine a host link: one to a folder is a reparse point)",
       [](R& r, A a) { r.MakeLinkCommand(a); }},
      {"remove-link", "LINK", "removes the link itself, never what it points to",
       [](R& r, A a) { r.RemoveLinkCommand(a); }},
      {"expect-writable", "FILE", "the file exists and is not read-only",
       [](R& r, A a) { r.Check(IsWritable(a), "read-only or missing: " + a); }},
      {"hold-open", "FILE", "keeps the file open without sharing, as another program would",
       [](R& r, A a) { r.HoldOpen(a); }},
      {"release", "FILE", "closes a file held open", [](R& r, A a) { r.Release(a); }},
      {"wait-file", "FILE [BYTES]", "waits, while the current program runs, for the file to hold BYTES",
       [](R& r, A a) { r.WaitFile(a); }},
      {"expect-file", "PATH", "the file exists",
       [](R& r, A a) { r.Check(PathExists(a) && !IsFolder(a), "no file " + a); }},
      {"expect-folder", "PATH", "the folder exists",
       [](R& r, A a) { r.Check(IsFolder(a), "no folder " + a); }},
      {"expect-no-file", "PATH", "no file or folder PATH",
       [](R& r, A a) { r.Check(!PathExists(a), "still there: " + a); }},
      {"expect-no-file-matching", "PATTERN", "the wildcard PATTERN (as `kavrin.*`) finds nothing",
       [](R& r, A a) { r.ExpectNoFileMatching(a); }},
      {"expect-file-matching", "PATTERN", "the wildcard PATTERN finds something",
       [](R& r, A a) { r.ExpectFileMatching(a); }},
      {"show-files-matching", "PATTERN", "notes what the wildcard PATTERN finds",
       [](R& r, A a) { r.ShowFilesMatching(a); }},
      {"expect-same-file", "A = B", "the two files hold the same bytes",
       [](R& r, A a) { r.ExpectSameFile(a); }},
      {"expect-same-tree", "FOLDER = SOURCE [| FROM=TO ...]",
       "FOLDER holds SOURCE's files byte for byte and nothing else (FROM stands as TO)",
       [](R& r, A a) { r.ExpectSameTree(a); }},
      {"expect-line", "FILE = LINE", "exactly one line of the file is LINE",
       [](R& r, A a) { r.ExpectLine(a); }},
      {"expect-line-containing", "FILE = TEXT", "some line of the file contains TEXT (any letter case)",
       [](R& r, A a) { r.ExpectLineContaining(a); }},
      {"expect-no-line-containing", "FILE = TEXT", "no line of the file contains TEXT (any letter case)",
       [](R& r, A a) { r.ExpectNoLineContaining(a); }},
      {"expect-no-duplicate-lines", "FILE", "no line of the file stands twice (any letter case)",
       [](R& r, A a) { r.ExpectNoDuplicateLines(a); }},
      {"show-file", "FILE", "copies the file's lines into the transcript", [](R& r, A a) { r.ShowFile(a); }},
      {"snapshot-files", "NAME ROOT", "remembers every file and folder below ROOT (size, write time)",
       [](R& r, A a) { r.SnapshotFiles(a); }},
      {"expect-changes-only-in", "NAME PREFIX;...",
       "since snapshot NAME nothing changed outside the prefixes",
       [](R& r, A a) { r.ExpectChangesOnlyIn(a); }},
      {"snapshot-state", "NAME ITEM;...", "remembers files (their bytes), folders, registry keys and values",
       [](R& r, A a) { r.SnapshotState(a); }},
      {"expect-state", "NAME", "everything snapshot NAME remembered is byte for byte as it was",
       [](R& r, A a) { r.ExpectState(a); }},
      {"tamper-staging", "", "another program of the user attacks each staged file in `%TEMP%\\kavrin.*\\`",
       [](R& r, A) { r.TamperStaging(); }},
      {"tamper-file", "FILE", "another program of the user attacks FILE the same ways (all must fail)",
       [](R& r, A a) { r.TamperFile(a); }},

      // ---- packages and installers
      {"make-package", "FILE FLAW | PATH=DATA ...",
       "a package (FLAW: none cut bad-checksum trailing; DATA `*N`: noise, `~N`: compressible, K or M; "
       "`@FOLDER`: its files)",
       [](R& r, A a) { r.MakePackage(a); }},
      {"write-entries", "FOLDER | PATH=DATA ...",
       "the entries a make-package line names, as files below FOLDER", [](R& r, A a) { r.WriteEntries(a); }},
      {"make-installer", "OUT.exe FROM.exe PACKAGE [| digest=none|kept]",
       "a copy of FROM.exe carrying PACKAGE and its SHA-256 (or no digest, or FROM's)",
       [](R& r, A a) { r.MakeInstaller(a); }},

      // ---- the scenario itself
      {"set", "NAME VALUE", "sets %NAME% for later lines and for programs started later",
       [](R& r, A a) { r.SetVariable(a); }},
      {"set-match", "NAME PATTERN", "sets %NAME% to the path of the one entry the wildcard PATTERN finds",
       [](R& r, A a) { r.SetMatch(a); }},
      {"timeout", "SECONDS", "how long a wait may last",
       [](R& r, A a) { r.timeoutMs_ = std::atoi(a.c_str()) * 1000; }},
      {"sleep", "MILLISECONDS", "waits that long (only where no state can be waited for)",
       [](R&, A a) { Pump(std::atoi(a.c_str())); }},
      {"log", "TEXT", "a line for the transcript", [](R&, A) {}},
  };
  // The same const vector is returned on every call, so callers read it but cannot change it.
  return kCommands;
}

// Runs one scenario line: the first word selects the command, and the rest of the line becomes its
// argument string. Failures reach the caller as exceptions: StepFailed for an unknown word here,
// or whatever the chosen handler throws.
void Robot::Execute(const std::string& line) {
  // A view into line, which outlives it for the whole call. FirstWord takes the command word off
  // the front, and what stays in rest is handed to the handler, so "wait-exit 30" runs WaitExit
  // with "30".
  std::string_view rest = line;
  const std::string_view name = FirstWord(rest);
  // Written before the lookup, so the transcript shows the line even when the word is unknown or
  // the handler fails.
  Note("> " + line);
  for (const Command& command : Commands()) {
    // The argument is copied into a std::string because handlers take const std::string&, not a
    // view. Returning the handler's void result ends the search at the first match, so the throw
    // below is reached only when no name matched.
    if (command.name == name) return command.run(*this, std::string(rest));
  }
  // The scenario stops at an unknown word instead of skipping it, so a misspelt check cannot pass
  // silently.
  throw StepFailed("unknown command: " + std::string(name));
}

}  // namespace robot
