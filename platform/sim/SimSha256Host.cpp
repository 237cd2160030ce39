// The build machine's tests: OpenSSL computes the digest.
#include "platform/openssl/OpensslSha256.h"
#include "platform/sim/SimSha256.h"

namespace kavrin::sim {

std::unique_ptr<Sha256> StartHostSha256() { return StartOpensslSha256(); }

}  // namespace kavrin::sim
