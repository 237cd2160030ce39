// The start-up sequence; filled in step by step.
#include "app/Startup.h"

namespace kavrin {

int RunInstaller(Context& context, const std::vector<std::string>& arguments) {
  static_cast<void>(context);
  static_cast<void>(arguments);
  return 0;
}

}  // namespace kavrin
