/*
 * Open tries the executable's own file first, proved by the resource digest, and falls back to a
 * staged copy. Describe then tells the log which of the two is read.
 */
#include "app/PackageSource.h"

namespace kavrin {

bool PackageSource::Open() {
  Resources& resources = context_.os.resources;
  if (const std::optional<Sha256Digest> digest = resources.PackageDigest()) {
    executableFile_ = resources.OpenPackageFile(executableRefused_);
    if (executableFile_) {
      package_.emplace(*executableFile_, *digest, resources.PackageManifest());
      return true;
    }
  }
  // This is reached when there is no digest or the file would not open. Describe's wording then
  // rests on whatever OpenPackageFile left in executableRefused_.
  if (staging_.Stage() != StagingResult::kWritten) return false;
  package_.emplace(staging_.payload());
  return true;
}

std::string PackageSource::Describe() const {
  if (executableFile_) return "The package is read from the installer's own file and proved by its digest.";
  std::string text = "The package is staged in " + staging_.folder();
  if (executableRefused_ != error::kSuccess)
    text += " (the installer's own file could not be opened: system error " +
            std::to_string(executableRefused_) + ")";
  else
    text += " (the installer carries no digest of its package)";
  return text + ".";
}

}  // namespace kavrin
