// SHA-256 computed in the installer's own process: with the processor's SHA instructions where it
// has them (x86), else by a portable path. No system library is loaded for it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/seam/Digest.h"

namespace kavrin {

// Which way the compression function runs.
enum class Sha256Path : std::uint8_t {
  kFastest = 0,   // the SHA instructions when the processor has them, else portable
  kPortable = 1,  // plain C++ on any processor
};

// True when this processor runs the SHA instructions (and SSE4.1 with them).
bool ProcessorHasShaInstructions();

// A new SHA-256 computation; it never fails, and Finish gives its digest once.
std::unique_ptr<Sha256> StartSha256(Sha256Path path = Sha256Path::kFastest);

}  // namespace kavrin
