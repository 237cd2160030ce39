// kvpack installer in the fuzz build, which leaves out the stub reader: the command is refused.
#include "tools/InstallerBuilder.h"

namespace kavrin::host {

int BuildInstaller(const InstallerRequest&, Progress&, std::ostream&, std::ostream& err) {
  err << "kvpack: the installer command is not part of the fuzz build\n";
  return 1;
}

}  // namespace kavrin::host
