// The check before any change: a whole pass over the package that writes nothing, finds every
// kind of damage in the stream and in the entries, and sizes the install.
#include "package/PackageCheck.h"
#include "package/PackageProof.h"
#include "package/Sha256.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "TestPackages.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin {
namespace {

using test::BuildArchive;
using test::Deflate;
using test::Noise;
using test::PackageEntry;

// The one path where each test stores the package in the simulated file system.
constexpr const char* kPayload = "C:\\users\\user\\Temp\\kavrin.kvz";

class PackageCheckTest : public ::testing::Test {
 protected:
  // The package is added and opened before the change log is cleared, so the log holds only what
  // CheckPackage itself does. Clearing first would leave the added file as a change and break the
  // nothing-written checks.
  PackageCheck Check(const std::string& package, ProgressReport progress = {}) {
    sim.files.AddFile(kPayload, package);
    std::unique_ptr<File> file = sim.files.Open(kPayload, FileMode::kRead);
    sim.files.ClearChanges();
    return CheckPackage(*file, progress);
  }

  sim::SimulatedWindows sim;
};

// Seven entries: one noise entry of bigEntry bytes, five 49-byte tariffs named T0 to T4, and a
// 10-byte ReadMe. The data totals bigEntry + 255 bytes.
std::vector<PackageEntry> Sample(std::size_t bigEntry) {
  std::vector<PackageEntry> entries = {{"\\Pictures\\Logo.bmp", Noise(bigEntry)}};
  for (char i = '0'; i < '5'; ++i)
    entries.push_back({std::string("\\Tariffs\\T") + i + ".KVC", std::string(49, 'k')});
  entries.push_back({"\\ReadMe.txt", "Read me.\r\n"});
  return entries;
}

TEST_F(PackageCheckTest, ASoundPackageIsMeasuredWithoutWritingAnything) {
  const std::vector<PackageEntry> entries = Sample(150000);
  const std::string archive = BuildArchive(entries);
  const std::string package = Deflate(archive);
  // The package must span more than two input buffers so that several progress reports come from
  // refills.
  ASSERT_GT(package.size(), 2u * DecompressionStream::kInputBufferSize);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;

  const PackageCheck check =
      Check(package, [&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); });

  EXPECT_TRUE(check.ok()) << check.message;
  EXPECT_EQ(check.entries, 7u);
  EXPECT_EQ(check.archiveBytes, archive.size());
  // 150000 + 245 + 10 = 150255 bytes of data.
  EXPECT_EQ(check.dataBytes, 150000u + 5 * 49 + 10);
  // Every file takes at least one allocation unit.
  EXPECT_EQ(check.spaceNeeded, 37 * kAllocationUnit + 6 * kAllocationUnit);
  // The picture's path has 18 characters; the tariffs' paths have 15 and the ReadMe's has 11.
  EXPECT_EQ(check.longestStoredPath, std::string("\\Pictures\\Logo.bmp").size());
  EXPECT_TRUE(sim.files.Changes().empty());
  // The package read so far, once per 64 KiB of it, then the whole of it.
  const std::size_t refills = (package.size() + 65535) / 65536;
  ASSERT_EQ(reports.size(), refills + 1);
  // The amount done never goes backwards between reports.
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].first, reports[i - 1].first);
  EXPECT_EQ(reports.back(), std::make_pair(std::uint64_t{package.size()}, std::uint64_t{package.size()}));
}

TEST_F(PackageCheckTest, AnArchiveLargerThan64MiBIsCheckedWhole) {
  // 64 MiB and more of inflated archive: one entry of zeros behind its header.
  const std::uint64_t size = (64ull << 20) + 5 * 1024 + 100;
  // The header is built for an empty entry. Its first four bytes, the little-endian data length,
  // are then overwritten so it claims the zeros that follow as its data.
  std::string header = BuildArchive({{"\\big.bin", ""}});
  const auto length = static_cast<std::uint32_t>(size);
  for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  // The zeros' stream after the header's: one zlib stream of header + zeros is what a packer makes.
  std::string archiveStart = header;
  // Level 9 with zlib's default wrapping gives the header and checksum a zlib stream carries.
  z_stream zlib{};
  deflateInit(&zlib, 9);
  std::string package;
  std::vector<Bytef> out(1 << 16);
  const std::vector<Bytef> zeros(1 << 20, 0);
  // Deflate keeps being called while it fills the whole output buffer, because a full buffer means
  // it may have more output to give.
  auto feed = [&](const Bytef* data, std::size_t count, int flush) {
    zlib.next_in = const_cast<Bytef*>(data);
    zlib.avail_in = static_cast<uInt>(count);
    do {
      zlib.next_out = out.data();
      zlib.avail_out = static_cast<uInt>(out.size());
      deflate(&zlib, flush);
      package.append(reinterpret_cast<char*>(out.data()), out.size() - zlib.avail_out);
    } while (zlib.avail_out == 0);
  };
  feed(reinterpret_cast<const Bytef*>(archiveStart.data()), archiveStart.size(), Z_NO_FLUSH);
  // The zeros go in 1 MiB at a time: 64 whole chunks, then 5220 bytes. Only the last chunk uses
  // Z_FINISH, so everything forms one stream with one checksum.
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    left -= take;
    feed(zeros.data(), take, left == 0 ? Z_FINISH : Z_NO_FLUSH);
  }
  deflateEnd(&zlib);

  const PackageCheck check = Check(package);
  EXPECT_TRUE(check.ok()) << check.message;
  // The archive's size counts the entry header as well as its data.
  EXPECT_EQ(check.archiveBytes, size + kEntryHeaderSize);
}

// One way a package can be damaged, and what the check must find.
struct StreamFault {
  const char* name;
  // Takes the sound package and returns the damaged bytes to check.
  std::function<std::string(std::string)> damage;
  PackageVerdict verdict;
  PackageFault fault;
};

class StreamFaultTest : public PackageCheckTest, public ::testing::WithParamInterface<StreamFault> {};

TEST_P(StreamFaultTest, IsFoundAndNothingIsWritten) {
  // Every fault starts from the same sound package, built around a 200000-byte entry.
  const std::string package = Deflate(BuildArchive(Sample(200000)));
  const PackageCheck check = Check(GetParam().damage(package));
  EXPECT_EQ(check.verdict, GetParam().verdict) << check.message;
  EXPECT_EQ(check.streamFault, GetParam().fault) << check.message;
  EXPECT_FALSE(check.message.empty());
  EXPECT_TRUE(sim.files.Changes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StreamFaultTest,
    ::testing::Values(
        StreamFault{"CutShortInsideTheDeflateData", [](std::string p) { return p.substr(0, p.size() / 2); },
                    PackageVerdict::kStreamDamaged, PackageFault::kStreamCutShort},
        StreamFault{"CutShortBeforeTheChecksum", [](std::string p) { return p.substr(0, p.size() - 4); },
                    PackageVerdict::kStreamDamaged, PackageFault::kStreamCutShort},
        // The last bytes leave zlib holding bits that make a distance too far back: damaged, not short.
        StreamFault{"DamagedInTheLastBitsZlibHolds",
                    [](std::string) { return std::string("\x78\x01\x6a\x01\x31\x08", 6); },
                    PackageVerdict::kStreamDamaged, PackageFault::kDataDamaged},
        StreamFault{"EmptyPayload", [](std::string) { return std::string(); }, PackageVerdict::kStreamDamaged,
                    PackageFault::kStreamCutShort},
        StreamFault{"TrailingBytes", [](std::string p) { return p + "junk"; }, PackageVerdict::kStreamDamaged,
                    PackageFault::kTrailingBytes},
        StreamFault{"SecondStreamAfterTheFirst", [](std::string p) { return p + Deflate("more"); },
                    PackageVerdict::kStreamDamaged, PackageFault::kTrailingBytes},
        StreamFault{"WrongChecksum",
                    [](std::string p) {
                      // Flipping the lowest bit of the checksum leaves the length intact, so the
                      // fault is damage rather than a short stream.
                      p.back() = static_cast<char>(p.back() ^ 1);
                      return p;
                    },
                    PackageVerdict::kStreamDamaged, PackageFault::kDataDamaged},
        StreamFault{"DamagedDeflateData",
                    [](std::string p) {
                      // Bytes 100 to 119 lie inside the deflate data, past the two-byte stream
                      // header.
                      for (std::size_t i = 100; i < 120; ++i) p[i] = '\xFF';
                      return p;
                    },
                    PackageVerdict::kStreamDamaged, PackageFault::kDataDamaged},
        StreamFault{"PresetDictionary",
                    [](std::string p) {
                      p[1] = '\x3C';  // FDICT set; 0x783C is a multiple of 31
                      return p;
                    },
                    PackageVerdict::kStreamDamaged, PackageFault::kDataDamaged}),
    [](const ::testing::TestParamInfo<StreamFault>& info) { return std::string(info.param.name); });

TEST_F(PackageCheckTest, AReadErrorOnThePackageIsTold) {
  const std::string package = Deflate(BuildArchive(Sample(200000)));
  sim.files.AddFile(kPayload, package);
  // Reads fail at the simulation's limit of 70000 with error 23, which must reach systemError
  // unchanged.
  sim.files.FailReadsAfter(kPayload, 70000, 23);
  std::unique_ptr<File> file = sim.files.Open(kPayload, FileMode::kRead);
  const PackageCheck check = CheckPackage(*file);
  EXPECT_EQ(check.verdict, PackageVerdict::kUnreadable);
  EXPECT_EQ(check.systemError, 23u);
}

TEST_F(PackageCheckTest, EveryDamagedEntryIsFoundBeforeAnythingIsWritten) {
  const std::string good = BuildArchive({{"\\ReadMe.txt", "read me"}, {"\\Tariffs\\a.kvc", "tariff"}});
  // The path field fills bytes 4 to 258. It is zeroed first, so whatever follows the copied path
  // is terminators.
  auto withPath = [&](std::string path) {
    std::string bytes = good;
    std::fill(bytes.begin() + 4, bytes.begin() + 259, '\0');
    std::copy(path.begin(), path.end(), bytes.begin() + 4);
    return bytes;
  };
  std::string unterminated = good;
  // All 255 path bytes are non-zero, so the path has no terminator.
  std::fill(unterminated.begin() + 4, unterminated.begin() + 259, 'a');
  std::string pastEnd = good;
  // The first entry's data length becomes 255. That swallows the next header, and what is left is
  // too short to be one.
  pastEnd[0] = static_cast<char>(0xFF);
  // A single extra byte is read as the start of a further header. A path with a line break before
  // a colon is reported as kDriveOrColon, not kInvalidCharacter. Name clashes are found in either
  // order and with letter case ignored.
  const std::vector<std::tuple<const char*, std::string, ArchiveFault>> cases = {
      {"empty", "", ArchiveFault::kEmpty},
      {"header cut short", good.substr(0, 200), ArchiveFault::kHeaderCutShort},
      {"last entry's data cut short", good.substr(0, good.size() - 1), ArchiveFault::kDataPastEnd},
      {"bytes after the last entry", good + "x", ArchiveFault::kHeaderCutShort},
      {"path without terminator", unterminated, ArchiveFault::kPathNotTerminated},
      {"data length into the next header", pastEnd, ArchiveFault::kHeaderCutShort},
      {"data length past the end", good.substr(0, 2) + std::string("\xFF\x7F") + good.substr(4),
       ArchiveFault::kDataPastEnd},
      {"parent folder", withPath("\\..\\..\\Windows\\evil.dll"), ArchiveFault::kDotComponent},
      {"dot component", withPath("\\.\\ReadMe.txt"), ArchiveFault::kDotComponent},
      {"drive", withPath("\\C:\\evil.dll"), ArchiveFault::kDriveOrColon},
      {"no leading backslash", withPath("ReadMe.txt"), ArchiveFault::kNoLeadingBackslash},
      {"forward slash", withPath("\\a/b.txt"), ArchiveFault::kForwardSlash},
      {"empty component", withPath("\\a\\\\b.txt"), ArchiveFault::kEmptyComponent},
      {"trailing backslash", withPath("\\a\\"), ArchiveFault::kTrailingBackslash},
      {"line break", withPath("\\a\r\nb.txt"), ArchiveFault::kInvalidCharacter},
      {"a record smuggled in", withPath("\\a\r\nFIL:       C:\\Windows\\x.dll"), ArchiveFault::kDriveOrColon},
      {"the same name twice", BuildArchive({{"\\ReadMe.txt", "a"}, {"\\README.TXT", "b"}}),
       ArchiveFault::kDuplicatePath},
      {"a file where a later entry needs a folder", BuildArchive({{"\\Data", "a"}, {"\\data\\x.kvc", "b"}}),
       ArchiveFault::kFileFolderClash},
      {"a file where an earlier entry needed a folder",
       BuildArchive({{"\\Data\\Sub\\x.kvc", "a"}, {"\\ReadMe.txt", "b"}, {"\\DATA\\sub", "c"}}),
       ArchiveFault::kFileFolderClash},
  };
  // Each case gets a fresh world, cleared after opening, so only the check's own changes could
  // show up.
  for (const auto& [name, bytes, fault] : cases) {
    sim::SimulatedWindows world;
    world.files.AddFile(kPayload, Deflate(bytes));
    std::unique_ptr<File> file = world.files.Open(kPayload, FileMode::kRead);
    world.files.ClearChanges();
    const PackageCheck check = CheckPackage(*file);
    EXPECT_EQ(check.verdict, PackageVerdict::kEntryDamaged) << name;
    EXPECT_EQ(check.entryFault, fault) << name;
    EXPECT_TRUE(world.files.Changes().empty()) << name;
  }
}

// The message that the log keeps names the damaged entry, counted from 1, with its fault.
TEST_F(PackageCheckTest, TheMessageNamesTheDamagedEntry) {
  const std::string two = BuildArchive({{"\\ReadMe.txt", "read me"}, {"\\Tariffs\\a.kvc", "tariff"}});
  // Entries are counted from 1, so the byte after a two-entry archive is reported as entry 3. The
  // duplicate message ends with the repeated path in parentheses.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {two.substr(0, two.size() - 1), "entry 2: the entry's data length runs past the end of the archive"},
      {two + "x", "entry 3: the archive ends inside an entry header"},
      {BuildArchive({{"\\a", "1"}, {"\\b", "2"}, {"\\A", "3"}}),
       "entry 3: a file of this name (letter case ignored) is stored twice (\\A)"},
      {BuildArchive({{"\\a", "1"}, {"\\A\\b", "2"}}), "entry 2: a file of this name"},
  };
  for (const auto& [bytes, message] : cases) {
    sim::SimulatedWindows world;
    world.files.AddFile(kPayload, Deflate(bytes));
    std::unique_ptr<File> file = world.files.Open(kPayload, FileMode::kRead);
    EXPECT_THAT(CheckPackage(*file).message, ::testing::StartsWith(message));
  }
}

// A package read back from the executable's file is the one the executable was built with only
// when every byte of it hashes to the digest beside it; the check's own verdicts come first.
TEST_F(PackageCheckTest, AProvenPackageMustMatchItsDigest) {
  const std::string sound = Deflate(BuildArchive(Sample(200000)));
  const auto digestOf = [](const std::string& bytes) {
    std::unique_ptr<Sha256> sha = StartSha256();
    sha->Add(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return *sha->Finish();
  };
  std::string cut = sound;
  cut.resize(cut.size() / 2);
  struct Row {
    const char* name;
    std::string package;
    Sha256Digest expected;
    PackageVerdict verdict;
    const char* message;
  };
  // The cut package with its own digest passes the proof, so its refusal and its "ends before"
  // message come from the stream check.
  const std::vector<Row> rows = {
      {"its own digest", sound, digestOf(sound), PackageVerdict::kSound, ""},
      {"another package's digest", sound, digestOf(cut), PackageVerdict::kStreamDamaged,
       "not the one this installer was built with"},
      {"a damaged stream with its digest", cut, digestOf(cut), PackageVerdict::kStreamDamaged, "ends before"},
  };
  for (const Row& row : rows) {
    sim.files.AddFile(kPayload, row.package);
    std::unique_ptr<File> file = sim.files.Open(kPayload, FileMode::kRead);
    const PackageCheck check = CheckProvenPackage(*file, row.expected);
    EXPECT_EQ(check.verdict, row.verdict) << row.name;
    // An empty expected message is found in any message, so the sound row checks only the verdict.
    EXPECT_NE(check.message.find(row.message), std::string::npos) << row.name << ": " << check.message;
  }
}

}  // namespace
}  // namespace kavrin
