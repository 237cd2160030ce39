/*
 * Expands each KV_TEXT line of strings.def into an id and its UTF-8 text, returned as a span.
 */
#include "resources/StringTable.h"

namespace kavrin {
namespace {

constexpr StringTableEntry kTable[] = {
#define KV_TEXT(id, text) {id, text},
#include "resources/strings.def"
#undef KV_TEXT
};

}  // namespace

std::span<const StringTableEntry> InstallerStringTable() { return kTable; }

}  // namespace kavrin
