// The robot's view of what an installation leaves behind: files, folders and registry values,
// all seen as the installer sees them (a 32-bit process: the 32-bit registry view).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace robot {

// Registry keys are written "HKLM\SOFTWARE\..." or "HKCU\SOFTWARE\...".
struct RegistryValue {
  std::string type;  // "REG_SZ", "REG_DWORD", ...
  std::string text;  // a string's bytes as UTF-8, a number in decimal (REG_DWORD as signed)
};
std::optional<RegistryValue> ReadRegistryValue(const std::string& key, const std::string& name);
bool RegistryKeyExists(const std::string& key);
// Deletes the key with everything below it; true also when there was none.
bool DeleteRegistryTree(const std::string& key);
bool WriteRegistryString(const std::string& key, const std::string& name, const std::string& text);
bool WriteRegistryDword(const std::string& key, const std::string& name, std::uint32_t value);

bool PathExists(const std::string& path);
bool IsFolder(const std::string& path);
// Deletes a file or a folder tree, read-only files included; a link to a folder goes itself, what it
// points to stays. True when nothing is left.
bool RemoveTree(const std::string& path);
// Creates the folder and every missing folder above it.
bool MakeFolders(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& bytes);
std::optional<std::string> ReadWholeFile(const std::string& path);
bool SetReadOnly(const std::string& path);

// Every file and folder below a root (folders end in a backslash), with size and write time.
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t written = 0;
};
using FileTree = std::map<std::string, FileStamp>;
FileTree ListTree(const std::string& root);

}  // namespace robot
