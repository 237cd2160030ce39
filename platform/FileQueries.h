// Questions about what stands at a path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Context.h"

namespace kavrin {

// True when a file or folder of that name exists.
bool PathExists(Context& context, std::string_view path);

// What stands at a path, telling a missing one from one the system would not look at.
enum class PathState : std::uint8_t {
  kMissing = 0,  // not found, a folder on the way is missing, or a name the system refuses
  kFile = 1,
  kFolder = 2,
  kUnknown = 3,  // the system refused to look (access denied, a device error...)
};
PathState LookAt(FileSystem& files, std::string_view path);

// Whether a link stands anywhere on the way to a path.
enum class LinkCheck : std::uint8_t {
  kNoLink = 0,   // no level of the path that exists is a link, junction or mount point
  kLink = 1,     // one is: *where names it
  kUnknown = 2,  // the system would not tell for one level (*where); LastError says why
};
// Looks at every level of path below its drive or share (C:\A, C:\A\B, ... and path itself), up to the
// first that does not exist (or has a name the system refuses), and tells whether any is a link; where, when
// given, names the level that is a link or could not be looked at.
LinkCheck FindLinkOnTheWay(FileSystem& files, std::string_view path, std::string* where = nullptr);

// True when path, read by the system's rules, names something below folder (a full path; its
// trailing backslash optional): its names begin with folder's names (letters A to Z in either
// case), doubled backslashes counting once. A path the system might read otherwise than its text
// says is never inside: a "." or ".." name, a name ending in a dot or a space, a forward slash, a
// control character.
bool PathLiesInside(std::string_view path, std::string_view folder);

}  // namespace kavrin
