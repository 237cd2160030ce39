// The stub: the installer executable that kvpack builds an installer on. It is a 32-bit PE image
// whose raw-data resource "IDR_ZIP" carries the package, "IDR_ZIP_MANIFEST" (right after it) the
// package's manifest and "IDR_ZIP_SHA256" the SHA-256 of both; reading it checks everything needed
// to put another package, manifest and digest in their place. The old package's bytes are never read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/seam/Files.h"
#include "tools/Sha256.h"

namespace kavrin::host {

// One section as its header in the image describes it.
struct StubSection {
  std::string name;
  std::uint32_t virtualSize = 0;
  std::uint32_t virtualAddress = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t rawPointer = 0;
  std::uint32_t characteristics = 0;
};

// A resource data entry whose data lies after the package in the resource section.
struct MovedResource {
  std::uint32_t entryOffset = 0;  // of its IMAGE_RESOURCE_DATA_ENTRY, in the section
  std::uint32_t dataOffset = 0;   // of its data, in the section
};

// What kvpack knows of a stub once it has read it: the header fields a new package changes and
// where the package and everything behind it lie.
struct StubImage {
  std::uint64_t fileSize = 0;
  std::uint32_t fileHeader = 0;      // file offset of the COFF file header
  std::uint32_t optionalHeader = 0;  // file offset of the optional header
  std::uint32_t sectionTable = 0;    // file offset of the first section header
  std::uint32_t fileAlignment = 0;
  std::uint32_t sectionAlignment = 0;
  std::uint32_t sizeOfImage = 0;
  std::uint32_t sizeOfInitializedData = 0;
  std::uint32_t symbolTable = 0;  // PointerToSymbolTable, 0 when stripped
  std::vector<StubSection> sections;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> directories;  // RVA and size of each

  std::size_t resourceSection = 0;        // index into sections
  std::uint32_t resourceContentSize = 0;  // its virtual size (its raw size when that is 0)
  std::uint32_t packageEntry = 0;         // offset of IDR_ZIP's data entry in the resource section
  std::uint32_t packageOffset = 0;        // offset of its data in the resource section
  std::uint32_t packageSize = 0;
  std::uint32_t digestOffset = 0;   // offset of IDR_ZIP_SHA256's data (kSha256TextSize bytes) in the section
  std::uint32_t manifestEntry = 0;  // offset of IDR_ZIP_MANIFEST's data entry; its data follows the package's
  std::uint32_t suffixStart = 0;    // first byte after the package and the manifest, each padded to 8
  std::vector<MovedResource> movedResources;
};

// Data directory indexes of the optional header.
inline constexpr std::size_t kResourceDirectory = 2;
inline constexpr std::size_t kSecurityDirectory = 4;
inline constexpr std::size_t kRelocationDirectory = 5;
inline constexpr std::size_t kDebugDirectory = 6;

// Offsets of fields within the optional header (PE32) and a section header.
inline constexpr std::uint32_t kSizeOfInitializedDataField = 8;
inline constexpr std::uint32_t kSizeOfImageField = 56;
inline constexpr std::uint32_t kCheckSumField = 64;
inline constexpr std::uint32_t kDirectoriesField = 96;
inline constexpr std::uint32_t kSectionHeaderSize = 40;

// Resource data is aligned to 8 bytes within the resource section, as the linker places it.
inline constexpr std::uint32_t kResourceDataAlignment = 8;

// Reads the stub from file. nullopt, with the reason in the user's words in why, when it is not
// a 32-bit Windows program, has no single IDR_ZIP resource, no single IDR_ZIP_SHA256 of 64 bytes,
// no single IDR_ZIP_MANIFEST right after the package, is signed, or is laid out in a way in which the package
// cannot be replaced safely.
std::optional<StubImage> ReadStub(File& file, std::string& why);

}  // namespace kavrin::host
