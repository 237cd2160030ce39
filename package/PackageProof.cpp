#include "package/PackageProof.h"

namespace kavrin {
namespace {

// A file read through from its first byte to its last: every byte read goes to the digest. A
// seek anywhere but back to the start before the first read breaks the run.
class HashingReader final : public File {
 public:
  HashingReader(File& file, Sha256& sha) : file_(file), sha_(sha) {}

  IoResult Read(void* buffer, std::size_t count) override {
    const IoResult read = file_.Read(buffer, count);
    sha_.Add(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(buffer), read.count));
    hashed_ += read.count;
    return read;
  }
  IoResult Write(const void*, std::size_t) override { return {0, error::kAccessDenied}; }
  bool Seek(std::uint64_t offset) override {
    if (offset != hashed_) unbroken_ = false;
    return file_.Seek(offset);
  }
  std::uint64_t Tell() override { return file_.Tell(); }
  std::uint64_t Size() override { return file_.Size(); }
  ErrorCode Close() override { return error::kSuccess; }

  // Every byte of the file went to the digest, once and in order.
  bool hashedWhole() { return unbroken_ && hashed_ == file_.Size(); }

 private:
  File& file_;
  Sha256& sha_;
  std::uint64_t hashed_ = 0;
  bool unbroken_ = true;
};

}  // namespace

PackageCheck CheckProvenPackage(File& file, Sha256& sha, const Sha256Digest& expected,
                                const ProgressReport& progress) {
  HashingReader reader(file, sha);
  PackageCheck check = CheckPackage(reader, progress);
  if (!check.ok()) return check;
  const std::optional<Sha256Digest> digest = reader.hashedWhole() ? sha.Finish() : std::nullopt;
  if (!digest) {
    check.verdict = PackageVerdict::kUnreadable;
    check.message = "the package's digest could not be computed";
  } else if (*digest != expected) {
    check.verdict = PackageVerdict::kStreamDamaged;
    check.streamFault = PackageFault::kDataDamaged;
    check.message = "the package is not the one this installer was built with: its SHA-256 differs";
  }
  return check;
}

}  // namespace kavrin
