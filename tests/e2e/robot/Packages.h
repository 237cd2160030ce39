// Test packages and installers built around them: a package of entries in the installer's format
// (built by the shared test package builder), optionally damaged on purpose, and a copy of the
// installer whose embedded package "IDR_ZIP" is replaced by it.
#pragma once

#include <string>
#include <vector>

#include "TestPackages.h"

namespace robot {

using kavrin::test::PackageEntry;

enum class PackageFlaw { None, CutShort, WrongChecksum, TrailingBytes };

// The package's bytes: the entries deflated at the packaging tool's level, then the flaw put in
// (the stream cut to two thirds, its checksum's last byte changed, or bytes after its end).
std::string PackageBytes(const std::vector<PackageEntry>& entries, PackageFlaw flaw);

// The data of an entry as a scenario writes it: the text itself, or "*N" for N bytes that do not
// compress, or "~N" for N bytes that compress well (a repeated pattern with a little noise). N may
// end in K or M (KiB, MiB). The same text gives the same bytes in every run.
std::string EntryData(const std::string& written);

// Every file below folder as an entry stored under storedPrefix ("\\" or "\\Sub"), in the order of
// their paths; false when a file cannot be read.
bool FolderEntries(const std::string& storedPrefix, const std::string& folder,
                   std::vector<PackageEntry>& entries);

// Where the manifest of the package at path lies: beside it, its extension ".kvm".
std::string ManifestPathOf(const std::string& path);

// What a copied installer carries beside its new package: the package's manifest and the
// SHA-256 of both as the build writes them (only the package's SHA-256 when no manifest lies
// beside the package), no digest and no manifest at all, or the original's digest and manifest,
// which no longer fit.
enum class DigestChoice { kNew, kNone, kKept };

// Copies the installer and puts the package's bytes in place of its embedded package, under the
// resource languages the original used, and beside it the manifest and digest chosen (in place of
// the ones the original carries, if any). Returns an empty text or what went wrong.
std::string WriteInstallerWithPackage(const std::string& installer, const std::string& package,
                                      const std::string& output,
                                      DigestChoice digestChoice = DigestChoice::kNew);

}  // namespace robot
