// The digest an installer carries beside its package (IDR_ZIP_SHA256), as text: 64 lowercase
// hexadecimal characters (DigestToHex), no terminator, no line end.
#pragma once

#include <cstddef>

#include "platform/seam/Digest.h"

namespace kavrin::host {

inline constexpr std::size_t kSha256TextSize = 64;

}  // namespace kavrin::host
