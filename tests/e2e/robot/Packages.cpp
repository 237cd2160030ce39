#include "Packages.h"

#include <windows.h>

#include <bcrypt.h>
#include <zlib.h>

#include <cstdint>

#include "SystemState.h"
#include "Text.h"

namespace robot {
namespace {

constexpr size_t kStoredPathBytes = 255;

std::string Archive(const std::vector<PackageEntry>& entries) {
  std::string archive;
  for (const PackageEntry& entry : entries) {
    const auto length = static_cast<std::uint32_t>(entry.data.size());
    for (int shift = 0; shift < 32; shift += 8) archive += static_cast<char>((length >> shift) & 0xFF);
    std::string path = entry.storedPath.substr(0, kStoredPathBytes - 1);
    path.resize(kStoredPathBytes, '\0');
    archive += path;
    archive += entry.data;
  }
  return archive;
}

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR parameter) {
  reinterpret_cast<std::vector<WORD>*>(parameter)->push_back(language);
  return TRUE;
}

struct ModuleFree {
  HMODULE module;
  ~ModuleFree() {
    if (module != nullptr) ::FreeLibrary(module);
  }
};

// The SHA-256 of bytes as an installer carries it beside its package: 64 lowercase hex characters.
std::string DigestText(const std::string& bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  UCHAR digest[32] = {};
  const bool done = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0 &&
                    BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0 &&
                    BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                   static_cast<ULONG>(bytes.size()), 0) >= 0 &&
                    BCryptFinishHash(hash, digest, sizeof digest, 0) >= 0;
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!done) return {};
  std::string text;
  for (UCHAR byte : digest) {
    text += "0123456789abcdef"[byte >> 4];
    text += "0123456789abcdef"[byte & 15];
  }
  return text;
}

}  // namespace

bool WritePackage(const std::string& path, const std::vector<PackageEntry>& entries, PackageFlaw flaw) {
  const std::string archive = Archive(entries);
  uLongf size = compressBound(static_cast<uLong>(archive.size()));
  std::string package(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(package.data()), &size,
                reinterpret_cast<const Bytef*>(archive.data()), static_cast<uLong>(archive.size()),
                1) != Z_OK) {
    return false;
  }
  package.resize(size);
  switch (flaw) {
    case PackageFlaw::None:
      break;
    case PackageFlaw::CutShort:
      package.resize(package.size() * 2 / 3);
      break;
    case PackageFlaw::WrongChecksum:
      package.back() = static_cast<char>(package.back() ^ 0x5A);
      break;
    case PackageFlaw::TrailingBytes:
      package += "trailing bytes after the stream";
      break;
  }
  return WriteWholeFile(path, package);
}

std::string WriteInstallerWithPackage(const std::string& installer, const std::string& package,
                                      const std::string& output) {
  const auto bytes = ReadWholeFile(package);
  if (!bytes) return "cannot read " + package;
  std::vector<WORD> languages, digestLanguages;
  {
    ModuleFree original{::LoadLibraryExW(Wide(installer).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)};
    if (original.module == nullptr) return "cannot read " + installer;
    ::EnumResourceLanguagesW(original.module, MAKEINTRESOURCEW(10), L"IDR_ZIP", CollectLanguage,
                             reinterpret_cast<LONG_PTR>(&languages));
    ::EnumResourceLanguagesW(original.module, MAKEINTRESOURCEW(10), L"IDR_ZIP_SHA256", CollectLanguage,
                             reinterpret_cast<LONG_PTR>(&digestLanguages));
  }
  if (languages.empty()) return installer + " carries no package";
  // The new package's digest goes beside it, as the build writes it.
  const std::string digest = DigestText(*bytes);
  if (digest.empty()) return "cannot compute the SHA-256 of " + package;
  if (!::CopyFileW(Wide(installer).c_str(), Wide(output).c_str(), FALSE)) return "cannot write " + output;
  HANDLE update = ::BeginUpdateResourceW(Wide(output).c_str(), FALSE);
  if (update == nullptr) return "cannot change the resources of " + output;
  bool written = true;
  for (WORD language : languages) {
    written =
        written && ::UpdateResourceW(update, MAKEINTRESOURCEW(10), L"IDR_ZIP", language,
                                     const_cast<char*>(bytes->data()), static_cast<DWORD>(bytes->size()));
  }
  for (WORD language : digestLanguages) {
    written =
        written && ::UpdateResourceW(update, MAKEINTRESOURCEW(10), L"IDR_ZIP_SHA256", language,
                                     const_cast<char*>(digest.data()), static_cast<DWORD>(digest.size()));
  }
  if (!::EndUpdateResourceW(update, !written) || !written) return "cannot embed " + package + " in " + output;
  return {};
}

}  // namespace robot
