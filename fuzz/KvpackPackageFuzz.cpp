// Fuzz target: kvpack's package reader, the input being a package file. kvpack list, verify and
// unpack must agree with an independent reading (zlib on the whole input, a plain walk over the
// archive, the stored path rules, the names read in code page 1250 by iconv): all three accept
// exactly the packages the installer accepts whole; list shows each entry's offset, size and
// name and the right totals; unpack writes exactly the entries' files and, refusing, nothing at
// all. The input, taken as an archive and deflated, goes the same way.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "HostFolders.h"
#include "IndependentPackage.h"
#include "Oracle.h"
#include "KvpackRun.h"

namespace kavrin::fuzz {
namespace {

constexpr int kCodePage = 1250;
constexpr std::size_t kJudgedOutput = 8 << 20;

// What kvpack list shows for these entries of a package of packageSize bytes.
std::string ListingOf(const std::vector<WalkedEntry>& entries, const std::vector<std::string>& names,
                      std::uint64_t archiveBytes, std::uint64_t packageSize) {
  std::string listing;
  std::uint64_t dataBytes = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%10llu %10u ", static_cast<unsigned long long>(entries[i].offset),
                  entries[i].length);
    listing += numbers + names[i] + "\n";
    dataBytes += entries[i].length;
  }
  return listing + std::to_string(entries.size()) + " entries, " + std::to_string(dataBytes) +
         " bytes of data, archive " + std::to_string(archiveBytes) + " bytes, package " +
         std::to_string(packageSize) + " bytes\n";
}

void CheckPackageFile(std::string_view package, const fs::path& work) {
  const Inflated inflated = InflateWhole(package, kJudgedOutput);
  if (inflated.end == ZlibEnd::kTooLarge) return;
  const fs::path file = work / "given.kvz";
  const fs::path target = work / "unpacked";
  std::error_code ignored;
  fs::remove_all(target, ignored);
  Expect(WriteWhole(file, package), "the package file is written");

  // The independent reading: is it a package the installer accepts whole, and its names in UTF-8.
  const WalkedArchive walk = WalkArchive(inflated.bytes);
  bool sound = inflated.end == ZlibEnd::kSound && walk.stop == WalkStop::kSound;
  std::vector<std::string> names;
  for (const WalkedEntry& entry : walk.entries) {
    const std::optional<std::string> name = FromCodePage(entry.path, kCodePage);
    if (!name) {
      sound = false;
      break;
    }
    names.push_back(*name);
  }
  // Two entries of one name, or a file where another needs a folder: the installer refuses it.
  if (sound && (FirstDuplicate(walk.entries) < walk.entries.size() || HasFileFolderClash(walk.entries))) {
    Expect(Kvpack({"verify", file.string()}).code == 1,
           "kvpack verify refuses a package whose names clash, letter case ignored");
    return;
  }

  // A name longer than the host allows (255 bytes in UTF-8) cannot be unpacked here.
  bool hostCanHold = true;
  for (const std::string& name : names) {
    std::size_t start = 1;
    while (start <= name.size()) {
      const std::size_t end = std::min(name.find('\\', start), name.size());
      if (end - start > 255) hostCanHold = false;
      start = end + 1;
    }
  }

  const KvpackRun list = Kvpack({"list", file.string()});
  const KvpackRun verify = Kvpack({"verify", file.string()});
  const KvpackRun unpack = Kvpack({"unpack", file.string(), target.string()});
  const std::string said = " (kvpack said: " + Shown(list.err + verify.err + unpack.err, 300) + ")";
  Expect(list.code == (sound ? 0 : 1), "kvpack list accepts exactly the sound packages" + said);
  Expect(verify.code == (sound ? 0 : 1), "kvpack verify accepts exactly the sound packages" + said);
  Expect(unpack.code == (sound && hostCanHold ? 0 : 1),
         "kvpack unpack writes exactly the sound packages" + said);
  if (unpack.code != 0) {
    Expect(!fs::exists(target) || fs::is_empty(target), "a refused unpack leaves nothing");
    return;
  }
  if (!sound) return;
  // The listing, then one line on the manifest beside the package (none is given here).
  const std::string listing = ListingOf(walk.entries, names, inflated.bytes.size(), package.size());
  Expect(list.out.starts_with(listing) && list.out.substr(listing.size()).starts_with("manifest: none"),
         "kvpack list shows each entry and the totals: " + Shown(list.out, 400));
  std::map<std::string, std::string> expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string relative = names[i].substr(1);
    for (char& c : relative)
      if (c == '\\') c = '/';
    expected[relative] = std::string(walk.entries[i].data);
  }
  Expect(ReadTree(target) == expected, "kvpack unpack writes exactly the entries' files");
}

}  // namespace
}  // namespace kavrin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  const kavrin::fuzz::WorkFolder work;
  kavrin::fuzz::CheckPackageFile(input, work.path());
  kavrin::fuzz::CheckPackageFile(kavrin::fuzz::Deflated(input, size % 2 == 0 ? 1 : 0), work.path());
  return 0;
}
