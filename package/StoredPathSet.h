// The stored paths of one package so far, letter case ignored as Windows ignores it: tells an
// entry that no install could write beside the ones before it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "package/ArchiveFormat.h"

namespace kavrin {

struct StoredPathClash {
  ArchiveFault fault = ArchiveFault::kNone;  // kNone, kDuplicatePath or kFileFolderClash
  std::string earlier;                       // the earlier entry's stored path it clashes with
};

class StoredPathSet {
 public:
  // Adds storedPath (of stored-path form). A fault when an earlier entry has the same name, when
  // an earlier entry's file stands where this one needs a folder, or when this one's file would
  // stand where an earlier one needs a folder; the path is then not added.
  StoredPathClash Add(std::string_view storedPath);

 private:
  std::unordered_map<std::string, std::string> files_;    // folded path -> stored path
  std::unordered_map<std::string, std::string> folders_;  // folded folder -> first file inside
};

}  // namespace kavrin
