// What --exclude leaves out of a package. A pattern is a shell glob (* ? [...]) with letter case
// ignored, as Windows ignores it. Without a "/" it matches the name of a file or folder at any
// depth ("*.pdb", "Thumbs.db"); with one it matches the path from the packed folder's top, names
// joined by "/" ("Docs/*.txt"; "/ReadMe.txt" only at the top), and * and ? never match a "/".
// A trailing "/" matches folders only. A folder left out is left out whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavrin::host {

class ExcludeRules {
 public:
  // Adds one pattern; false, with the reason on why, when it is empty or holds a backslash.
  bool Add(std::string_view pattern, std::string& why);
  // True when the file or folder at relativePath (names joined by "/") is left out.
  bool Excludes(std::string_view relativePath, bool isFolder) const;
  bool empty() const { return rules_.empty(); }

 private:
  struct Rule {
    std::string pattern;
    bool wholePath = false;
    bool foldersOnly = false;
  };
  std::vector<Rule> rules_;
};

}  // namespace kavrin::host
