// Small 32-bit PE images laid out the way the MinGW linker lays out the installer: code, then the
// resource section (the tree, then each resource's data at 8-byte alignment in tree order), then
// the relocations. Written here without any of kvpack's code, so that an installer kvpack made
// can be compared with the image built around the same package directly.
#pragma once

#include <cstdint>
#include <string>

namespace kavrin::testing {

struct TestStubOptions {
  std::string package = "the package";  // the data of IDR_ZIP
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

// The other resources' data, as BuildTestStub puts them in every image.
std::string TestIconData();
std::string TestVersionData();
std::string TestManifestData();

}  // namespace kavrin::testing
