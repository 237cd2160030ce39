// Packing a folder into a package: every file becomes one entry, in a fixed order that does not
// depend on the file system, so the same folder gives the same bytes on any machine and any day.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "platform/seam/Files.h"
#include "tools/CodePage.h"
#include "tools/ExcludeRules.h"
#include "tools/ProductCheck.h"
#include "tools/Progress.h"

namespace kavrin::host {

struct PackRequest {
  std::string folder;
  int level = 1;  // zlib's level; 1, the fastest, writes the header 78 01
  int codePage = kDefaultCodePage;
  ExcludeRules excludes;
  ProductCheck productCheck = ProductCheck::kWarn;  // an installer refuses a folder without the program
};

// One file to pack, as the folder walk found it.
struct SourceFile {
  std::filesystem::path path;
  std::vector<std::string> components;  // relative, UTF-8
  std::string storedPath;               // in the target code page
  std::uint64_t size = 0;
};

// A folder read and checked, its files in package order: a folder's sub-folders before its files.
struct FolderPlan {
  std::vector<SourceFile> files;
  std::uint64_t dataBytes = 0;
  std::uint64_t archiveBytes = 0;
};

// Reads and checks request.folder, leaving out what the excludes match and the file skip (the
// output, when it lies inside). Refuses, naming the file on err, names the code page cannot write
// or Windows cannot hold, stored paths over 254 characters, archives of 2 GiB or more and a folder
// without the product's program when the check says so; warns of what else the product needs and
// reports empty folders as skipped. nullopt when refused.
std::optional<FolderPlan> PlanFolder(const PackRequest& request, const std::filesystem::path& skip,
                                     std::ostream& err);

// Deflates the planned files into package at level, showing progress; when digest is given, sets
// it to the SHA-256 of the manifest's bytes followed by the bytes written, as the installer
// carries it. Returns an empty text, or what went wrong in the user's words.
std::string WritePackage(const FolderPlan& plan, int level, File& package, Progress& progress,
                         std::string* digest = nullptr, std::span<const std::uint8_t> manifest = {});

// The manifest of the planned files: their stored paths and sizes in package order.
std::vector<std::uint8_t> PlanManifest(const FolderPlan& plan);

// Where the manifest of the package at path lies: beside it, its extension ".kvm".
std::string ManifestPathOf(const std::string& packagePath);

// kvpack pack: plans request.folder and writes the package to output and its manifest beside it
// (ManifestPathOf), each of which appears whole or not at all. Returns the exit code: 0 packed, 1 refused or
// failed.
int PackFolder(const PackRequest& request, const std::string& output, Progress& progress, std::ostream& out,
               std::ostream& err);

}  // namespace kavrin::host
