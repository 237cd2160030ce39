/*
 * Reads and changes the machine state the tests check: registry values and keys given as text
 * paths, files and folders, and a recursive listing of a folder. Each registry function goes
 * through SplitKey and gives false or nullopt for a root other than HKLM or HKCU. Handles are
 * closed by small holders on every return. Tree listings key entries by lowercased UTF-8 path,
 * with folders ending in a backslash.
 */
#include "SystemState.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "Links.h"
#include "Text.h"

namespace robot {
namespace {

struct KeyCloser {
  HKEY key = nullptr;
  ~KeyCloser() {
    if (key != nullptr) ::RegCloseKey(key);
  }
};

struct FindCloser {
  HANDLE find;
  ~FindCloser() {
    if (find != INVALID_HANDLE_VALUE) ::FindClose(find);
  }
};

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// Splits "HKLM\SOFTWARE\X" into its root and the key below it.
bool SplitKey(const std::string& key, HKEY& root, std::wstring& below) {
  const size_t slash = key.find('\\');
  const std::string head = LowerAscii(key.substr(0, slash));
  if (head == "hklm" || head == "hkey_local_machine") {
    root = HKEY_LOCAL_MACHINE;
  } else if (head == "hkcu" || head == "hkey_current_user") {
    root = HKEY_CURRENT_USER;
  } else {
    return false;
  }
  below = slash == std::string::npos ? std::wstring() : Wide(key.substr(slash + 1));
  return true;
}

// At least three characters stay, so "C:\" remains a drive root while "C:\A\\" becomes "C:\A".
std::string WithoutSlash(std::string path) {
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

// Folders are listed with time 0 and then entered. A folder that is a reparse point is listed but
// not entered, so links are not followed into other trees.
void Walk(const std::wstring& folder, FileTree& tree) {
  WIN32_FIND_DATAW found;
  FindCloser search{::FindFirstFileW((folder + L"\\*").c_str(), &found)};
  if (search.find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    FileStamp stamp;
    stamp.written = (static_cast<std::uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                    found.ftLastWriteTime.dwLowDateTime;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      stamp.written = 0;  // a folder's time changes with its contents, which are listed themselves
      tree[LowerAscii(Utf8(path)) + "\\"] = stamp;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) Walk(path, tree);
    } else {
      stamp.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
      tree[LowerAscii(Utf8(path))] = stamp;
    }
  } while (::FindNextFileW(search.find, &found));
}

}  // namespace

std::optional<RegistryValue> ReadRegistryValue(const std::string& key, const std::string& name) {
  HKEY root;
  std::wstring below;
  if (!SplitKey(key, root, below)) return std::nullopt;
  KeyCloser opened;
  if (::RegOpenKeyExW(root, below.c_str(), 0, KEY_QUERY_VALUE, &opened.key) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0;
  BYTE data[4096];
  DWORD size = sizeof(data) - 2;
  // A value larger than the buffer makes the query fail, and such a value reads as missing.
  if (::RegQueryValueExW(opened.key, Wide(name).c_str(), nullptr, &type, data, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  RegistryValue value;
  // A DWORD is shown signed, so 0xFFFFFFFF reads back as "-1".
  if (type == REG_DWORD && size == 4) {
    std::int32_t number;
    std::memcpy(&number, data, 4);
    value.type = "REG_DWORD";
    value.text = std::to_string(number);
  } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
    value.type = type == REG_SZ ? "REG_SZ" : "REG_EXPAND_SZ";
    // Trailing nulls are stripped: "abc" stored as 8 bytes becomes 4 characters and then "abc".
    std::wstring text(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    value.text = Utf8(text);
  } else {
    // Other types are reported by number and size only, without their contents.
    value.type = "type " + std::to_string(type);
    value.text = std::to_string(size) + " bytes";
  }
  return value;
}

bool RegistryKeyExists(const std::string& key) {
  HKEY root;
  std::wstring below;
  if (!SplitKey(key, root, below)) return false;
  KeyCloser opened;
  return ::RegOpenKeyExW(root, below.c_str(), 0, KEY_QUERY_VALUE, &opened.key) == ERROR_SUCCESS;
}

// An empty subkey is refused, so a whole root is never deleted. A key that is already missing
// counts as success.
bool DeleteRegistryTree(const std::string& key) {
  HKEY root;
  std::wstring below;
  if (!SplitKey(key, root, below) || below.empty()) return false;
  const LSTATUS status = ::RegDeleteTreeW(root, below.c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return false;
  // RegDeleteTree empties the key; the key itself goes with RegDeleteKey.
  const LSTATUS removed = ::RegDeleteKeyW(root, below.c_str());
  return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
}

namespace {

// Creates key when it is missing and sets one value in it.
bool WriteRegistryValue(const std::string& key, const std::string& name, DWORD type, const void* data,
                        DWORD size) {
  HKEY root;
  std::wstring below;
  if (!SplitKey(key, root, below)) return false;
  KeyCloser created;
  if (::RegCreateKeyExW(root, below.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &created.key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  return ::RegSetValueExW(created.key, Wide(name).c_str(), 0, type, static_cast<const BYTE*>(data), size) ==
         ERROR_SUCCESS;
}

}  // namespace

bool WriteRegistryString(const std::string& key, const std::string& name, const std::string& text) {
  const std::wstring wide = Wide(text);
  // The size counts the terminating null, as REG_SZ stores it.
  return WriteRegistryValue(key, name, REG_SZ, wide.c_str(),
                            static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

bool WriteRegistryDword(const std::string& key, const std::string& name, std::uint32_t value) {
  return WriteRegistryValue(key, name, REG_DWORD, &value, sizeof value);
}

bool PathExists(const std::string& path) {
  return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A missing path counts as removed. A read-only file has that attribute cleared before deletion.
// Failures inside the tree are not reported on their own; they surface when RemoveDirectoryW finds
// the folder not empty.
bool RemoveTree(const std::string& path) {
  const std::wstring wide = Wide(WithoutSlash(path));
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  // A link goes itself: what it points to is not part of the tree (and Wine would delete it).
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return RemoveLink(WithoutSlash(path));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    return ::DeleteFileW(wide.c_str()) != 0;
  }
  {
    WIN32_FIND_DATAW found;
    FindCloser search{::FindFirstFileW((wide + L"\\*").c_str(), &found)};
    if (search.find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") RemoveTree(Utf8(wide + L"\\" + name));
      } while (::FindNextFileW(search.find, &found));
    }
  }
  return ::RemoveDirectoryW(wide.c_str()) != 0;
}

// Missing parents are created first, stopping above "C:\". A failed CreateDirectoryW still
// succeeds if the folder exists by then.
bool MakeFolders(const std::string& path) {
  const std::string folder = WithoutSlash(path);
  if (IsFolder(folder)) return true;
  const size_t slash = folder.find_last_of('\\');
  if (slash != std::string::npos && slash > 2) MakeFolders(folder.substr(0, slash));
  return ::CreateDirectoryW(Wide(folder).c_str(), nullptr) != 0 || IsFolder(folder);
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::unique_ptr<FILE, FileCloser> file(_wfopen(Wide(path).c_str(), L"wb"));
  return file && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::unique_ptr<FILE, FileCloser> file(_wfopen(Wide(path).c_str(), L"rb"));
  if (!file) return std::nullopt;
  std::string bytes;
  char block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof(block), file.get())) > 0) bytes.append(block, got);
  return bytes;
}

// Replaces all attributes with read-only alone.
bool SetReadOnly(const std::string& path) {
  return ::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY) != 0;
}

// Trailing backslashes are removed first. The root itself is not an entry, only what lies below
// it.
FileTree ListTree(const std::string& root) {
  FileTree tree;
  std::string folder = root;
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  Walk(Wide(folder), tree);
  return tree;
}

}  // namespace robot
