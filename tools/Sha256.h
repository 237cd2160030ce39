// The digest an installer carries beside its package (IDR_ZIP_SHA256), as text: 64 lowercase
// hexadecimal characters, no terminator, no line end.
#pragma once

#include <cstddef>
#include <string>

#include "platform/seam/Digest.h"

namespace kavrin::host {

inline constexpr std::size_t kSha256TextSize = 64;

std::string DigestText(const Sha256Digest& digest);

}  // namespace kavrin::host
