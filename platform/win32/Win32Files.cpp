#include "platform/win32/Win32Files.h"

#include "platform/win32/WindowsHeaders.h"

#include <algorithm>
#include <string>

#include "platform/win32/Handles.h"

namespace kavrin::win32 {
namespace {

// The most that one ReadFile or WriteFile call moves; larger requests go in several calls.
constexpr std::size_t kChunk = std::size_t{1} << 24;

class Win32File final : public File {
 public:
  explicit Win32File(UniqueHandle handle) : handle_(std::move(handle)) {}

  IoResult Read(void* buffer, std::size_t count) override {
    IoResult result;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    while (result.count < count) {
      const auto ask = static_cast<DWORD>(std::min(count - result.count, kChunk));
      DWORD got = 0;
      if (!::ReadFile(handle_.get(), bytes + result.count, ask, &got, nullptr)) {
        result.error = ::GetLastError();
        return result;
      }
      if (got == 0) break;  // the end of the file
      result.count += got;
    }
    return result;
  }

  IoResult Write(const void* buffer, std::size_t count) override {
    IoResult result;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    while (result.count < count) {
      const auto ask = static_cast<DWORD>(std::min(count - result.count, kChunk));
      DWORD put = 0;
      if (!::WriteFile(handle_.get(), bytes + result.count, ask, &put, nullptr)) {
        result.error = ::GetLastError();
        return result;
      }
      result.count += put;
      if (put < ask) {
        // The system took less without naming an error: the only cause is a full disk.
        result.error = ERROR_DISK_FULL;
        return result;
      }
    }
    return result;
  }

  bool Seek(std::uint64_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(handle_.get(), to, nullptr, FILE_BEGIN) != 0;
  }

  std::uint64_t Tell() override {
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(handle_.get(), zero, &position, FILE_CURRENT)) return 0;
    return static_cast<std::uint64_t>(position.QuadPart);
  }

  std::uint64_t Size() override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_.get(), &size)) return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  ErrorCode Close() override {
    if (!handle_.valid()) return error::kSuccess;
    if (!::CloseHandle(handle_.release())) return ::GetLastError();
    return error::kSuccess;
  }

 private:
  UniqueHandle handle_;
};

}  // namespace

std::unique_ptr<File> Win32FileSystem::Open(std::string_view path, FileMode mode, ErrorCode* error) {
  const std::string name(path);
  if (mode != FileMode::kRead) {
    // The system refuses to write a read-only file. Wine leaves that check to the Unix file
    // permissions, which a root user passes, so it is made here as well.
    const DWORD attributes = ::GetFileAttributesA(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (error != nullptr) *error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  switch (mode) {
    case FileMode::kRead:
      handle = ::CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case FileMode::kCreateAlways:
      handle = ::CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case FileMode::kAppend:
      handle = ::CreateFileA(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
  }
  UniqueHandle owner(handle);
  if (!owner.valid()) {
    if (error != nullptr) *error = ::GetLastError();
    return nullptr;
  }
  if (error != nullptr) *error = error::kSuccess;
  return std::make_unique<Win32File>(std::move(owner));
}

std::uint32_t Win32FileSystem::Attributes(std::string_view path) {
  return ::GetFileAttributesA(std::string(path).c_str());
}

bool Win32FileSystem::SetAttributes(std::string_view path, std::uint32_t attributes) {
  return ::SetFileAttributesA(std::string(path).c_str(), attributes) != 0;
}

bool Win32FileSystem::MakeFolder(std::string_view path) {
  return ::CreateDirectoryA(std::string(path).c_str(), nullptr) != 0;
}

bool Win32FileSystem::RemoveFolder(std::string_view path) {
  return ::RemoveDirectoryA(std::string(path).c_str()) != 0;
}

bool Win32FileSystem::RemoveFile(std::string_view path) {
  return ::DeleteFileA(std::string(path).c_str()) != 0;
}

bool Win32FileSystem::Rename(std::string_view from, std::string_view to) {
  return ::MoveFileA(std::string(from).c_str(), std::string(to).c_str()) != 0;
}

std::string Win32FileSystem::TempFolder() {
  char buffer[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathA(sizeof buffer, buffer);
  if (length == 0 || length >= sizeof buffer) return {};
  return std::string(buffer, length);
}

}  // namespace kavrin::win32
