/*
 * Turns a folder into a package and a manifest beside it. PlanFolder walks the folder with
 * FolderWalk, applying the exclude rules and skipping the output package and its manifest.
 * NameFiles then gives each file a backslash-joined stored path in the chosen code page and checks
 * it. After CheckProduct, PlanFolder sorts the files and adds up their sizes. WritePackage streams
 * each file's entry header and bytes through a PackageWriter, optionally hashing the manifest
 * first. PackFolder writes both outputs as pending files and commits the manifest before the
 * package.
 */
#include "tools/FolderPacker.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <vector>

#include "package/ArchiveFormat.h"
#include "package/Manifest.h"
#include "package/StoredPathSet.h"
#include "tools/PackageWriter.h"
#include "tools/PendingFile.h"
#include "tools/PosixFiles.h"
#include "platform/openssl/OpensslSha256.h"
#include "tools/Sha256.h"

namespace fs = std::filesystem;

namespace kavrin::host {

namespace {

// The largest archive accepted, 2^31 - 1 bytes.
constexpr std::uint64_t kLargestArchive = 0x7FFFFFFF;
// Files are read in 64 KiB pieces.
constexpr std::size_t kChunk = 1 << 16;

// The relative path as the user knows it, with slashes.
std::string Relative(const std::vector<std::string>& components) {
  std::string text;
  // {"Docs", "a.txt"} gives "Docs/a.txt"; no components give "".
  for (const std::string& part : components) text += (text.empty() ? "" : "/") + part;
  return text;
}

// "1 file", "2 files".
std::string Counted(std::size_t count, std::string_view noun) {
  // The noun is pluralised by a bare "s"; zero is plural, as in "0 files".
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

// Sorts entries by name, a folder's sub-folders before its own files.
std::vector<std::string> OrderKey(const SourceFile& file) {
  std::vector<std::string> key;
  // Folder names get "0" and the file's own name "1": "Docs/a.txt" becomes {"0Docs", "1a.txt"} and
  // "z.txt" becomes {"1z.txt"}. "0Docs" sorts before "1z.txt", so the Docs entries come first;
  // comparison is by bytes and case-sensitive.
  for (std::size_t i = 0; i < file.components.size(); ++i)
    key.push_back((i + 1 < file.components.size() ? "0" : "1") + file.components[i]);
  return key;
}

// Characters that Windows forbids in a file name (the backslash separates names).
bool HasForbiddenCharacter(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    // The cast keeps code-page bytes of 0x80 and above from being read as negative, below 0x20,
    // and refused.
    return static_cast<unsigned char>(c) < 0x20 ||
           std::string_view("<>:\"|?*\\").find(c) != std::string_view::npos;
  });
}

// The folder walk: every file under a folder, in name order, with what was left out counted.
struct FolderWalk {
  const ExcludeRules& excludes;
  const fs::path& skip;
  // An empty path when there is no output to skip.
  const fs::path skipManifest;  // the manifest a pack writes beside skip
  std::ostream& err;
  std::vector<SourceFile> files;
  std::size_t excludedFiles = 0;
  std::size_t excludedFolders = 0;
  // Set on an unreadable folder or file; the walk goes on, so every such problem is reported
  // before PlanFolder stops.
  bool refused = false;

  // Adds every file under folder; reports each empty folder and each thing that is neither file
  // nor folder. True when the folder holds a file at any depth.
  bool Collect(const fs::path& folder, const std::vector<std::string>& prefix) {
    std::error_code ec;
    std::vector<fs::directory_entry> children;
    // Reading stops at the first error, which the check below reports.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      children.push_back(*it);
    if (ec) {
      err << "kvpack: cannot read the folder " << folder.string() << ": " << ec.message() << "\n";
      refused = true;
      return false;
    }
    // Byte order of the names, so the walk and its messages come out the same on every run.
    std::sort(children.begin(), children.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) {
                return a.path().filename().string() < b.path().filename().string();
              });
    bool holdsFile = false;
    for (const fs::directory_entry& child : children) {
      std::vector<std::string> components = prefix;
      components.push_back(child.path().filename().string());
      const fs::file_status linkStatus = child.symlink_status(ec);
      // status follows a link and symlink_status does not, so a link to a folder counts as a
      // folder here, and a link to a file is packed with the target's bytes.
      const fs::file_status status = child.status(ec);
      const bool isFolder = fs::is_directory(status);
      // Tested before descending, so an excluded folder counts once, and nothing inside it is
      // counted.
      if (excludes.Excludes(Relative(components), isFolder)) {
        ++(isFolder ? excludedFolders : excludedFiles);
        continue;
      }
      if (isFolder) {
        if (fs::is_symlink(linkStatus)) {
          err << "kvpack: skipped " << Relative(components) << ": a symbolic link to a folder\n";
          continue;
        }
        if (Collect(child.path(), components)) holdsFile = true;
      } else if (fs::is_regular_file(status)) {
        // fs::equivalent compares the files themselves, so the old package is skipped however its
        // path is spelled.
        if (!skip.empty() && fs::equivalent(child.path(), skip, ec)) continue;
        // Nor the manifest beside it, which a pack writes with it.
        if (!skip.empty() && fs::equivalent(child.path(), skipManifest, ec)) continue;
        SourceFile file;
        file.path = child.path();
        file.components = std::move(components);
        file.size = fs::file_size(child.path(), ec);
        if (ec) {
          err << "kvpack: cannot read " << Relative(file.components) << ": " << ec.message() << "\n";
          refused = true;
          continue;
        }
        files.push_back(std::move(file));
        holdsFile = true;
      } else {
        // Devices, pipes, sockets and links whose target is missing land here.
        err << "kvpack: skipped " << Relative(components) << ": not a file or folder\n";
      }
    }
    // An empty top folder is not reported here; PlanFolder reports that it holds no file.
    if (!holdsFile && !prefix.empty())
      err << "kvpack: skipped empty folder " << Relative(prefix) << " (the package holds files only)\n";
    return holdsFile;
  }
};

// Gives each file its stored path and checks everything the format and Windows need.
bool NameFiles(std::vector<SourceFile>& files, int codePage, std::ostream& err) {
  // One converter each way serves every name.
  const CodePageConverter convert(codePage, true);
  const CodePageConverter back(codePage, false);
  // False after any refusal; the loop goes on, so every bad file is reported.
  bool sound = true;
  StoredPathSet paths;
  // Pushed only after paths.Add succeeds, so clash.earlier indexes the same file in both.
  std::vector<std::string> relatives;  // of the files in the order added to paths
  for (SourceFile& file : files) {
    const std::string relative = Relative(file.components);
    std::string stored;
    bool named = true;
    for (const std::string& part : file.components) {
      const std::optional<std::string> converted = convert.Convert(part);
      if (!converted) {
        err << "kvpack: refused " << relative << ": its name cannot be written in code page " << codePage
            << "; rename it, or give the code page its names are in with --codepage\n";
        named = false;
        break;
      }
      // Unpacking, listing and the installer's log read the name back from the code page.
      if (const std::optional<std::string> readBack = back.Convert(*converted); readBack != part) {
        err << "kvpack: refused " << relative << ": its name reads back from code page " << codePage << " as "
            << readBack.value_or("something else")
            << "; rename it (a letter and a combining mark after it: write them as one letter)\n";
        named = false;
        break;
      }
      if (HasForbiddenCharacter(*converted)) {
        err << "kvpack: refused " << relative << ": its name holds a character that Windows forbids\n";
        named = false;
        break;
      }
      // Each name is prefixed by a backslash: {"Docs", "a.txt"} gives "\Docs\a.txt".
      stored += "\\" + *converted;
    }
    if (!named) {
      sound = false;
      continue;
    }
    // In a single-byte code page, bytes and characters are one count.
    if (stored.size() > kMaxStoredPathLength) {
      err << "kvpack: refused " << relative << ": its stored path has " << stored.size()
          << " characters, more than " << kMaxStoredPathLength << "\n";
      sound = false;
      continue;
    }
    if (const ArchiveFault fault = CheckStoredPath(stored); fault != ArchiveFault::kNone) {
      err << "kvpack: refused " << relative << ": " << DescribeArchiveFault(fault) << "\n";
      sound = false;
      continue;
    }
    // The entry header and manifest keep the size in 32 bits.
    if (file.size > 0xFFFFFFFFu) {
      err << "kvpack: refused " << relative << ": larger than 4 GiB - 1 bytes\n";
      sound = false;
      continue;
    }
    if (const StoredPathClash clash = paths.Add(stored); clash.fault != ArchiveFault::kNone) {
      const std::string& other = relatives[clash.earlier];
      if (clash.fault == ArchiveFault::kDuplicatePath)
        err << "kvpack: refused " << relative << ": Windows takes it for the same file as " << other << "\n";
      else
        err << "kvpack: refused " << relative << ": Windows cannot hold it beside " << other
            << " (letter case ignored, one is a file where the other needs a folder)\n";
      sound = false;
      continue;
    }
    relatives.push_back(relative);
    file.storedPath = std::move(stored);
  }
  return sound;
}

}  // namespace

std::optional<FolderPlan> PlanFolder(const PackRequest& request, const fs::path& skip, std::ostream& err) {
  const fs::path folder = request.folder;
  std::error_code ec;
  // is_directory is false both for a missing path and for a file; exists picks the message.
  if (!fs::is_directory(folder, ec)) {
    err << "kvpack: " << folder.string() << (fs::exists(folder, ec) ? " is not a folder" : " does not exist")
        << "; give the folder to pack\n";
    return std::nullopt;
  }
  if (const std::string wrong = CheckCodePage(request.codePage); !wrong.empty()) {
    err << "kvpack: " << wrong << "\n";
    return std::nullopt;
  }
  FolderWalk walk{request.excludes,
                  skip,
                  skip.empty() ? fs::path() : fs::path(ManifestPathOf(skip.string())),
                  err,
                  {},
                  0,
                  0,
                  false};
  // The walk begins at the top with no prefix, so stored paths start at the folder's own contents.
  walk.Collect(folder, {});
  if (walk.refused) return std::nullopt;
  if (walk.excludedFiles + walk.excludedFolders > 0)
    err << "kvpack: --exclude left out " << Counted(walk.excludedFiles, "file") << " and "
        << Counted(walk.excludedFolders, "folder") << " (with all they hold)\n";
  FolderPlan plan;
  plan.files = std::move(walk.files);
  if (plan.files.empty()) {
    err << "kvpack: " << folder.string() << " holds no file; a package needs at least one\n";
    return std::nullopt;
  }
  // Naming runs in walk order, before the sort, so refusals and clashes are reported in that
  // order.
  if (!NameFiles(plan.files, request.codePage, err)) return std::nullopt;
  std::vector<std::string> storedPaths;
  for (const SourceFile& file : plan.files) storedPaths.push_back(file.storedPath);
  if (!CheckProduct(storedPaths, request.folder, request.productCheck, err)) return std::nullopt;
  // The archive and manifest follow OrderKey: a folder's sub-folders before its files.
  std::sort(plan.files.begin(), plan.files.end(),
            [](const SourceFile& a, const SourceFile& b) { return OrderKey(a) < OrderKey(b); });
  for (const SourceFile& file : plan.files) {
    // Each entry costs its header and its bytes: files of 10 and 20 bytes give 30 data bytes and
    // 30 + 2 × kEntryHeaderSize archive bytes.
    plan.archiveBytes += kEntryHeaderSize + file.size;
    plan.dataBytes += file.size;
  }
  if (plan.archiveBytes > kLargestArchive) {
    err << "kvpack: the archive would hold " << plan.archiveBytes << " bytes; it must stay below 2 GiB\n";
    return std::nullopt;
  }
  return plan;
}

std::vector<std::uint8_t> PlanManifest(const FolderPlan& plan) {
  std::vector<ManifestEntry> entries;
  entries.reserve(plan.files.size());
  for (const SourceFile& file : plan.files)
    entries.push_back({file.storedPath, static_cast<std::uint32_t>(file.size)});
  return EncodeManifest(entries);
}

std::string ManifestPathOf(const std::string& packagePath) {
  // "out.kvp" and "out" both give "out.kvm"; "out.kvm" gives itself, which PackFolder refuses.
  return fs::path(packagePath).replace_extension(".kvm").string();
}

std::string WritePackage(const FolderPlan& plan, int level, File& package, Progress& progress,
                         std::string* digest, std::span<const std::uint8_t> manifest) {
  try {
    // A hash is kept only when a digest is asked for; the manifest goes into it before the
    // archive.
    const std::unique_ptr<kavrin::Sha256> sum = digest != nullptr ? StartOpensslSha256() : nullptr;
    if (sum) sum->Add(manifest);
    PackageWriter writer(package, level, sum.get());
    std::vector<std::uint8_t> chunk(kChunk);
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
      const SourceFile& file = plan.files[i];
      ErrorCode error = error::kSuccess;
      std::unique_ptr<File> source = OpenHostFile(file.path.string(), FileMode::kRead, &error);
      // An empty string means success; any other string is the reason for failure.
      if (!source) return "cannot read " + Relative(file.components) + ": " + DescribeHostError(error);
      std::uint8_t header[kEntryHeaderSize];
      EncodeEntryHeader(static_cast<std::uint32_t>(file.size), file.storedPath, header);
      writer.Add(header, sizeof header);
      std::uint64_t left = file.size;
      while (left > 0) {
        const IoResult read =
            source->Read(chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk)));
        if (!read.ok())
          return "cannot read " + Relative(file.components) + ": " + DescribeHostError(read.error);
        // A file that ends early leaves left above zero, which the check after the loop reports.
        if (read.count == 0) break;
        writer.Add(chunk.data(), read.count);
        left -= read.count;
        done += read.count;
        // i counts the files already finished, so the first file shows as 0 of n.
        progress.Update([&] {
          return "kvpack: packed " + std::to_string(i) + "/" + std::to_string(plan.files.size()) +
                 " files, " + Mebibytes(done) + " of " + Mebibytes(plan.dataBytes);
        });
      }
      std::uint8_t extra;
      // This catches both a file that shrank and one that grew, since one more byte can then still
      // be read.
      if (left != 0 || source->Read(&extra, 1).count != 0)
        return Relative(file.components) +
               " changed its size while it was packed; pack again when nothing "
               "writes to the folder";
    }
    // Finish runs after the last entry, before the digest is read.
    writer.Finish();
    if (digest != nullptr) {
      const std::optional<Sha256Digest> sha = sum->Finish();
      if (!sha) return "cannot compute the SHA-256 of the package (OpenSSL's libcrypto failed)";
      *digest = DigestToHex(*sha);
    }
  } catch (const std::exception& failure) {
    // Exceptions from the writer or hashing become the returned message.
    return failure.what();
  }
  return std::string();
}

int PackFolder(const PackRequest& request, const std::string& output, Progress& progress, std::ostream& out,
               std::ostream& err) {
  std::error_code ec;
  // The skip path is given only when the output exists, since fs::equivalent needs the file to be
  // there; this keeps an old package inside the folder from being packed into the new one.
  const std::optional<FolderPlan> plan =
      PlanFolder(request, fs::exists(output, ec) ? fs::path(output) : fs::path(), err);
  if (!plan) return 1;
  std::string failed;
  const std::string manifestPath = ManifestPathOf(output);
  // "pkg.kvm" would make the manifest and the package one file, so it is refused before either is
  // created.
  if (fs::path(manifestPath) == fs::path(output))
    failed = "the package's name must not end in .kvm, the extension of the manifest written beside it";
  std::unique_ptr<PendingFile> package = failed.empty() ? PendingFile::Create(output, failed) : nullptr;
  // With no digest argument, the package is written unhashed.
  if (package) failed = WritePackage(*plan, request.level, package->file(), progress);
  // Called on every path, so the progress line is ended before any message follows.
  progress.Finish();
  std::unique_ptr<PendingFile> manifest =
      failed.empty() ? PendingFile::Create(manifestPath, failed) : nullptr;
  if (manifest) {
    const std::vector<std::uint8_t> bytes = PlanManifest(*plan);
    const IoResult written = manifest->file().Write(bytes.data(), bytes.size());
    if (!written.ok() || written.count != bytes.size())
      failed = "cannot write " + manifestPath + ": " + DescribeHostError(written.error);
  }
  // The manifest is committed first, so a committed package always has its manifest beside it.
  if (failed.empty()) failed = manifest->Commit(0666);
  if (failed.empty()) {
    failed = package->Commit(0666);
    // A manifest without its package is no output of this run's.
    if (!failed.empty()) fs::remove(manifestPath, ec);
  }
  if (!failed.empty()) {
    err << "kvpack: " << failed << "\n";
    return 1;
  }
  // The package size is read after the commit, from the file under its final name.
  out << output << ": " << plan->files.size() << " entries, " << plan->dataBytes << " bytes of data, archive "
      << plan->archiveBytes << " bytes, package " << fs::file_size(output, ec) << " bytes, manifest "
      << manifestPath << "\n";
  return 0;
}

}  // namespace kavrin::host
