// Questions about what stands at a path.
#pragma once

#include <cstdint>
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

}  // namespace kavrin
