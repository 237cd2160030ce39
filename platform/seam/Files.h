// Files and folders, with the system's path rules: backslashes, drive letters, names compared
// without regard to letter case, a doubled backslash inside a path accepted as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/seam/Types.h"

namespace kavrin {

// How a file is opened.
enum class FileMode : std::uint8_t {
  kRead,          // existing file, reading only; others may read it too
  kCreateAlways,  // created, or emptied when it exists; writing only (CREATE_ALWAYS)
  kAppend,        // opened or created; writing only, every write goes to the end (OPEN_ALWAYS)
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
  // Closes the handle now and reports whether the system accepted the close; later calls
  // and the destructor do nothing more.
  virtual ErrorCode Close() = 0;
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
  // The longest path the file functions accept, terminator excluded (MAX_PATH - 1).
  virtual std::size_t MaxPathLength() const { return 259; }
};

}  // namespace kavrin
