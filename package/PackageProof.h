// The package read back from the executable's file is proved to be the one the executable was
// built with: the check that reads it whole also takes its SHA-256, and a package whose digest
// differs from the one the executable carries is refused as damaged.
#pragma once

#include "package/PackageCheck.h"
#include "platform/seam/Digest.h"

namespace kavrin {

// CheckPackage, with every byte of file hashed by sha on the way (on a thread of its own when
// concurrent); a sound package whose digest is not expected (or could not be computed) gets the
// verdict kStreamDamaged (kUnreadable).
PackageCheck CheckProvenPackage(File& file, Sha256& sha, const Sha256Digest& expected,
                                const ProgressReport& progress = {}, bool concurrent = false);

}  // namespace kavrin
