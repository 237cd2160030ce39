// The simulated Windows' SHA-256: a real one, from the system's cryptography library where the
// tests run (OpenSSL on the build machine, CNG in the Windows build of the tests).
#pragma once

#include <memory>

#include "platform/seam/Digest.h"

namespace kavrin::sim {

std::unique_ptr<Sha256> StartHostSha256();

}  // namespace kavrin::sim
