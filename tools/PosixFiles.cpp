/*
 * Implements the File seam over POSIX descriptors. OpenHostFile maps each FileMode to open flags,
 * and AdoptHostFile wraps a descriptor that is already open. Both hand out a HostFile that owns
 * the descriptor and closes it at destruction. DescribeHostError turns an errno value into
 * lowercase text that fits after "cannot ...: ".
 */
#include "tools/PosixFiles.h"

#include <cctype>
#include <cerrno>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavrin::host {

namespace {

class HostFile final : public File {
 public:
  explicit HostFile(int fd) : fd_(fd) {}
  ~HostFile() override { Close(); }

  IoResult Read(void* buffer, std::size_t count) override {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    // Loops until count bytes are read or the file ends, retrying EINTR; a short count with
    // kSuccess means end of file.
    while (done < count) {
      const ssize_t n = ::read(fd_, bytes + done, count - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        // On error, the bytes already read are still reported.
        return {done, static_cast<ErrorCode>(errno)};
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return {done, error::kSuccess};
  }

  IoResult Write(const void* buffer, std::size_t count) override {
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    // Unlike Read there is no end-of-file case: it loops until all bytes are written or write
    // fails.
    while (done < count) {
      const ssize_t n = ::write(fd_, bytes + done, count - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return {done, static_cast<ErrorCode>(errno)};
      }
      done += static_cast<std::size_t>(n);
    }
    return {done, error::kSuccess};
  }

  bool Seek(std::uint64_t offset) override {
    // True only when the descriptor lands exactly on offset.
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
  }

  std::uint64_t Tell() override {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    // An lseek failure reads as offset 0, just as Size below reports 0 when fstat fails.
    return at < 0 ? 0 : static_cast<std::uint64_t>(at);
  }

  std::uint64_t Size() override {
    struct stat info {};
    return ::fstat(fd_, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  }

  ErrorCode Flush() override { return ::fsync(fd_) == 0 ? error::kSuccess : static_cast<ErrorCode>(errno); }

  ErrorCode Close() override {
    if (fd_ < 0) return error::kSuccess;
    const int result = ::close(fd_);
    // The descriptor is marked closed even when close fails, so the destructor's Close cannot
    // close the number twice.
    fd_ = -1;
    return result == 0 ? error::kSuccess : static_cast<ErrorCode>(errno);
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<File> OpenHostFile(const std::string& path, FileMode mode, ErrorCode* error) {
  // O_CLOEXEC keeps the descriptor from leaking into programs this process starts.
  int flags = O_CLOEXEC;
  switch (mode) {
    case FileMode::kRead:
      flags |= O_RDONLY;
      break;
    case FileMode::kCreateAlways:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case FileMode::kAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case FileMode::kCreateNew:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
    case FileMode::kPrivate:
      // The host has no delete-on-close: the caller removes the file itself.
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
  }
  // New files get 0644 less the umask.
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    if (error != nullptr) *error = static_cast<ErrorCode>(errno);
    return nullptr;
  }
  if (error != nullptr) *error = error::kSuccess;
  return std::make_unique<HostFile>(fd);
}

std::unique_ptr<File> AdoptHostFile(int fd) { return std::make_unique<HostFile>(fd); }

std::string DescribeHostError(ErrorCode error) {
  std::string text = std::generic_category().message(static_cast<int>(error));
  // Only the first letter is lowered, so the text reads on inside a sentence.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace kavrin::host
