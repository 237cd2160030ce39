// The install folder: the one an install proposes, the folder as the user gives it (in the
// dialog's folder field or after /D=), and a folder the user's own settings name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Context.h"

namespace kavrin {

// The longest path a target of the package may have: what one uninstall record holds after its
// tag (the system would take 259).
inline constexpr std::size_t kMaxInstalledPath = 243;

// The install folder for a folder text: the text with a trailing backslash added when it has
// none. nullopt when the text is blank, is not a full local path ("C:\...") or network path
// ("\\server\share\..."), holds a "." or ".." name, a forward slash, a control character or one
// of < > : " | ? * (past the drive's colon), or would not fit 255 characters with the backslash.
std::optional<std::string> InstallFolderFromField(std::string_view field);

// True when every file of a package whose longest stored path has that many characters fits
// under folder (the folder and the stored path joined as they are).
bool FolderFitsPackage(std::string_view folder, std::size_t longestStoredPath);

// The folder an install proposes when the command line names none: the earlier install's
// (Current_Dir, as stored), else Program Files + "\Kavrin\", else the fixed default.
std::string ProposedInstallFolder(Context& context);

// Whether a folder that a value under HKEY_CURRENT_USER names may steer the install. Values never
// change; new ones go at the end.
enum class UserFolderCheck : std::uint8_t {
  kSound = 0,
  kNotAFullLocalPath = 1,  // not "C:\..." as InstallFolderFromField takes it (a share is not local)
  kLinkOnTheWay = 2,       // a level of it that exists is a link, junction or mount point
  kCannotTell = 3,         // the system would not say what stands at one of its levels
};
// Checks folder as /D= is checked, then looks at every level of it for a link; where names the
// level at fault.
UserFolderCheck CheckUserFolder(FileSystem& files, std::string_view folder, std::string* where = nullptr);

}  // namespace kavrin
