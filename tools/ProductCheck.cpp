/*
 * Folds the stored paths and the three required names to upper case, then looks each name up as an
 * entry at the top of the tree and reports what is missing to err. Only a missing product program
 * can make the result false, and only when the check is kRefuse; a missing help file or driver
 * installer is always just a warning.
 */
#include "tools/ProductCheck.h"

#include <set>

#include "platform/base/ProductNames.h"

namespace kavrin::host {

namespace {

// ASCII letters folded, as Windows compares names.
std::string Folded(std::string_view text) {
  // Only the bytes a to z change, so other bytes pass through unchanged and "\a.txt" and "\A.TXT"
  // fold to the same key.
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

}  // namespace

bool CheckProduct(const std::vector<std::string>& storedPaths, std::string_view where, ProductCheck check,
                  std::ostream& err) {
  std::set<std::string> paths;
  for (const std::string& path : storedPaths) paths.insert(Folded(path));
  const auto holds = [&](std::string_view name) {
    // A name counts as being at the top only when a stored path is exactly a backslash followed by
    // that name, so "\Sub\name" does not match and neither does a path stored without the leading
    // backslash.
    std::string stored(1, '\\');
    stored += name;
    return paths.count(Folded(stored)) != 0;
  };
  bool sound = true;
  if (!holds(product::kNewExecutable)) {
    if (check == ProductCheck::kRefuse) {
      err << "kvpack: refused " << where
          << ": it holds no kavrin_.exe at its top. That is the product's program, "
          << "which the installer puts in place as Kavrin.exe; without it an update would remove the "
             "installed "
          << "Kavrin.exe and put nothing in its place. Add it (letter case does not matter)\n";
      sound = false;
    } else {
      err << "kvpack: warning: " << where
          << " holds no kavrin_.exe at its top: an installer carrying it would "
          << "have no product's program to put in place as Kavrin.exe\n";
    }
  }
  if (!holds(product::kHelpFile))
    err << "kvpack: warning: " << where << " holds no " << product::kHelpFile << " at its top: the installer "
        << "opens that help file after installing, and the user would be told it cannot be found\n";
  if (!holds(product::kDriverInstaller))
    err << "kvpack: warning: " << where << " holds no " << product::kDriverInstaller << " at its top: the "
        << "installer offers to run it to install the packet capture driver, and it could not be started\n";
  return sound;
}

}  // namespace kavrin::host
