// The executable's own resources: the package it carries, and the manifest and digest the build
// wrote beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/seam/Digest.h"
#include "platform/seam/Files.h"

namespace kavrin {

class Resources {
 public:
  virtual ~Resources() = default;
  // The bytes of the RT_RCDATA resource "IDR_ZIP"; nullopt when the executable has none.
  virtual std::optional<std::span<const std::uint8_t>> Package() = 0;
  // The same bytes as the executable's file holds them, read through a handle of its own (so
  // that reading them touches none of the mapped image): a read-only file whose first byte is
  // the package's first and whose size is the package's. While it is open nobody may write,
  // rename or delete the executable's file. Null, with the system's code in code, when the file
  // cannot be opened or does not hold the resource whole.
  virtual std::unique_ptr<File> OpenPackageFile(ErrorCode& code) = 0;
  // The SHA-256 of the package that the build wrote beside it, as the RT_RCDATA resource
  // "IDR_ZIP_SHA256" (64 lowercase hex characters); nullopt when it is missing or malformed.
  virtual std::optional<Sha256Digest> PackageDigest() = 0;
  // The manifest the build wrote beside the package, as the RT_RCDATA resource "IDR_ZIP_MANIFEST":
  // its entries in order, untrusted until the digest proves it. nullopt when the executable has
  // none; with one, the digest covers the manifest's bytes followed by the package's.
  virtual std::optional<std::span<const std::uint8_t>> PackageManifest() = 0;
};

}  // namespace kavrin
