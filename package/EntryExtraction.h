// Writing the archive's entries, one per call, under the install folder.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Context.h"
#include "platform/seam/Files.h"

namespace kavrin {

inline constexpr std::int32_t kLastEntryWritten = -1;
inline constexpr std::int32_t kExtractionFailed = -2;

// Writes the entry at offset of the archive at archivePath to installFolder + its stored path,
// creating and recording missing folders and recording the file. Returns the next entry's
// offset, kLastEntryWritten after the last, or kExtractionFailed (message shown where the user
// must know why). At offset 0 the whole chain of headers is checked before anything is written.
std::int32_t ExtractEntry(Context& context, std::string_view installFolder, std::string_view archivePath,
                          std::int32_t offset);

// The file's length in bytes; its position is left where it was.
std::uint64_t FileLength(File& file);

}  // namespace kavrin
