// kvpack's SHA-256 as the installer carries it: the published test vectors in lowercase hex,
// whatever the pieces the bytes come in.
#include "tools/Sha256.h"

#include "platform/openssl/OpensslSha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kavrin::host {
namespace {

struct DigestCase {
  std::string bytes;
  std::size_t piece;  // the bytes are added this many at a time
  const char* expected;
};

class Sha256Test : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Sha256Test, GivesThePublishedDigestInLowercaseHex) {
  const DigestCase& c = GetParam();
  const std::unique_ptr<kavrin::Sha256> sum = StartOpensslSha256();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
  for (std::size_t at = 0; at < c.bytes.size(); at += c.piece)
    sum->Add(std::span<const std::uint8_t>(bytes + at, std::min(c.piece, c.bytes.size() - at)));
  const std::optional<Sha256Digest> digest = sum->Finish();
  ASSERT_TRUE(digest);
  EXPECT_EQ(DigestToHex(*digest), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Sha256Test,
    ::testing::Values(DigestCase{"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                      DigestCase{"abc", 1,
                                 "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                      DigestCase{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7,
                                 "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
                      DigestCase{std::string(1000000, 'a'), 65536,
                                 "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}));

}  // namespace
}  // namespace kavrin::host
