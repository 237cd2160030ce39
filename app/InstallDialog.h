// The install dialog "MAINDIALOG": the proposed folder, Browse, Abort and Install.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Context.h"

namespace kavrin {

// Control ids of the dialog template.
namespace control {
inline constexpr int kInstall = 1;
inline constexpr int kAbort = 2;
inline constexpr int kBrowse = 100;
inline constexpr int kFolderField = 101;
inline constexpr int kDescription = 102;
inline constexpr int kStatusLine = 103;
}  // namespace control

inline constexpr std::string_view kDialogTemplate = "MAINDIALOG";

// The dialog procedure: prepares the dialog on WM_INITDIALOG and carries out its commands.
// TRUE (1) for WM_INITDIALOG and every WM_COMMAND, FALSE (0) for any other message.
std::intptr_t InstallDialogProc(Context& context, WindowHandle dialog, std::uint32_t message,
                                std::uintptr_t wParam, std::intptr_t lParam);

}  // namespace kavrin
