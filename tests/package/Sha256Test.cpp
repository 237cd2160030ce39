// The installer's own SHA-256, on the processor's SHA instructions and on the portable path: the
// published answers whatever pieces the bytes come in, and (on the build machine) the same digest
// as OpenSSL for every length around the block boundaries and random splits of larger inputs.
#include "package/Sha256.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#ifdef KAVRIN_TEST_WITH_OPENSSL
#include "platform/openssl/OpensslSha256.h"
#endif

namespace kavrin {
namespace {

std::string Hex(const std::optional<Sha256Digest>& digest) {
  return digest ? DigestToHex(*digest) : "<none>";
}

// The digest of bytes fed to sha in pieces of piece bytes (0: all at once).
std::optional<Sha256Digest> DigestInPieces(Sha256& sha, std::span<const std::uint8_t> bytes,
                                           std::size_t piece) {
  // A piece of zero becomes the whole length, so the bytes go in one Add. An empty input gets 1
  // instead, so the step is never zero; the loop then adds nothing, and Finish runs with no Add at
  // all.
  if (piece == 0) piece = bytes.size() == 0 ? 1 : bytes.size();
  // The min trims the last piece: 10 bytes in pieces of 4 are added as 4, 4 and 2 bytes.
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    sha.Add(bytes.subspan(at, std::min(piece, bytes.size() - at)));
  return sha.Finish();
}

// Views the string's characters as unsigned bytes, so the span is valid only while the string
// lives.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each TEST_P runs once for each path that the instantiation at the end lists.
class Sha256Test : public testing::TestWithParam<Sha256Path> {};

TEST_P(Sha256Test, PublishedAnswersInAnyPieces) {
  struct Row {
    std::string input;
    std::size_t piece;
    const char* digest;
  };
  // A 65537-byte piece is one byte more than 1024 blocks of 64, so each piece after the first
  // starts one byte into a block.
  const std::string million(1000000, 'a');
  const std::vector<Row> rows = {
      {"", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", 0, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopq"
       "rst"
       "nopqrstu",
       64, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {million, 0, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {million, 65537, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Row& row : rows) {
    // Each row needs a fresh hasher, because a digest can be finished only once.
    const std::unique_ptr<Sha256> sha = StartSha256(GetParam());
    EXPECT_EQ(Hex(DigestInPieces(*sha, Bytes(row.input), row.piece)), row.digest)
        << row.input.size() << " bytes in pieces of " << row.piece;
  }
}

TEST_P(Sha256Test, ADigestIsFinishedOnce) {
  const std::unique_ptr<Sha256> sha = StartSha256(GetParam());
  sha->Add(Bytes("abc"));
  EXPECT_TRUE(sha->Finish());
  // The second Finish yields an empty optional, which is how the test sees that a digest is
  // finished once.
  EXPECT_FALSE(sha->Finish());
}

#ifdef KAVRIN_TEST_WITH_OPENSSL
TEST_P(Sha256Test, AgreesWithOpensslOnEveryLengthAndSplit) {
  std::mt19937 random(20261213);
  // The 196685 random bytes span several 64 KiB stretches. They end 77 bytes past the last one, so
  // the full length is no multiple of the block.
  std::vector<std::uint8_t> bytes(3 * 64 * 1024 + 77);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  std::vector<std::size_t> lengths;
  // Every length from 0 to 300 passes each block end up to 256 bytes, together with its neighbours
  // on both sides.
  for (std::size_t length = 0; length <= 300; ++length) lengths.push_back(length);
  // The 40 random lengths, the random bytes and the piece sizes all come from the one seeded
  // generator, so each run repeats the same cases.
  for (int i = 0; i < 40; ++i) lengths.push_back(random() % bytes.size());
  lengths.push_back(bytes.size());
  for (const std::size_t length : lengths) {
    const std::span<const std::uint8_t> input(bytes.data(), length);
    const std::unique_ptr<Sha256> oracle = StartOpensslSha256();
    oracle->Add(input);
    const std::string expected = Hex(oracle->Finish());
    // Pieces run from 1 to 200 bytes, so a piece can be smaller or larger than a block.
    const std::size_t piece = 1 + random() % 200;
    const std::unique_ptr<Sha256> sha = StartSha256(GetParam());
    // ASSERT stops at the first of the 342 lengths that disagrees, so one fault does not report
    // hundreds of failures.
    ASSERT_EQ(Hex(DigestInPieces(*sha, input, piece)), expected) << length << " bytes in pieces of " << piece;
  }
}
#endif

// The name generator makes each test's name show which path it ran on.
INSTANTIATE_TEST_SUITE_P(BothPaths, Sha256Test, testing::Values(Sha256Path::kFastest, Sha256Path::kPortable),
                         [](const testing::TestParamInfo<Sha256Path>& info) {
                           return std::string(info.param == Sha256Path::kFastest ? "Fastest" : "Portable");
                         });

}  // namespace
}  // namespace kavrin
