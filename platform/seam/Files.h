// Files and folders, with the system's path rules: backslashes, drive letters, names compared
// without regard to letter case, a doubled backslash inside a path accepted as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/seam/Types.h"

namespace kavrin {

// How a file is opened. Values never change; new ones go at the end.
enum class FileMode : std::uint8_t {
  kRead,          // existing file, reading only; others may read it too
  kCreateAlways,  // created, or emptied when it exists; writing only (CREATE_ALWAYS)
  kAppend,        // opened or created; writing only, every write goes to the end (OPEN_ALWAYS)
  kCreateNew,     // created; fails with kFileExists when the name is taken; writing only, others may read
  // Created new (kFileExists when taken), for reading and writing; while it is open nobody else may
  // open it for writing, rename it or delete it, and it is deleted when its last handle closes.
  kPrivate,
};

// Outcome of one read or write: how many bytes moved, and the system's error code when the
// call itself failed. A read that returns fewer bytes than asked without an error met the end.
struct IoResult {
  std::size_t count = 0;
  ErrorCode error = error::kSuccess;
  bool ok() const { return error == error::kSuccess; }
};

// An open file. Owns its handle: the destructor closes it when Close was not called.
class File {
 public:
  virtual ~File() = default;
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  virtual IoResult Read(void* buffer, std::size_t count) = 0;
  virtual IoResult Write(const void* buffer, std::size_t count) = 0;
  // Moves the position to offset bytes from the start.
  virtual bool Seek(std::uint64_t offset) = 0;
  // The position from the start.
  virtual std::uint64_t Tell() = 0;
  // The file's length in bytes; leaves the position where it was.
  virtual std::uint64_t Size() = 0;
  // Makes every byte written so far survive a power cut (FlushFileBuffers): until then the data
  // of a write may be lost while the file's creation, renames and deletions stay.
  virtual ErrorCode Flush() = 0;
  // Closes the handle now and reports whether the system accepted the close; later calls
  // and the destructor do nothing more.
  virtual ErrorCode Close() = 0;
};

// Where a path lies and how much may still be written there.
struct VolumeSpace {
  std::string root;  // "C:\\", or "\\\\server\\share\\"
  std::uint64_t freeBytes = 0;
};

// Who may use a private folder besides the system.
enum class FolderAccess : std::uint8_t {
  kUser = 0,            // this user (the staging folder in the user's temporary folder)
  kAdministrators = 1,  // administrators only (an install's journal)
};

// A file or folder's identity on its volume (GetFileInformationByHandle): it stays with the
// object through renames, and a new object at the same path has another.
struct FileId {
  std::uint32_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

// Who controls a file or folder, read from the object itself: a link at the path's last level is
// looked at, never followed. "Others" are the principals besides Administrators and SYSTEM (and
// TrustedInstaller, and the account this elevated installer runs as): any standard user of the
// machine. Deny entries are not subtracted: the answer errs towards "others may".
struct ObjectSecurity {
  FileId id;
  bool link = false;                   // a reparse point: symbolic link, junction or mount point
  bool ownedByAdministrators = false;  // the owner is none of the others
  bool othersMayAdd = false;           // a folder others may create files or folders in
  // Others may write it, delete or rename it, delete or rename what it holds (a folder), or change
  // its owner or its permissions.
  bool othersMayChange = false;
};

// The permissions the installer gives a folder whose contents it will trust. Values never change.
enum class FolderSecurity : std::uint8_t {
  // Owner Administrators; Administrators and SYSTEM full control, Users read and execute; nothing
  // inherited from the parent; what the folder holds inherits the same (an install folder).
  kProgram = 0,
  // As kProgram, and Users may also create files and folders in it, owning what they create (the
  // all-users data folder: the product's users keep their own data there).
  kSharedData = 1,
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens path in mode; null on failure, with the system's error in *error when given.
  virtual std::unique_ptr<File> Open(std::string_view path, FileMode mode, ErrorCode* error = nullptr) = 0;
  // GetFileAttributesA: the attributes, or attribute::kInvalid when there is no such file or folder.
  virtual std::uint32_t Attributes(std::string_view path) = 0;
  virtual bool SetAttributes(std::string_view path, std::uint32_t attributes) = 0;
  // Creates the last level of path only (CreateDirectoryA).
  virtual bool MakeFolder(std::string_view path) = 0;
  // Removes an empty folder (RemoveDirectoryA).
  virtual bool RemoveFolder(std::string_view path) = 0;
  // Deletes a file (DeleteFileA); a read-only file is not deleted.
  virtual bool RemoveFile(std::string_view path) = 0;
  // Renames a file (MoveFileA); fails when the target exists.
  virtual bool Rename(std::string_view from, std::string_view to) = 0;
  // The temporary folder as GetTempPathA gives it, ending in a backslash; empty on failure.
  virtual std::string TempFolder() = 0;
  // Creates the last level of path as a folder that only access and the system may use, inheriting
  // nothing from its parent; fails (kAlreadyExists) when anything of that name exists, a link too.
  virtual bool MakePrivateFolder(std::string_view path, FolderAccess access) = 0;
  // The volume that holds path (which need not exist yet) and the bytes this user may still
  // write there; nullopt when the system cannot tell.
  virtual std::optional<VolumeSpace> FreeSpace(std::string_view path) = 0;
  // The security of the object at path itself (a link at the last level is not followed);
  // nullopt, with LastError, when the system cannot tell.
  virtual std::optional<ObjectSecurity> Inspect(std::string_view path) = 0;
  // Gives the existing folder at path (never through a link at its last level) the permissions
  // security names and Administrators as its owner; false, with LastError, when any part fails.
  virtual bool Secure(std::string_view path, FolderSecurity security) = 0;
  // The name of path's last level as the volume stores it, in its own letter case
  // (FindFirstFileA); nullopt, with LastError, when nothing is there or the system cannot tell.
  virtual std::optional<std::string> StoredName(std::string_view path) = 0;
  // Makes the data written so far of every file on path's drive survive a power cut, at once
  // (FlushFileBuffers on the volume, which only an administrator may open); the system's code when
  // it will not, and the caller then flushes each file itself.
  virtual ErrorCode FlushVolume(std::string_view path) {
    (void)path;
    return error::kNotSupported;
  }
  // The code of the latest call of this file system that failed (GetLastError), for the calls
  // that answer with a bool or an attribute value.
  virtual ErrorCode LastError() const = 0;
  // The longest path the file functions accept, terminator excluded (MAX_PATH - 1).
  virtual std::size_t MaxPathLength() const { return 259; }
  // Whether two threads may call this file system and its files at once (each its own files),
  // with LastError telling each thread of its own calls.
  virtual bool AllowsConcurrentUse() const { return false; }
};

}  // namespace kavrin
