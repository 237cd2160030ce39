/*
 * Sets up COM for the constructing thread first and undoes it last, then builds the Platform from
 * references to adapters declared before it, so already constructed.
 */
#include "platform/win32/Win32Platform.h"

#include <objbase.h>

namespace kavrin::win32 {

ComApartment::ComApartment()
    : initialized_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}

ComApartment::~ComApartment() {
  if (initialized_) ::CoUninitialize();
}

Win32Platform::Win32Platform(HINSTANCE module)
    : ui_(module), locale_(module), resources_(module), platform_{files_, registry_,  shell_,  ui_,
                                                                  sound_, processes_, locale_, resources_} {}

}  // namespace kavrin::win32
