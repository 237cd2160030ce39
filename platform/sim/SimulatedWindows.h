// A simulated Windows machine for host tests: a file system with Windows path rules, an
// in-memory registry, a scripted user interface, a process and window list, shell folders,
// a locale with the real string table. Each part records what the core did to it, so a test can
// compare the whole sequence, and each can be told to fail the way the real system fails.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/seam/Platform.h"

namespace kavrin::sim {

// ---------------------------------------------------------------- files
// Who made a simulated file or folder and what the machine's other users may do with it. The
// installer runs as an administrator; whatever it creates is owned by the administrators and
// inherits from its folder what that folder passes on: others may add to a new folder where they
// may add to its parent, and change what is made where they may change the parent's contents.
struct SimSecurity {
  bool userOwned = false;        // a standard user made it: they may change it and, for a folder,
                                 // rename or delete anything in it
  bool othersMayAdd = false;     // a folder other users may create files and folders in
  bool othersMayChange = false;  // other users may write, rename or delete it
};

// Paths are absolute with a drive ("C:\A\b.txt"); names compare without regard to letter case
// (A to Z) and keep the case they were created with; "\\" inside a path counts as one "\"; a
// trailing backslash names a folder (and never a file: 123); "/" separates too; dots and spaces
// at the end of a name drop; "." and ".." resolve; <>:"|?* in a name give 123. A path without a
// drive, or on a drive that was never added, gives 3. Drive C: exists from the start.
// Opens share as the Win32 adapter's do: reading shares reading, kCreateAlways shares writing,
// kAppend shares reading; a conflict, or deleting or renaming an open file, gives 32. As on
// Windows (but not under Wine run by root), a read-only file cannot be opened for writing, and
// kCreateAlways on a hidden or system file is refused (5). Every bool call leaves its code for
// LastError. Files must be closed before the SimFileSystem goes.
class SimFileSystem final : public FileSystem {
 public:
  SimFileSystem();
  ~SimFileSystem() override;

  // FileSystem
  std::unique_ptr<File> Open(std::string_view path, FileMode mode, ErrorCode* error = nullptr) override;
  std::uint32_t Attributes(std::string_view path) override;
  bool SetAttributes(std::string_view path, std::uint32_t attributes) override;
  bool MakeFolder(std::string_view path) override;
  bool RemoveFolder(std::string_view path) override;
  bool RemoveFile(std::string_view path) override;
  bool Rename(std::string_view from, std::string_view to) override;
  std::string TempFolder() override;
  bool MakePrivateFolder(std::string_view path, FolderAccess access) override;
  // The drive's root and the room SetCapacity leaves (no limit: 1 TiB).
  std::optional<VolumeSpace> FreeSpace(std::string_view path) override;
  // The entry's identity (the drive letter and a number given at its first inspection, kept
  // through renames), its link attribute, and its SimSecurity. Records no change.
  std::optional<ObjectSecurity> Inspect(std::string_view path) override;
  // Sets the folder's SimSecurity to what security grants (kSharedData: others may add) and passes
  // it on to everything in it that no user owns, except a private folder and what it holds; records "Secure
  // PATH program|shared". A link or a file gives kAccessDenied.
  bool Secure(std::string_view path, FolderSecurity security) override;
  // Every file's data on path's drive becomes what a power cut leaves; counted as one flush.
  ErrorCode FlushVolume(std::string_view path) override;
  // The last name of the entry's path in the case it was created (or renamed) with.
  std::optional<std::string> StoredName(std::string_view path) override;

  // Setting up the world. AddFile and AddFolder create missing parent folders; a path the
  // machine cannot hold throws std::invalid_argument.
  void AddDrive(char letter);
  void AddFolder(std::string_view path);
  // A folder that is a link or junction to somewhere else (its attributes say so).
  void AddLinkedFolder(std::string_view path);
  void AddFile(std::string_view path, std::string_view content,
               std::uint32_t attributes = attribute::kArchive);
  // Default "C:\users\user\Temp\"; the folder is created (remove it to model a missing one);
  // "" makes TempFolder fail.
  void SetTempFolder(std::string path);
  // Who made the file or folder at path and what others may do with it (a standard user's
  // planting: SimSecurity{true, ...}). Everything starts owned by the administrators, closed.
  void SetSecurity(std::string_view path, SimSecurity security);
  SimSecurity SecurityOf(std::string_view path) const;

  // Looking at it.
  bool Exists(std::string_view path) const;
  bool IsFolder(std::string_view path) const;
  std::optional<std::string> Content(std::string_view path) const;  // nullopt: no such file
  // Every file and folder as "C:\Folder\File.txt" in the case it was created with, sorted.
  std::vector<std::string> List() const;

  // Faults.
  // Total bytes of file data the drive of path can hold; a write past it is short (kDiskFull).
  void SetCapacity(char driveLetter, std::uint64_t bytes);
  // The file is held open by another process: opening it for writing, deleting or renaming it
  // fails with a sharing violation (32).
  void HoldOpen(std::string_view path, bool held = true);
  // Every open of path fails with code.
  void FailOpen(std::string_view path, ErrorCode code);
  // Reads from path return at most limit bytes in all, then fail with code (a bad sector).
  void FailReadsAfter(std::string_view path, std::uint64_t limit, ErrorCode code);
  // Every FlushVolume fails with code (as for a user who is no administrator, or under Wine);
  // 0 clears it.
  void FailFlushVolume(ErrorCode code);
  // Every Secure fails with code; 0 clears it.
  void FailSecure(ErrorCode code);
  // Creating any folder fails with code; 0 clears it.
  void FailMakeFolder(ErrorCode code);
  // Closing a handle of path reports code (the handle is closed all the same); 0 clears it.
  void FailClose(std::string_view path, ErrorCode code);
  // The error code of the latest call that failed or succeeded (GetLastError after it).
  ErrorCode LastError() const override;
  // A power cut: every file's data goes back to what its latest Flush saw (nothing, for a file
  // never flushed; setting up with AddFile counts as flushed), while creations, renames, deletions
  // and attributes stay as they are. Handles still open keep working on what is left.
  void LoseUnflushedData();
  // True for a folder made by MakePrivateFolder.
  bool IsPrivateFolder(std::string_view path) const;

  // Book-keeping.
  std::size_t OpenHandles() const;      // files open right now
  std::size_t PeakOpenHandles() const;  // the most open at once
  std::size_t OpenCalls() const;        // successful opens so far
  std::size_t FlushCalls() const;       // successful flushes so far
  // Every call that changed something, in order: "MakeFolder C:\A", "RemoveFile C:\A\b",
  // "Rename C:\a -> C:\b", "SetAttributes C:\a 0", "Create C:\a" (open that created or emptied).
  const std::vector<std::string>& Changes() const;
  void ClearChanges();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------- registry
struct RegistryValue {
  std::uint32_t type = regtype::kNone;
  std::vector<std::uint8_t> data;
  std::string AsText() const;  // the data up to its first zero, or all of it
};

// Two roots, HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER; key and value names compare without
// regard to letter case. Data larger than the caller's buffer gives kMoreData. As on the real
// system, SetValue of a text whose size leaves out a zero that follows it in memory stores the
// zero too; QueryValue returns the data exactly as stored and writes nothing past it.
class SimRegistry final : public Registry {
 public:
  SimRegistry();
  ~SimRegistry() override;

  ErrorCode OpenKey(RegistryRoot root, std::string_view path, std::uint32_t access,
                    RegistryKeyId& key) override;
  ErrorCode CreateKey(RegistryRoot root, std::string_view path, RegistryKeyId& key) override;
  ErrorCode QueryValue(RegistryKeyId key, std::string_view name, std::uint32_t* type, std::uint8_t* data,
                       std::uint32_t& size) override;
  ErrorCode SetValue(RegistryKeyId key, std::string_view name, std::uint32_t type, const std::uint8_t* data,
                     std::uint32_t size) override;
  ErrorCode DeleteValue(RegistryKeyId key, std::string_view name) override;
  ErrorCode CloseKey(RegistryKeyId key) override;
  ErrorCode DeleteKey(RegistryRoot root, std::string_view path) override;
  ErrorCode CountSubkeys(RegistryKeyId key, std::uint32_t& count) override;
  // Records "Flush HKLM"; what root holds now survives a power cut (LoseUnflushedWrites).
  ErrorCode Flush(RegistryRoot root) override;
  // A power cut: each root goes back to what its latest Flush saw; setting up (AddKey, Put,
  // RemoveKey) counts as flushed. Open handles keep naming their paths.
  void LoseUnflushedWrites();

  // Setting up.
  void AddKey(RegistryRoot root, std::string_view path);
  void Put(RegistryRoot root, std::string_view path, std::string_view name, std::uint32_t type,
           std::vector<std::uint8_t> data);  // creates the key
  void PutText(RegistryRoot root, std::string_view path, std::string_view name,
               std::string_view text);  // no zero
  void PutDword(RegistryRoot root, std::string_view path, std::string_view name, std::uint32_t value);
  // The user may read but not write under root: creating a missing key and every open that
  // asks for more than reading fail with kAccessDenied; an existing key still opens for reading.
  void DenyWrites(RegistryRoot root, bool denied = true);
  // DeleteKey of the key at path fails with code, the key left as it is (kSuccess: no longer).
  void FailDeleteKey(RegistryRoot root, std::string_view path, ErrorCode code);
  // Removes a key with everything under it (RegDeleteTree); handles open on it then fail.
  void RemoveKey(RegistryRoot root, std::string_view path);

  // Looking.
  bool KeyExists(RegistryRoot root, std::string_view path) const;
  std::optional<RegistryValue> Get(RegistryRoot root, std::string_view path, std::string_view name) const;
  std::optional<std::string> GetText(RegistryRoot root, std::string_view path, std::string_view name) const;
  std::optional<std::uint32_t> GetDword(RegistryRoot root, std::string_view path,
                                        std::string_view name) const;
  // Every value under root as "Key\Path|Name", sorted.
  std::vector<std::string> ValueNames(RegistryRoot root) const;
  // Every key under root as "Key\Path", sorted.
  std::vector<std::string> KeyNames(RegistryRoot root) const;

  std::size_t OpenKeys() const;  // keys open right now: 0 after every complete operation
  // Every call in order: "OpenKey HKLM\SOFTWARE\Mirel\Kavrin 0x1", "CreateKey HKCU\...",
  // "QueryValue Name", "SetValue Name", "DeleteValue Name", "CloseKey".
  const std::vector<std::string>& Calls() const;
  void ClearCalls();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------- user interface
struct MessageBoxRecord {
  WindowHandle owner = 0;
  std::string text;
  std::string caption;
  std::uint32_t flags = 0;
  int answer = 0;
};

struct SentMessage {
  WindowHandle window = 0;
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

// One step of a scripted user at the install dialog.
struct DialogAction {
  enum Kind { kTypeFolder, kPress, kPressEsc, kPressClose } kind = kPress;
  int id = 0;        // kPress: the control id pressed (a WM_COMMAND with this id)
  std::string text;  // kTypeFolder: the folder field's new text
};

class SimUserInterface final : public UserInterface {
 public:
  SimUserInterface();
  ~SimUserInterface() override;

  int ShowMessage(WindowHandle owner, std::string_view text, std::string_view caption,
                  std::uint32_t flags) override;
  std::intptr_t RunModalDialog(std::string_view templateName, const DialogProcedure& procedure) override;
  bool EndModalDialog(WindowHandle dialog, std::intptr_t result) override;
  bool SetText(WindowHandle window, std::string_view text) override;
  WindowHandle Item(WindowHandle dialog, int id) override;
  bool SetItemText(WindowHandle dialog, int id, std::string_view text) override;
  std::string ItemText(WindowHandle dialog, int id, std::size_t maxChars) override;
  std::optional<WindowRect> Bounds(WindowHandle window) override;
  bool Place(WindowHandle window, int x, int y, int cx, int cy, std::uint32_t flags) override;
  int ScreenMetric(int index) override;
  bool Enable(WindowHandle window, bool enable) override;
  WindowHandle CreateProgressBar(WindowHandle parent, int x, int y, int cx, int cy) override;
  bool Destroy(WindowHandle window) override;
  std::intptr_t Send(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                     std::intptr_t lParam) override;
  void PumpPendingMessages() override;
  void WriteConsoleLine(std::string_view line) override;

  // Message boxes: answers are taken from the queue in order; with the queue empty an OK box
  // answers IDOK and a Yes/No box IDNO. onMessageBox, when set, sees each box as it is shown
  // (before it is answered) and may return an answer of its own (0: take the queue's).
  void QueueAnswers(std::initializer_list<int> answers);
  std::function<int(const MessageBoxRecord&)> onMessageBox;
  const std::vector<MessageBoxRecord>& MessageBoxes() const;

  // The modal dialog: RunModalDialog makes a dialog window of 350 x 240 pixels at (0, 0) with
  // the controls 102, 101, 1, 2, 100 and 103 (texts empty), calls the procedure with
  // WM_INITDIALOG, then plays the script action by action (a typed folder sets control 101; a
  // press sends WM_COMMAND with the id; Esc and the close box send WM_COMMAND 2) until the
  // procedure ends the dialog. With the script used up it returns -1. A dialog that cannot be
  // created (FailDialog) returns -1 without calling the procedure. As the dialog manager does:
  // typing sends WM_COMMAND (EN_CHANGE << 16 | 101) with the field as lParam; a press sends the
  // button's handle as lParam and does nothing on a disabled button; the close box sends
  // WM_CLOSE first and WM_COMMAND 2 only when the procedure leaves WM_CLOSE unhandled (returns
  // 0). When the dialog ends, it and its controls (progress bars included) stop existing, but
  // ItemTextOf still gives their last texts.
  void ScriptDialog(std::vector<DialogAction> actions);
  void FailDialog(bool fail = true);
  std::vector<std::string> DialogTemplates() const;  // names asked for, in order
  WindowHandle LastDialog() const;
  std::optional<std::intptr_t> LastDialogResult() const;
  // The latest text of a window or control, its bounds and whether it is enabled.
  std::string TextOf(WindowHandle window) const;
  std::string ItemTextOf(WindowHandle dialog, int id) const;
  std::optional<WindowRect> BoundsOf(WindowHandle window) const;
  bool IsEnabled(WindowHandle window) const;
  bool Exists(WindowHandle window) const;

  // Progress bars: every one created, with its parent and geometry, and every message sent to
  // any window (progress messages included), in order.
  struct ProgressBar {
    WindowHandle handle = 0, parent = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    bool destroyed = false;
    // The bar's state as the messages sent to it left it (range 0 to 100 and step 10 at first).
    int low = 0, high = 100, position = 0, step = 10;
  };
  const std::vector<ProgressBar>& ProgressBars() const;
  const std::vector<SentMessage>& Sent() const;
  // Every text written to a control, in order: {dialog, id, text}.
  struct ItemTextWrite {
    WindowHandle dialog = 0;
    int id = 0;
    std::string text;
  };
  const std::vector<ItemTextWrite>& ItemTextWrites() const;
  // Every SetWindowPos in order.
  struct Placement {
    WindowHandle window = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::uint32_t flags = 0;
  };
  const std::vector<Placement>& Placements() const;

  void SetScreenSize(int width, int height);  // default 1024 x 768
  // Gives a window handle of its own bounds, for window arithmetic tests.
  WindowHandle AddWindow(WindowRect bounds);
  std::size_t PumpCount() const;
  // Every line written for the console, in order.
  const std::vector<std::string>& ConsoleLines() const;
  bool OwnsWindow(WindowHandle window) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class SimSound final : public Sound {
 public:
  bool PlayAlias(const char* alias, std::uint32_t flags) override;
  bool Beep(std::uint32_t type) override;
  // "Play <alias> <flags>", "Stop" for a null alias, "Beep <type>" in order.
  std::vector<std::string> events;
};

// ---------------------------------------------------------------- shell
struct ExecuteRecord {
  WindowHandle owner = 0;
  std::string verb, file, parameters, folder;
  int show = 0;
};

class SimShell final : public Shell {
 public:
  SimShell();
  std::optional<std::string> SpecialFolderPath(WindowHandle owner, int csidl) override;
  std::optional<std::string> BrowseForFolder(WindowHandle owner, std::string_view title) override;
  bool Execute(WindowHandle owner, std::string_view verb, std::string_view file, std::string_view parameters,
               std::string_view folder, int show) override;
  // Recorded in executions like Execute (verb "open", show 1); onExecute decides whether it
  // starts. A started program ends at its childWaitsToEnd-th wait with childExitCode.
  std::unique_ptr<ChildProcess> StartProcess(std::string_view file, std::string_view parameters,
                                             std::string_view folder, ErrorCode* error) override;
  // Recorded in userStarts with its outcome: kNoSignedInUser unless signedInUser (as under Wine,
  // where no shell runs), else kStarted, or kFailed with failUserStart.
  UserStart StartAsSignedInUser(std::string_view file, std::string_view parameters, std::string_view folder,
                                ErrorCode* error) override;
  bool OpenHelp(WindowHandle owner, std::string_view file, std::uint32_t command,
                std::uintptr_t data) override;
  bool EnableShutdownPrivilege() override;
  bool ExitWindows(std::uint32_t flags, std::uint32_t reason) override;

  // Special folders: CSIDL_PROGRAM_FILES "C:\Program Files", CSIDL_APPDATA
  // "C:\users\user\AppData\Roaming", CSIDL_COMMON_APPDATA "C:\ProgramData", CSIDL_WINDOWS
  // "C:\Windows" unless set;
  // nullopt makes the shell know no such folder, "" gives an empty path.
  void SetSpecialFolder(int csidl, std::optional<std::string> path);
  // Folder browser answers in order: a path, or nullopt for Cancel. Empty queue: Cancel.
  void QueueBrowse(std::optional<std::string> answer);
  struct BrowseRecord {
    WindowHandle owner = 0;
    std::string title;
  };
  std::vector<BrowseRecord> browses;
  // ShellExecute: recorded; onExecute, when set, decides the outcome (e.g. starts a process).
  std::vector<ExecuteRecord> executions;
  std::function<bool(const ExecuteRecord&)> onExecute;
  struct HelpRecord {
    WindowHandle owner = 0;
    std::string file;
    std::uint32_t command = 0;
    std::uintptr_t data = 0;
  };
  std::vector<HelpRecord> helps;
  // Starts as the signed-in user, each with the way it went.
  struct UserStartRecord {
    std::string file, parameters, folder;
    UserStart result = UserStart::kNoSignedInUser;
  };
  std::vector<UserStartRecord> userStarts;
  bool signedInUser = false;  // a shell runs for a signed-in user
  ErrorCode failUserStart = 0;
  int childWaitsToEnd = 1;
  std::uint32_t childExitCode = 0;
  std::vector<std::uint32_t> childWaits;  // the timeout of every wait for a started program
  // "EnableShutdownPrivilege", "ExitWindows <flags> <reason>" in order.
  std::vector<std::string> powerCalls;
  bool privilegeAvailable = true;

 private:
  std::map<int, std::optional<std::string>> folders_;
  std::deque<std::optional<std::string>> browseAnswers_;
};

// ---------------------------------------------------------------- processes and windows
class SimProcesses final : public Processes {
 public:
  SimProcesses();
  ~SimProcesses() override;

  std::unique_ptr<ProcessSnapshot> Snapshot() override;
  std::string ProcessImagePath(std::uint32_t processId) override;
  std::uint32_t WindowProcessId(WindowHandle window) override;
  WindowHandle FirstTopLevelWindow() override;
  WindowHandle NextWindow(WindowHandle window) override;
  std::string WindowTitle(WindowHandle window, std::size_t maxChars) override;
  bool IsVisible(WindowHandle window) override;
  bool Post(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
  bool CreateNamedMutex(std::string_view name, bool& alreadyExisted) override;
  std::uint32_t RegisterMessage(std::string_view name) override;
  void Broadcast(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                 std::uint32_t timeoutMilliseconds) override;
  LockResult TryExclusiveLock(std::string_view name, std::unique_ptr<ExclusiveLock>& lock) override;
  void Sleep(std::uint32_t milliseconds) override;
  // A clock that Sleep advances, and every look at it by the tick step (1 ms unless set).
  std::uint64_t Ticks() override;
  // The same sequence in every run.
  std::uint32_t RandomNumber() override;

  // Processes: the list as snapshots give it, in order of addition. A process added with a
  // lifetime ends after that many further snapshots have been taken.
  std::uint32_t AddProcess(std::string exeFile, std::optional<int> snapshotsToLive = std::nullopt);
  void EndProcess(std::uint32_t processId);
  // The full path of a running process's executable (unknown, so empty, unless set).
  void SetImagePath(std::uint32_t processId, std::string path);
  bool IsRunning(std::uint32_t processId) const;
  void FailSnapshots(bool fail = true);
  std::size_t SnapshotsTaken() const;
  std::size_t OpenSnapshots() const;  // 0 after every complete operation

  // Top-level windows, in Z order as added. A window of a process that has ended stays listed.
  // Post to an unknown window fails; Post to no window (0) goes to the thread's own queue and
  // succeeds; both that and posts to windows are in Posted(). Mutex names keep their letter
  // case; registered message names do not.
  WindowHandle AddWindow(std::uint32_t processId, std::string title, bool visible = true);
  const std::vector<SentMessage>& Posted() const;

  void AddExistingMutex(std::string name);
  std::vector<std::string> MutexesCreated() const;
  std::uint32_t RegisteredMessage(std::string_view name) const;  // 0 if never registered
  const std::vector<SentMessage>& Broadcasts() const;
  const std::vector<std::uint32_t>& BroadcastTimeouts() const;
  // Exclusive locks: another process holds name (TryExclusiveLock gives kBusy) until released.
  void HoldLockElsewhere(std::string name, bool held = true);
  // The lock cannot be made or opened (another user made an object of its name that denies the
  // administrators): TryExclusiveLock gives kFailed until repaired.
  void BreakLock(std::string name, bool broken = true);
  bool LockHeld(std::string_view name) const;  // by this process, now
  const std::vector<std::string>& LocksTaken() const;
  void SetTickStep(std::uint64_t milliseconds);
  void AdvanceTicks(std::uint64_t milliseconds);
  std::uint64_t SleptMilliseconds() const;
  std::size_t SleepCalls() const;
  // Called on every Sleep, e.g. to pump the dialog or end a process after a while.
  std::function<void(std::uint32_t)> onSleep;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------- locale, texts, resources
// Texts come from the installer's own string table (resources/strings.def), converted from
// UTF-8 to the ANSI code page: 1250 when the language is Czech or Slovak, 1252 otherwise, unless
// SetCodePage says otherwise. Letters the code page lacks become '?'.
class SimLocale final : public Locale {
 public:
  SimLocale();
  std::string UserLanguageId() override;
  std::optional<std::string> LoadText(std::uint32_t id) override;
  // A few of the system's sentences, in English; empty for other codes.
  std::string SystemErrorText(std::uint32_t code) override;
  std::string ToUtf8(std::string_view text) override;

  void SetLanguageId(std::string id);  // default "0409"
  void SetCodePage(std::optional<int> codePage);
  // Replaces a text of the table (nullopt removes it).
  void SetText(std::uint32_t id, std::optional<std::string> utf8);
  std::size_t LocaleQueries() const { return queries_; }
  // The ANSI code page texts are converted to: as SetCodePage says, else by the language.
  int CodePage() const;

 private:
  std::string languageId_ = "0409";
  std::optional<int> codePage_;
  std::map<std::uint32_t, std::optional<std::string>> overrides_;
  std::size_t queries_ = 0;
};

class SimResources final : public Resources {
 public:
  std::optional<std::span<const std::uint8_t>> Package() override;
  std::unique_ptr<File> OpenPackageFile(ErrorCode& code) override;
  std::optional<Sha256Digest> PackageDigest() override;
  std::optional<std::span<const std::uint8_t>> PackageManifest() override;

  // Setting up. The package, as the image and the executable's file both hold it, with its digest
  // beside it (nullopt: an executable without one).
  void SetPackage(std::optional<std::vector<std::uint8_t>> bytes);
  // What the executable's file holds where the package lies, when it differs from the image (a
  // file swapped under the running program).
  void SetPackageFile(std::vector<std::uint8_t> bytes);
  void SetPackageDigest(std::optional<Sha256Digest> digest);
  // A manifest beside the package (nullopt: none); the digest becomes the one over the manifest
  // and the package, as the build writes it.
  void SetPackageManifest(std::optional<std::vector<std::uint8_t>> bytes);
  // The executable's file cannot be opened: OpenPackageFile fails with code.
  void FailPackageFile(ErrorCode code);
  // Files from OpenPackageFile open right now.
  int packageFilesOpen() const { return *open_; }

 private:
  std::optional<std::vector<std::uint8_t>> package_;
  std::optional<std::vector<std::uint8_t>> file_;
  std::optional<std::vector<std::uint8_t>> manifest_;
  std::optional<Sha256Digest> digest_;
  ErrorCode fileFailure_ = error::kSuccess;
  std::shared_ptr<int> open_ = std::make_shared<int>(0);
};

// UTF-8 to a Windows ANSI code page (1250 or 1252); unmapped characters become '?'.
std::string Utf8ToCodePage(std::string_view utf8, int codePage);
// And back, for readable test failures.
std::string CodePageToUtf8(std::string_view bytes, int codePage);

// ---------------------------------------------------------------- the whole machine
class SimulatedWindows {
 public:
  SimulatedWindows();
  SimulatedWindows(const SimulatedWindows&) = delete;
  SimulatedWindows& operator=(const SimulatedWindows&) = delete;

  SimFileSystem files;
  SimRegistry registry;
  SimShell shell;
  SimUserInterface ui;
  SimSound sound;
  SimProcesses processes;
  SimLocale locale;
  SimResources resources;

  Platform& platform() { return platform_; }

 private:
  Platform platform_;
};

}  // namespace kavrin::sim
