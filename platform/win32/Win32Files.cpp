#include "platform/win32/Win32Files.h"

#include "platform/win32/WindowsHeaders.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/Handles.h"
#include "platform/win32/Principals.h"

#include <aclapi.h>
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
  std::vector<std::uint8_t> sid = SidOfThisProcess(TokenUser);
  char* text = nullptr;
  if (sid.empty() || !::ConvertSidToStringSidA(sid.data(), &text)) return {};
  const UniqueLocalMemory owner(text);
  return std::string(text);
}

// What the allow entries of a DACL give principals other than the trusted ones.
struct Grants {
  bool add = false;     // create files or folders in a folder
  bool change = false;  // write, delete or rename it or (a folder) what it holds, or its owner or DACL
};

// Reads dacl as the system would grant it to the machine's other users, counting every allow entry
// that applies to the object itself; deny entries are not subtracted (the answer errs towards
// "others may"). A missing DACL grants everyone everything.
Grants GrantsToOthers(const ACL* dacl, bool folder) {
  if (dacl == nullptr) return Grants{folder, true};
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  constexpr DWORD kAdd = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
  const DWORD change =
      DELETE | WRITE_DAC | WRITE_OWNER | (folder ? FILE_DELETE_CHILD : FILE_WRITE_DATA | FILE_APPEND_DATA);
  Grants grants;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* entry = nullptr;
    if (!::GetAce(const_cast<ACL*>(dacl), index, &entry)) return Grants{folder, true};
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (TrustedPrincipals::Get().Contains(&allowed->SidStart)) continue;
    DWORD mask = allowed->Mask;
    ::MapGenericMask(&mask, &mapping);
    if (folder && (mask & kAdd) != 0) grants.add = true;
    if ((mask & change) != 0) grants.change = true;
  }
  return grants;
}

// Whether the object opened at path is a link. The handle says so on Windows; Wine opens what a
// host symbolic link points to whatever the flags, but marks such a path a reparse point when it
// is looked up by name, so the name is asked too (after the open).
bool IsLink(std::string_view path, const BY_HANDLE_FILE_INFORMATION& opened) {
  if ((opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
  const DWORD named = ::GetFileAttributesA(std::string(path).c_str());
  return named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The owner and the protected DACL of each kind of folder, inherited by what it will hold. Users
// read and execute; the shared data folder also lets them create files and folders in it and in
// its folders, owning (CREATOR OWNER) only what they create.
const char* SddlFor(FolderSecurity security) {
  switch (security) {
    case FolderSecurity::kProgram:
      return "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
    case FolderSecurity::kSharedData:
      return "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;CI;0x6;;;BU)"
             "(A;OICIIO;FA;;;CO)";
  }
  return "";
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

std::optional<ObjectSecurity> Win32FileSystem::Inspect(std::string_view path) {
  // Reading the owner, the permissions and the file information needs no right to the data, and
  // the reparse flag opens a link itself instead of what it points to.
  UniqueHandle object(::CreateFileA(std::string(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                    nullptr));
  if (!Record(object.valid())) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!Record(::GetFileInformationByHandle(object.get(), &information))) return std::nullopt;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read =
      ::GetSecurityInfo(object.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &descriptor);
  if (read != ERROR_SUCCESS) {
    lastError_ = read;
    return std::nullopt;
  }
  const UniqueLocalMemory descriptorOwner(descriptor);

  const bool folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  ObjectSecurity security;
  security.id = FileId{information.dwVolumeSerialNumber,
                       (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
  security.link = IsLink(path, information);
  security.ownedByAdministrators = owner != nullptr && TrustedPrincipals::Get().Contains(owner);
  const Grants grants = GrantsToOthers(dacl, folder);
  // An owner may always change an object's permissions, and so give itself every other right.
  security.othersMayAdd = folder && (grants.add || !security.ownedByAdministrators);
  security.othersMayChange = grants.change || !security.ownedByAdministrators;
  lastError_ = ERROR_SUCCESS;
  return security;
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

ErrorCode Win32FileSystem::FlushVolume(std::string_view path) {
  const bool drive = path.size() >= 3 && path[1] == ':' && path[2] == '\\' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (!drive) return ERROR_NOT_SUPPORTED;  // a share's volume is the server's
  const std::string volume = std::string("\\\\.\\") + path[0] + ':';
  UniqueHandle handle(::CreateFileA(volume.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
  if (!handle.valid()) return ::GetLastError();
  if (!::FlushFileBuffers(handle.get())) return ::GetLastError();
  return ERROR_SUCCESS;
}

bool Win32FileSystem::Secure(std::string_view path, FolderSecurity security) {
  UniqueHandle folder(
      ::CreateFileA(std::string(path).c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!Record(folder.valid())) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!Record(::GetFileInformationByHandle(folder.get(), &information))) return false;
  // Only a folder itself: never what a link points to, never a file.
  if (IsLink(path, information) || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    lastError_ = ERROR_ACCESS_DENIED;
    return false;
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!Record(::ConvertStringSecurityDescriptorToSecurityDescriptorA(SddlFor(security), SDDL_REVISION_1,
                                                                     &descriptor, nullptr))) {
    return false;
  }
  const UniqueLocalMemory descriptorOwner(descriptor);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL ownerDefaulted = FALSE, daclPresent = FALSE, daclDefaulted = FALSE;
  if (!Record(::GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted)) ||
      !Record(::GetSecurityDescriptorDacl(descriptor, &daclPresent, &dacl, &daclDefaulted))) {
    return false;
  }
  const DWORD set = ::SetSecurityInfo(
      folder.get(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, owner,
      nullptr, dacl, nullptr);
  lastError_ = set;
  return set == ERROR_SUCCESS;
}

}  // namespace kavrin::win32
