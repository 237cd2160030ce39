// The installer's texts as the host sees them: the same source as the executable's string
// tables, in UTF-8, with the ids the executable carries (language offset included).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kavrin {

struct StringTableEntry {
  std::uint16_t id;
  std::string_view utf8;
};

std::span<const StringTableEntry> InstallerStringTable();

}  // namespace kavrin
