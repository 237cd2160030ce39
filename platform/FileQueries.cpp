#include "platform/FileQueries.h"

#include <string>

namespace kavrin {

PathState LookAt(FileSystem& files, std::string_view path) {
  const std::uint32_t attributes = files.Attributes(path);
  if (attributes == attribute::kInvalid) {
    const ErrorCode why = files.LastError();
    // A name the system refuses (a damaged record's path) names nothing that could be there.
    return why == error::kFileNotFound || why == error::kPathNotFound || why == error::kInvalidName
               ? PathState::kMissing
               : PathState::kUnknown;
  }
  return (attributes & attribute::kDirectory) != 0 ? PathState::kFolder : PathState::kFile;
}

bool PathExists(Context& context, std::string_view path) {
  const std::uint32_t attributes = context.os.files.Attributes(path);
  return attributes != attribute::kInvalid && attributes != 0;
}

LinkCheck FindLinkOnTheWay(FileSystem& files, std::string_view path, std::string* where) {
  // The levels begin after the drive ("C:\\") or the share ("\\\\server\\share\\").
  std::size_t at = 0;
  if (path.starts_with("\\\\")) {
    at = path.find('\\', 2);
    at = at == std::string_view::npos ? path.size() : path.find('\\', at + 1);
    if (at == std::string_view::npos) at = path.size();
  } else {
    at = path.find('\\');
    if (at == std::string_view::npos) at = path.size();
  }
  while (at < path.size()) {
    std::size_t end = path.find('\\', at + 1);
    if (end == std::string_view::npos) end = path.size();
    if (end == at + 1) {  // a doubled or final backslash adds no level
      at = end;
      continue;
    }
    const std::string_view level = path.substr(0, end);
    const std::uint32_t attributes = files.Attributes(level);
    if (attributes == attribute::kInvalid) {
      const ErrorCode why = files.LastError();
      if (why == error::kFileNotFound || why == error::kPathNotFound) return LinkCheck::kNoLink;
      if (where != nullptr) *where = std::string(level);
      return LinkCheck::kUnknown;
    }
    if ((attributes & attribute::kReparsePoint) != 0) {
      if (where != nullptr) *where = std::string(level);
      return LinkCheck::kLink;
    }
    at = end;
  }
  return LinkCheck::kNoLink;
}

}  // namespace kavrin
