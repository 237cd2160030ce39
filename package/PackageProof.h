// The package read back from the executable's file is proved to be the one the executable was
// built with. With a manifest beside it, one read takes the SHA-256 of the manifest and the
// package, and the install plans from the proven manifest; without one, the check that inflates
// the package whole takes the package's SHA-256 on the way. A package whose digest differs from
// the one the executable carries is refused as damaged.
#pragma once

#include <span>

#include "package/PackageCheck.h"
#include "platform/seam/Digest.h"

namespace kavrin {

// CheckPackage, with every byte of file hashed with SHA-256 on the way (on a thread of its own
// when concurrent); a sound package whose digest is not expected (or could not be computed) gets
// the verdict kStreamDamaged (kUnreadable).
PackageCheck CheckProvenPackage(File& file, const Sha256Digest& expected, const ProgressReport& progress = {},
                                bool concurrent = false);

// Reads file whole once, inflating nothing, and proves that the SHA-256 of manifest's bytes
// followed by file's is expected; then reads the manifest and plans from it (CheckFromManifest).
// A digest that differs gives kStreamDamaged, a file that cannot be read kUnreadable.
PackageCheck CheckManifestPackage(File& file, std::span<const std::uint8_t> manifest,
                                  const Sha256Digest& expected, const ProgressReport& progress = {});

}  // namespace kavrin
