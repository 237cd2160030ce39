// The manifest beside a package: read defensively, every entry checked as the package check
// checks a header, the install planned from it exactly as from the inflated package, and proven
// with the package by one digest before anything is planned from it.
#include "package/Manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestPackages.h"
#include "package/PackageCheck.h"
#include "package/PackageProof.h"
#include "package/Sha256.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin {
namespace {

using test::BuildArchive;
using test::BuildManifest;
using test::BuildPackage;
using test::PackageEntry;

// The one path where each test stores the package in the simulated file system and then opens it
// again.
constexpr const char* kPayload = "C:\\users\\user\\Temp\\kavrin.kvz";

// Views the string's bytes without copying, so the span is valid only while the string lives
// unchanged. Callers such as Bytes(BuildManifest(entries)) rely on the temporary string lasting to
// the end of the full expression.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Feeds first and then second into one SHA-256 run. The result is the digest of first followed by
// second, which is the single digest that proves a manifest and its package together.
Sha256Digest DigestOf(const std::string& first, const std::string& second) {
  const std::unique_ptr<Sha256> sha = StartSha256();
  sha->Add(Bytes(first));
  sha->Add(Bytes(second));
  return *sha->Finish();
}

// The sizes cover a short program, 5000 bytes, an empty file and 4097 bytes, and one path is much
// longer than the others.
std::vector<PackageEntry> Product() {
  return {{"\\kavrin_.exe", "program"},
          {"\\Tariffs\\T1.KVC", std::string(5000, 't')},
          {"\\Tariffs\\T2.KVC", ""},
          {"\\Docs\\A rather longer name of a document.txt", std::string(4097, 'd')}};
}

// The manifest records each entry's path and data length but not its data, so the expected entries
// are built from sizes alone. Encoding them again must give back the helper's bytes exactly.
TEST(ManifestTest, ReadsWhatAnIndependentWriterWroteAndWritesTheSameBytes) {
  const std::string bytes = BuildManifest(Product());
  const Manifest manifest = ReadManifest(Bytes(bytes));
  ASSERT_TRUE(manifest.ok()) << DescribeManifestFault(manifest);
  std::vector<ManifestEntry> expected;
  for (const PackageEntry& entry : Product())
    expected.push_back({entry.storedPath, static_cast<std::uint32_t>(entry.data.size())});
  EXPECT_EQ(manifest.entries, expected);
  const std::vector<std::uint8_t> encoded = EncodeManifest(expected);
  EXPECT_EQ(std::string(encoded.begin(), encoded.end()), bytes);
}

// Each row states the manifest-level fault. Rows that fail as kBadEntry also state the
// ArchiveFault, which shows that manifest entries go through the same path rules as package
// headers.
TEST(ManifestTest, RefusesWhatIsNotAWholeSoundManifest) {
  const std::string sound = BuildManifest({{"\\a.txt", "1"}, {"\\b.txt", "22"}});
  std::string countTooLarge = sound;
  // Bytes 4 to 7 are the entry count that follows the four-byte signature. Raising its low and
  // high bytes claims far more entries than the bytes hold, so the read runs out and reports
  // kCutShort.
  countTooLarge[4] = '\xff';
  countTooLarge[7] = '\x7f';
  std::string emptyPath = BuildManifest({{"\\a.txt", "1"}});
  // Byte 12 is the first entry's one-byte path length, after the signature, the count and the
  // four-byte data length. Setting it to zero leaves a path with no characters.
  emptyPath[12] = '\0';
  struct Row {
    const char* name;
    std::string bytes;
    ManifestFault fault;
    ArchiveFault entryFault;
  };
  const std::vector<Row> rows = {
      {"nothing", "", ManifestFault::kNotAManifest, ArchiveFault::kNone},
      {"another signature", "KVM2" + sound.substr(4), ManifestFault::kNotAManifest, ArchiveFault::kNone},
      {"no entries", BuildManifest({}), ManifestFault::kNoEntries, ArchiveFault::kNone},
      {"a count the bytes cannot hold", countTooLarge, ManifestFault::kCutShort, ArchiveFault::kNone},
      {"a byte after the last entry", sound + "x", ManifestFault::kTrailingBytes, ArchiveFault::kNone},
      {"an empty path", emptyPath, ManifestFault::kEmptyPath, ArchiveFault::kNone},
      {"a path with a zero", BuildManifest({{std::string("\\a\0b", 4), ""}}), ManifestFault::kBadEntry,
       ArchiveFault::kPathNotTerminated},
      {"a path that climbs out", BuildManifest({{"\\..\\x", ""}}), ManifestFault::kBadEntry,
       ArchiveFault::kDotComponent},
      {"a drive", BuildManifest({{"C:\\x", ""}}), ManifestFault::kBadEntry, ArchiveFault::kDriveOrColon},
      {"a device name", BuildManifest({{"\\NUL.txt", ""}}), ManifestFault::kBadEntry,
       ArchiveFault::kDeviceName},
      {"a path too long", BuildManifest({{"\\" + std::string(254, 'p'), ""}}), ManifestFault::kBadEntry,
       ArchiveFault::kPathTooLong},
      {"a duplicate", BuildManifest({{"\\a.txt", ""}, {"\\A.TXT", ""}}), ManifestFault::kBadEntry,
       ArchiveFault::kDuplicatePath},
      {"a file where a folder must be", BuildManifest({{"\\a", ""}, {"\\a\\b", ""}}),
       ManifestFault::kBadEntry, ArchiveFault::kFileFolderClash},
      {"more than the format's offsets",
       BuildManifest({{"\\a", std::string()}, {"\\b", std::string()}, {"\\c", std::string()}}),
       ManifestFault::kTooLarge, ArchiveFault::kNone},
  };
  // Each row is taken by value, so the kTooLarge row can be patched here without touching the
  // table.
  for (Row row : rows) {
    // Offset 8 is the first entry's data length. Offset 15 is the second entry's data length,
    // after 4 length bytes, 1 path-length byte and the two-byte path "\a".
    if (row.fault == ManifestFault::kTooLarge) {
      // Two entries of 1.5 GB each put the third's header past the largest offset.
      for (const std::size_t at : {8u, 8u + 4 + 1 + 2})
        row.bytes.replace(at, 4, std::string("\x00\x00\x00\x60", 4));
    }
    const Manifest manifest = ReadManifest(Bytes(row.bytes));
    EXPECT_EQ(manifest.fault, row.fault) << row.name << ": " << DescribeManifestFault(manifest);
    // Manifest-level faults are expected with ArchiveFault::kNone, so an entry fault must not be
    // reported alongside them.
    EXPECT_EQ(manifest.entryFault, row.entryFault) << row.name;
  }
}

// No prefix of a sound manifest is itself sound, from zero bytes up to one byte short of the
// whole.
TEST(ManifestTest, EveryCutOfASoundManifestIsRefused) {
  const std::string sound = BuildManifest(Product());
  for (std::size_t length = 0; length < sound.size(); ++length)
    EXPECT_FALSE(ReadManifest(Bytes(sound.substr(0, length))).ok()) << length << " of " << sound.size();
}

// The install plans from the manifest exactly as it planned from the inflated package.
TEST(ManifestTest, PlansAsTheInflatingCheckDoes) {
  // The second package holds the program's name only as a folder. The third holds it in other
  // letter case with no data.
  const std::vector<std::vector<PackageEntry>> packages = {
      Product(),
      {{"\\ReadMe.txt", "no program"}, {"\\KAVRIN_.EXE\\x", "a folder of the program's name"}},
      {{"\\KAVRIN_.exe", ""}},
  };
  for (const std::vector<PackageEntry>& entries : packages) {
    sim::SimulatedWindows world;
    world.files.AddFile(kPayload, BuildPackage(entries));
    const std::unique_ptr<File> file = world.files.Open(kPayload, FileMode::kRead);
    const PackageCheck inflated = CheckPackage(*file);
    // The same entries are planned twice: once by inflating the package file and once from the
    // manifest alone.
    const PackageCheck planned =
        CheckFromManifest(std::make_shared<const Manifest>(ReadManifest(Bytes(BuildManifest(entries)))));
    ASSERT_TRUE(inflated.ok() && planned.ok()) << entries[0].storedPath;
    EXPECT_EQ(planned.entries, inflated.entries);
    EXPECT_EQ(planned.archiveBytes, inflated.archiveBytes);
    EXPECT_EQ(planned.dataBytes, inflated.dataBytes);
    EXPECT_EQ(planned.spaceNeeded, inflated.spaceNeeded);
    EXPECT_EQ(planned.longestStoredPath, inflated.longestStoredPath);
    EXPECT_EQ(planned.holdsProductProgram, inflated.holdsProductProgram) << entries[0].storedPath;
    // A folder of the program's name does not count as the program. A differently cased program
    // name does count, even when it is empty.
    EXPECT_EQ(planned.holdsProductProgram, entries[0].storedPath != "\\ReadMe.txt");
    // The plan keeps a pointer to the manifest it was made from.
    EXPECT_TRUE(planned.manifest);
  }
}

// One read proves manifest and package together; nothing is planned from an unproven manifest,
// and a proven manifest is still checked.
TEST(ManifestTest, ManifestAndPackageAreProvenTogetherBeforeAnythingIsPlanned) {
  const std::string manifest = BuildManifest(Product());
  const std::string package = BuildPackage(Product());
  std::string otherManifest = manifest;
  otherManifest[8] ^= 1;  // the first entry's length
  std::string otherPackage = package;
  otherPackage[otherPackage.size() / 2] ^= 1;
  // This manifest reads without fault but fails the entry check, because "\a" and "\A" are the
  // same name once letter case is ignored.
  const std::string duplicate = BuildManifest({{"\\a", ""}, {"\\A", ""}});
  struct Row {
    const char* name;
    std::string manifest;
    std::string package;
    Sha256Digest expected;
    PackageVerdict verdict;
  };
  // Every row but the last expects the digest of the unchanged pair. The duplicate row has its own
  // correct digest, so the proof passes and only the entry check can refuse it.
  const std::vector<Row> rows = {
      {"as built", manifest, package, DigestOf(manifest, package), PackageVerdict::kSound},
      {"the manifest changed", otherManifest, package, DigestOf(manifest, package),
       PackageVerdict::kStreamDamaged},
      {"the package changed", manifest, otherPackage, DigestOf(manifest, package),
       PackageVerdict::kStreamDamaged},
      // The manifest ends where its entries say: bytes moved across the seam are not the manifest.
      {"the bytes moved between the two", manifest + package.substr(0, 1), package.substr(1),
       DigestOf(manifest, package), PackageVerdict::kStreamDamaged},
      {"a proven manifest with a duplicate", duplicate, package, DigestOf(duplicate, package),
       PackageVerdict::kEntryDamaged},
  };
  for (const Row& row : rows) {
    sim::SimulatedWindows world;
    world.files.AddFile(kPayload, row.package);
    const std::unique_ptr<File> file = world.files.Open(kPayload, FileMode::kRead);
    std::uint64_t lastDone = 0, lastTotal = 0;
    const PackageCheck check = CheckManifestPackage(*file, Bytes(row.manifest), row.expected,
                                                    [&](std::uint64_t done, std::uint64_t total) {
                                                      lastDone = done;
                                                      lastTotal = total;
                                                    });
    EXPECT_EQ(check.verdict, row.verdict) << row.name << ": " << check.message;
    // The manifest is handed on only with a sound verdict, so nothing can be planned from a
    // refused pair.
    EXPECT_EQ(check.manifest != nullptr, row.verdict == PackageVerdict::kSound) << row.name;
    // Progress reaches the whole package size in every row, refused ones included: the whole
    // package is read before any verdict is given.
    EXPECT_EQ(lastDone, row.package.size()) << row.name;
    EXPECT_EQ(lastTotal, row.package.size()) << row.name;
  }
}

// Reads of the package fail once the simulation's limit of 10 is reached. The verdict must be
// unreadable rather than damaged, and the system error must be passed through.
TEST(ManifestTest, APackageThatCannotBeReadIsUnreadable) {
  const std::string manifest = BuildManifest(Product());
  const std::string package = BuildPackage(Product());
  sim::SimulatedWindows world;
  world.files.AddFile(kPayload, package);
  world.files.FailReadsAfter(kPayload, 10, error::kReadFault);
  const std::unique_ptr<File> file = world.files.Open(kPayload, FileMode::kRead);
  const PackageCheck check = CheckManifestPackage(*file, Bytes(manifest), DigestOf(manifest, package));
  EXPECT_EQ(check.verdict, PackageVerdict::kUnreadable) << check.message;
  EXPECT_EQ(check.systemError, error::kReadFault);
}

}  // namespace
}  // namespace kavrin
