// Code page tables of the simulated machine (inside platform/sim only).
#pragma once

#include <string>
#include <string_view>

namespace kavrin::sim {

// UTF-8 to code page 1250 or 1252 and back by table; unmapped characters become '?' one way
// and U+FFFD the other.
std::string TableUtf8ToCodePage(std::string_view utf8, int codePage);
std::string TableCodePageToUtf8(std::string_view bytes, int codePage);

}  // namespace kavrin::sim
