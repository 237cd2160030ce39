// Test packages and installers built around them: a package in the installer's format (a zlib
// stream over entries of a 259-byte header and the data), optionally damaged on purpose, and a
// copy of the installer whose embedded package "IDR_ZIP" is replaced by it.
#pragma once

#include <string>
#include <vector>

namespace robot {

struct PackageEntry {
  std::string storedPath;  // as the header carries it, e.g. "\ReadMe.txt" or "\..\x.txt"
  std::string data;
};

enum class PackageFlaw { None, CutShort, WrongChecksum, TrailingBytes };

// Writes the package; false when the file cannot be written.
bool WritePackage(const std::string& path, const std::vector<PackageEntry>& entries, PackageFlaw flaw);

// Copies the installer and puts the package's bytes in place of its embedded package, under the
// resource languages the original used. Returns an empty text or what went wrong.
std::string WriteInstallerWithPackage(const std::string& installer, const std::string& package,
                                      const std::string& output);

}  // namespace robot
