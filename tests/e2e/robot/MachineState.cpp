/*
 * Records files, folders and registry keys as text entries in one MachineState map, then lists how
 * two such maps differ. CaptureState sends each item either to the registry walk (CaptureKey) or
 * to the file walk (CapturePath, CaptureFolder, CaptureFile), which recurse and write entries
 * keyed by a kind word and a lower-cased name, so that a path written in another case maps to the
 * same entry. The first failure stops the walk with the reason in problem. FindHandle and
 * KeyHandle close their handle on every return path, including early returns from deep inside the
 * recursion.
 */
#include "MachineState.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FileDigest.h"
#include "Text.h"

namespace robot {
namespace {

// Owners of the handles this file opens.
struct FindHandle {
  HANDLE handle;
  ~FindHandle() {
    if (handle != INVALID_HANDLE_VALUE) ::FindClose(handle);
  }
};
struct KeyHandle {
  HKEY key = nullptr;
  ~KeyHandle() {
    if (key != nullptr) ::RegCloseKey(key);
  }
};

// Two digits per byte, high half first: the byte 0xA5 gives "a5".
std::string Hex(const std::uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < count; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

// The flags of a file that an install could change and that a person would notice.
std::string Flags(DWORD attributes) {
  std::string flags;
  if (attributes & FILE_ATTRIBUTE_READONLY) flags += "R";
  if (attributes & FILE_ATTRIBUTE_HIDDEN) flags += "H";
  if (attributes & FILE_ATTRIBUTE_SYSTEM) flags += "S";
  // "-" stands for no flags, so the description never ends empty; read-only plus hidden gives
  // "RH".
  return flags.empty() ? "-" : flags;
}

std::string WithoutSlash(std::string path) {
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

bool CaptureFile(const std::string& path, DWORD attributes, MachineState& state, std::string& problem) {
  std::string hash;
  if (!HashFile(path, hash)) {
    problem = "cannot read " + path + " (error " + std::to_string(::GetLastError()) + ")";
    return false;
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data);
  // Joins the two 32-bit halves: high 1 and low 0 give 4294967296 bytes.
  const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  state["file " + LowerAscii(path)] =
      std::to_string(size) + " bytes, sha256 " + hash + ", flags " + Flags(attributes);
  return true;
}

bool CaptureFolder(const std::string& folder, MachineState& state, std::string& problem) {
  // The folder gets its own entry, with a trailing backslash, so an empty folder still shows up;
  // if listing it fails, it is treated as empty rather than as an error.
  state["folder " + LowerAscii(folder) + "\\"] = "present";
  WIN32_FIND_DATAW found;
  FindHandle search{::FindFirstFileW(Wide(folder + "\\*").c_str(), &found)};
  if (search.handle == INVALID_HANDLE_VALUE) return true;
  do {
    const std::string name = Utf8(found.cFileName);
    if (name == "." || name == "..") continue;
    const std::string path = folder + "\\" + name;
    // Only the directory flag decides whether to recurse; everything else is hashed, and the first
    // unreadable file ends the whole capture.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (!CaptureFolder(path, state, problem)) return false;
    } else if (!CaptureFile(path, found.dwFileAttributes, state, problem)) {
      return false;
    }
  } while (::FindNextFileW(search.handle, &found));
  return true;
}

bool CapturePath(const std::string& item, MachineState& state, std::string& problem) {
  const std::string path = WithoutSlash(item);
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // An absent item is an entry of its own, so an item that appears later shows as this entry
    // gone plus new file or folder entries.
    state["missing " + LowerAscii(path)] = "missing";
    return true;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return CaptureFolder(path, state, problem);
  return CaptureFile(path, attributes, state, problem);
}

std::string DescribeValue(DWORD type, const std::vector<BYTE>& data) {
  // The size is taken before trailing NULs are trimmed, so REG_SZ "ab" stored with its terminator
  // reads `REG_SZ "ab" (6 bytes)`.
  const std::string size = std::to_string(data.size()) + " bytes";
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      return std::string(type == REG_SZ ? "REG_SZ" : "REG_EXPAND_SZ") + " \"" + Utf8(text) + "\" (" + size +
             ")";
    }
    case REG_DWORD:
      // A DWORD of any other length, and every other type, falls through to the hex form, e.g.
      // type 3 with bytes 01 ff gives "type 3 01ff (2 bytes)".
      if (data.size() == 4) {
        std::uint32_t number;
        std::memcpy(&number, data.data(), 4);
        return "REG_DWORD " + std::to_string(number);
      }
      break;
    default:
      break;
  }
  return "type " + std::to_string(type) + " " + Hex(data.data(), data.size()) + " (" + size + ")";
}

bool CaptureKey(HKEY root, const std::string& rootName, const std::wstring& below, MachineState& state,
                std::string& problem) {
  const std::string name = LowerAscii(rootName + "\\" + Utf8(below));
  KeyHandle key;
  const LSTATUS opened = ::RegOpenKeyExW(root, below.c_str(), 0, KEY_READ, &key.key);
  // A missing key is recorded rather than failing; any other open error stops the capture.
  if (opened == ERROR_FILE_NOT_FOUND) {
    state["key " + name] = "missing";
    return true;
  }
  if (opened != ERROR_SUCCESS) {
    problem = "cannot open " + name + " (error " + std::to_string(opened) + ")";
    return false;
  }
  state["key " + name] = "present";
  for (DWORD index = 0;; ++index) {
    wchar_t valueName[16384];
    // Reset on each pass, because RegEnumValueW overwrites it with the length of the name it
    // returns.
    DWORD nameLength = 16384;
    DWORD type = 0;
    DWORD size = 0;
    // This first call only fetches the type and the data size; the data is then read by name into
    // a buffer of that size.
    LSTATUS status = ::RegEnumValueW(key.key, index, valueName, &nameLength, nullptr, &type, nullptr, &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) {
      problem = "cannot list the values of " + name + " (error " + std::to_string(status) + ")";
      return false;
    }
    std::vector<BYTE> data(size);
    DWORD read = size;
    status = ::RegQueryValueExW(key.key, valueName, nullptr, &type, data.data(), &read);
    if (status != ERROR_SUCCESS) {
      problem = "cannot read a value of " + name + " (error " + std::to_string(status) + ")";
      return false;
    }
    data.resize(read);
    // The default value, whose name is empty, gets an entry ending in a space after the key name.
    state["value " + name + " " + LowerAscii(Utf8(std::wstring_view(valueName, nameLength)))] =
        DescribeValue(type, data);
  }
  // The subkey names are listed in full first, and the recursion follows, each child named below +
  // "\" + subkey.
  std::vector<std::wstring> subkeys;
  for (DWORD index = 0;; ++index) {
    wchar_t subkey[256];
    DWORD length = 256;
    const LSTATUS status =
        ::RegEnumKeyExW(key.key, index, subkey, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) {
      problem = "cannot list the keys of " + name + " (error " + std::to_string(status) + ")";
      return false;
    }
    subkeys.emplace_back(subkey, length);
  }
  for (const std::wstring& subkey : subkeys) {
    if (!CaptureKey(root, rootName, below + L"\\" + subkey, state, problem)) return false;
  }
  return true;
}

bool CaptureRegistry(const std::string& item, MachineState& state, std::string& problem) {
  // IsRegistryKey has already required "hklm\" or "hkcu\", so slash is 4 here; any head other than
  // "hklm" means HKEY_CURRENT_USER.
  const size_t slash = item.find('\\');
  const std::string head = LowerAscii(item.substr(0, slash));
  const HKEY root = head == "hklm" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  return CaptureKey(root, item.substr(0, slash), Wide(item.substr(slash + 1)), state, problem);
}

bool IsRegistryKey(const std::string& item) {
  const std::string head = LowerAscii(item.substr(0, 5));
  return head == "hklm\\" || head == "hkcu\\";
}

}  // namespace

bool CaptureState(const std::vector<std::string>& items, MachineState& state, std::string& problem) {
  // Cleared first, so a reused map holds only this capture; on failure it holds what was captured
  // up to that point.
  state.clear();
  for (const std::string& item : items) {
    const bool captured =
        IsRegistryKey(item) ? CaptureRegistry(item, state, problem) : CapturePath(item, state, problem);
    if (!captured) return false;
  }
  return true;
}

// New and changed lines come in key order, then gone lines: before {a:1, b:2} and after {b:3, c:4}
// give "changed: b: 2 -> 3", "new: c: 4", "gone: a: 1".
std::vector<std::string> CompareStates(const MachineState& before, const MachineState& after) {
  std::vector<std::string> differences;
  for (const auto& [entry, description] : after) {
    const auto old = before.find(entry);
    if (old == before.end()) {
      differences.push_back("new: " + entry + ": " + description);
    } else if (old->second != description) {
      differences.push_back("changed: " + entry + ": " + old->second + " -> " + description);
    }
  }
  for (const auto& [entry, description] : before) {
    if (after.count(entry) == 0) differences.push_back("gone: " + entry + ": " + description);
  }
  return differences;
}

}  // namespace robot
