/*
 * Builds a small PE image in memory. BuildTestStub picks the resources and the order of their data
 * from the options. ResourceSection lays out the resource tree and the data of the .rsrc section.
 * The headers, the section table, one relocation and an optional symbol table and certificate are
 * written around it, and Checksum fills in the image checksum last. Put16 and Put32 write
 * little-endian values into strings that are already sized, so every offset must lie inside the
 * string before it is written.
 */
#include "TestStub.h"

#include <openssl/evp.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace kavrin::testing {

namespace {

// Preferred load address. The one absolute address in the code is this plus an RVA, and the
// relocation block names it.
constexpr std::uint32_t kImageBase = 0x400000;
constexpr std::uint32_t kSectionAlignment = 0x1000;
// 96 bytes of fixed fields plus 16 data directories of 8 bytes each; the section table follows it.
constexpr std::uint32_t kOptionalHeaderSize = 224;

// Rounds up to a multiple. Example: Align(0x123, 0x200) = (0x123 + 0x1FF) / 0x200 * 0x200 = 0x200,
// Align(0x200, 0x200) stays 0x200, and 0 stays 0.
std::uint32_t Align(std::uint32_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

void Put16(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>(value);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

// Low half first. Example: 0x12345678 is stored as 78 56 34 12.
void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  Put16(bytes, at, value & 0xFFFF);
  Put16(bytes, at + 2, value >> 16);
}

// One resource: its type, its name (a number, or a text when named is set), language and data.
struct Resource {
  std::uint32_t type;
  std::uint32_t id;
  // Non-empty means the entry is named and its id plays no part in the tree; empty means id is its
  // number.
  std::string named;
  std::uint32_t language;
  std::string data;
};

// The order in which the loader searches the tree: types by number; within a type the named
// entries first, by name, then the numbered ones; languages by number.
bool InTreeOrder(const Resource& a, const Resource& b) {
  // named.empty() puts false before true, so named entries come ahead of numbered ones within a
  // type. Then the name or the id orders each group, and the language orders entries of the same
  // name.
  return std::make_tuple(a.type, a.named.empty(), a.named, a.id, a.language) <
         std::make_tuple(b.type, b.named.empty(), b.named, b.id, b.language);
}

// Ignores type and language; callers compare types separately.
bool SameName(const Resource& a, const Resource& b) { return a.named == b.named && a.id == b.id; }

// The resource section's bytes: the tree (directories, data entries, names), then each resource's
// data at 8-byte alignment in the order given, then tail zero bytes.
std::string ResourceSection(const std::vector<Resource>& resources, std::uint32_t sectionRva,
                            std::uint32_t tail) {
  const auto count = static_cast<std::uint32_t>(resources.size());
  std::vector<std::uint32_t> order(count);
  for (std::uint32_t i = 0; i < count; ++i) order[i] = i;
  // order[i] is the input index of the i-th resource in tree order. stable_sort keeps duplicates
  // of one type, name and language in the order given.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return InTreeOrder(resources[a], resources[b]); });

  // The directories in the order they are written: the root, each type's, each name's.
  struct Directory {
    std::vector<std::uint32_t> entries;  // indexes into order of the first resource each entry leads to
    std::uint32_t named = 0;             // how many of the entries are names (they come first)
    // Offset of the directory within the section, set once all entry counts are known.
    std::uint32_t at = 0;
  };
  Directory root;
  std::vector<Directory> types, names;
  // One pass builds all three levels. A new type opens a root entry and a type directory; a new
  // name opens a type entry and a name directory; every resource becomes a language entry of the
  // current name directory. Types and names are appended in the same order as their parent
  // entries, so the k-th such entry written later points at the k-th directory.
  for (std::uint32_t i = 0; i < count; ++i) {
    const Resource& r = resources[order[i]];
    const bool newType = i == 0 || resources[order[i - 1]].type != r.type;
    const bool newName = newType || !SameName(resources[order[i - 1]], r);
    if (newType) {
      root.entries.push_back(i);
      types.emplace_back();
    }
    if (newName) {
      types.back().entries.push_back(i);
      if (!r.named.empty()) ++types.back().named;
      names.emplace_back();
    }
    names.back().entries.push_back(i);
  }
  // Each directory is a 16-byte header plus 8 bytes per entry. Example: with four types the root
  // takes 16 + 8 * 4 = 48 bytes, and the first type directory starts at 48.
  std::uint32_t end = 16 + 8 * static_cast<std::uint32_t>(root.entries.size());
  for (Directory& d : types)
    d.at = std::exchange(end, end + 16 + 8 * static_cast<std::uint32_t>(d.entries.size()));
  for (Directory& d : names)
    d.at = std::exchange(end, end + 16 + 8 * static_cast<std::uint32_t>(d.entries.size()));
  // The data entries follow all the directories, 16 bytes each, in tree order.
  const std::uint32_t dataEntries = end;
  end += 16 * count;
  std::vector<std::uint32_t> nameAt(count, 0);  // by index into order
  // Name strings follow the data entries as a 16-bit length and then one 16-bit unit per
  // character. A name that repeats within a type, as with a second language, reuses the earlier
  // string's offset. Example: IDR_ZIP takes 2 + 2 * 7 = 16 bytes.
  for (std::uint32_t i = 0; i < count; ++i) {
    const Resource& r = resources[order[i]];
    if (r.named.empty()) continue;
    if (i > 0 && resources[order[i - 1]].type == r.type && SameName(resources[order[i - 1]], r)) {
      nameAt[i] = nameAt[i - 1];
      continue;
    }
    nameAt[i] = end;
    end += 2 + 2 * static_cast<std::uint32_t>(r.named.size());
  }
  std::vector<std::uint32_t> dataAt(count);  // by index into resources
  // The data goes in input order, not tree order, each start rounded up to 8. The caller's push
  // order therefore decides where the data lies, while the tree stays sorted.
  for (std::uint32_t i = 0; i < count; ++i) {
    dataAt[i] = Align(end, 8);
    end = dataAt[i] + static_cast<std::uint32_t>(resources[i].data.size());
  }

  // resourceTail zero bytes end the section after the last data.
  std::string section(end + tail, '\0');
  // Writes the named count at offset 12 and the numbered count at offset 14 of the directory
  // header, leaving the other header fields zero. Then it hands each 8-byte entry slot to entry.
  const auto directory = [&](const Directory& d,
                             const std::function<void(std::uint32_t, std::uint32_t)>& entry) {
    Put16(section, d.at + 12, d.named);
    Put16(section, d.at + 14, static_cast<std::uint32_t>(d.entries.size()) - d.named);
    for (std::uint32_t e = 0; e < d.entries.size(); ++e) entry(d.at + 16 + 8 * e, d.entries[e]);
  };
  // These counters pair the n-th subdirectory entry written with types[n] or names[n], which
  // relies on the creation order of the building pass.
  std::size_t nextType = 0, nextName = 0;
  directory(root, [&](std::uint32_t at, std::uint32_t i) {
    Put32(section, at, resources[order[i]].type);
    // The high bit marks the offset as a subdirectory.
    Put32(section, at + 4, 0x80000000u | types[nextType++].at);
  });
  for (const Directory& type : types) {
    directory(type, [&](std::uint32_t at, std::uint32_t i) {
      const Resource& r = resources[order[i]];
      // A named entry's first word is the high bit plus the offset of the name string; a numbered
      // entry's first word is the id itself.
      Put32(section, at, r.named.empty() ? r.id : 0x80000000u | nameAt[i]);
      Put32(section, at + 4, 0x80000000u | names[nextName++].at);
    });
  }
  for (const Directory& name : names) {
    directory(name, [&](std::uint32_t at, std::uint32_t i) {
      Put32(section, at, resources[order[i]].language);
      // Without the high bit the offset leads to a data entry, indexed by the resource's position
      // in tree order.
      Put32(section, at + 4, dataEntries + 16 * i);
    });
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t index = order[i];
    const Resource& r = resources[index];
    // A data entry holds an RVA, so the section's own RVA is added to the data's offset. Its last
    // 8 bytes stay zero.
    Put32(section, dataEntries + 16 * i, sectionRva + dataAt[index]);
    Put32(section, dataEntries + 16 * i + 4, static_cast<std::uint32_t>(r.data.size()));
    if (!r.named.empty()) {
      Put16(section, nameAt[i], static_cast<std::uint32_t>(r.named.size()));
      // Each byte of the name is written as one 16-bit unit.
      for (std::size_t c = 0; c < r.named.size(); ++c) Put16(section, nameAt[i] + 2 + 2 * c, r.named[c]);
    }
  }
  for (std::uint32_t i = 0; i < count; ++i)
    section.replace(dataAt[i], resources[i].data.size(), resources[i].data);
  return section;
}

// The image checksum, one word at a time with the carry folded back at each step.
std::uint32_t Checksum(const std::string& file) {
  std::uint32_t sum = 0;
  // Example: the bytes FF FF 01 00 give 0xFFFF, then 0xFFFF + 1 = 0x10000, which folds to 0 + 1 =
  // 1. Adding the length 4 gives 5.
  for (std::size_t i = 0; i < file.size(); i += 2) {
    std::uint32_t word = static_cast<std::uint8_t>(file[i]);
    if (i + 1 < file.size()) word |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(file[i + 1])) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  // The file length is added to the folded sum. The caller computes this while the checksum field
  // is still zero.
  return sum + static_cast<std::uint32_t>(file.size());
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Any failure throws, so a partial string is never returned.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("libcrypto cannot compute a SHA-256");
  std::string text;
  // EVP_Digest writes length bytes, 32 for SHA-256, and each becomes two lowercase hex digits,
  // high nibble first.
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back("0123456789abcdef"[digest[i] >> 4]);
    text.push_back("0123456789abcdef"[digest[i] & 0x0F]);
  }
  return text;
}

std::string TestIconData() {
  static const char kIcon[] = "\0\0\1\0\1\0 icon group of the test stub";
  // sizeof counts the terminating null, so subtracting one drops only that. The embedded zero
  // bytes stay, where a C-string constructor would stop at the first.
  return std::string(kIcon, sizeof kIcon - 1);
}
std::string TestVersionData() { return "version information of the test stub, 61 bytes long......."; }
std::string TestManifestData() {
  return "<assembly><trustInfo>requireAdministrator</trustInfo></assembly>\n";
}

// Resources are pushed in the order their data should lie; ResourceSection sorts only the tree.
// With the defaults the data order is icon, package, manifest, digest, version, manifest.
std::string BuildTestStub(const TestStubOptions& options) {
  const std::uint32_t fa = options.fileAlignment;
  // With no digest given, this is the hex SHA-256 of the manifest (empty when there is none)
  // followed by the package.
  const Resource digest{10, 0, "IDR_ZIP_SHA256", 1033,
                        options.digest.value_or(Sha256Hex(options.manifest.value_or("") + options.package))};
  const Resource manifest{10, 0, "IDR_ZIP_MANIFEST", 1033, options.manifest.value_or("")};
  std::vector<Resource> resources{{3, 1, "", 0, TestIconData()}};
  if (options.digestPlace == DigestPlace::kBeforePackage) resources.push_back(digest);
  if (options.manifest && options.manifestBeforePackage) resources.push_back(manifest);
  if (options.packageResource) resources.push_back({10, 0, "IDR_ZIP", 1033, options.package});
  if (options.manifest && !options.manifestBeforePackage) resources.push_back(manifest);
  if (options.digestPlace == DigestPlace::kAfterPackage) resources.push_back(digest);
  // Same name and same data. The lower language number puts its tree entry ahead of the first
  // copy's, while its data still lies after the first copy's.
  if (options.secondDigestLanguage) resources.push_back({10, 0, "IDR_ZIP_SHA256", 1029, digest.data});
  resources.push_back({16, 1, "", 0, TestVersionData()});
  resources.push_back({24, 1, "", 0, TestManifestData()});

  const std::uint32_t sectionCount = options.relocations ? 3 : 2;
  const std::uint32_t peOffset = 0x40;
  const std::uint32_t optional = peOffset + 24;
  const std::uint32_t table = optional + kOptionalHeaderSize;
  // The signature at 0x40, the 20-byte file header, the optional header, then 40 bytes per section
  // header, padded to the file alignment. Example: with two sections 0x58 + 224 + 80 = 0x188,
  // which aligns to 0x200.
  const std::uint32_t headers = Align(table + 40 * sectionCount, fa);

  const std::uint32_t textRva = 0x1000, textSize = 0x100, textRaw = Align(textSize, fa);
  const std::uint32_t resourceRva = 0x2000;
  const std::string resourceBytes = ResourceSection(resources, resourceRva, options.resourceTail);
  const auto resourceSize = static_cast<std::uint32_t>(resourceBytes.size());
  // With the exact size, the section header's raw size is the unrounded resource size, but the
  // next section's file offset is still rounded.
  const std::uint32_t resourceRaw = options.exactResourceRawSize ? resourceSize : Align(resourceSize, fa);
  const std::uint32_t relocRva = Align(resourceRva + resourceSize, kSectionAlignment), relocSize = 12;
  const std::uint32_t textFile = headers;
  const std::uint32_t resourceFile = textFile + textRaw;
  const std::uint32_t relocFile = resourceFile + Align(resourceRaw, fa);
  const std::uint32_t end = options.relocations ? relocFile + Align(relocSize, fa) : relocFile;
  // The image's size in memory: the end of the last section, rounded to the section alignment.
  const std::uint32_t imageEnd = options.relocations ? relocRva + kSectionAlignment
                                                     : Align(resourceRva + resourceSize, kSectionAlignment);

  std::string file(end, '\0');
  file[0] = 'M';
  file[1] = 'Z';
  Put32(file, 0x3C, peOffset);
  file.replace(peOffset, 4, std::string("PE\0\0", 4));
  // For a wide image only the machine and the optional-header magic change; the rest of the layout
  // is the same.
  Put16(file, peOffset + 4, options.wide ? 0x8664 : 0x014C);
  Put16(file, peOffset + 6, sectionCount);
  Put16(file, peOffset + 20, kOptionalHeaderSize);
  Put16(file, peOffset + 22, 0x0102);
  Put16(file, optional, options.wide ? 0x020B : 0x010B);
  Put32(file, optional + 4, textRaw);
  Put32(file, optional + 8, Align(resourceRaw, fa) + (options.relocations ? Align(relocSize, fa) : 0));
  Put32(file, optional + 16, textRva);
  Put32(file, optional + 28, kImageBase);
  Put32(file, optional + 32, kSectionAlignment);
  Put32(file, optional + 36, fa);
  Put16(file, optional + 40, 4);
  Put16(file, optional + 48, 4);
  Put32(file, optional + 56, imageEnd);
  Put32(file, optional + 60, headers);
  Put16(file, optional + 68, 2);
  Put16(file, optional + 70, 0x0140);
  Put32(file, optional + 92, 16);
  // Data directory 2 holds the resource section's RVA and size; directory 5, below, holds the
  // relocations'.
  Put32(file, optional + 96 + 8 * 2, resourceRva);
  Put32(file, optional + 96 + 8 * 2 + 4, resourceSize);
  if (options.relocations) {
    Put32(file, optional + 96 + 8 * 5, relocRva);
    Put32(file, optional + 96 + 8 * 5 + 4, relocSize);
  }
  // Writes one 40-byte section header: a name of up to 8 bytes, virtual size, RVA, raw size, file
  // offset and characteristics.
  const auto section = [&](std::uint32_t index, const char* name, std::uint32_t size, std::uint32_t rva,
                           std::uint32_t raw, std::uint32_t at, std::uint32_t characteristics) {
    const std::uint32_t header = table + 40 * index;
    file.replace(header, std::string(name).size(), name);
    Put32(file, header + 8, size);
    Put32(file, header + 12, rva);
    Put32(file, header + 16, raw);
    Put32(file, header + 20, at);
    Put32(file, header + 36, characteristics);
  };
  section(0, ".text", textSize, textRva, textRaw, textFile, 0x60000020);
  section(1, ".rsrc", resourceSize, resourceRva, resourceRaw, resourceFile, 0xC0000040);
  if (options.relocations)
    section(2, ".reloc", relocSize, relocRva, Align(relocSize, fa), relocFile, 0x42000040);

  // The code holds one absolute address, which the relocations name.
  Put32(file, textFile + 0x10,
        kImageBase + (options.codePointsIntoResources ? resourceRva + 8 : textRva + 0x20));
  // The resource bytes go at the section's file offset. When the raw size is rounded, the rest up
  // to it stays zero.
  file.replace(resourceFile, resourceBytes.size(), resourceBytes);
  if (options.relocations) {
    // One relocation block for the .text page: an 8-byte header and one 16-bit entry, with type 3
    // in the high four bits and offset 0x10 in the low twelve, where the absolute address was
    // written. The 12 bytes include 2 of padding.
    Put32(file, relocFile, textRva);
    Put32(file, relocFile + 4, relocSize);
    Put16(file, relocFile + 8, 0x3000 | 0x10);
  }
  if (options.symbolTable) {
    // The symbol table pointer is the current file end, after the last section. One 18-byte symbol
    // follows, then a string table whose 4-byte length counts only itself.
    Put32(file, peOffset + 12, static_cast<std::uint32_t>(file.size()));
    Put32(file, peOffset + 16, 1);
    file += std::string("_start\0\0", 8) + std::string(10, '\0') + std::string("\4\0\0\0", 4);
  }
  if (options.signature) {
    const auto at = static_cast<std::uint32_t>(file.size());
    std::string certificate(16, '\0');
    Put32(certificate, 0, 16);
    Put16(certificate, 4, 0x0200);
    Put16(certificate, 6, 2);
    file += certificate;
    // Directory 4 holds a file offset, not an RVA. The 16-byte entry gives only a length, a
    // revision and a type, with no certificate body.
    Put32(file, optional + 96 + 8 * 4, at);
    Put32(file, optional + 96 + 8 * 4 + 4, 16);
  }
  // Computed last, so it covers everything appended, while its own field is still zero.
  Put32(file, optional + 64, Checksum(file));
  return file;
}

}  // namespace kavrin::testing
