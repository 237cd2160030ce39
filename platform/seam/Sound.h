// The sounds the installer makes.
#pragma once

#include <cstdint>

namespace kavrin {

class Sound {
 public:
  virtual ~Sound() = default;
  // sndPlaySoundA(alias, flags); a null alias stops the sound that is playing.
  virtual bool PlayAlias(const char* alias, std::uint32_t flags) = 0;
  // MessageBeep(type).
  virtual bool Beep(std::uint32_t type) = 0;
};

namespace snd {
inline constexpr std::uint32_t kSync = 0x0;
inline constexpr std::uint32_t kAsync = 0x1;
}  // namespace snd

}  // namespace kavrin
