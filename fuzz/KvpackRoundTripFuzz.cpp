// Fuzz target: kvpack's folder walk and packer, the input describing a small folder tree
// (support/FolderDescription.h). The tree is written to a real folder and packed; kvpack pack
// must accept exactly the trees whose names Windows and the code page can hold, and a refusal
// leaves no output file. A package made is read back three ways: independently (zlib and a plain
// walk: every file once, in kvpack's order, with its stored path and bytes), by the installer's
// check (which accepts it), and by kvpack list and unpack, which give back the tree exactly.
// Packing again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "FolderDescription.h"
#include "HostFolders.h"
#include "IndependentPackage.h"
#include "Oracle.h"
#include "package/PackageCheck.h"
#include "platform/sim/SimulatedWindows.h"
#include "KvpackRun.h"

namespace kavrin::fuzz {
namespace {

std::vector<std::string> Names(std::string_view path) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    names.emplace_back(path.substr(start, end - start));
    if (end == path.size()) return names;
    start = end + 1;
  }
}

// kvpack's order: by name, a folder's sub-folders before its own files.
bool PackageOrder(const std::string& a, const std::string& b) {
  const std::vector<std::string> x = Names(a), y = Names(b);
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    const bool xFolder = i + 1 < x.size(), yFolder = i + 1 < y.size();
    if (xFolder != yFolder) return xFolder;
    if (x[i] != y[i]) return x[i] < y[i];
  }
  return x.size() < y.size();
}

// Writes the described files below folder, leaving out those a folder cannot hold (a bad name, a
// file where a folder is wanted, a second file of one path); the tree written.
std::map<std::string, std::string> WriteTree(const FolderDescription& description, const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const DescribedFile& file : description.files) {
    const std::vector<std::string> names = Names(file.path);
    bool holdable = true;
    std::string prefix;
    for (std::size_t i = 0; i < names.size() && holdable; ++i) {
      const std::string& name = names[i];
      holdable = !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
                 name.find('\0') == std::string::npos;
      prefix += (i == 0 ? "" : "/") + name;
      if (i + 1 < names.size()) holdable = holdable && !tree.contains(prefix);
    }
    if (!holdable || tree.contains(file.path)) continue;
    const auto under = tree.lower_bound(file.path + "/");
    if (under != tree.end() && under->first.starts_with(file.path + "/")) continue;
    const fs::path target = folder / file.path;
    fs::create_directories(target.parent_path());
    Expect(WriteWhole(target, file.content), "a described file is written");
    tree[file.path] = file.content;
  }
  return tree;
}

// The stored path kvpack must give a relative path: its names in the code page after
// backslashes; nothing when a name has no form there, reads back from it as another name, or
// holds what Windows forbids.
std::optional<std::string> StoredPathOf(const std::string& relative, int codePage) {
  std::string stored;
  for (const std::string& name : Names(relative)) {
    const std::optional<std::string> converted = ToCodePage(name, codePage);
    if (!converted || converted->find('\\') != std::string::npos) return std::nullopt;
    if (FromCodePage(*converted, codePage) != name) return std::nullopt;
    stored += "\\" + *converted;
  }
  return stored;
}

void CheckRoundTrip(const FolderDescription& description, const fs::path& work) {
  const fs::path source = work / "source";
  const fs::path output = work / "output";
  const fs::path unpacked = work / "unpacked";
  for (const fs::path& folder : {source, output, unpacked}) fs::remove_all(folder);
  fs::create_directories(source);
  fs::create_directories(output);
  const std::map<std::string, std::string> tree = WriteTree(description, source);
  Expect(ReadTree(source) == tree, "the folder holds the tree written");

  // Which trees can be packed: at least one file, every stored path sound and no two naming one
  // file (letter case ignored), nor one file where another needs a folder.
  std::vector<std::string> order;
  std::vector<WalkedEntry> stored;
  bool packable = !tree.empty();
  for (const auto& [relative, content] : tree) {
    order.push_back(relative);
    const std::optional<std::string> path = StoredPathOf(relative, description.codePage);
    packable = packable && path && IsSoundStoredPath(*path);
    if (path) stored.push_back(WalkedEntry{0, 0, *path, content, true});
  }
  packable = packable && FirstDuplicate(stored) == stored.size();
  const std::string level = std::to_string(description.level);
  const std::string codePage = std::to_string(description.codePage);
  const std::string package = (output / "p.kvz").string();
  packable = packable && !HasFileFolderClash(stored);

  const KvpackRun pack = Kvpack({"pack", source.string(), package, "--level", level, "--codepage", codePage});
  Expect(pack.code == (packable ? 0 : 1),
         "kvpack pack packs exactly the trees Windows can hold: " + Shown(pack.err, 300));
  if (!packable) {
    Expect(fs::is_empty(output), "a refused pack leaves no output file");
    return;
  }

  // Read back independently: every file once, in kvpack's order.
  std::sort(order.begin(), order.end(), PackageOrder);
  const std::string bytes = ReadWhole(package);
  const Inflated inflated = InflateWhole(bytes, std::size_t{1} << 30);
  Expect(inflated.end == ZlibEnd::kSound, "the package is one sound zlib stream");
  const WalkedArchive walk = WalkArchive(inflated.bytes);
  Expect(walk.stop == WalkStop::kSound && walk.headerFill == 0,
         "the archive is sound, its path fields zero-filled");
  Expect(walk.entries.size() == order.size(), "one entry for each file");
  std::string listing;
  std::uint64_t dataBytes = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const WalkedEntry& entry = walk.entries[i];
    Expect(entry.path == *StoredPathOf(order[i], description.codePage) && entry.data == tree.at(order[i]),
           "entry " + std::to_string(i + 1) + " is " + Shown(order[i]) + " with its bytes");
    const std::optional<std::string> name = FromCodePage(entry.path, description.codePage);
    Expect(name.has_value(), "a stored name reads back in its code page");
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%10llu %10u ", static_cast<unsigned long long>(entry.offset),
                  entry.length);
    listing += numbers + *name + "\n";
    dataBytes += entry.length;
  }

  // The installer's check accepts it.
  sim::SimFileSystem files;
  files.AddFile("C:\\p.kvz", bytes);
  const PackageCheck check = CheckPackage(*files.Open("C:\\p.kvz", FileMode::kRead));
  Expect(check.ok() && check.entries == order.size(),
         "the installer accepts what kvpack packs: " + check.message);

  // The same folder packs to the same bytes.
  const std::string again = (output / "again.kvz").string();
  Expect(Kvpack({"pack", source.string(), again, "--level", level, "--codepage", codePage}).code == 0 &&
             ReadWhole(again) == bytes,
         "the same folder packs to the same bytes");

  const KvpackRun list = Kvpack({"list", package, "--codepage", codePage});
  listing += std::to_string(order.size()) + " entries, " + std::to_string(dataBytes) +
             " bytes of data, archive " + std::to_string(inflated.bytes.size()) + " bytes, package " +
             std::to_string(bytes.size()) + " bytes\n";
  // The listing, then one line on the manifest that pack wrote beside the package.
  Expect(list.code == 0 && list.out.starts_with(listing) &&
             list.out.substr(listing.size()).find(": sound, lists every entry of the package\n") !=
                 std::string::npos,
         "kvpack list shows every file: " + Shown(list.out + list.err, 400));
  const KvpackRun unpack = Kvpack({"unpack", package, unpacked.string(), "--codepage", codePage});
  Expect(unpack.code == 0, "kvpack unpacks what it packed: " + Shown(unpack.err, 300));
  std::map<std::string, std::string> readBack;
  for (const auto& [relative, content] : tree) {
    std::string name;
    for (const std::string& part : Names(relative))
      name += (name.empty() ? "" : "/") +
              FromCodePage(*ToCodePage(part, description.codePage), description.codePage).value_or("?");
    readBack[name] = content;
  }
  Expect(ReadTree(unpacked) == readBack,
         "kvpack unpack writes every file, named as the code page reads it back");
  Expect(readBack == tree, "kvpack unpack gives back the folder packed, every name as it was");
}

}  // namespace
}  // namespace kavrin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace kavrin::fuzz;
  const WorkFolder work;
  CheckRoundTrip(ParseFolderDescription(std::string_view(reinterpret_cast<const char*>(bytes), size)),
                 work.path());
  return 0;
}
