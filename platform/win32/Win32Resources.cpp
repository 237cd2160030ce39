#include "platform/win32/Win32Resources.h"

#include <algorithm>
#include <vector>

#include "platform/win32/Handles.h"

namespace kavrin::win32 {
namespace {

constexpr const char* kPackageResource = "IDR_ZIP";
constexpr const char* kDigestResource = "IDR_ZIP_SHA256";
constexpr const char* kManifestResource = "IDR_ZIP_MANIFEST";
// The most that one ReadFile call moves.
constexpr std::size_t kReadChunk = std::size_t{1} << 20;

std::optional<std::span<const std::uint8_t>> RawResource(HINSTANCE module, const char* name) {
  HRSRC resource = ::FindResourceA(module, name, MAKEINTRESOURCEA(10));  // RT_RCDATA
  if (resource == nullptr) return std::nullopt;
  const DWORD size = ::SizeofResource(module, resource);
  HGLOBAL loaded = ::LoadResource(module, resource);
  if (loaded == nullptr) return std::nullopt;
  const void* bytes = ::LockResource(loaded);
  if (bytes == nullptr) return std::nullopt;
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), size);
}

// Where the image's bytes [rva, rva + size) lie in its file, by the section headers the loaded
// image holds (the file's own); nullopt when no section holds them whole as raw data.
std::optional<std::uint64_t> FileOffsetOf(HINSTANCE module, std::uintptr_t rva, std::size_t size) {
  const auto* base = reinterpret_cast<const std::uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return std::nullopt;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return std::nullopt;
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    const std::uintptr_t start = section->VirtualAddress;
    if (rva < start || rva - start > section->SizeOfRawData || size > section->SizeOfRawData - (rva - start))
      continue;
    return std::uint64_t{section->PointerToRawData} + (rva - start);
  }
  return std::nullopt;
}

// The bytes [offset, offset + size) of an open file, read with ReadFile, as a file of their own.
class FileWindow final : public File {
 public:
  FileWindow(UniqueHandle handle, std::uint64_t offset, std::uint64_t size)
      : handle_(std::move(handle)), offset_(offset), size_(size) {}

  IoResult Read(void* buffer, std::size_t count) override {
    IoResult result;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - position_));
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    while (result.count < count) {
      const auto ask = static_cast<DWORD>(std::min(count - result.count, kReadChunk));
      DWORD got = 0;
      if (!::ReadFile(handle_.get(), bytes + result.count, ask, &got, nullptr)) {
        result.error = ::GetLastError();
        break;
      }
      if (got == 0) break;
      result.count += got;
      position_ += got;
    }
    return result;
  }

  IoResult Write(const void*, std::size_t) override { return {0, ERROR_ACCESS_DENIED}; }

  bool Seek(std::uint64_t offset) override {
    if (offset > size_) return false;
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset_ + offset);
    if (!::SetFilePointerEx(handle_.get(), to, nullptr, FILE_BEGIN)) return false;
    position_ = offset;
    return true;
  }

  std::uint64_t Tell() override { return position_; }
  std::uint64_t Size() override { return size_; }

  // The window is read only: there is nothing of it to flush.
  ErrorCode Flush() override { return ERROR_ACCESS_DENIED; }

  ErrorCode Close() override { return CloseAndTell(handle_); }

 private:
  UniqueHandle handle_;
  std::uint64_t offset_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

}  // namespace

Win32Resources::Win32Resources(HINSTANCE module) : module_(module) {}
Win32Resources::~Win32Resources() = default;

std::optional<std::span<const std::uint8_t>> Win32Resources::Package() {
  return RawResource(module_, kPackageResource);
}

std::unique_ptr<File> Win32Resources::OpenPackageFile(ErrorCode& code) {
  code = error::kResourceDataNotFound;
  const std::optional<std::span<const std::uint8_t>> package = Package();
  if (!package) return nullptr;
  // LockResource gives the data's place in the image without reading it.
  const auto rva =
      reinterpret_cast<std::uintptr_t>(package->data()) - reinterpret_cast<std::uintptr_t>(module_);
  const std::optional<std::uint64_t> offset = FileOffsetOf(module_, rva, package->size());
  if (!offset) return nullptr;

  std::vector<wchar_t> path(32768);
  const DWORD length = ::GetModuleFileNameW(module_, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) {
    code = length == 0 ? ::GetLastError() : ERROR_FILENAME_EXCED_RANGE;
    return nullptr;
  }
  // Shared for reading only: while this handle is open, the file cannot be written, renamed or
  // deleted (and the system already refuses writes to a running program's file).
  UniqueHandle handle(::CreateFileW(path.data(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle.valid()) {
    code = ::GetLastError();
    return nullptr;
  }
  LARGE_INTEGER size{};
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK || !::GetFileSizeEx(handle.get(), &size) ||
      static_cast<std::uint64_t>(size.QuadPart) < *offset + package->size()) {
    code = ERROR_BAD_EXE_FORMAT;
    return nullptr;
  }
  auto window = std::make_unique<FileWindow>(std::move(handle), *offset, package->size());
  if (!window->Seek(0)) {
    code = ::GetLastError();
    return nullptr;
  }
  code = error::kSuccess;
  return window;
}

std::optional<Sha256Digest> Win32Resources::PackageDigest() {
  const std::optional<std::span<const std::uint8_t>> text = RawResource(module_, kDigestResource);
  if (!text) return std::nullopt;
  return DigestFromHex(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

std::optional<std::span<const std::uint8_t>> Win32Resources::PackageManifest() {
  return RawResource(module_, kManifestResource);
}

}  // namespace kavrin::win32
