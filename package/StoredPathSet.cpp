/*
 * Keeps each stored path upper-cased, so letter case is ignored. It refuses a path that repeats an
 * earlier file, names a folder that an earlier file's path needs, or passes through an earlier
 * file. files_ numbers the files; folders_ keeps, for each folder, the first file inside it.
 */
#include "package/StoredPathSet.h"

#include "platform/base/Ascii.h"

namespace kavrin {

StoredPathClash StoredPathSet::Add(std::string_view storedPath) {
  std::string folded = UpperAsciiLetters(storedPath);
  if (const auto same = files_.find(folded); same != files_.end())
    return {ArchiveFault::kDuplicatePath, same->second};
  if (const auto inside = folders_.find(folded); inside != folders_.end())
    return {ArchiveFault::kFileFolderClash, inside->second};
  // Every folder on the path ("\A" and "\A\B" of "\A\B\c") must not be an earlier file.
  for (std::size_t at = folded.find('\\', 1); at != std::string::npos; at = folded.find('\\', at + 1)) {
    if (const auto file = files_.find(folded.substr(0, at)); file != files_.end())
      return {ArchiveFault::kFileFolderClash, file->second};
  }
  // Numbers come from files_.size(), so refused paths take no number.
  const std::size_t number = files_.size();
  for (std::size_t at = folded.find('\\', 1); at != std::string::npos; at = folded.find('\\', at + 1))
    folders_.try_emplace(folded.substr(0, at), number);
  files_.emplace(std::move(folded), number);
  return {};
}

}  // namespace kavrin
