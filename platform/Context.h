// What every operation of the core reaches the system through: the platform, and the one window
// that owns every message box and shell query (0 until the install dialog is up, and for ever in
// an unattended install). Per-install state lives in the install itself (engine/), never here.
#pragma once

#include "platform/seam/Platform.h"

namespace kavrin {

struct Context {
  explicit Context(Platform& platform) : os(platform) {}

  Platform& os;
  // The install dialog; 0 until the dialog is initialised. Owner of every message box.
  WindowHandle mainWindow = 0;
};

}  // namespace kavrin
