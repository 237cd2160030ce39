/*
 * Parses --exclude patterns into rules and matches relative paths against them with fnmatch,
 * letter case folded. Add strips a trailing slash (folders only), then a leading one, and marks a
 * rule whole-path when any slash remained. Excludes matches whole-path rules against the full path
 * and the others against its last name; the first rule that matches decides.
 */
#include "tools/ExcludeRules.h"

#include <fnmatch.h>

namespace kavrin::host {

bool ExcludeRules::Add(std::string_view pattern, std::string& why) {
  Rule rule;
  std::string text(pattern);
  if (text.find('\\') != std::string::npos) {
    why = "--exclude \"" + text + "\": write / between folder names (a backslash is not a separator here)";
    return false;
  }
  // The trailing slash goes first: "/" is then empty and refused, and "//" loses both slashes and
  // is refused too.
  if (!text.empty() && text.back() == '/') {
    rule.foldersOnly = true;
    text.pop_back();
  }
  if (!text.empty() && text.front() == '/') {
    rule.wholePath = true;
    text.erase(0, 1);
  }
  if (text.find('/') != std::string::npos) rule.wholePath = true;
  if (text.empty()) {
    why = "--exclude \"" + std::string(pattern) + "\" names nothing";
    return false;
  }
  rule.pattern = std::move(text);
  rules_.push_back(std::move(rule));
  return true;
}

bool ExcludeRules::Excludes(std::string_view relativePath, bool isFolder) const {
  const std::string path(relativePath);
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (const Rule& rule : rules_) {
    if (rule.foldersOnly && !isFolder) continue;
    // With FNM_PATHNAME, * and ? stop at "/"; FNM_NOESCAPE makes a backslash an ordinary
    // character.
    const int flags = FNM_CASEFOLD | FNM_NOESCAPE | (rule.wholePath ? FNM_PATHNAME : 0);
    if (fnmatch(rule.pattern.c_str(), (rule.wholePath ? path : name).c_str(), flags) == 0) return true;
  }
  return false;
}

}  // namespace kavrin::host
