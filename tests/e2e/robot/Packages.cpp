/*
 * Makes test packages and installers that carry them. PackageBytes runs the shared builder at a
 * fixed level and can then damage the result, and EntryData and FolderEntries produce the entries
 * it takes. WriteInstallerWithPackage reads every resource of the installer through three nested
 * enumeration callbacks that share one Collection. It swaps the package, digest and manifest data
 * in that list, copies the installer, and writes the whole list back into the copy after deleting
 * all of the copy's resources.
 */
#include "Packages.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "FileDigest.h"
#include "SystemState.h"
#include "Text.h"

namespace robot {
namespace {

// The installer's resources (type RCDATA): the package, and the SHA-256 of its bytes in 64
// lower-case hex digits.
constexpr wchar_t kPackageResource[] = L"IDR_ZIP";
constexpr wchar_t kDigestResource[] = L"IDR_ZIP_SHA256";
constexpr wchar_t kManifestResource[] = L"IDR_ZIP_MANIFEST";
// The level the packaging tool uses.
constexpr int kPackagingLevel = 1;
// Each generated block is this long and takes kNoisePerBlock noise bytes.
constexpr size_t kPatternBlock = 4096;
constexpr size_t kNoisePerBlock = 16;

// "N", "NK" or "NM" as a byte count.
size_t ByteCount(const std::string& text) {
  char* end = nullptr;
  // strtoul reads the leading digits and one suffix letter scales them: "3K" gives 3072, "2M"
  // gives 2097152, and text with no digits gives 0.
  size_t count = std::strtoul(text.c_str(), &end, 10);
  if (*end == 'K' || *end == 'k') count *= 1024;
  if (*end == 'M' || *end == 'm') count *= 1024 * 1024;
  return count;
}

// Bytes that deflate shrinks about a hundredfold, yet must inflate in full: every 4 KiB block
// repeats one line of text, with a few bytes of noise at a place of its own.
std::string CompressibleBytes(size_t size) {
  std::string line = "Kavrin Monitor test data: the same words again and again, with a little noise.\r\n";
  std::string block;
  while (block.size() < kPatternBlock) block += line;
  // The repeated line is cut to exactly one block.
  block.resize(kPatternBlock);
  std::string bytes;
  bytes.reserve(size);
  // A fixed seed with xorshift steps, so the same size yields the same bytes in every run.
  std::uint32_t state = 2463534242u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  while (bytes.size() < size) {
    std::string piece = block;
    // The start lies below 4096 - 16, so the 16 noise bytes always fit inside the block.
    const size_t at = next() % (kPatternBlock - kNoisePerBlock);
    for (size_t i = 0; i < kNoisePerBlock; ++i) piece[at + i] = static_cast<char>(next() & 0xFF);
    // The last block is cut to what is left: a size of 5000 takes one full block plus 904 bytes of
    // the next.
    bytes.append(piece, 0, std::min(piece.size(), size - bytes.size()));
  }
  return bytes;
}

// The files below folder, by their paths relative to it.
void CollectFiles(const std::wstring& folder, const std::wstring& relative,
                  std::vector<std::wstring>& files) {
  WIN32_FIND_DATAW found;
  // relative is empty or ends in a backslash, so the pattern is folder\relative* and the results
  // read like "Sub\a.txt"; a failed search adds nothing.
  const HANDLE search = ::FindFirstFileW((folder + L"\\" + relative + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      CollectFiles(folder, relative + name + L"\\", files);
    } else {
      files.push_back(relative + name);
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// One resource of a module: its type and name (a number or a text), language and bytes.
struct ResourceKey {
  // A text key is copied into the object, so get() returns a pointer the key itself owns.
  std::wstring text;  // empty for a number
  WORD number = 0;
  explicit ResourceKey(LPCWSTR key) {
    if (IS_INTRESOURCE(key)) {
      number = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(key));
    } else {
      text = key;
    }
  }
  LPCWSTR get() const { return text.empty() ? MAKEINTRESOURCEW(number) : text.c_str(); }
  // A numeric test never matches a text key and the text test never matches a number; text
  // compares without regard to case.
  bool Is(WORD id) const { return text.empty() && number == id; }
  bool Is(const wchar_t* name) const { return !text.empty() && ::lstrcmpiW(text.c_str(), name) == 0; }
};

struct Resource {
  ResourceKey type;
  ResourceKey name;
  WORD language;
  std::string data;
};

// Passed as the LONG_PTR through all three callback levels; complete drops to false when a
// resource cannot be loaded.
struct Collection {
  HMODULE module;
  std::vector<Resource>* resources;
  bool complete = true;
};

BOOL CALLBACK CollectLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR parameter) {
  auto* collection = reinterpret_cast<Collection*>(parameter);
  const HRSRC found = ::FindResourceExW(module, type, name, language);
  const HGLOBAL loaded = found == nullptr ? nullptr : ::LoadResource(module, found);
  const void* bytes = loaded == nullptr ? nullptr : ::LockResource(loaded);
  // Returning FALSE stops this language enumeration, and complete then makes ReadResources fail.
  if (bytes == nullptr) {
    collection->complete = false;
    return FALSE;
  }
  // The bytes are copied out here, because the module is freed once the enumeration ends.
  collection->resources->push_back(
      Resource{ResourceKey(type), ResourceKey(name), language,
               std::string(static_cast<const char*>(bytes), ::SizeofResource(module, found))});
  return TRUE;
}

BOOL CALLBACK CollectName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR parameter) {
  return ::EnumResourceLanguagesW(module, type, name, CollectLanguage, parameter);
}

BOOL CALLBACK CollectType(HMODULE module, LPWSTR type, LONG_PTR parameter) {
  return ::EnumResourceNamesW(module, type, CollectName, parameter);
}

// Every resource of the executable; false when one could not be read.
bool ReadResources(const std::string& path, std::vector<Resource>& resources) {
  const HMODULE module = ::LoadLibraryExW(Wide(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return false;
  Collection collection{module, &resources};
  ::EnumResourceTypesW(module, CollectType, reinterpret_cast<LONG_PTR>(&collection));
  ::FreeLibrary(module);
  // An executable with no resources at all also counts as a failure.
  return collection.complete && !resources.empty();
}

}  // namespace

std::string PackageBytes(const std::vector<PackageEntry>& entries, PackageFlaw flaw) {
  std::string package = kavrin::test::BuildPackage(entries, kPackagingLevel);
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
  return package;
}

std::string EntryData(const std::string& written) {
  // The length check makes a lone "*" or "~" plain text; "~64K" gives CompressibleBytes(65536).
  if (written.size() > 1 && written[0] == '*') return kavrin::test::Noise(ByteCount(written.substr(1)));
  if (written.size() > 1 && written[0] == '~') return CompressibleBytes(ByteCount(written.substr(1)));
  return written;
}

bool FolderEntries(const std::string& storedPrefix, const std::string& folder,
                   std::vector<PackageEntry>& entries) {
  std::vector<std::wstring> files;
  CollectFiles(Wide(folder), L"", files);
  // Sorted so that the entry order follows the paths, not the order in which the file system lists
  // them.
  std::sort(files.begin(), files.end());
  std::string prefix = storedPrefix;
  // "\Sub" becomes "\Sub\" and an empty prefix becomes "\", so "a\b.txt" is stored as
  // "\Sub\a\b.txt".
  if (prefix.empty() || prefix.back() != '\\') prefix += '\\';
  for (const std::wstring& file : files) {
    const std::optional<std::string> data = ReadWholeFile(folder + "\\" + Utf8(file));
    if (!data) return false;
    entries.push_back({prefix + Utf8(file), *data});
  }
  return true;
}

std::string ManifestPathOf(const std::string& path) {
  const size_t name = path.find_last_of("\\/");
  const size_t dot = path.find_last_of('.');
  // A dot counts only after the last separator: "C:\v1.2\pkg" gives "C:\v1.2\pkg.kvm" and
  // "out\pkg.zip" gives "out\pkg.kvm".
  const bool extension = dot != std::string::npos && (name == std::string::npos || dot > name);
  return (extension ? path.substr(0, dot) : path) + ".kvm";
}

std::string WriteInstallerWithPackage(const std::string& installer, const std::string& package,
                                      const std::string& output, DigestChoice digestChoice) {
  const auto bytes = ReadWholeFile(package);
  if (!bytes) return "cannot read " + package;
  const std::optional<std::string> manifest = ReadWholeFile(ManifestPathOf(package));
  std::string digest;
  // The digest covers the manifest's bytes followed by the package's, or the package alone when no
  // manifest is found.
  if (!HashFile(package, digest, manifest.value_or(""))) return "cannot read " + package;
  std::vector<Resource> resources;
  if (!ReadResources(installer, resources)) return "cannot read the resources of " + installer;
  // The copy gets every resource of the original anew: the package's in place of the original's,
  // and beside it the new package's manifest and digest as the build writes them, none, or the
  // original's.
  bool carriesPackage = false;
  // erase returns the following element, so the continue skips the increment.
  for (auto resource = resources.begin(); resource != resources.end();) {
    // Type 10 is RT_RCDATA.
    const bool rcdata = resource->type.Is(static_cast<WORD>(10));
    if (rcdata && resource->name.Is(kPackageResource)) {
      resource->data = *bytes;
      carriesPackage = true;
    } else if (rcdata && resource->name.Is(kDigestResource)) {
      if (digestChoice == DigestChoice::kNone) {
        resource = resources.erase(resource);
        continue;
      }
      if (digestChoice == DigestChoice::kNew) resource->data = digest;
    } else if (rcdata && resource->name.Is(kManifestResource)) {
      // With kKept both resources keep the original's data; with kNew and no manifest found, the
      // manifest resource is dropped.
      if (digestChoice == DigestChoice::kNone || (digestChoice == DigestChoice::kNew && !manifest)) {
        resource = resources.erase(resource);
        continue;
      }
      if (digestChoice == DigestChoice::kNew) resource->data = *manifest;
    }
    ++resource;
  }
  // Checked before copying, so no output file is written for an installer that has no package.
  if (!carriesPackage) return installer + " carries no package";
  if (!::CopyFileW(Wide(installer).c_str(), Wide(output).c_str(), FALSE)) return "cannot write " + output;
  // TRUE deletes every resource of the copy, so only what remains in the list is written back.
  HANDLE update = ::BeginUpdateResourceW(Wide(output).c_str(), TRUE);
  if (update == nullptr) return "cannot change the resources of " + output;
  bool written = true;
  for (Resource& resource : resources) {
    // After the first failure, && skips the remaining updates.
    written =
        written && ::UpdateResourceW(update, resource.type.get(), resource.name.get(), resource.language,
                                     resource.data.data(), static_cast<DWORD>(resource.data.size()));
  }
  // A failed write discards every change in the copy, and the same error is returned.
  if (!::EndUpdateResourceW(update, !written) || !written) return "cannot embed " + package + " in " + output;
  return {};
}

}  // namespace robot
