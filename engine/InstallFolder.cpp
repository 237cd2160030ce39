/*
 * Turns folder text into an install folder and judges it: RootLength finds a drive root or a
 * network server and share, NamesAreSound checks the names after it, and InstallFolderFromField
 * combines both and adds the final backslash. ProposedInstallFolder picks the folder to offer, and
 * CheckUserFolder applies the same text check before it looks for links on the way.
 */
#include "engine/InstallFolder.h"

#include "platform/FileQueries.h"
#include "platform/Settings.h"
#include "platform/base/Ascii.h"
#include "platform/base/ProductNames.h"

namespace kavrin {
namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// How many characters the root takes: "C:\" or "\\server\share\" (or "\\server\share" at the
// end); 0 when the text has no such root.
std::size_t RootLength(std::string_view folder) {
  if (folder.size() >= 3 && IsLetter(folder[0]) && folder[1] == ':' && folder[2] == '\\') return 3;
  if (!folder.starts_with("\\\\")) return 0;
  const std::size_t serverEnd = folder.find('\\', 2);
  if (serverEnd == std::string_view::npos || serverEnd == 2) return 0;
  const std::size_t shareEnd = folder.find('\\', serverEnd + 1);
  if (shareEnd == serverEnd + 1) return 0;
  // Example: "\\srv\data\app" has the server's backslash at 5 and the share's at 10, so the root
  // is 11 characters; "\\srv\data" with nothing after it is all root.
  return shareEnd == std::string_view::npos ? folder.size() : shareEnd + 1;
}

// True when every name after the root is one the system keeps as typed.
bool NamesAreSound(std::string_view names) {
  std::size_t start = 0;
  while (start < names.size()) {
    std::size_t end = names.find('\\', start);
    if (end == std::string_view::npos) end = names.size();
    const std::string_view name = names.substr(start, end - start);
    if (name == "." || name == "..") return false;
    for (char c : name) {
      if (std::string_view("<>:\"/|?*").find(c) != std::string_view::npos) return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> InstallFolderFromField(std::string_view field) {
  const std::size_t root = RootLength(field);
  if (root == 0 || HasControlCharacter(field)) return std::nullopt;
  // For a share the server and share names are checked too: for "\\srv\data\" this is "srv\data\",
  // and the loop ends at the last backslash without reading an empty name.
  const std::string_view server = field.substr(2, root > 2 ? root - 2 : 0);
  if (field[1] != ':' && !NamesAreSound(server)) return std::nullopt;
  if (!NamesAreSound(field.substr(root))) return std::nullopt;
  std::string folder(field);
  // The backslash is added before the length test, so the limit counts it.
  if (folder.back() != '\\') folder += '\\';
  if (folder.size() > kMaxSettingText) return std::nullopt;
  return folder;
}

bool FolderFitsPackage(std::string_view folder, std::size_t longestStoredPath) {
  // With kMaxInstalledPath at 243, "C:\Program Files\Kavrin\" (24 characters) takes stored paths
  // of up to 219.
  return folder.size() + longestStoredPath <= kMaxInstalledPath;
}

std::string ProposedInstallFolder(Context& context) {
  if (std::string earlier = ReadInstallFolderSetting(context); !earlier.empty()) return earlier;
  const std::optional<std::string> programFiles =
      context.os.shell.SpecialFolderPath(context.mainWindow, csidl::kProgramFiles);
  if (programFiles && !programFiles->empty()) return *programFiles + std::string(product::kFolderSuffix);
  return std::string(product::kDefaultInstallFolder);
}

UserFolderCheck CheckUserFolder(FileSystem& files, std::string_view folder, std::string* where) {
  const std::optional<std::string> checked = InstallFolderFromField(folder);
  // A share passes InstallFolderFromField but has no colon at index 1, so it is refused here.
  if (!checked || (*checked)[1] != ':') return UserFolderCheck::kNotAFullLocalPath;
  switch (FindLinkOnTheWay(files, *checked, where)) {
    case LinkCheck::kNoLink:
      return UserFolderCheck::kSound;
    case LinkCheck::kLink:
      return UserFolderCheck::kLinkOnTheWay;
    case LinkCheck::kUnknown:
      break;
  }
  return UserFolderCheck::kCannotTell;
}

}  // namespace kavrin
