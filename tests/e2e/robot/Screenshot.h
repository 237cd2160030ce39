// Pictures of the screen as the user sees it: a part of the virtual display, saved as a BMP.
#pragma once

#include <windows.h>

#include <string>

namespace robot {

// Copies the screen inside the rectangle (screen coordinates; clipped to the screen) into a
// 24-bit BMP file. False when the file cannot be written.
bool SaveScreenBitmap(RECT area, const std::string& path);

}  // namespace robot
