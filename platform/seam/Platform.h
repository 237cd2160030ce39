// The whole seam: every way in which the portable core reaches the system.
// The Win32 adapter (platform/win32) and the simulated Windows (platform/sim) each provide one.
#pragma once

#include "platform/seam/Files.h"
#include "platform/seam/Locale.h"
#include "platform/seam/Processes.h"
#include "platform/seam/Registry.h"
#include "platform/seam/Resources.h"
#include "platform/seam/Shell.h"
#include "platform/seam/Sound.h"
#include "platform/seam/Types.h"
#include "platform/seam/UserInterface.h"

namespace kavrin {

struct Platform {
  FileSystem& files;
  Registry& registry;
  Shell& shell;
  UserInterface& ui;
  Sound& sound;
  Processes& processes;
  Locale& locale;
  Resources& resources;
};

}  // namespace kavrin
