// Digests as the executable carries them: 64 hex characters, read back only whole.
#include <string>
#include <vector>

#include "ContractFixture.h"

namespace kavrin::contract {
namespace {

std::string Hex(const std::optional<Sha256Digest>& digest) {
  return digest ? DigestToHex(*digest) : "<none>";
}

class DigestContract : public ContractTest {};

TEST_F(DigestContract, HexDigestsAreReadBackOnlyWhole) {
  const char* text = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  EXPECT_EQ(Hex(DigestFromHex(text)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(DigestFromHex(std::string(text).substr(1)));
  EXPECT_FALSE(DigestFromHex(std::string(text) + "0"));
  EXPECT_FALSE(DigestFromHex(std::string(63, '0') + "g"));
}

}  // namespace
}  // namespace kavrin::contract
