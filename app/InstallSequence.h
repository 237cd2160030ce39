// The Install command: the install folder is fixed, the data folders settled, the package
// decompressed and written out entry by entry, and the closing actions run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Context.h"

namespace kavrin {

// Where an install ended. Values never change; new ones go at the end.
enum class InstallOutcome : std::uint8_t {
  kCompleted = 0,          // every entry written, closing actions run; dialog ended with 1
  kExtractionFailed = 1,   // an entry could not be written; message 213; dialog ended with 1
  kPackageFailed = 2,      // a failure raised out of decompression or extraction; message 220
  kFolderRefused = 3,      // the folder field is empty or too long; message 221; dialog stays open
  kDataFolderRefused = 4,  // a data folder's name would not fit; message 221; dialog ended with 1
};

// The install folder for a folder field's text: the text with a trailing backslash, or nullopt
// when it is empty or would not fit 255 characters with that backslash.
std::optional<std::string> InstallFolderFromField(std::string_view field);

// The Install command, run synchronously inside the dialog procedure. Ends the dialog with
// result 1 on every outcome but kFolderRefused; the progress bar is gone when it returns.
InstallOutcome RunInstall(Context& context, WindowHandle dialog);

}  // namespace kavrin
