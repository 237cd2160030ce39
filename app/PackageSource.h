// Where this run reads its package from. First choice: the executable's own file, read with
// ReadFile through a handle that lets nobody write, rename or delete it while the run lasts, and
// proved by the digest the executable carries beside the package (the check that reads it whole
// compares them). Where that cannot be (no digest, a file the system will not open), a private
// copy staged from the mapped image. Either way nothing another program can change is read.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/Staging.h"
#include "engine/InstallRequest.h"
#include "platform/Context.h"

namespace kavrin {

class PackageSource {
 public:
  explicit PackageSource(Context& context) : context_(context), staging_(context) {}
  PackageSource(const PackageSource&) = delete;
  PackageSource& operator=(const PackageSource&) = delete;

  // Makes the package ready to install; false when neither way gave it (message 201).
  bool Open();
  StagedPackage& package() { return *package_; }
  // Where the package is read from, in a sentence for the install log.
  std::string Describe() const;

 private:
  Context& context_;
  std::unique_ptr<File> executableFile_;
  ErrorCode executableRefused_ = error::kSuccess;
  Staging staging_;
  std::optional<StagedPackage> package_;
};

}  // namespace kavrin
