// Localized texts and message boxes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Context.h"

namespace kavrin {

// Language-neutral message ids; the language offset is added when a text is loaded.
using MessageId = std::uint16_t;

namespace msg {
inline constexpr MessageId kInstallerName = 101;
inline constexpr MessageId kDialogInformation = 102;
inline constexpr MessageId kInstallButton = 103;
inline constexpr MessageId kAbortButton = 104;
inline constexpr MessageId kBrowseButton = 105;
inline constexpr MessageId kCannotWritePayload = 201;
inline constexpr MessageId kCannotClosePayload = 202;
inline constexpr MessageId kBrowseTitle = 212;
inline constexpr MessageId kInstallationAborted = 213;
inline constexpr MessageId kCannotOpenFile = 219;
inline constexpr MessageId kPackageDamaged = 220;
inline constexpr MessageId kDriverWarning = 300;
inline constexpr MessageId kOfferDriver = 301;
inline constexpr MessageId kOfferRestart = 302;
inline constexpr MessageId kOfferStart = 303;
inline constexpr MessageId kDriverPresent = 305;
inline constexpr MessageId kInvalidFolder = 221;
// The per-user or all-users data folder, as the system names it, would not fit.
inline constexpr MessageId kDataFolderTooLong = 222;
}  // namespace msg

inline constexpr int kCzechOffset = 0;
inline constexpr int kSlovakOffset = 1000;
inline constexpr int kEnglishOffset = 2000;

// The language offset for a language id as the locale reports it: "0405" Czech, "041B" Slovak
// (digits compared without regard to letter case), anything else English.
int LanguageOffset(std::string_view languageId);

// The text of id in the user's language, in the system code page (at most 1,023 characters);
// empty when there is none. The locale is asked again on every call.
std::string LoadLocalizedText(Context& context, MessageId id);

// Plays the sound for the icon bits of flags, then shows a modal box with text, the caption of
// text 101 and flags, owned by the main window. Returns the button pressed.
int ShowMessageBox(Context& context, std::string_view text, std::uint32_t flags);

// Centres window on the primary screen, keeping its size and Z order. The result of the move;
// false, and the window left where it is, when its bounds cannot be read.
bool CenterWindow(Context& context, WindowHandle window);

}  // namespace kavrin
