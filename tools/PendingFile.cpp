/*
 * PendingFile keeps the temporary name and its open File. Commit closes the file, sets its mode
 * and renames it. The destructor removes the temporary file unless Commit succeeded, which also
 * covers a failed Commit.
 */
#include "tools/PendingFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tools/PosixFiles.h"

namespace kavrin::host {

PendingFile::PendingFile(std::string finalPath, std::string temporaryPath, std::unique_ptr<File> file)
    : finalPath_(std::move(finalPath)), temporaryPath_(std::move(temporaryPath)), file_(std::move(file)) {}

std::unique_ptr<PendingFile> PendingFile::Create(const std::string& finalPath, std::string& why) {
  std::string pattern = finalPath + ".partial-XXXXXX";
  // mkstemp rewrites the XXXXXX in place, so it needs a writable copy that ends in NUL.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    why = "cannot create " + finalPath + ": " + DescribeHostError(static_cast<ErrorCode>(errno));
    return nullptr;
  }
  return std::unique_ptr<PendingFile>(new PendingFile(finalPath, name.data(), AdoptHostFile(fd)));
}

PendingFile::~PendingFile() {
  file_.reset();
  if (!committed_) ::unlink(temporaryPath_.c_str());
}

std::string PendingFile::Commit(mode_t mode) {
  const ErrorCode closed = file_->Close();
  if (closed != error::kSuccess) return "cannot write " + finalPath_ + ": " + DescribeHostError(closed);
  // umask can only be read by setting it, so it is set to 0 and at once restored; mkstemp made the
  // file 0600, and the chmod gives it the mode a normal create would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::chmod(temporaryPath_.c_str(), mode & ~mask) != 0 ||
      ::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0)
    return "cannot put " + finalPath_ + " in place: " + DescribeHostError(static_cast<ErrorCode>(errno));
  committed_ = true;
  return std::string();
}

}  // namespace kavrin::host
