/*
 * Maps the installer's drive-letter paths onto a host folder and carries out each file-system call
 * with POSIX calls, turning errno into the system codes the installer tells apart. Every method
 * first goes through HostPath, and an empty result there (no drive) becomes path not found or
 * access denied without touching the host. Failures go into lastError_ through Record or OnHost,
 * except in Open, which answers through its out-parameter, and SetAttributes, which answers with
 * its return value only. Security and attributes are read from owner and mode bits.
 */
#include "bench/DiskFileSystem.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "tools/PosixFiles.h"

namespace kavrin::bench {

namespace {

// The system's code for the host's errno, for the failures the installer tells apart.
ErrorCode SystemCode(int code) {
  // Unlisted errno values pass through unchanged, so a caller then sees the host's own number as
  // the code.
  switch (code) {
    case ENOENT:
      return error::kFileNotFound;
    case ENOTDIR:
      return error::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return error::kAccessDenied;
    case EEXIST:
      return error::kAlreadyExists;
    case ENOSPC:
      return error::kDiskFull;
    case ENAMETOOLONG:
      return error::kFilenameExcedRange;
    default:
      return static_cast<ErrorCode>(code);
  }
}

bool IsFolder(const std::string& host) {
  struct stat info {};
  return ::stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Only the owner's write bit is checked; a missing file counts as writable, so the call that
// follows reports the failure itself.
bool IsReadOnly(const std::string& host) {
  struct stat info {};
  return ::stat(host.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0;
}

// Runs call on a host path; lastError receives the system's code when it fails (a path with no
// drive: path not found), or success.
template <typename Call>
bool OnHost(const std::string& host, ErrorCode& lastError, Call call) {
  // An empty host path is answered before call runs, so call never sees it; errno is read right
  // after call fails.
  if (host.empty() || !call(host)) {
    lastError = host.empty() ? error::kPathNotFound : SystemCode(errno);
    return false;
  }
  lastError = error::kSuccess;
  return true;
}

}  // namespace

// Trailing slashes are trimmed so that root_ + "/C" has one slash, but a root of "/" is kept.
// Failed mkdir calls are ignored, so existing folders do no harm.
DiskFileSystem::DiskFileSystem(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  ::mkdir((root_ + "/C").c_str(), 0755);
  ::mkdir((root_ + "/C/Temp").c_str(), 0755);
}

std::string DiskFileSystem::HostPath(std::string_view path) const {
  // Example with root "/r": "c:\A\\b.txt" becomes "/r/C/A/b.txt", since the drive is upper-cased
  // and the doubled backslash collapses.
  if (path.size() < 2 || path[1] != ':') return {};
  char drive = path[0];
  if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
  std::string host = root_ + "/" + drive;
  for (std::size_t i = 2; i < path.size(); ++i) {
    const char c = path[i] == '\\' ? '/' : path[i];
    if (c == '/' && host.back() == '/') continue;  // a doubled backslash counts as one
    host.push_back(c);
  }
  while (host.size() > root_.size() + 2 && host.back() == '/') host.pop_back();
  return host;
}

std::unique_ptr<File> DiskFileSystem::Open(std::string_view path, FileMode mode, ErrorCode* error) {
  const std::string host = HostPath(path);
  if (host.empty()) {
    if (error != nullptr) *error = error::kPathNotFound;
    return nullptr;
  }
  // Writing to a read-only file is refused before the host is asked.
  if (mode != FileMode::kRead && IsReadOnly(host)) {
    if (error != nullptr) *error = error::kAccessDenied;
    return nullptr;
  }
  ErrorCode code = error::kSuccess;
  std::unique_ptr<File> file = host::OpenHostFile(host, mode, &code);
  // The host may open a folder for reading, so it is closed again and reported as EISDIR, which
  // SystemCode maps to access denied.
  if (file && mode == FileMode::kRead && IsFolder(host)) {
    file.reset();
    code = EISDIR;
  }
  if (error != nullptr) *error = file ? error::kSuccess : SystemCode(static_cast<int>(code));
  return file;
}

std::uint32_t DiskFileSystem::Attributes(std::string_view path) {
  const std::string host = HostPath(path);
  struct stat info {};
  if (host.empty()) {
    lastError_ = error::kPathNotFound;
    return attribute::kInvalid;
  }
  if (!Record(::stat(host.c_str(), &info) == 0)) return attribute::kInvalid;
  // Only the directory or archive attribute is given, plus read-only when the owner's write bit is
  // clear.
  std::uint32_t attributes = S_ISDIR(info.st_mode) ? attribute::kDirectory : attribute::kArchive;
  if ((info.st_mode & S_IWUSR) == 0) attributes |= attribute::kReadOnly;
  return attributes;
}

bool DiskFileSystem::SetAttributes(std::string_view path, std::uint32_t attributes) {
  const std::string host = HostPath(path);
  struct stat info {};
  if (host.empty() || ::stat(host.c_str(), &info) != 0) return false;
  mode_t mode = info.st_mode & 07777;
  // Setting read-only clears all three write bits; clearing it restores only the owner's. Example:
  // 0664 becomes 0444, then 0644.
  mode = (attributes & attribute::kReadOnly) != 0 ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  return ::chmod(host.c_str(), mode) == 0;
}

bool DiskFileSystem::Record(bool succeeded) {
  lastError_ = succeeded ? error::kSuccess : SystemCode(errno);
  return succeeded;
}

bool DiskFileSystem::MakeFolder(std::string_view path) {
  const std::string host = HostPath(path);
  return Record(!host.empty() && ::mkdir(host.c_str(), 0755) == 0);
}

// The access argument is not used: mode 0700 leaves the folder to its owner alone.
bool DiskFileSystem::MakePrivateFolder(std::string_view path, FolderAccess) {
  const std::string host = HostPath(path);
  return Record(!host.empty() && ::mkdir(host.c_str(), 0700) == 0);
}

bool DiskFileSystem::RemoveFolder(std::string_view path) {
  const std::string host = HostPath(path);
  return Record(!host.empty() && ::rmdir(host.c_str()) == 0);
}

bool DiskFileSystem::RemoveFile(std::string_view path) {
  const std::string host = HostPath(path);
  // Folders, read-only files and paths without a drive all give access denied, and unlink is never
  // called for them.
  if (host.empty() || IsFolder(host) || IsReadOnly(host)) {
    lastError_ = error::kAccessDenied;
    return false;
  }
  return Record(::unlink(host.c_str()) == 0);
}

bool DiskFileSystem::Rename(std::string_view from, std::string_view to) {
  const std::string source = HostPath(from);
  const std::string target = HostPath(to);
  struct stat info {};
  // lstat is used, so even a dangling link at the target counts as existing. A path without a
  // drive is also reported as already exists.
  if (source.empty() || target.empty() || ::lstat(target.c_str(), &info) == 0) {
    lastError_ = error::kAlreadyExists;
    return false;
  }
  return Record(::rename(source.c_str(), target.c_str()) == 0);
}

std::string DiskFileSystem::TempFolder() { return "C:\\Temp\\"; }

std::optional<VolumeSpace> DiskFileSystem::FreeSpace(std::string_view path) {
  // The first three characters ("C:\") name the drive's root; the space is f_bavail blocks of
  // f_frsize bytes.
  const std::string host = HostPath(path.substr(0, 3));
  struct statvfs info {};
  if (host.empty() || ::statvfs(host.c_str(), &info) != 0) return std::nullopt;
  return VolumeSpace{std::string(path.substr(0, 3)),
                     static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize};
}

std::optional<ObjectSecurity> DiskFileSystem::Inspect(std::string_view path) {
  struct stat info {};
  if (!OnHost(HostPath(path), lastError_,
              [&](const std::string& host) { return ::lstat(host.c_str(), &info) == 0; }))
    return std::nullopt;
  ObjectSecurity security;
  security.id = {static_cast<std::uint32_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  security.link = S_ISLNK(info.st_mode);
  // The measuring process plays the elevated installer: what it owns counts as the administrators'.
  security.ownedByAdministrators = info.st_uid == 0 || info.st_uid == ::geteuid();
  const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  // othersMayChange is false whenever the sticky bit is set, even when the folder is writable by
  // others.
  security.othersMayAdd = S_ISDIR(info.st_mode) && othersWrite;
  security.othersMayChange = othersWrite && (info.st_mode & S_ISVTX) == 0;
  return security;
}

std::optional<std::string> DiskFileSystem::StoredName(std::string_view path) {
  struct stat info {};
  if (!OnHost(HostPath(path), lastError_,
              [&](const std::string& host) { return ::lstat(host.c_str(), &info) == 0; }))
    return std::nullopt;
  // When the path has no backslash, npos + 1 wraps to 0 and the whole path is returned.
  return std::string(path.substr(path.find_last_of('\\') + 1));
}

bool DiskFileSystem::Secure(std::string_view path, FolderSecurity security) {
  // Shared data gets 01777, anything else 0755.
  const ::mode_t mode = security == FolderSecurity::kSharedData ? (S_ISVTX | 0777) : 0755;
  return OnHost(HostPath(path), lastError_,
                [&](const std::string& host) { return ::chmod(host.c_str(), mode) == 0; });
}

}  // namespace kavrin::bench
