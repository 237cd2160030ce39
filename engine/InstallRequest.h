// What an install is asked to do, and how it ended.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "package/PackageCheck.h"
#include "platform/seam/Digest.h"
#include "platform/seam/Files.h"

namespace kavrin {

// The package this run installs, and what a check of it found once one has run: the check is
// made once, at the first Install, whatever comes after it. A package read back from the
// executable's file comes with the digest it must have; the check proves it.
class StagedPackage {
 public:
  // manifest: the bytes of the manifest beside the package, which proof then covers too.
  explicit StagedPackage(File& file, std::optional<Sha256Digest> proof = std::nullopt,
                         std::optional<std::span<const std::uint8_t>> manifest = std::nullopt)
      : file_(file), proof_(proof), manifest_(manifest) {}
  File& file() { return file_; }
  const std::optional<Sha256Digest>& proof() const { return proof_; }
  const std::optional<std::span<const std::uint8_t>>& manifest() const { return manifest_; }
  const std::optional<PackageCheck>& check() const { return check_; }
  void Remember(PackageCheck check) { check_ = std::move(check); }

 private:
  File& file_;
  std::optional<Sha256Digest> proof_;
  std::optional<std::span<const std::uint8_t>> manifest_;
  std::optional<PackageCheck> check_;
};

inline constexpr std::uint64_t kConcurrentWorkFrom = std::uint64_t{16} << 20;

struct InstallRequest {
  // Where to install: a full path ending in a backslash (InstallFolderFromField gives it).
  std::string installFolder;
  StagedPackage* package = nullptr;
  // The closing offers of an install with someone at the screen: help, driver, restart, start.
  bool closingOffers = true;
  // From a package of this many bytes on, its digest is taken and its files are written on
  // threads of their own while it inflates; below it a thread costs more than it saves.
  std::uint64_t concurrentFrom = kConcurrentWorkFrom;
};

// How an install ended. Values never change; new ones go at the end.
enum class InstallStatus : std::uint8_t {
  kSucceeded = 0,
  kFolderRefused = 1,      // the folder is not a full path, or too long for the package: nothing changed
  kDataFolderRefused = 2,  // a data folder's name would not fit: nothing changed
  kPackageDamaged = 3,     // nothing changed
  kNotEnoughSpace = 4,
  kAccessDenied = 5,
  kFileInUse = 6,
  kOutOfMemory = 7,
  kCannotWrite = 8,             // a file or folder could not be written for another reason
  kSettingNotWritten = 9,       // a registry value could not be written
  kSettingUnreadable = 10,      // a registry value could not be read: nothing changed
  kAnotherInstallRunning = 11,  // nothing changed
};

struct InstallResult {
  InstallStatus status = InstallStatus::kSucceeded;
  std::string subject;                      // the file, folder, volume or setting concerned
  ErrorCode systemError = error::kSuccess;  // the system's code behind it
  bool changed = false;                     // something was changed (and, on a failure, undone)
  bool undoIncomplete = false;              // a failure whose undo the next start must finish
  bool ok() const { return status == InstallStatus::kSucceeded; }
};

}  // namespace kavrin
