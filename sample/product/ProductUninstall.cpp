// The stand-in product's uninstaller.
#include "ProductUninstall.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace kavrin::standin {
namespace {

constexpr char kProductKey[] = "SOFTWARE\\Mirel\\Kavrin";
constexpr char kMakerKey[] = "SOFTWARE\\Mirel";
constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavrin";
constexpr char kLogName[] = "UInstall.uif";
constexpr char kLogBackupName[] = "UInstall.bak";
// A record: the tag filled with spaces to ten characters, one space, the path.
constexpr std::size_t kPathColumn = 11;
// The folder settings an install leaves; the driver's version stays, as the driver does.
constexpr const char* kFolderValues[] = {"Current_Dir", "Current_DirU", "Current_DirA", "Buletin"};

// Owns an open registry key.
class Key {
 public:
  Key(HKEY root, const char* path, REGSAM access) {
    if (::RegOpenKeyExA(root, path, 0, access, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Owns an open file.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

std::string ReadText(HKEY root, const char* path, const char* name) {
  const Key key(root, path, KEY_QUERY_VALUE);
  if (key.get() == nullptr) return {};
  char data[1024] = {};
  DWORD size = sizeof data - 1;
  DWORD type = 0;
  if (::RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
      ERROR_SUCCESS)
    return {};
  return std::string(data, strnlen(data, size));
}

bool KeyIsEmpty(HKEY root, const char* path) {
  const Key key(root, path, KEY_QUERY_VALUE);
  if (key.get() == nullptr) return false;
  DWORD subkeys = 0, values = 0;
  if (::RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  return subkeys == 0 && values == 0;
}

// Removes the folder settings under root, then the product key and the maker's key when that
// leaves them empty.
void RemoveSettings(HKEY root) {
  {
    const Key key(root, kProductKey, KEY_ALL_ACCESS);
    if (key.get() == nullptr) return;
    for (const char* name : kFolderValues) ::RegDeleteValueA(key.get(), name);
  }
  if (KeyIsEmpty(root, kProductKey)) ::RegDeleteKeyA(root, kProductKey);
  if (KeyIsEmpty(root, kMakerKey)) ::RegDeleteKeyA(root, kMakerKey);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The records of the log as tag and path; comment lines ("/") and empty lines are skipped.
struct Record {
  std::string tag;
  std::string path;
};

std::vector<Record> ReadLog(const std::string& path) {
  const FileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return {};
  std::string content;
  char buffer[4096];
  DWORD read = 0;
  while (::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
    content.append(buffer, read);

  std::vector<Record> records;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty() || line[0] == '/' || line.size() <= kPathColumn) continue;
    std::string tag = line.substr(0, line.find(' '));
    records.push_back({std::move(tag), line.substr(kPathColumn)});
  }
  return records;
}

bool RemoveFile(const std::string& path) {
  if (::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return ::DeleteFileA(path.c_str()) != 0;
}

std::size_t Depth(const std::string& path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\'));
}

// Has the command processor delete path once this process has ended and released its image:
// it tries again every second or so, thirty times at most.
bool DeleteAfterExit(const std::string& path) {
  char system[MAX_PATH] = {};
  if (::GetSystemDirectoryA(system, MAX_PATH) == 0) return false;
  std::string quoted(1, '"');
  quoted.append(path).append(1, '"');
  std::string command(1, '"');
  command.append(system)
      .append("\\cmd.exe\" /c for /l %i in (1,1,30) do @(ping -n 2 127.0.0.1 >nul & del /f /q ")
      .append(quoted)
      .append(" 2>nul & if not exist ")
      .append(quoted)
      .append(" exit)");
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, system,
                        &startup, &process)) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

// Moves this running executable out of the install folder, where it cannot be deleted while it
// runs, into the temporary folder; from there it is deleted once it has ended, or else at the
// next restart.
void MoveSelfAway(const std::string& installFolder) {
  char self[MAX_PATH] = {};
  if (::GetModuleFileNameA(nullptr, self, MAX_PATH) == 0) return;
  if (installFolder.empty() || Lower(self).rfind(Lower(installFolder), 0) != 0) return;
  char temp[MAX_PATH] = {};
  if (::GetTempPathA(MAX_PATH, temp) != 0) {
    const std::string parked =
        std::string(temp) + "Kavrin-uninstall-" + std::to_string(::GetCurrentProcessId()) + ".exe";
    if (::MoveFileExA(self, parked.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      ::MoveFileExA(parked.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
      DeleteAfterExit(parked);
      return;
    }
  }
  ::MoveFileExA(self, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// Asks running copies of the product to close and gives them a moment to end.
void CloseRunningProduct() {
  bool asked = false;
  for (HWND window = ::FindWindowA(kMonitorClass, nullptr); window != nullptr;
       window = ::FindWindowExA(nullptr, window, kMonitorClass, nullptr)) {
    DWORD_PTR result = 0;
    ::SendMessageTimeoutA(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
    asked = true;
  }
  if (asked) ::Sleep(500);
}

}  // namespace

int RunUninstall() {
  const std::string installFolder = ReadText(HKEY_LOCAL_MACHINE, kProductKey, "Current_Dir");
  const std::string allUsersFolder = ReadText(HKEY_LOCAL_MACHINE, kProductKey, "Current_DirA");
  const std::string userFolder = ReadText(HKEY_CURRENT_USER, kProductKey, "Current_DirU");
  CloseRunningProduct();
  MoveSelfAway(installFolder);

  bool complete = true;
  const std::string log = allUsersFolder + kLogName;
  const std::vector<Record> records = allUsersFolder.empty() ? std::vector<Record>{} : ReadLog(log);
  std::vector<std::string> folders;
  for (const Record& record : records) {
    if (record.tag == "FIL:") {
      complete = RemoveFile(record.path) && complete;
    } else if (record.tag == "DIR:") {
      folders.push_back(record.path);
    }
  }
  // The log lives in the all-users folder, which is itself recorded: it goes before the folders.
  if (!allUsersFolder.empty()) {
    complete = RemoveFile(log) && complete;
    RemoveFile(allUsersFolder + kLogBackupName);
  }
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::string& a, const std::string& b) { return Depth(a) > Depth(b); });
  for (const std::string& folder : folders) {
    if (::GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    if (!::RemoveDirectoryA(folder.c_str())) complete = false;
  }
  // A first install cannot record the per-user folder (the log does not exist yet when it is
  // made): the data folders the settings name go too when nothing is left in them.
  for (const std::string& folder : {userFolder, allUsersFolder}) {
    if (!folder.empty()) ::RemoveDirectoryA(folder.c_str());
  }

  ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKey);
  RemoveSettings(HKEY_LOCAL_MACHINE);
  RemoveSettings(HKEY_CURRENT_USER);
  return complete ? 0 : 1;
}

}  // namespace kavrin::standin
