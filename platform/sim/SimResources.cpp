/*
 * Serves a package that a test sets in place of the executable's embedded resources. SetPackage
 * stores the bytes and hashes them. SetPackageManifest rehashes the manifest followed by the
 * package. The other setters let a test override the file contents, the digest or the open error.
 * OpenPackageFile hands out read-only PackageFileWindow objects over a copy of the bytes, and each
 * one raises a shared open counter until it is closed. SetPackage clears the file override, the
 * manifest and the digest, so it must run before those setters.
 */
#include <algorithm>
#include <cstring>

#include "platform/sim/SimSha256.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin::sim {
namespace {

// The executable's file where the package lies: a read-only window over its bytes.
class PackageFileWindow final : public File {
 public:
  PackageFileWindow(std::vector<std::uint8_t> bytes, std::shared_ptr<int> open)
      : bytes_(std::move(bytes)), open_(std::move(open)) {
    // Each live window counts once in the shared counter, and Close gives that count back only
    // once.
    ++*open_;
  }
  ~PackageFileWindow() override { Close(); }

  IoResult Read(void* buffer, std::size_t count) override {
    if (closed_) return {0, error::kInvalidHandle};
    // The position never passes the size, so a read at the end moves zero bytes and still reports
    // success.
    const std::size_t moved = std::min<std::size_t>(count, bytes_.size() - position_);
    if (moved != 0) std::memcpy(buffer, bytes_.data() + position_, moved);
    position_ += moved;
    return {moved, error::kSuccess};
  }
  IoResult Write(const void*, std::size_t) override { return {0, error::kAccessDenied}; }
  bool Seek(std::uint64_t offset) override {
    // Seeking exactly to the end is allowed; seeking beyond it fails and leaves the position
    // unchanged.
    if (closed_ || offset > bytes_.size()) return false;
    position_ = static_cast<std::size_t>(offset);
    return true;
  }
  std::uint64_t Tell() override { return position_; }
  std::uint64_t Size() override { return bytes_.size(); }
  ErrorCode Flush() override { return error::kAccessDenied; }  // opened for reading only
  ErrorCode Close() override {
    if (!closed_) --*open_;
    closed_ = true;
    return error::kSuccess;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::shared_ptr<int> open_;
  std::size_t position_ = 0;
  bool closed_ = false;
};

}  // namespace

std::optional<std::span<const std::uint8_t>> SimResources::Package() {
  if (!package_) return std::nullopt;
  return std::span<const std::uint8_t>(*package_);
}

std::unique_ptr<File> SimResources::OpenPackageFile(ErrorCode& code) {
  code = fileFailure_;
  // A missing package replaces any injected failure with resource-not-found. Otherwise the window
  // reads the file override when one is set, and the package when it is not.
  if (!package_) code = error::kResourceDataNotFound;
  if (code != error::kSuccess) return nullptr;
  return std::make_unique<PackageFileWindow>(file_ ? *file_ : *package_, open_);
}

std::optional<Sha256Digest> SimResources::PackageDigest() { return digest_; }

std::optional<std::span<const std::uint8_t>> SimResources::PackageManifest() {
  if (!manifest_) return std::nullopt;
  return std::span<const std::uint8_t>(*manifest_);
}

void SimResources::SetPackage(std::optional<std::vector<std::uint8_t>> bytes) {
  package_ = std::move(bytes);
  file_.reset();
  manifest_.reset();
  digest_.reset();
  if (package_) {
    std::unique_ptr<Sha256> sha = StartHostSha256();
    sha->Add(*package_);
    digest_ = sha->Finish();
  }
}

void SimResources::SetPackageManifest(std::optional<std::vector<std::uint8_t>> bytes) {
  manifest_ = std::move(bytes);
  if (!package_) return;
  std::unique_ptr<Sha256> sha = StartHostSha256();
  // With no manifest this gives the same package-only digest that SetPackage computed.
  if (manifest_) sha->Add(*manifest_);
  sha->Add(*package_);
  digest_ = sha->Finish();
}

void SimResources::SetPackageFile(std::vector<std::uint8_t> bytes) { file_ = std::move(bytes); }
void SimResources::SetPackageDigest(std::optional<Sha256Digest> digest) { digest_ = digest; }
void SimResources::FailPackageFile(ErrorCode code) { fileFailure_ = code; }

}  // namespace kavrin::sim
