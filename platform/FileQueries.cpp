#include "platform/FileQueries.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/base/Ascii.h"

namespace kavrin {

namespace {

// Whether the system's answer means that nothing stands at the path: nothing is there, or the
// path is one the system refuses as a name (a damaged record's path, one longer than any file the
// system lets a program create) and so could name nothing there.
bool NamesNothingThere(ErrorCode why) {
  return why == error::kFileNotFound || why == error::kPathNotFound || why == error::kInvalidName ||
         why == error::kFilenameExcedRange;
}

}  // namespace

PathState LookAt(FileSystem& files, std::string_view path) {
  const std::uint32_t attributes = files.Attributes(path);
  if (attributes == attribute::kInvalid) {
    return NamesNothingThere(files.LastError()) ? PathState::kMissing : PathState::kUnknown;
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
      if (NamesNothingThere(files.LastError())) return LinkCheck::kNoLink;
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

namespace {

// The names of path between its backslashes, a doubled backslash counting once; nullopt when a
// name would not be read as it is written.
std::optional<std::vector<std::string_view>> SoundNames(std::string_view path) {
  if (path.find('/') != std::string_view::npos || HasControlCharacter(path)) return std::nullopt;
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(start, end - start);
    if (!name.empty()) {
      if (name == "." || name == ".." || name.back() == '.' || name.back() == ' ') return std::nullopt;
      names.push_back(name);
    }
    start = end + 1;
  }
  return names;
}

}  // namespace

bool PathLiesInside(std::string_view path, std::string_view folder) {
  const auto inner = SoundNames(path);
  const auto outer = SoundNames(folder);
  if (!inner || !outer || outer->empty() || inner->size() <= outer->size()) return false;
  // Both begin alike, with a drive ("C:") or a share ("\\server\share"): never a relative path.
  const bool share = folder.starts_with("\\\\");
  const std::string_view first = outer->front();
  if (path.starts_with("\\\\") != share || (!share && (first.size() != 2 || first[1] != ':'))) return false;
  for (std::size_t level = 0; level < outer->size(); ++level) {
    if (!EqualsIgnoringCase((*inner)[level], (*outer)[level])) return false;
  }
  return true;
}

}  // namespace kavrin
