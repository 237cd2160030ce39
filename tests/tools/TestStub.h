// Small 32-bit PE images laid out the way the MinGW linker lays out the installer: code, then the
// resource section (the tree, then each resource's data at 8-byte alignment, in tree order unless
// the package's digest is put before the package), then the relocations. Written here without any
// of kvpack's code, so that an installer kvpack made can be compared with the image built around
// the same package directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavrin::testing {

// Where the data of IDR_ZIP_SHA256 lies: the linker puts it after the package's, in tree order.
enum class DigestPlace : std::uint8_t { kAfterPackage, kBeforePackage, kNone };

struct TestStubOptions {
  std::string package = "the package";  // the data of IDR_ZIP
  DigestPlace digestPlace = DigestPlace::kAfterPackage;
  // The data of IDR_ZIP_MANIFEST, right after the package's as the linker puts it (nullopt: none).
  std::optional<std::string> manifest = std::string("the manifest of the package");
  bool manifestBeforePackage = false;  // the manifest's data before the package's instead
  // The data of IDR_ZIP_SHA256; when unset, the SHA-256 of the manifest followed by the package.
  std::optional<std::string> digest;
  bool secondDigestLanguage = false;  // IDR_ZIP_SHA256 in another language too
  std::uint32_t fileAlignment = 0x200;
  bool exactResourceRawSize = true;  // the linker's way; others round it up to the alignment
  std::uint32_t resourceTail = 36;   // zero bytes after the last resource, as the linker leaves
  bool relocations = true;           // a .reloc section after the resources
  bool packageResource = true;       // false: no IDR_ZIP at all
  bool signature = false;            // a certificate table after the last section
  bool wide = false;                 // a 64-bit image (machine and optional header)
  bool codePointsIntoResources = false;
  bool symbolTable = false;  // a COFF symbol table after the last section, as unstripped builds have
};

// The whole image as a file holds it, its checksum set.
std::string BuildTestStub(const TestStubOptions& options);

// The SHA-256 of bytes in lowercase hexadecimal, by libcrypto's one-shot digest.
std::string Sha256Hex(std::string_view bytes);

// The other resources' data, as BuildTestStub puts them in every image.
std::string TestIconData();
std::string TestVersionData();
std::string TestManifestData();

}  // namespace kavrin::testing
