#include "platform/win32/Win32Files.h"

#include "platform/win32/WindowsHeaders.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/Handles.h"

#include <sddl.h>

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

  ErrorCode Flush() override { return ::FlushFileBuffers(handle_.get()) ? ERROR_SUCCESS : ::GetLastError(); }

  ErrorCode Close() override { return CloseAndTell(handle_); }

 private:
  UniqueHandle handle_;
};

// What CreateFileA is asked for in each mode.
struct OpenRequest {
  DWORD access;
  DWORD share;
  DWORD disposition;
  DWORD flags;
};

OpenRequest RequestFor(FileMode mode) {
  switch (mode) {
    case FileMode::kRead:
      return {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL};
    case FileMode::kCreateAlways:
      return {GENERIC_WRITE, FILE_SHARE_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL};
    case FileMode::kAppend:
      return {FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL};
    case FileMode::kCreateNew:
      return {GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, FILE_ATTRIBUTE_NORMAL};
    case FileMode::kPrivate:
      // Without FILE_SHARE_WRITE and FILE_SHARE_DELETE no other handle may write, rename or
      // delete the file while this one is open; the system deletes it when the handle closes.
      return {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW,
              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE};
  }
  return {0, 0, 0, 0};
}

// The current user's SID as text ("S-1-5-21-..."); empty when the token cannot tell.
std::string CurrentUserSid() {
  UniqueHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.receive())) return {};
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<std::uint8_t> buffer(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  char* text = nullptr;
  if (!::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
  const UniqueLocalMemory owner(text);
  return std::string(text);
}

}  // namespace

namespace {
// Each thread's latest failure, as the system keeps GetLastError for each thread.
thread_local ErrorCode lastError_ = ERROR_SUCCESS;
}  // namespace

ErrorCode Win32FileSystem::LastError() const { return lastError_; }

bool Win32FileSystem::Record(BOOL succeeded) {
  lastError_ = succeeded ? ERROR_SUCCESS : ::GetLastError();
  return succeeded != 0;
}

std::unique_ptr<File> Win32FileSystem::Open(std::string_view path, FileMode mode, ErrorCode* error) {
  const std::string name(path);
  auto fail = [&](ErrorCode code) -> std::unique_ptr<File> {
    lastError_ = code;
    if (error != nullptr) *error = code;
    return nullptr;
  };
  if (mode == FileMode::kCreateAlways || mode == FileMode::kAppend) {
    // The system refuses to write a read-only file. Wine leaves that check to the Unix file
    // permissions, which a root user passes, so it is made here as well. (A new file has no
    // attributes yet: the modes that only create never look.)
    const DWORD attributes = ::GetFileAttributesA(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return fail(ERROR_ACCESS_DENIED);
    }
  }
  const OpenRequest request = RequestFor(mode);
  UniqueHandle owner(::CreateFileA(name.c_str(), request.access, request.share, nullptr, request.disposition,
                                   request.flags, nullptr));
  if (!owner.valid()) return fail(::GetLastError());
  lastError_ = ERROR_SUCCESS;
  if (error != nullptr) *error = error::kSuccess;
  return std::make_unique<Win32File>(std::move(owner));
}

std::uint32_t Win32FileSystem::Attributes(std::string_view path) {
  const DWORD attributes = ::GetFileAttributesA(std::string(path).c_str());
  Record(attributes != INVALID_FILE_ATTRIBUTES);
  return attributes;
}

bool Win32FileSystem::SetAttributes(std::string_view path, std::uint32_t attributes) {
  return Record(::SetFileAttributesA(std::string(path).c_str(), attributes));
}

bool Win32FileSystem::MakeFolder(std::string_view path) {
  return Record(::CreateDirectoryA(std::string(path).c_str(), nullptr));
}

bool Win32FileSystem::RemoveFolder(std::string_view path) {
  return Record(::RemoveDirectoryA(std::string(path).c_str()));
}

bool Win32FileSystem::RemoveFile(std::string_view path) {
  return Record(::DeleteFileA(std::string(path).c_str()));
}

bool Win32FileSystem::Rename(std::string_view from, std::string_view to) {
  return Record(::MoveFileA(std::string(from).c_str(), std::string(to).c_str()));
}

std::string Win32FileSystem::TempFolder() {
  char buffer[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathA(sizeof buffer, buffer);
  if (!Record(length != 0 && length < sizeof buffer)) return {};
  return std::string(buffer, length);
}

bool Win32FileSystem::MakePrivateFolder(std::string_view path, FolderAccess access) {
  // Full control for the system and for this user or the administrators, nothing inherited from
  // the parent folder. Another process of this user that is not elevated is no administrator.
  std::string trustee = "BA";
  if (access == FolderAccess::kUser) {
    trustee = CurrentUserSid();
    if (trustee.empty()) return Record(FALSE);
  }
  const std::string sddl = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + trustee + ")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!Record(::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr))) {
    return false;
  }
  const UniqueLocalMemory owner(descriptor);
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  return Record(::CreateDirectoryA(std::string(path).c_str(), &security));
}

std::optional<VolumeSpace> Win32FileSystem::FreeSpace(std::string_view path) {
  char root[MAX_PATH + 1] = {};
  if (!Record(::GetVolumePathNameA(std::string(path).c_str(), root, sizeof root))) return std::nullopt;
  ULARGE_INTEGER available{}, total{}, free{};
  if (!Record(::GetDiskFreeSpaceExA(root, &available, &total, &free))) return std::nullopt;
  return VolumeSpace{root, available.QuadPart};
}

std::optional<ObjectSecurity> Win32FileSystem::Inspect(std::string_view) {
  ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  Record(FALSE);
  return std::nullopt;
}

std::optional<std::string> Win32FileSystem::StoredName(std::string_view path) {
  // A pattern would name whatever matches it first: only a plain name is looked up.
  if (path.find_first_of("*?") != std::string_view::npos) {
    ::SetLastError(ERROR_INVALID_NAME);
    Record(FALSE);
    return std::nullopt;
  }
  WIN32_FIND_DATAA found{};
  const HANDLE find = ::FindFirstFileA(std::string(path).c_str(), &found);
  if (!Record(find != INVALID_HANDLE_VALUE)) return std::nullopt;
  ::FindClose(find);
  return std::string(found.cFileName);
}

bool Win32FileSystem::Secure(std::string_view, FolderSecurity) {
  ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return Record(FALSE);
}

}  // namespace kavrin::win32
