// Text helpers of the simulated machine (inside platform/sim only).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kavrin::sim {

// The parts one after the other. (Chains of operator+ on strings trip a false -Wrestrict
// warning of the cross compiler at -O3.)
inline std::string Concat(std::initializer_list<std::string_view> parts) {
  std::string text;
  std::size_t size = 0;
  for (auto part : parts) size += part.size();
  text.reserve(size);
  for (auto part : parts) text.append(part);
  return text;
}

}  // namespace kavrin::sim
