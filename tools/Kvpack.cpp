/*
 * Runs the kvpack command line. ParseOptions splits the arguments into operands and options.
 * RunKvpack then checks the command, that it takes every option given, its operand count and the
 * code page, and hands off to the installer builder, the folder packer, or list, verify and unpack
 * here. These three read packages through WalkPackageFile, which converts each stored name from
 * the code page to UTF-8 before the caller's callback sees it; list and verify also compare the
 * walked entries with the manifest beside the package. Usage errors exit with 2, refusals and
 * failures with 1.
 */
#include "tools/Kvpack.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>

#include "package/ArchiveFormat.h"
#include "package/Manifest.h"
#include "tools/CodePage.h"
#include "tools/FolderPacker.h"
#include "tools/InstallerBuilder.h"
#include "tools/PackageWalk.h"
#include "tools/PosixFiles.h"
#include "tools/ProductCheck.h"

namespace fs = std::filesystem;

namespace kavrin::host {

namespace {

// Printed after each usage error, and together with kHelp for help.
constexpr std::string_view kUsage =
    "usage: kvpack installer FOLDER OUT.exe [--stub STUB.exe] [--level N] [--codepage N] [--exclude "
    "GLOB]...\n"
    "       kvpack pack FOLDER OUT.kvz [--level N] [--codepage N] [--exclude GLOB]...\n"
    "       kvpack list PKG [--codepage N]\n"
    "       kvpack verify PKG [--codepage N]\n"
    "       kvpack unpack PKG DIR [--codepage N] [--force]\n"
    "       kvpack help\n";

constexpr std::string_view kHelp =
    "\n"
    "installer  packs FOLDER and writes the installer OUT.exe: the stub with the new package in place of\n"
    "           its own. The stub is an unsigned KavrinSetup.exe of this project: the one beside kvpack\n"
    "           unless --stub names another. FOLDER must hold kavrin_.exe at its top (the product's\n"
    "           program); a missing Kavrin.hlp or WinPCap.exe is warned of. Sign OUT.exe afterwards.\n"
    "pack       packs FOLDER into the package OUT.kvz and writes beside it its manifest OUT.kvm, the\n"
    "           list of its entries that an installer plans from (for an installer built with CMake).\n"
    "list       shows each entry of a package: offset, size, stored path; and whether the manifest\n"
    "           beside it (PKG with the extension .kvm) lists exactly those entries.\n"
    "verify     exits with 0 only for a package the installer accepts whole, whose manifest beside it\n"
    "           (when there is one) lists exactly its entries; warns when it lacks kavrin_.exe,\n"
    "           Kavrin.hlp or WinPCap.exe at its top.\n"
    "unpack     writes the files of a package below DIR, which must be empty or new unless --force.\n"
    "\n"
    "--level N       compression level, 0 to 9; 1 (the fastest) by default\n"
    "--codepage N    the Windows code page of the stored names, for every command: 874 or 1250 to 1258;\n"
    "                1250 (Czech, Slovak) by default. pack refuses a name the code page cannot hold;\n"
    "                list, verify and unpack refuse a name that is not text in it.\n"
    "--exclude GLOB  leaves out what GLOB matches (repeatable). Letter case is ignored. Without a \"/\"\n"
    "                GLOB matches the name of a file or folder at any depth (\"*.pdb\", \"Thumbs.db\");\n"
    "                with one it matches the path from FOLDER's top with \"/\" between names\n"
    "                (\"Docs/*.txt\"; \"/notes.txt\" only at the top); * and ? never match a \"/\", and a\n"
    "                trailing \"/\" matches folders only.\n"
    "--stub STUB.exe the installer to build on\n"
    "--force         unpack into a folder that already holds files (files of the same name are replaced)\n"
    "\n"
    "Exit codes: 0 done, 1 refused or failed (nothing is left at the output), 2 wrong usage.\n";

// The command line: the command and its operands, and the options with their defaults.
struct Options {
  std::vector<std::string> operands;
  // Recorded as written, repeats included, and checked by RunKvpack against the command's list
  // before anything runs.
  std::vector<std::string> given;  // the options named, for checking that the command takes them
  int level = 1;
  int codePage = kDefaultCodePage;
  std::string stub;
  ExcludeRules excludes;
  bool force = false;
  bool help = false;
};

// Reads the number after option; nullopt with a message on err when it is not one.
std::optional<int> Number(const std::string& option, const std::string& value, std::ostream& err) {
  try {
    std::size_t used = 0;
    const int number = std::stoi(value, &used);
    if (used == value.size()) return number;
  } catch (const std::exception&) {
  }
  err << "kvpack: " << option << " needs a number, not \"" << value << "\"\n";
  return std::nullopt;
}

// Splits args into operands and options; nullopt with a message on err when wrong.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::ostream& err) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help is noted wherever it stands, but an argument error later on still ends in the usage
    // text and exit 2.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    // Anything of two characters or fewer, or not starting with "--", is an operand, so "-", "--"
    // and "-x" all are.
    if (arg.size() <= 2 || arg.compare(0, 2, "--") != 0) {
      options.operands.push_back(arg);
      continue;
    }
    // Recorded before the name is checked: an unknown option is refused just below, and a known
    // one that the command does not take is refused later.
    options.given.push_back(arg);
    if (arg == "--force") {
      options.force = true;
      continue;
    }
    if (arg != "--level" && arg != "--codepage" && arg != "--stub" && arg != "--exclude") {
      err << "kvpack: unknown option " << arg << "\n";
      return std::nullopt;
    }
    if (i + 1 == args.size()) {
      err << "kvpack: " << arg
          << (arg == "--stub"      ? " needs a file"
              : arg == "--exclude" ? " needs a pattern"
                                   : " needs a number")
          << "\n";
      return std::nullopt;
    }
    // The next argument is taken as the value even when it starts with "--".
    const std::string& value = args[++i];
    if (arg == "--stub") {
      options.stub = value;
    } else if (arg == "--exclude") {
      std::string why;
      if (!options.excludes.Add(value, why)) {
        err << "kvpack: " << why << "\n";
        return std::nullopt;
      }
    } else {
      const std::optional<int> number = Number(arg, value, err);
      if (!number) return std::nullopt;
      if (arg == "--level") {
        // Only the level's range is checked here; the code page waits for CheckCodePage.
        if (*number < 0 || *number > 9) {
          err << "kvpack: --level must be 0 to 9\n";
          return std::nullopt;
        }
        options.level = *number;
      } else {
        // When --level or --codepage is repeated, the last value wins.
        options.codePage = *number;
      }
    }
  }
  return options;
}

// The operands each command takes and the options it accepts.
struct CommandShape {
  // The count includes the command itself, so "pack FOLDER OUT.kvz" counts 3.
  std::size_t operands;
  std::vector<std::string_view> options;
};

const std::map<std::string, CommandShape, std::less<>>& Commands() {
  // Built on the first call and shared after that.
  static const std::map<std::string, CommandShape, std::less<>> commands{
      {"installer", {3, {"--stub", "--level", "--codepage", "--exclude"}}},
      {"pack", {3, {"--level", "--codepage", "--exclude"}}},
      {"list", {2, {"--codepage"}}},
      {"verify", {2, {"--codepage"}}},
      {"unpack", {3, {"--codepage", "--force"}}},
  };
  return commands;
}

// ---------------------------------------------------------------- list, verify, unpack

// A stored path shown where the code page fails it: bytes above 127 as \xNN.
std::string Escaped(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      shown += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      shown += hex;
    }
  }
  return shown;
}

// Opens the package at path for reading; null, with the reason on err, when it cannot.
std::unique_ptr<File> OpenPackage(const std::string& path, std::ostream& err) {
  ErrorCode error = error::kSuccess;
  std::error_code ec;
  // A folder is reported as EISDIR instead of being opened.
  if (fs::is_directory(path, ec)) error = EISDIR;
  std::unique_ptr<File> package =
      error == error::kSuccess ? OpenHostFile(path, FileMode::kRead, &error) : nullptr;
  if (!package) err << "kvpack: cannot open " << path << ": " << DescribeHostError(error) << "\n";
  return package;
}

// Walks the package at path whole, reading each stored name in the code page and showing it to
// entry (in UTF-8); nullopt, with the reason on err (and note behind it), when it cannot be
// opened or is refused.
std::optional<PackageWalk> WalkPackageFile(
    const std::string& path, int codePage, std::ostream& err,
    const std::function<std::string(const ArchiveEntryInfo&, const std::string&)>& entry = {},
    const PackageVisitor& more = {}, std::string_view note = "") {
  std::unique_ptr<File> package = OpenPackage(path, err);
  if (!package) return std::nullopt;
  const CodePageConverter toUtf8(codePage, false);
  PackageVisitor visitor = more;
  // Counts entries from 1 for the messages.
  std::size_t index = 0;
  // Replaces any entry callback in more. A name the code page cannot read yields its reason;
  // otherwise the caller's entry runs with the UTF-8 name, or an empty text is returned when none
  // was given.
  visitor.entry = [&](const ArchiveEntryInfo& info) -> std::string {
    ++index;
    const std::optional<std::string> name = toUtf8.Convert(info.storedPath);
    if (!name)
      return "entry " + std::to_string(index) + " (" + Escaped(info.storedPath) +
             "): its name is not text in code " + "page " + std::to_string(codePage) +
             "; give the code page it was packed in with --codepage";
    return entry ? entry(info, *name) : std::string();
  };
  PackageWalk walk = WalkPackage(*package, visitor);
  if (!walk.ok) {
    // note follows the walk's message, such as " (nothing unpacked)" for unpack.
    err << "kvpack: " << path << ": " << walk.message << note << "\n";
    return std::nullopt;
  }
  return walk;
}

// The manifest beside the package at path, as kvpack list and verify show it.
struct ManifestReport {
  std::string path;
  bool present = false;
  std::string problem;  // empty when it is sound and lists exactly the package's entries
};

// Reads the manifest beside the package at path and holds it to the entries the walk found.
ManifestReport CheckManifestBeside(const std::string& path, const std::vector<ManifestEntry>& walked) {
  ManifestReport report;
  report.path = ManifestPathOf(path);
  std::error_code ec;
  // Nothing is read when ManifestPathOf yields the package's own path. A missing manifest leaves
  // present false and problem empty, which both list and verify accept.
  if (fs::path(report.path) == fs::path(path) || !fs::exists(report.path, ec)) return report;
  report.present = true;
  std::ifstream in(report.path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  // The iterators read the stream buffer and set no stream flags, so this mostly catches a file
  // that failed to open: failbit set without eofbit.
  if (!in.good() && !in.eof()) {
    report.problem = "it cannot be read";
    return report;
  }
  const Manifest manifest = ReadManifest(bytes);
  if (!manifest.ok()) {
    report.problem = DescribeManifestFault(manifest);
    return report;
  }
  // Runs to the longer of the two lists and stops at the first difference; with 3 entries listed
  // and 4 walked, entry 4 is reported as not listed in the manifest.
  for (std::size_t i = 0; i < std::max(manifest.entries.size(), walked.size()); ++i) {
    if (i < manifest.entries.size() && i < walked.size() && manifest.entries[i] == walked[i]) continue;
    report.problem =
        "it differs from the package at entry " + std::to_string(i + 1) + " (" +
        (i < manifest.entries.size() ? Escaped(manifest.entries[i].storedPath) + ", " +
                                           std::to_string(manifest.entries[i].dataLength) + " bytes"
                                     : std::string("not listed")) +
        " in the manifest; " +
        (i < walked.size()
             ? Escaped(walked[i].storedPath) + ", " + std::to_string(walked[i].dataLength) + " bytes"
             : std::string("none")) +
        " in the package)";
    return report;
  }
  return report;
}

// One line on the manifest: where it is and whether it fits the package.
void ShowManifest(const ManifestReport& report, std::ostream& out) {
  if (!report.present) {
    out << "manifest: none beside the package (" << report.path
        << "); an installer made with kvpack installer carries its own\n";
  } else if (report.problem.empty()) {
    out << "manifest " << report.path << ": sound, lists every entry of the package\n";
  } else {
    out << "manifest " << report.path << ": refused: " << report.problem << "\n";
  }
}

// kvpack list: offset, size and stored path of each entry, then the totals.
int List(const Options& options, std::ostream& out, std::ostream& err) {
  const std::string& path = options.operands[1];
  std::vector<ManifestEntry> walked;
  const auto line = [&](const ArchiveEntryInfo& entry, const std::string& name) {
    walked.push_back({entry.storedPath, entry.dataLength});
    char numbers[64];
    // Prints the offset and the size right-aligned in 10 columns each, followed by the UTF-8 name.
    std::snprintf(numbers, sizeof numbers, "%10llu %10u ", static_cast<unsigned long long>(entry.offset),
                  entry.dataLength);
    out << numbers << name << "\n";
    return std::string();
  };
  const std::optional<PackageWalk> walk = WalkPackageFile(path, options.codePage, err, line);
  if (!walk) return 1;
  std::error_code ignored;
  // A package size that cannot be read does not make the command fail.
  out << walk->entries << " entries, " << walk->dataBytes << " bytes of data, archive " << walk->archiveBytes
      << " bytes, package " << fs::file_size(path, ignored) << " bytes\n";
  ShowManifest(CheckManifestBeside(path, walked), out);
  return 0;
}

// kvpack verify: 0 only for a package the installer accepts whole, with a manifest beside it, when
// there is one, that lists exactly its entries; warns of missing product files.
int Verify(const Options& options, std::ostream& out, std::ostream& err) {
  const std::string& path = options.operands[1];
  std::vector<std::string> storedPaths;
  std::vector<ManifestEntry> walked;
  // Stored paths are kept as stored, in the code page, for CheckProduct and for the manifest
  // comparison.
  const auto collect = [&](const ArchiveEntryInfo& entry, const std::string&) {
    storedPaths.push_back(entry.storedPath);
    walked.push_back({entry.storedPath, entry.dataLength});
    return std::string();
  };
  const std::optional<PackageWalk> walk = WalkPackageFile(path, options.codePage, err, collect);
  if (!walk) return 1;
  const ManifestReport manifest = CheckManifestBeside(path, walked);
  // Only a manifest that is present and wrong fails; having no manifest at all passes.
  if (!manifest.problem.empty()) {
    err << "kvpack: " << path << ": its manifest " << manifest.path << " is refused: " << manifest.problem
        << "; pack the folder again\n";
    return 1;
  }
  // This only warns; its result does not change the exit code.
  CheckProduct(storedPaths, path, ProductCheck::kWarn, err);
  ShowManifest(manifest, out);
  out << path << ": sound, " << walk->entries << " entries, archive " << walk->archiveBytes << " bytes\n";
  return 0;
}

// kvpack unpack: checks the whole package first, then writes each entry below DIR.
int Unpack(const Options& options, std::ostream& out, std::ostream& err) {
  const std::string& path = options.operands[1];
  const fs::path target = options.operands[2];
  std::error_code ec;
  // When the target's status cannot be read, exists returns false and unpacking goes on.
  if (fs::exists(target, ec) && !fs::is_directory(target, ec)) {
    err << "kvpack: " << target.string() << " is a file; give a folder to unpack into\n";
    return 1;
  }
  if (fs::is_directory(target, ec) && !fs::is_empty(target, ec) && !options.force) {
    err << "kvpack: " << target.string()
        << " already holds files; give an empty or new folder, or --force to "
        << "write into it (files of the same name are replaced)\n";
    return 1;
  }
  // The whole package is checked before anything is written.
  if (!WalkPackageFile(path, options.codePage, err, {}, {}, " (nothing unpacked)")) return 1;
  std::unique_ptr<File> current;
  std::string currentName;
  const auto entry = [&](const ArchiveEntryInfo&, const std::string& name) -> std::string {
    // Drops the first character of the stored name and turns backslashes into slashes, so
    // "\Docs\a.txt" becomes "Docs/a.txt" below the target.
    std::string relative = name.substr(1);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const fs::path file = target / relative;
    std::error_code made;
    fs::create_directories(file.parent_path(), made);
    if (made) return "cannot create the folder of " + relative + ": " + made.message();
    // symlink_status does not follow the link, so a link standing in the file's place is caught
    // before it can be opened and written through.
    if (fs::is_symlink(fs::symlink_status(file, made)))
      return "refused to write through the symbolic link " + file.string();
    ErrorCode error = error::kSuccess;
    // An existing file of the same name is replaced, as --force promises.
    current = OpenHostFile(file.string(), FileMode::kCreateAlways, &error);
    if (!current) return "cannot create " + file.string() + ": " + DescribeHostError(error);
    currentName = file.string();
    return std::string();
  };
  PackageVisitor visitor;
  visitor.data = [&](const std::uint8_t* bytes, std::size_t count) -> std::string {
    // Writes into the file that the entry callback opened; a short write is reported with that
    // file's name.
    const IoResult written = current->Write(bytes, count);
    if (!written.ok() || written.count != count)
      return "cannot write " + currentName + ": " + DescribeHostError(written.error);
    return std::string();
  };
  visitor.entryEnd = [&]() -> std::string {
    // Each file is closed at its entry's end, and a failed close is reported like a failed write;
    // current is cleared before the next entry.
    const ErrorCode closed = current->Close();
    current.reset();
    if (closed != error::kSuccess) return "cannot write " + currentName + ": " + DescribeHostError(closed);
    return std::string();
  };
  const std::optional<PackageWalk> walk = WalkPackageFile(path, options.codePage, err, entry, visitor);
  if (!walk) return 1;
  out << path << ": " << walk->entries << " files unpacked into " << target.string() << "\n";
  return 0;
}

// The stub kvpack builds on when --stub names none: KavrinSetup.exe in kvpack's own folder.
std::string DefaultStub(const KvpackSettings& settings) {
  // An empty program folder stands for the current one, giving "./KavrinSetup.exe".
  return (fs::path(settings.programFolder.empty() ? "." : settings.programFolder) / kDefaultStubName)
      .string();
}

}  // namespace

int RunKvpack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              const KvpackSettings& settings) {
  std::optional<Options> options = ParseOptions(args, err);
  if (!options) {
    err << kUsage;
    return 2;
  }
  // Help wins over any command: "kvpack help" and "--help" both print the usage and the help and
  // exit with 0, even alongside other operands.
  if (options->help || (!options->operands.empty() && options->operands[0] == "help")) {
    out << kUsage << kHelp;
    return 0;
  }
  if (options->operands.empty()) {
    err << kUsage;
    return 2;
  }
  const std::string& command = options->operands[0];
  const auto shape = Commands().find(command);
  if (shape == Commands().end()) {
    err << "kvpack: unknown command " << command << "\n" << kUsage;
    return 2;
  }
  // Options are checked before the operand count, so "kvpack list --stub x" fails on --stub rather
  // than on its operands.
  for (const std::string& option : options->given) {
    if (std::find(shape->second.options.begin(), shape->second.options.end(), option) ==
        shape->second.options.end()) {
      err << "kvpack: " << command << " takes no " << option << "\n" << kUsage;
      return 2;
    }
  }
  if (options->operands.size() != shape->second.operands) {
    err << kUsage;
    return 2;
  }
  // An unusable code page is a refusal with exit 1, not a usage error.
  if (const std::string wrong = CheckCodePage(options->codePage); !wrong.empty()) {
    err << "kvpack: " << wrong << "\n";
    return 1;
  }

  Progress progress(out, settings.outputIsTerminal, settings.progressInterval);
  PackRequest pack;
  // Every command takes at least two operands, so operands[1] exists here.
  pack.folder = options->operands[1];
  pack.level = options->level;
  pack.codePage = options->codePage;
  pack.excludes = options->excludes;
  if (command == "installer")
    return BuildInstaller(
        {pack, options->operands[2], options->stub.empty() ? DefaultStub(settings) : options->stub}, progress,
        out, err);
  if (command == "pack") return PackFolder(pack, options->operands[2], progress, out, err);
  if (command == "list") return List(*options, out, err);
  if (command == "verify") return Verify(*options, out, err);
  // Unpack is the only command left in the table.
  return Unpack(*options, out, err);
}

}  // namespace kavrin::host
