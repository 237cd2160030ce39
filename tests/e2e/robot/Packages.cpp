#include "Packages.h"

#include <windows.h>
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
  std::vector<WORD> languages;
  {
    ModuleFree original{::LoadLibraryExW(Wide(installer).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)};
    if (original.module == nullptr) return "cannot read " + installer;
    ::EnumResourceLanguagesW(original.module, MAKEINTRESOURCEW(10), L"IDR_ZIP", CollectLanguage,
                             reinterpret_cast<LONG_PTR>(&languages));
  }
  if (languages.empty()) return installer + " carries no package";
  if (!::CopyFileW(Wide(installer).c_str(), Wide(output).c_str(), FALSE)) return "cannot write " + output;
  HANDLE update = ::BeginUpdateResourceW(Wide(output).c_str(), FALSE);
  if (update == nullptr) return "cannot change the resources of " + output;
  bool written = true;
  for (WORD language : languages) {
    written =
        written && ::UpdateResourceW(update, MAKEINTRESOURCEW(10), L"IDR_ZIP", language,
                                     const_cast<char*>(bytes->data()), static_cast<DWORD>(bytes->size()));
  }
  if (!::EndUpdateResourceW(update, !written) || !written) return "cannot embed " + package + " in " + output;
  return {};
}

}  // namespace robot
