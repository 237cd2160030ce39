#include "tools/FolderPacker.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "package/ArchiveFormat.h"
#include "tools/CodePage.h"
#include "tools/PosixFiles.h"

namespace fs = std::filesystem;

namespace kavrin::host {

namespace {

constexpr std::uint64_t kLargestArchive = 0x7FFFFFFF;
constexpr std::size_t kChunk = 1 << 16;

// One file to pack, as the folder walk found it.
struct SourceFile {
  fs::path path;
  std::vector<std::string> components;  // relative, UTF-8
  std::string storedPath;               // in the target code page
  std::uint64_t size = 0;
};

// The relative path as the user knows it, with slashes.
std::string Relative(const std::vector<std::string>& components) {
  std::string text;
  for (const std::string& part : components) text += (text.empty() ? "" : "/") + part;
  return text;
}

// Sorts entries by name, a folder's sub-folders before its own files.
std::vector<std::string> OrderKey(const SourceFile& file) {
  std::vector<std::string> key;
  for (std::size_t i = 0; i < file.components.size(); ++i)
    key.push_back((i + 1 < file.components.size() ? "0" : "1") + file.components[i]);
  return key;
}

// Characters that Windows forbids in a file name (the backslash separates names).
bool HasForbiddenCharacter(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 ||
           std::string_view("<>:\"|?*\\").find(c) != std::string_view::npos;
  });
}

// ASCII letters folded, as Windows compares names.
std::string Folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

// Adds every file under folder to files and reports on err each empty folder and each thing that
// is neither file nor folder; refused is set when a folder cannot be read. True when the folder
// holds a file at any depth.
bool CollectFiles(const fs::path& folder, const fs::path& skip, const std::vector<std::string>& prefix,
                  std::vector<SourceFile>& files, std::ostream& err, bool& refused) {
  std::error_code ec;
  std::vector<fs::directory_entry> children;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    children.push_back(*it);
  if (ec) {
    err << "kvpack: cannot read folder " << folder.string() << ": " << ec.message() << "\n";
    refused = true;
    return false;
  }
  std::sort(children.begin(), children.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  bool holdsFile = false;
  for (const fs::directory_entry& child : children) {
    std::vector<std::string> components = prefix;
    components.push_back(child.path().filename().string());
    const fs::file_status linkStatus = child.symlink_status(ec);
    const fs::file_status status = child.status(ec);
    if (fs::is_directory(status)) {
      if (fs::is_symlink(linkStatus)) {
        err << "kvpack: skipped " << Relative(components) << ": a symbolic link to a folder\n";
        continue;
      }
      if (CollectFiles(child.path(), skip, components, files, err, refused)) holdsFile = true;
    } else if (fs::is_regular_file(status)) {
      if (!skip.empty() && fs::equivalent(child.path(), skip, ec)) continue;
      SourceFile file;
      file.path = child.path();
      file.components = std::move(components);
      file.size = fs::file_size(child.path(), ec);
      files.push_back(std::move(file));
      holdsFile = true;
    } else {
      err << "kvpack: skipped " << Relative(components) << ": not a file or folder\n";
    }
  }
  if (!holdsFile && !prefix.empty())
    err << "kvpack: skipped empty folder " << Relative(prefix) << " (the package holds files only)\n";
  return holdsFile;
}

// Gives each file its stored path and checks everything the format and Windows need.
bool NameFiles(std::vector<SourceFile>& files, int codePage, std::ostream& err) {
  const CodePageConverter convert(codePage, true);
  if (!convert.valid()) {
    err << "kvpack: code page " << codePage << " is not known to this system\n";
    return false;
  }
  bool sound = true;
  std::map<std::string, std::string> seen;  // folded stored path -> relative path
  for (SourceFile& file : files) {
    const std::string relative = Relative(file.components);
    std::string stored;
    bool named = true;
    for (const std::string& part : file.components) {
      const std::optional<std::string> converted = convert.Convert(part);
      if (!converted) {
        err << "kvpack: refused " << relative << ": its name cannot be written in code page " << codePage
            << "\n";
        named = false;
        break;
      }
      if (HasForbiddenCharacter(*converted)) {
        err << "kvpack: refused " << relative << ": its name holds a character that Windows forbids\n";
        named = false;
        break;
      }
      stored += "\\" + *converted;
    }
    if (!named) {
      sound = false;
      continue;
    }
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
    if (file.size > 0xFFFFFFFFu) {
      err << "kvpack: refused " << relative << ": larger than 4 GiB - 1 bytes\n";
      sound = false;
      continue;
    }
    const auto [it, added] = seen.emplace(Folded(stored), relative);
    if (!added) {
      err << "kvpack: refused " << relative << ": Windows takes it for the same file as " << it->second
          << "\n";
      sound = false;
      continue;
    }
    file.storedPath = std::move(stored);
  }
  return sound;
}

// Shows how far the packing is, on a terminal only and for large folders only.
class PackProgress {
 public:
  PackProgress(bool enabled, std::size_t files, std::uint64_t bytes)
      : enabled_(enabled && (files >= 500 || bytes >= (64u << 20))), files_(files), bytes_(bytes) {}
  void Update(std::size_t filesDone, std::uint64_t bytesDone, bool last = false) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!last && now - shown_ < std::chrono::milliseconds(200)) return;
    shown_ = now;
    std::fprintf(stderr, "\rkvpack: %zu/%zu files, %.1f/%.1f MiB", filesDone, files_, bytesDone / 1048576.0,
                 bytes_ / 1048576.0);
    if (last) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  bool enabled_;
  std::size_t files_;
  std::uint64_t bytes_;
  std::chrono::steady_clock::time_point shown_{};
};

// Deflates what it is given into the output file.
class PackageWriter {
 public:
  PackageWriter(File& out, int level) : out_(out), buffer_(kChunk) {
    if (deflateInit(&zlib_, level) != Z_OK) throw std::runtime_error("zlib cannot start deflating");
  }
  ~PackageWriter() { deflateEnd(&zlib_); }

  void Add(const std::uint8_t* bytes, std::size_t count) { Pump(bytes, count, Z_NO_FLUSH); }
  void Finish() { Pump(nullptr, 0, Z_FINISH); }

 private:
  void Pump(const std::uint8_t* bytes, std::size_t count, int flush) {
    zlib_.next_in = const_cast<Bytef*>(bytes);
    zlib_.avail_in = static_cast<uInt>(count);
    int result = Z_OK;
    do {
      zlib_.next_out = buffer_.data();
      zlib_.avail_out = static_cast<uInt>(buffer_.size());
      result = deflate(&zlib_, flush);
      if (result == Z_STREAM_ERROR) throw std::runtime_error("zlib failed while deflating");
      const std::size_t made = buffer_.size() - zlib_.avail_out;
      const IoResult written = out_.Write(buffer_.data(), made);
      if (!written.ok() || written.count != made)
        throw std::runtime_error(std::string("cannot write the package: ") +
                                 std::generic_category().message(static_cast<int>(written.error)));
    } while (zlib_.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  }

  File& out_;
  z_stream zlib_{};
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

int PackFolder(const PackRequest& request, std::ostream& out, std::ostream& err) {
  const fs::path folder = request.folder;
  const std::string& output = request.output;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    err << "kvpack: " << folder.string() << " is not a folder\n";
    return 1;
  }
  std::vector<SourceFile> files;
  bool refused = false;
  CollectFiles(folder, fs::exists(output, ec) ? fs::path(output) : fs::path(), {}, files, err, refused);
  if (refused) return 1;
  if (files.empty()) {
    err << "kvpack: " << folder.string() << " holds no file; a package needs at least one\n";
    return 1;
  }
  if (!NameFiles(files, request.codePage, err)) return 1;
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return OrderKey(a) < OrderKey(b); });
  std::uint64_t archiveBytes = 0, dataBytes = 0;
  for (const SourceFile& file : files) {
    archiveBytes += kEntryHeaderSize + file.size;
    dataBytes += file.size;
  }
  if (archiveBytes > kLargestArchive) {
    err << "kvpack: the archive would hold " << archiveBytes << " bytes; it must stay below 2 GiB\n";
    return 1;
  }

  ErrorCode error = error::kSuccess;
  std::unique_ptr<File> package = OpenHostFile(output, FileMode::kCreateAlways, &error);
  if (!package) {
    err << "kvpack: cannot create " << output << ": "
        << std::generic_category().message(static_cast<int>(error)) << "\n";
    return 1;
  }
  PackProgress progress(request.progressOnTerminal, files.size(), dataBytes);
  try {
    PackageWriter writer(*package, request.level);
    std::vector<std::uint8_t> chunk(kChunk);
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const SourceFile& file = files[i];
      std::unique_ptr<File> source = OpenHostFile(file.path.string(), FileMode::kRead, &error);
      if (!source)
        throw std::runtime_error("cannot read " + Relative(file.components) + ": " +
                                 std::generic_category().message(static_cast<int>(error)));
      std::uint8_t header[kEntryHeaderSize];
      EncodeEntryHeader(static_cast<std::uint32_t>(file.size), file.storedPath, header);
      writer.Add(header, sizeof header);
      std::uint64_t left = file.size;
      while (left > 0) {
        const IoResult read =
            source->Read(chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk)));
        if (!read.ok())
          throw std::runtime_error("cannot read " + Relative(file.components) + ": " +
                                   std::generic_category().message(static_cast<int>(read.error)));
        if (read.count == 0) break;
        writer.Add(chunk.data(), read.count);
        left -= read.count;
        done += read.count;
        progress.Update(i, done);
      }
      std::uint8_t extra;
      if (left != 0 || source->Read(&extra, 1).count != 0)
        throw std::runtime_error(Relative(file.components) + " changed its size while it was packed");
    }
    writer.Finish();
    if (const ErrorCode closed = package->Close(); closed != error::kSuccess)
      throw std::runtime_error("cannot write the package: " +
                               std::generic_category().message(static_cast<int>(closed)));
    progress.Update(files.size(), done, true);
  } catch (const std::exception& failure) {
    err << "kvpack: " << failure.what() << "\n";
    package.reset();
    fs::remove(output, ec);
    return 1;
  }
  out << output << ": " << files.size() << " entries, " << dataBytes << " bytes of data, archive "
      << archiveBytes << " bytes, package " << fs::file_size(output, ec) << " bytes\n";
  return 0;
}

}  // namespace kavrin::host
