// The stored paths of one package so far, letter case ignored as Windows ignores it: tells an
// entry that no install could write beside the ones before it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "package/ArchiveFormat.h"

namespace kavrin {

struct StoredPathClash {
  ArchiveFault fault = ArchiveFault::kNone;  // kNone, kDuplicatePath or kFileFolderClash
  std::size_t earlier = 0;                   // the earlier path it clashes with, counted from 0 as added
};

class StoredPathSet {
 public:
  // Adds storedPath (of stored-path form). A fault when an earlier path names the same file, when
  // an earlier path's file stands where this one needs a folder, or when this one's file would
  // stand where an earlier one needs a folder; the path is then not added (nor counted).
  StoredPathClash Add(std::string_view storedPath);

 private:
  // Only the folded names and a number each: a package of many small files stays small here.
  std::unordered_map<std::string, std::size_t> files_;    // folded path -> its number
  std::unordered_map<std::string, std::size_t> folders_;  // folded folder -> first file inside
};

}  // namespace kavrin
