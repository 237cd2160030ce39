// Fuzz target: the installer's own SHA-256 against OpenSSL's, on both of its paths (the
// processor's SHA instructions where present, and the portable one). The first byte of the input
// sets the pieces the rest is handed over in; every length and every split must give OpenSSL's
// digest.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "Oracle.h"
#include "package/Sha256.h"
#include "platform/openssl/OpensslSha256.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavrin;
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] * 3;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  const std::unique_ptr<Sha256> oracle = StartOpensslSha256();
  oracle->Add(input);
  const std::optional<Sha256Digest> expected = oracle->Finish();
  fuzz::Expect(expected.has_value(), "OpenSSL failed");
  for (const Sha256Path path : {Sha256Path::kFastest, Sha256Path::kPortable}) {
    const std::unique_ptr<Sha256> sha = StartSha256(path);
    for (std::size_t at = 0; at < input.size(); at += piece)
      sha->Add(input.subspan(at, std::min(piece, input.size() - at)));
    fuzz::Expect(sha->Finish() == expected, path == Sha256Path::kFastest
                                                ? "the fastest path differs from OpenSSL"
                                                : "the portable path differs from OpenSSL");
  }
  return 0;
}
