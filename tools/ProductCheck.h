// What an installer needs of the product it carries, checked on the stored paths of a folder
// about to be packed or of a package: the product's program, which the installer puts in place as
// Kavrin.exe, and should have the help file it opens and the driver installer it offers to run.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::host {

// Whether a missing product program refuses (an installer is being built) or is warned of.
enum class ProductCheck { kWarn, kRefuse };

// Looks for the three names at the top of storedPaths, letter case ignored, and tells err what is
// missing, naming where (the folder or package). False only when the program is missing and the
// check refuses.
bool CheckProduct(const std::vector<std::string>& storedPaths, std::string_view where, ProductCheck check,
                  std::ostream& err);

}  // namespace kavrin::host
