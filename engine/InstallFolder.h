// The install folder as the user gives it: in the dialog's folder field or after /D=.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace kavrin
