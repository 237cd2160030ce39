/*
 * Reads a 32-bit Windows program that serves as the installer's stub and records in a StubImage
 * where its headers, sections, resource section, package (IDR_ZIP), digest and manifest lie, along
 * with each resource that has to move when the package changes size. ReadStub runs the steps in
 * order. ReadHeaders fills in the header offsets, alignments, data directories and section table;
 * a signed stub is then refused. ReadPackageResource walks the resource tree with
 * ResourceTreeReader and fixes the package layout, and CheckMovableTail shows that the sections,
 * directories and relocations after the resources can shift. Each step stops at the first problem
 * and puts a reason the user can read in why.
 */
#include "tools/StubImage.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace kavrin::host {

namespace {

// These are the machine and optional-header magic values of the PE format. Only i386 with PE32 is
// accepted; the other two values only choose the error text.
constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMagicPe32 = 0x010B;
constexpr std::uint16_t kMagicPe32Plus = 0x020B;
constexpr std::uint32_t kResourceTypeRawData = 10;  // RT_RCDATA
constexpr std::string_view kPackageName = "IDR_ZIP";
constexpr std::string_view kDigestName = "IDR_ZIP_SHA256";
constexpr std::string_view kManifestName = "IDR_ZIP_MANIFEST";
// In a directory entry the top bit marks a named entry in the name field, or a subdirectory in the
// target field. The low 31 bits are then an offset from the start of the resource section.
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000;
// Bounds the number of leaves already collected plus the entries of the directory about to be
// read.
constexpr std::size_t kMostResourceEntries = 65536;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened before the shift, so shifting it by 24 is not done in a signed int.
std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Rounds up to a multiple of alignment: AlignUp(5, 4) is 8 and AlignUp(8, 4) stays 8. alignment
// must not be zero.
std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}
bool IsPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Reads count bytes at offset; false when the file is shorter or cannot be read.
bool ReadAt(File& file, std::uint64_t offset, void* buffer, std::size_t count) {
  // A short read counts as a failure, so a partly filled buffer is never reported as read.
  if (!file.Seek(offset)) return false;
  const IoResult read = file.Read(buffer, count);
  return read.ok() && read.count == count;
}

// A stretch of the resource section that the resource tree itself occupies.
struct Extent {
  // Offsets are relative to the start of the resource section's raw data.
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// What a branch of the resource tree leads to, as far as kvpack cares.
enum class ResourceKind : std::uint8_t {
  kOther,
  kRawData,   // type RCDATA, name not yet known
  kPackage,   // RCDATA IDR_ZIP
  kDigest,    // RCDATA IDR_ZIP_SHA256
  kManifest,  // RCDATA IDR_ZIP_MANIFEST
};

// One resource as the tree leads to it.
struct ResourceLeaf {
  ResourceKind kind = ResourceKind::kOther;
  // entryOffset is the section offset of the 16-byte data entry whose first two fields are dataRva
  // and dataSize.
  std::uint32_t entryOffset = 0;
  std::uint32_t dataRva = 0;
  std::uint32_t dataSize = 0;
};

// Walks the resource tree of one section: type, name and language levels.
class ResourceTreeReader {
 public:
  ResourceTreeReader(File& file, const StubSection& section) : file_(file), section_(section) {}

  // Walks the whole tree; false, with the reason in why, when it is damaged.
  bool Walk(std::string& why) { return WalkDirectory(0, 0, ResourceKind::kOther, why); }

  // Records every byte range read during the walk (directories, entries, names and data entries),
  // so that the digest and the package can later be checked against the tree.
  std::vector<Extent> structures;
  // Holds one leaf per language-level data entry, in the order of the walk.
  std::vector<ResourceLeaf> leaves;

 private:
  // Reads count bytes of the tree at offset in the section; the tree lies in the file's part.
  bool Read(std::uint64_t offset, void* buffer, std::size_t count, std::string& why) {
    // The bound is rawSize and not virtualSize, because only bytes present in the file can hold
    // the tree; offset + count is computed in 64 bits.
    if (offset + count > section_.rawSize || !ReadAt(file_, section_.rawPointer + offset, buffer, count)) {
      why = "its resource table is damaged (it points past the end of its resource section)";
      return false;
    }
    // A range is recorded only after it has been read in full.
    structures.push_back({offset, count});
    return true;
  }

  // The name of a directory entry when it has one (else it is a number): in ASCII, '?' for others.
  bool EntryName(std::uint32_t field, std::optional<std::string>& name, std::string& why) {
    // A numbered entry leaves name empty. With the flag set, the low 31 bits point to a
    // length-prefixed string of 16-bit little-endian characters, so "IDR_ZIP" is a length of 7
    // followed by 14 bytes.
    name.reset();
    if ((field & kSubdirectoryFlag) == 0) return true;
    const std::uint32_t offset = field & ~kSubdirectoryFlag;
    std::uint8_t length[2];
    if (!Read(offset, length, 2, why)) return false;
    std::vector<std::uint8_t> text(2u * Le16(length));
    // A zero-length name still yields a name, an empty one, which is distinct from having no name.
    if (!text.empty() && !Read(offset + 2, text.data(), text.size(), why)) return false;
    name.emplace();
    for (std::size_t i = 0; i < text.size(); i += 2) {
      const std::uint16_t c = Le16(&text[i]);
      name->push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return true;
  }

  bool WalkDirectory(std::uint32_t offset, int depth, ResourceKind branch, std::string& why) {
    std::uint8_t header[16];
    if (!Read(offset, header, sizeof header, why)) return false;
    // Header bytes 12 and 14 hold the counts of named and of numbered entries; their 8-byte
    // entries follow the 16-byte header.
    const std::size_t count = static_cast<std::size_t>(Le16(header + 12)) + Le16(header + 14);
    if (leaves.size() + count > kMostResourceEntries) {
      why = "its resource table is damaged (too many entries)";
      return false;
    }
    std::vector<std::uint8_t> entries(8 * count);
    if (count > 0 && !Read(offset + 16, entries.data(), entries.size(), why)) return false;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t nameField = Le32(&entries[8 * i]);
      const std::uint32_t target = Le32(&entries[8 * i + 4]);
      std::optional<std::string> name;
      if (!EntryName(nameField, name, why)) return false;
      // The kind flows down the tree. Depth 0 picks RCDATA by the numeric type 10. Depth 1 picks
      // package, digest or manifest by name, and only under RCDATA. Depth 2, the language level,
      // inherits the kind. A numbered RCDATA resource, or an IDR_ZIP under another type, stays
      // kOther.
      ResourceKind kind = branch;
      if (depth == 0)
        kind = !name && (nameField & 0xFFFF) == kResourceTypeRawData ? ResourceKind::kRawData
                                                                     : ResourceKind::kOther;
      if (depth == 1)
        kind = branch == ResourceKind::kRawData && name ? KindOfRawData(*name) : ResourceKind::kOther;
      // Directories may nest only as type, then name, then language; a subdirectory at depth 2
      // would make a fourth level.
      if ((target & kSubdirectoryFlag) != 0) {
        if (depth == 2) {
          why = "its resource table is damaged (deeper than type, name and language)";
          return false;
        }
        if (!WalkDirectory(target & ~kSubdirectoryFlag, depth + 1, kind, why)) return false;
        continue;
      }
      // A data entry is accepted only at the language level.
      if (depth != 2) {
        why = "its resource table is damaged (a resource without a language)";
        return false;
      }
      std::uint8_t data[16];
      if (!Read(target, data, sizeof data, why)) return false;
      // The first field of a data entry is the RVA of the data and the second is its size; all 16
      // bytes are recorded as tree structure.
      leaves.push_back({kind, target, Le32(data), Le32(data + 4)});
    }
    return true;
  }

  // The kind of an RCDATA resource of this name.
  static ResourceKind KindOfRawData(std::string_view name) {
    // Names are compared with ASCII case folding, so "idr_zip" also matches. Non-ASCII characters
    // were turned into '?' and never match.
    if (EqualsIgnoringCase(name, kPackageName)) return ResourceKind::kPackage;
    if (EqualsIgnoringCase(name, kDigestName)) return ResourceKind::kDigest;
    if (EqualsIgnoringCase(name, kManifestName)) return ResourceKind::kManifest;
    return ResourceKind::kOther;
  }

  static bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // std::equal given both ranges also requires the two names to have the same length.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
      return fold(x) == fold(y);
    });
  }

  File& file_;
  const StubSection& section_;
};

// Reads the headers: file header, optional header, data directories and section table.
bool ReadHeaders(File& file, StubImage& image, std::string& why) {
  std::uint8_t dos[64];
  // The DOS header is 64 bytes, and its field at 0x3C gives the file offset of the PE signature.
  if (!ReadAt(file, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') {
    why = "it is not a Windows program (it does not begin with \"MZ\")";
    return false;
  }
  const std::uint32_t pe = Le32(dos + 0x3C);
  // Reads 24 bytes: the 4-byte signature and then the 20-byte file header.
  std::uint8_t signature[24];
  if (!ReadAt(file, pe, signature, sizeof signature) || signature[0] != 'P' || signature[1] != 'E' ||
      signature[2] != 0 || signature[3] != 0) {
    why = "it is not a Windows program (no PE header)";
    return false;
  }
  // fileHeader, optionalHeader and sectionTable are file offsets. The section table starts right
  // after the number of optional-header bytes that the file header declares.
  image.fileHeader = pe + 4;
  const std::uint8_t* header = signature + 4;
  const std::uint16_t machine = Le16(header);
  if (machine != kMachineI386) {
    why = machine == kMachineAmd64 ? "it is a 64-bit program; the installer is a 32-bit one"
                                   : "it is not a program for 32-bit x86 Windows";
    return false;
  }
  const std::uint16_t sectionCount = Le16(header + 2);
  // symbolTable is the file offset of a symbol table and is 0 when there is none; CheckMovableTail
  // checks where it lies.
  image.symbolTable = Le32(header + 8);
  const std::uint16_t optionalSize = Le16(header + 16);
  image.optionalHeader = image.fileHeader + 20;
  image.sectionTable = image.optionalHeader + optionalSize;

  std::vector<std::uint8_t> optional(optionalSize);
  // An optional header that ends before the data directories start is refused before any field is
  // read from it.
  if (optionalSize < kDirectoriesField ||
      !ReadAt(file, image.optionalHeader, optional.data(), optionalSize)) {
    why = "it is not a complete Windows program (its optional header is cut short)";
    return false;
  }
  const std::uint16_t magic = Le16(optional.data());
  if (magic != kMagicPe32) {
    why = magic == kMagicPe32Plus ? "it is a 64-bit (PE32+) program; the installer is a 32-bit one"
                                  : "it is not a 32-bit Windows program (no PE32 optional header)";
    return false;
  }
  image.sizeOfInitializedData = Le32(&optional[kSizeOfInitializedDataField]);
  // 32, 36, 60 and 92 are the PE32 optional-header offsets of the section alignment, file
  // alignment, header size and directory count.
  image.sectionAlignment = Le32(&optional[32]);
  image.fileAlignment = Le32(&optional[36]);
  image.sizeOfImage = Le32(&optional[kSizeOfImageField]);
  const std::uint32_t sizeOfHeaders = Le32(&optional[60]);
  const std::uint32_t directoryCount = Le32(&optional[92]);
  // Both alignments must be powers of two for the AlignUp rounding used later. The directory array
  // must fit inside the optional header, and the 8-byte-per-entry size is computed in 64 bits so a
  // huge count cannot wrap.
  if (!IsPowerOfTwo(image.fileAlignment) || !IsPowerOfTwo(image.sectionAlignment) ||
      kDirectoriesField + 8ull * directoryCount > optionalSize) {
    why = "its headers are damaged (alignments or data directories)";
    return false;
  }
  // Each directory is an (RVA, size) pair.
  for (std::uint32_t i = 0; i < directoryCount; ++i)
    image.directories.emplace_back(Le32(&optional[kDirectoriesField + 8 * i]),
                                   Le32(&optional[kDirectoriesField + 8 * i + 4]));

  // The whole table must lie within the declared header size, and a program with no sections is
  // refused.
  std::vector<std::uint8_t> table(std::size_t{kSectionHeaderSize} * sectionCount);
  if (sectionCount == 0 || !ReadAt(file, image.sectionTable, table.data(), table.size()) ||
      image.sectionTable + table.size() > sizeOfHeaders) {
    why = "its section table is damaged";
    return false;
  }
  for (std::uint16_t i = 0; i < sectionCount; ++i) {
    const std::uint8_t* s = &table[kSectionHeaderSize * i];
    StubSection section;
    // A section name fills up to 8 bytes and has no terminator when all 8 are used, which is why
    // strnlen is used.
    section.name.assign(reinterpret_cast<const char*>(s), strnlen(reinterpret_cast<const char*>(s), 8));
    section.virtualSize = Le32(s + 8);
    section.virtualAddress = Le32(s + 12);
    section.rawSize = Le32(s + 16);
    section.rawPointer = Le32(s + 20);
    section.characteristics = Le32(s + 36);
    // Sections with no file data are exempt; for the others the end is computed in 64 bits and
    // must not pass the file size.
    if (section.rawSize > 0 && section.rawPointer + std::uint64_t{section.rawSize} > image.fileSize) {
      why = "it is cut short (section " + section.name + " runs past the end of the file)";
      return false;
    }
    image.sections.push_back(std::move(section));
  }
  return true;
}

// Finds the resource section, IDR_ZIP and IDR_ZIP_SHA256 in it, and checks that the package can
// grow or shrink (the tree lies before the package, and other data either before it or after its
// padding) and that the digest is a SHA-256 in hexadecimal whose bytes the file holds.
bool ReadPackageResource(File& file, StubImage& image, std::string& why) {
  // A file with too few directories to include a resource entry is treated as if that entry were
  // empty.
  const auto [rva, size] = image.directories.size() > kResourceDirectory
                               ? image.directories[kResourceDirectory]
                               : std::pair<std::uint32_t, std::uint32_t>{0, 0};
  if (rva == 0 || size == 0) {
    why = "it carries no resources, so no package (IDR_ZIP)";
    return false;
  }
  // The resource directory must begin exactly at the start of a section; resources placed in the
  // middle of a section are refused.
  const auto found =
      std::find_if(image.sections.begin(), image.sections.end(),
                   [resourceRva = rva](const StubSection& s) { return s.virtualAddress == resourceRva; });
  if (found == image.sections.end()) {
    why = "its resources do not begin a section of their own";
    return false;
  }
  image.resourceSection = static_cast<std::size_t>(found - image.sections.begin());
  const StubSection& section = *found;
  // A section whose raw data is shorter than its virtual size is accepted only if that raw size is
  // a multiple of the file alignment.
  if (section.rawSize < section.virtualSize && section.rawSize % image.fileAlignment != 0) {
    why = "its resource section is laid out in a way kvpack does not know";
    return false;
  }

  ResourceTreeReader tree(file, section);
  if (!tree.Walk(why)) return false;
  // Counts leaves by kind; each of package, digest and manifest must appear exactly once across
  // all languages.
  const auto count = [&](ResourceKind kind) {
    return std::count_if(tree.leaves.begin(), tree.leaves.end(),
                         [kind](const ResourceLeaf& leaf) { return leaf.kind == kind; });
  };
  const auto packages = count(ResourceKind::kPackage);
  if (packages == 0) {
    why = "it has no package resource (IDR_ZIP of type RCDATA): it is not a Kavrin installer";
    return false;
  }
  if (packages > 1) {
    why = "it has IDR_ZIP in " + std::to_string(packages) + " languages; an installer carries one package";
    return false;
  }
  const auto digests = count(ResourceKind::kDigest);
  if (digests == 0) {
    why =
        "it has no package digest (IDR_ZIP_SHA256 of type RCDATA), which installers of this version carry to "
        "prove their package: build on the KavrinSetup.exe that came with this kvpack";
    return false;
  }
  if (digests > 1) {
    why = "it has IDR_ZIP_SHA256 in " + std::to_string(digests) +
          " languages; an installer carries one digest of its package";
    return false;
  }
  const auto manifests = count(ResourceKind::kManifest);
  if (manifests == 0) {
    why =
        "it has no package manifest (IDR_ZIP_MANIFEST of type RCDATA), which installers of this version "
        "carry "
        "to plan from: build on the KavrinSetup.exe that came with this kvpack";
    return false;
  }
  if (manifests > 1) {
    why = "it has IDR_ZIP_MANIFEST in " + std::to_string(manifests) +
          " languages; an installer carries one manifest of its package";
    return false;
  }
  // The content size is the virtual size, or the raw size when virtualSize is 0, and every leaf's
  // data must lie within it.
  image.resourceContentSize = section.virtualSize != 0 ? section.virtualSize : section.rawSize;
  const std::uint64_t sectionSize = image.resourceContentSize;
  for (const ResourceLeaf& leaf : tree.leaves) {
    // Data that begins before the section is refused before any subtraction is done. The end is
    // computed in 64 bits: with dataRva 0x5010, a section at 0x5000 and size 0x20, the data ends
    // at offset 0x30.
    if (leaf.dataRva < section.virtualAddress ||
        std::uint64_t{leaf.dataRva} - section.virtualAddress + leaf.dataSize > sectionSize) {
      why = "a resource's data lies outside its resource section; kvpack cannot move it";
      return false;
    }
  }
  // The counts above proved that exactly one leaf of each of these kinds exists, so the search
  // always finds it.
  const auto leafOf = [&](ResourceKind kind) -> const ResourceLeaf& {
    return *std::find_if(tree.leaves.begin(), tree.leaves.end(),
                         [kind](const ResourceLeaf& leaf) { return leaf.kind == kind; });
  };
  const ResourceLeaf& digest = leafOf(ResourceKind::kDigest);
  if (digest.dataSize != kSha256TextSize) {
    why = "its package digest (IDR_ZIP_SHA256) is " + std::to_string(digest.dataSize) +
          " bytes long, not the " + std::to_string(kSha256TextSize) +
          " hexadecimal characters of a SHA-256 without a line end";
    return false;
  }
  // digestOffset is relative to the section. The digest bytes must lie in the file's raw data, not
  // in the part past rawSize, and must not overlap any tree structure.
  image.digestOffset = digest.dataRva - section.virtualAddress;
  const std::uint64_t digestEnd = std::uint64_t{image.digestOffset} + digest.dataSize;
  if (digestEnd > section.rawSize) {
    why =
        "its resource section is laid out in a way kvpack does not know (the package digest lies past its "
        "data)";
    return false;
  }
  for (const Extent& extent : tree.structures) {
    // Two half-open ranges overlap when each starts before the other ends: a digest at [100,164)
    // overlaps an extent at [160,176).
    if (extent.offset < digestEnd && image.digestOffset < extent.offset + extent.size) {
      why = "its resource table is damaged (the package digest overlaps it)";
      return false;
    }
  }
  const ResourceLeaf& package = leafOf(ResourceKind::kPackage);
  image.packageEntry = package.entryOffset;
  image.packageOffset = package.dataRva - section.virtualAddress;
  image.packageSize = package.dataSize;
  const std::uint64_t packageEnd = std::uint64_t{image.packageOffset} + image.packageSize;
  // suffixStart starts out as the end of the package rounded up to kResourceDataAlignment, capped
  // at the content size. With an 8-byte alignment, for example, a package ending at 0x1235 would
  // give 0x1238.
  image.suffixStart = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(AlignUp(packageEnd, kResourceDataAlignment), sectionSize));
  // The package must start within the raw data, but its end may run past rawSize.
  if (image.packageOffset > section.rawSize) {
    why = "its resource section is laid out in a way kvpack does not know (the package lies past its data)";
    return false;
  }
  for (const Extent& extent : tree.structures) {
    // Every tree structure must end at or before the start of the package, so the package can grow
    // without running over the tree.
    if (extent.offset + extent.size > image.packageOffset) {
      why = "its resource table lies after the package; kvpack cannot move it";
      return false;
    }
  }
  // The manifest changes size with the package: its data must follow the package's at once, as
  // the linker places it, and what follows it moves with both.
  const ResourceLeaf& manifest = leafOf(ResourceKind::kManifest);
  image.manifestEntry = manifest.entryOffset;
  // The manifest must start exactly at suffixStart, the aligned end of the package. After this
  // check, suffixStart moves on to the aligned end of the manifest.
  if (manifest.dataRva - std::uint64_t{section.virtualAddress} != image.suffixStart ||
      std::uint64_t{image.suffixStart} + manifest.dataSize > sectionSize) {
    why = "its package manifest (IDR_ZIP_MANIFEST) does not follow the package; kvpack cannot replace it";
    return false;
  }
  image.suffixStart = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      AlignUp(std::uint64_t{image.suffixStart} + manifest.dataSize, kResourceDataAlignment), sectionSize));
  // Every other resource must lie wholly before the package or start at or after suffixStart.
  // Those after it are recorded in movedResources with their entry offset and section offset,
  // because they shift when the package and manifest change size.
  for (const ResourceLeaf& leaf : tree.leaves) {
    if (leaf.kind == ResourceKind::kPackage || leaf.kind == ResourceKind::kManifest) continue;
    const std::uint32_t offset = leaf.dataRva - section.virtualAddress;
    // A resource that ends exactly at packageOffset counts as lying before the package.
    if (offset + std::uint64_t{leaf.dataSize} <= image.packageOffset) continue;
    if (offset < image.suffixStart) {
      why = "another resource overlaps the package; kvpack cannot move it";
      return false;
    }
    image.movedResources.push_back({leaf.entryOffset, offset});
  }
  return true;
}

// Checks that what lies after the resources can move by whole pages: sections in order, data
// directories other than the relocations before the resources, and no relocation pointing into
// the resources or beyond.
bool CheckMovableTail(File& file, const StubImage& image, std::string& why) {
  const StubSection& resources = image.sections[image.resourceSection];
  // These are the ends of the resource section in memory and in the file, rounded up to the
  // section and file alignments; the sections that follow must start at or after them.
  const std::uint64_t resourceVirtualEnd =
      resources.virtualAddress + AlignUp(resources.virtualSize, image.sectionAlignment);
  const std::uint64_t resourceFileEnd =
      resources.rawPointer + AlignUp(resources.rawSize, image.fileAlignment);
  // Table order must match address order. Sections listed before the resources must lie wholly
  // before them in memory and in the file, and those listed after must lie past the aligned ends.
  // A section with no raw data skips the file test.
  for (std::size_t i = 0; i < image.sections.size(); ++i) {
    const StubSection& s = image.sections[i];
    if (i == image.resourceSection) continue;
    const bool before = i < image.resourceSection;
    const bool inOrder =
        before
            ? s.virtualAddress + std::uint64_t{s.virtualSize} <= resources.virtualAddress &&
                  (s.rawSize == 0 || s.rawPointer + std::uint64_t{s.rawSize} <= resources.rawPointer)
            : s.virtualAddress >= resourceVirtualEnd && (s.rawSize == 0 || s.rawPointer >= resourceFileEnd);
    if (!inOrder) {
      why = "its sections are not in the order the linker writes them (" + s.name + ")";
      return false;
    }
  }
  // A symbol table after the resources is allowed; one within their file range is refused.
  if (image.symbolTable != 0 && image.symbolTable >= resources.rawPointer &&
      image.symbolTable < resourceFileEnd) {
    why = "its symbol table lies inside its resources";
    return false;
  }
  // Finds the section that contains an RVA, using the larger of its virtual and raw sizes as its
  // extent, or null when no section contains it.
  const auto sectionOf = [&](std::uint64_t rva) -> const StubSection* {
    for (const StubSection& s : image.sections)
      if (rva >= s.virtualAddress &&
          rva < s.virtualAddress + std::uint64_t{std::max(s.virtualSize, s.rawSize)})
        return &s;
    return nullptr;
  };
  // Every non-empty directory other than the resources must start before the resources; only the
  // relocation directory may also lie after them.
  for (std::size_t i = 0; i < image.directories.size(); ++i) {
    const auto [rva, size] = image.directories[i];
    if (i == kResourceDirectory || (rva == 0 && size == 0)) continue;
    if (rva < resources.virtualAddress) continue;
    if (i == kRelocationDirectory && rva >= resourceVirtualEnd) continue;
    why =
        "its data directory " + std::to_string(i) + " lies in or after its resources; kvpack cannot move it";
    return false;
  }
  // Debug directory entries are 28 bytes, and bytes 20 and 24 of each hold the RVA and the file
  // position of the debug data; both must lie before the resources.
  if (image.directories.size() > kDebugDirectory && image.directories[kDebugDirectory].second != 0) {
    const auto [rva, size] = image.directories[kDebugDirectory];
    const StubSection* holder = sectionOf(rva);
    std::vector<std::uint8_t> entries(size);
    if (holder == nullptr ||
        !ReadAt(file, holder->rawPointer + (rva - holder->virtualAddress), entries.data(), entries.size())) {
      why = "its debug directory is damaged";
      return false;
    }
    // Any trailing bytes that do not make up a full 28-byte entry are not examined.
    for (std::size_t at = 0; at + 28 <= entries.size(); at += 28) {
      if (Le32(&entries[at + 20]) >= resources.virtualAddress ||
          Le32(&entries[at + 24]) >= resources.rawPointer) {
        why = "its debug information lies after its resources; use a stripped (Release) build as the stub";
        return false;
      }
    }
  }

  // Relocations: every address the loader may adjust must point before the resources.
  if (image.directories.size() <= kRelocationDirectory || image.directories[kRelocationDirectory].second == 0)
    return true;
  // A relocation block is a page RVA and a block size that includes the header, followed by 16-bit
  // entries: the top 4 bits are the type and the low 12 bits the offset within the page.
  const auto [relocRva, relocSize] = image.directories[kRelocationDirectory];
  const StubSection* relocSection = sectionOf(relocRva);
  std::vector<std::uint8_t> relocations(relocSize);
  if (relocSection == nullptr ||
      !ReadAt(file, relocSection->rawPointer + (relocRva - relocSection->virtualAddress), relocations.data(),
              relocations.size())) {
    why = "its relocation table is damaged";
    return false;
  }
  // contents caches the raw bytes of each section, read once on first use.
  std::map<const StubSection*, std::vector<std::uint8_t>> contents;
  std::uint8_t optionalBase[4];
  if (!ReadAt(file, image.optionalHeader + 28, optionalBase, 4)) {
    why = "its headers are damaged";
    return false;
  }
  // base is the image base, at offset 28 of the optional header; subtracting it from a stored
  // absolute address gives an RVA.
  const std::uint32_t base = Le32(optionalBase);
  for (std::size_t at = 0; at + 8 <= relocations.size();) {
    const std::uint32_t page = Le32(&relocations[at]);
    const std::uint32_t blockSize = Le32(&relocations[at + 4]);
    // This check rejects a block smaller than its own 8-byte header, which would never advance at,
    // and keeps the block inside the table.
    if (blockSize < 8 || at + blockSize > relocations.size()) {
      why = "its relocation table is damaged";
      return false;
    }
    for (std::size_t e = at + 8; e + 2 <= at + blockSize; e += 2) {
      const std::uint16_t entry = Le16(&relocations[e]);
      const unsigned type = entry >> 12;
      if (type == 0) continue;  // padding
      const std::uint64_t location = std::uint64_t{page} + (entry & 0xFFF);
      const StubSection* holder = sectionOf(location);
      // Only type 3, a 32-bit absolute address in the PE format, is understood. Its four bytes
      // must lie in the file data of the section that holds them, and before the resources.
      if (type != 3 || holder == nullptr ||
          location + 4 > holder->virtualAddress + std::uint64_t{holder->rawSize} ||
          location >= resources.virtualAddress) {
        why = "it has a relocation kvpack cannot keep right when the resources change size";
        return false;
      }
      std::vector<std::uint8_t>& bytes = contents[holder];
      if (bytes.empty()) {
        bytes.resize(holder->rawSize);
        if (!ReadAt(file, holder->rawPointer, bytes.data(), bytes.size())) {
          why = "it is cut short (section " + holder->name + ")";
          return false;
        }
      }
      // With base 0x400000, a stored 0x405123 becomes RVA 0x5123. It is refused if that RVA is at
      // or after the start of the resources and below the image size.
      const std::uint32_t target = Le32(&bytes[location - holder->virtualAddress]) - base;
      if (target >= resources.virtualAddress && target < image.sizeOfImage) {
        why = "its code points into its resources or beyond; kvpack cannot move them";
        return false;
      }
    }
    at += blockSize;
  }
  return true;
}

}  // namespace

std::optional<StubImage> ReadStub(File& file, std::string& why) {
  StubImage image;
  // fileSize is set first because ReadHeaders checks each section against it.
  image.fileSize = file.Size();
  if (!ReadHeaders(file, image, why)) return std::nullopt;
  // A non-empty security directory means the stub carries a signature, so it is refused before its
  // resources are examined.
  if (image.directories.size() > kSecurityDirectory && image.directories[kSecurityDirectory].second != 0) {
    why =
        "it is signed, and a new package would break its signature: build on the unsigned stub, then sign "
        "the installer that kvpack writes";
    return std::nullopt;
  }
  if (!ReadPackageResource(file, image, why) || !CheckMovableTail(file, image, why)) return std::nullopt;
  return image;
}

}  // namespace kavrin::host
