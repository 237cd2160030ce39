// Output that appears whole or not at all: a file written under a temporary name beside its
// final path and renamed into place only once it is complete. Until then an earlier file of the
// final name stays as it was, and a failure leaves nothing behind.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

#include "platform/seam/Files.h"

namespace kavrin::host {

class PendingFile {
 public:
  // Creates "<finalPath>.partial-XXXXXX" for reading and writing; null, with the reason on why,
  // when the folder does not let it be created.
  static std::unique_ptr<PendingFile> Create(const std::string& finalPath, std::string& why);
  // Removes the temporary file unless it was committed.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  File& file() { return *file_; }
  const std::string& temporaryPath() const { return temporaryPath_; }
  // Closes the file, gives it mode (less the umask) and renames it to the final path. Returns an
  // empty text, or the reason it failed (the temporary file is then removed).
  std::string Commit(mode_t mode);

 private:
  PendingFile(std::string finalPath, std::string temporaryPath, std::unique_ptr<File> file);

  std::string finalPath_;
  std::string temporaryPath_;
  std::unique_ptr<File> file_;
  bool committed_ = false;
};

}  // namespace kavrin::host
