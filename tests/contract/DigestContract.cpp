// SHA-256 as the adapters compute it: the published answers, whatever the pieces the bytes come in.
#include <string>
#include <vector>

#include "ContractFixture.h"

namespace kavrin::contract {
namespace {

std::string Hex(const std::optional<Sha256Digest>& digest) {
  if (!digest) return "<none>";
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : *digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class DigestContract : public ContractTest {};

TEST_F(DigestContract, PublishedAnswersInAnyPieces) {
  struct Row {
    std::string input;
    std::size_t piece;  // the bytes go in pieces of this many (0: all at once)
    const char* digest;
  };
  const std::string million(1000000, 'a');
  const std::vector<Row> rows = {
      {"", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", 0, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million, 0, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {million, 65537, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Row& row : rows) {
    const std::unique_ptr<Sha256> sha = os().resources.StartSha256();
    const std::span<const std::uint8_t> all = Bytes(row.input);
    const std::size_t piece = row.piece == 0 ? all.size() : row.piece;
    for (std::size_t at = 0; at < all.size(); at += piece)
      sha->Add(all.subspan(at, std::min(piece, all.size() - at)));
    EXPECT_EQ(Hex(sha->Finish()), row.digest) << row.input.size() << " bytes in pieces of " << row.piece;
  }
}

TEST_F(DigestContract, ADigestIsFinishedOnce) {
  const std::unique_ptr<Sha256> sha = os().resources.StartSha256();
  sha->Add(Bytes("abc"));
  EXPECT_TRUE(sha->Finish());
  EXPECT_FALSE(sha->Finish());
}

TEST_F(DigestContract, HexDigestsAreReadBackOnlyWhole) {
  const char* text = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  EXPECT_EQ(Hex(DigestFromHex(text)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(DigestFromHex(std::string(text).substr(1)));
  EXPECT_FALSE(DigestFromHex(std::string(text) + "0"));
  EXPECT_FALSE(DigestFromHex(std::string(63, '0') + "g"));
}

}  // namespace
}  // namespace kavrin::contract
