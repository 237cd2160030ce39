#include "tools/Kvpack.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <unistd.h>

#include "package/ArchiveFormat.h"
#include "tools/CodePage.h"
#include "tools/FolderPacker.h"
#include "tools/PackageWalk.h"
#include "tools/PosixFiles.h"

namespace fs = std::filesystem;

namespace kavrin::host {

namespace {

constexpr std::string_view kUsage =
    "usage: kvpack pack FOLDER OUT.kvz [--level N] [--codepage CP]\n"
    "       kvpack list PKG [--codepage CP]\n"
    "       kvpack verify PKG\n"
    "       kvpack unpack PKG DIR [--codepage CP]\n";

// The command line: the command and its operands, and the options with their defaults.
struct Options {
  std::vector<std::string> operands;
  int level = 1;
  int codePage = 1250;
};

// Splits args into operands and the two options; nullopt with a message on err when wrong.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::ostream& err) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--level" || arg == "--codepage") {
      if (i + 1 == args.size()) {
        err << "kvpack: " << arg << " needs a number\n";
        return std::nullopt;
      }
      const std::string& value = args[++i];
      int number = 0;
      try {
        std::size_t used = 0;
        number = std::stoi(value, &used);
        if (used != value.size()) throw std::invalid_argument(value);
      } catch (const std::exception&) {
        err << "kvpack: " << arg << " needs a number, not \"" << value << "\"\n";
        return std::nullopt;
      }
      if (arg == "--level") {
        if (number < 0 || number > 9) {
          err << "kvpack: --level must be 0 to 9\n";
          return std::nullopt;
        }
        options.level = number;
      } else {
        options.codePage = number;
      }
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      err << "kvpack: unknown option " << arg << "\n";
      return std::nullopt;
    } else {
      options.operands.push_back(arg);
    }
  }
  return options;
}

// ---------------------------------------------------------------- list, verify, unpack

// Opens the package at path for reading; null, with the reason on err, when it cannot.
std::unique_ptr<File> OpenPackage(const std::string& path, std::ostream& err) {
  ErrorCode error = error::kSuccess;
  std::unique_ptr<File> package = OpenHostFile(path, FileMode::kRead, &error);
  if (!package)
    err << "kvpack: cannot open " << path << ": " << std::generic_category().message(static_cast<int>(error))
        << "\n";
  return package;
}

// Opens the package at path and walks it whole, showing each entry to visitor; nullopt, with
// the reason on err (and note behind it), when it cannot be opened or is refused.
std::optional<PackageWalk> WalkPackageFile(const std::string& path, std::ostream& err,
                                           const PackageVisitor& visitor = {}, std::string_view note = "") {
  std::unique_ptr<File> package = OpenPackage(path, err);
  if (!package) return std::nullopt;
  PackageWalk walk = WalkPackage(*package, visitor);
  if (!walk.ok) {
    err << "kvpack: " << path << ": " << walk.message << note << "\n";
    return std::nullopt;
  }
  return walk;
}

// kvpack list: offset, size and stored path of each entry, then the totals.
int List(const Options& options, std::ostream& out, std::ostream& err) {
  if (options.operands.size() != 2) {
    err << kUsage;
    return 2;
  }
  const std::string& path = options.operands[1];
  const CodePageConverter toUtf8(options.codePage, false);
  PackageVisitor visitor;
  visitor.entry = [&](const ArchiveEntryInfo& entry) {
    const std::optional<std::string> shown = toUtf8.Convert(entry.storedPath);
    char line[64];
    std::snprintf(line, sizeof line, "%10llu %10u ", static_cast<unsigned long long>(entry.offset),
                  entry.dataLength);
    out << line << shown.value_or(entry.storedPath) << "\n";
    return std::string();
  };
  const std::optional<PackageWalk> walk = WalkPackageFile(path, err, visitor);
  if (!walk) return 1;
  std::error_code ignored;
  out << walk->entries << " entries, " << walk->dataBytes << " bytes of data, archive " << walk->archiveBytes
      << " bytes, package " << fs::file_size(path, ignored) << " bytes\n";
  return 0;
}

// kvpack verify: 0 only for a package the installer accepts whole.
int Verify(const Options& options, std::ostream& out, std::ostream& err) {
  if (options.operands.size() != 2) {
    err << kUsage;
    return 2;
  }
  const std::string& path = options.operands[1];
  const std::optional<PackageWalk> walk = WalkPackageFile(path, err);
  if (!walk) return 1;
  out << path << ": sound, " << walk->entries << " entries, archive " << walk->archiveBytes << " bytes\n";
  return 0;
}

// kvpack unpack: checks the whole package first, then writes each entry below DIR.
int Unpack(const Options& options, std::ostream& out, std::ostream& err) {
  if (options.operands.size() != 3) {
    err << kUsage;
    return 2;
  }
  const std::string& path = options.operands[1];
  const fs::path target = options.operands[2];
  const CodePageConverter toUtf8(options.codePage, false);
  if (!toUtf8.valid()) {
    err << "kvpack: code page " << options.codePage << " is not known to this system\n";
    return 1;
  }
  // The whole package is checked before anything is written.
  if (!WalkPackageFile(path, err, {}, " (nothing unpacked)")) return 1;
  std::unique_ptr<File> package = OpenPackage(path, err);
  if (!package) return 1;
  std::unique_ptr<File> current;
  std::string currentName;
  PackageVisitor visitor;
  visitor.entry = [&](const ArchiveEntryInfo& entry) -> std::string {
    const std::optional<std::string> name = toUtf8.Convert(entry.storedPath);
    if (!name)
      return entry.storedPath + ": its name cannot be read in code page " + std::to_string(options.codePage);
    std::string relative = name->substr(1);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const fs::path file = target / relative;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return "cannot create the folder of " + relative + ": " + ec.message();
    if (fs::is_symlink(fs::symlink_status(file, ec)))
      return "refused to write through the symbolic link " + file.string();
    ErrorCode error = error::kSuccess;
    current = OpenHostFile(file.string(), FileMode::kCreateAlways, &error);
    if (!current)
      return "cannot create " + file.string() + ": " +
             std::generic_category().message(static_cast<int>(error));
    currentName = file.string();
    return std::string();
  };
  visitor.data = [&](const std::uint8_t* bytes, std::size_t count) -> std::string {
    const IoResult written = current->Write(bytes, count);
    if (!written.ok() || written.count != count)
      return "cannot write " + currentName + ": " +
             std::generic_category().message(static_cast<int>(written.error));
    return std::string();
  };
  visitor.entryEnd = [&]() -> std::string {
    const ErrorCode closed = current->Close();
    current.reset();
    if (closed != error::kSuccess)
      return "cannot write " + currentName + ": " + std::generic_category().message(static_cast<int>(closed));
    return std::string();
  };
  const PackageWalk walk = WalkPackage(*package, visitor);
  if (!walk.ok) {
    err << "kvpack: " << path << ": " << walk.message << "\n";
    return 1;
  }
  out << path << ": " << walk.entries << " files unpacked into " << target.string() << "\n";
  return 0;
}

// kvpack pack.
int Pack(const Options& options, std::ostream& out, std::ostream& err, bool terminal) {
  if (options.operands.size() != 3) {
    err << kUsage;
    return 2;
  }
  return PackFolder({options.operands[1], options.operands[2], options.level, options.codePage, terminal},
                    out, err);
}

}  // namespace

int RunKvpack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::optional<Options> options = ParseOptions(args, err);
  if (!options) return 2;
  if (options->operands.empty()) {
    err << kUsage;
    return 2;
  }
  const std::string& command = options->operands[0];
  if (command == "pack") return Pack(*options, out, err, &err == &std::cerr && isatty(STDERR_FILENO) == 1);
  if (command == "list") return List(*options, out, err);
  if (command == "verify") return Verify(*options, out, err);
  if (command == "unpack") return Unpack(*options, out, err);
  err << "kvpack: unknown command " << command << "\n" << kUsage;
  return 2;
}

}  // namespace kavrin::host
