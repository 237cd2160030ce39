// Localized texts and message boxes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
// The package carries no product's program: an installer built around the wrong folder.
inline constexpr MessageId kPackageLacksProgram = 250;
// The stub kvpack builds installers on, started by itself.
inline constexpr MessageId kReleaseStub = 251;
inline constexpr MessageId kDriverWarning = 300;
inline constexpr MessageId kOfferDriver = 301;
inline constexpr MessageId kOfferRestart = 302;
inline constexpr MessageId kOfferStart = 303;
inline constexpr MessageId kDriverPresent = 305;
// The folder field is blank, not a full path, or too long for the package's files.
inline constexpr MessageId kInvalidFolder = 221;
// The per-user or all-users data folder, as the system names it, would not fit.
inline constexpr MessageId kDataFolderTooLong = 222;
inline constexpr MessageId kAnotherInstallRunning = 223;  // Retry / Cancel
inline constexpr MessageId kNotEnoughSpace = 224;         // %s the volume, %s the bytes still needed
inline constexpr MessageId kAccessDenied = 225;           // %s the file or folder
inline constexpr MessageId kFileInUse = 226;              // %s the file
inline constexpr MessageId kOutOfMemory = 227;
inline constexpr MessageId kInterruptedInstallUndone = 228;  // a status line, not a box
inline constexpr MessageId kKeepWaitingForDriver = 229;      // Yes / No
inline constexpr MessageId kCannotWriteSetting = 230;        // %s the setting
inline constexpr MessageId kUnknownSwitch = 231;             // %s the switch
inline constexpr MessageId kUndoIncomplete = 232;
inline constexpr MessageId kCannotReadSetting = 233;  // %s the setting
// An interrupted install's journal was not the installer's own: cleared, nothing in it done.
inline constexpr MessageId kJournalRefused = 234;  // a status line, not a box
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
// The English text of id (for logs that administrators read), empty when there is none.
std::string LoadEnglishText(Context& context, MessageId id);
// text with each "%s" replaced by the next of arguments, in order; a "%s" beyond them stays.
std::string FormatText(std::string_view text, const std::vector<std::string>& arguments);

// Plays the sound for the icon bits of flags, then shows a modal box with text, the caption of
// text 101 and flags, owned by the main window. Returns the button pressed.
int ShowMessageBox(Context& context, std::string_view text, std::uint32_t flags);

// Centres window on the primary screen, keeping its size and Z order. The result of the move;
// false, and the window left where it is, when its bounds cannot be read.
bool CenterWindow(Context& context, WindowHandle window);

}  // namespace kavrin
