// The whole simulated machine: one of each part, put together as the seam's platform.
#include "platform/sim/SimulatedWindows.h"

namespace kavrin::sim {

SimulatedWindows::SimulatedWindows()
    : platform_{files, registry, shell, ui, sound, processes, locale, resources} {}

}  // namespace kavrin::sim
