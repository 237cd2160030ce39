// SHA-256 by OpenSSL's libcrypto, behind the seam's interface: the simulated Windows computes its
// digests with it on the build machine, and kvpack the digest an installer carries.
#pragma once

#include <memory>

#include "platform/seam/Digest.h"

namespace kavrin {

std::unique_ptr<Sha256> StartOpensslSha256();

}  // namespace kavrin
