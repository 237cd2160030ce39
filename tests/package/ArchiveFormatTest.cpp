/*
 * Exercises the archive layout's three layers: a fixed-size entry header holding a little-endian
 * data length and a zero-terminated path, the rules a stored path must pass, and CheckArchive's
 * walk along the header-data chain of a whole file. Small helpers build headers and entries with
 * EncodeEntryHeader, so every archive here comes from the encoder under test. The chain tests put
 * the bytes on the simulated disk and open them through its file system. A SparseFile stands in
 * for files over 2 GiB. Each malformed case states both the fault and the offset of the header
 * that caused it.
 */
#include "package/ArchiveFormat.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/sim/SimulatedWindows.h"

namespace kavrin {
namespace {

// Returns the kEntryHeaderSize bytes that EncodeEntryHeader writes for this length and path, which
// starts zero-filled, as a string that can be concatenated.
std::string Header(std::uint32_t dataLength, std::string_view path) {
  std::string bytes(kEntryHeaderSize, '\0');
  EncodeEntryHeader(dataLength, path, reinterpret_cast<std::uint8_t*>(bytes.data()));
  return bytes;
}

// Header followed by the data. The length is narrowed to 32 bits, matching the header field, so
// data in tests stays far below 4 GiB.
std::string Entry(std::string_view path, std::string_view data) {
  return Header(static_cast<std::uint32_t>(data.size()), path) + std::string(data);
}

// 259 bytes in all: 4 length bytes, then the 11 path characters, then 244 zeros up to the end of
// the 255-byte path field.
TEST(EntryHeader, EncodesLengthLittleEndianAndZeroFillsThePath) {
  const std::string bytes = Header(0x12345678, "\\ReadMe.txt");
  ASSERT_EQ(bytes.size(), 259u);
  EXPECT_EQ(bytes.substr(0, 4), "\x78\x56\x34\x12");
  EXPECT_EQ(bytes.substr(4, 11), "\\ReadMe.txt");
  EXPECT_EQ(bytes.substr(15), std::string(244, '\0'));

  ArchiveEntryHeader header;
  ASSERT_EQ(DecodeEntryHeader(reinterpret_cast<const std::uint8_t*>(bytes.data()), header),
            ArchiveFault::kNone);
  EXPECT_EQ(header.DataLength, 0x12345678u);
  EXPECT_EQ(header.Path(), "\\ReadMe.txt");
}

// A backslash plus 253 characters gives 254, the most the 255-byte field holds with one byte left
// for the terminator at index 4 + 254 = 258.
TEST(EntryHeader, LongestPathKeepsItsTerminator) {
  const std::string path = "\\" + std::string(253, 'a');
  const std::string bytes = Header(0, path);
  EXPECT_EQ(bytes[258], '\0');
  ArchiveEntryHeader header;
  ASSERT_EQ(DecodeEntryHeader(reinterpret_cast<const std::uint8_t*>(bytes.data()), header),
            ArchiveFault::kNone);
  EXPECT_EQ(header.Path(), path);
}

// Four length bytes, then all 255 path bytes nonzero, so the decoder finds no terminator inside
// the field and refuses it.
TEST(EntryHeader, PathWithoutTerminatorIsRefused) {
  std::string bytes(4, '\0');
  bytes += std::string(255, 'x');
  ArchiveEntryHeader header;
  EXPECT_EQ(DecodeEntryHeader(reinterpret_cast<const std::uint8_t*>(bytes.data()), header),
            ArchiveFault::kPathNotTerminated);
}

struct PathCase {
  std::string path;
  ArchiveFault fault;
};

// Each PathCase runs as its own instance, and the path is printed on failure so the failing case
// can be found.
class StoredPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(StoredPathTest, HasTheExpectedVerdict) {
  EXPECT_EQ(CheckStoredPath(GetParam().path), GetParam().fault) << GetParam().path;
}

// Boundary pairs mark the limits: 254 characters pass but 255 is too long, CON and nul.txt are
// devices while Console.txt and COM10 are not, and "...x" passes while a name ending "..." fails.
// When a path breaks several rules, the verdict shows which check fires first, e.g. "\\" is
// refused for its trailing backslash.
INSTANTIATE_TEST_SUITE_P(Paths, StoredPathTest,
                         ::testing::Values(PathCase{"\\ReadMe.txt", ArchiveFault::kNone},
                                           PathCase{"\\Tariffs\\Tarif001.KVC", ArchiveFault::kNone},
                                           PathCase{"\\a b\\c d\\...x", ArchiveFault::kNone},
                                           PathCase{"\\" + std::string(253, 'n'), ArchiveFault::kNone},
                                           PathCase{"\\" + std::string(254, 'n'), ArchiveFault::kPathTooLong},
                                           PathCase{"", ArchiveFault::kNoLeadingBackslash},
                                           PathCase{"ReadMe.txt", ArchiveFault::kNoLeadingBackslash},
                                           PathCase{"C:\\Windows\\x.dll", ArchiveFault::kDriveOrColon},
                                           PathCase{"\\file.txt:stream", ArchiveFault::kDriveOrColon},
                                           PathCase{"\\a/b.txt", ArchiveFault::kForwardSlash},
                                           PathCase{"/etc/passwd", ArchiveFault::kForwardSlash},
                                           PathCase{"\\..\\x.exe", ArchiveFault::kDotComponent},
                                           PathCase{"\\a\\.\\x.exe", ArchiveFault::kDotComponent},
                                           PathCase{"\\a\\..", ArchiveFault::kDotComponent},
                                           PathCase{"\\\\server\\x", ArchiveFault::kEmptyComponent},
                                           PathCase{"\\a\\\\b", ArchiveFault::kEmptyComponent},
                                           PathCase{"\\Tariffs\\", ArchiveFault::kTrailingBackslash},
                                           PathCase{"\\", ArchiveFault::kTrailingBackslash},
                                           PathCase{"\\CON", ArchiveFault::kDeviceName},
                                           PathCase{"\\a\\nul.txt", ArchiveFault::kDeviceName},
                                           PathCase{"\\Com1 .log", ArchiveFault::kDeviceName},
                                           PathCase{"\\LPT9", ArchiveFault::kDeviceName},
                                           PathCase{"\\Console.txt", ArchiveFault::kNone},
                                           PathCase{"\\COM10", ArchiveFault::kNone},
                                           PathCase{"\\ReadMe.", ArchiveFault::kTrailingDotOrSpace},
                                           PathCase{"\\Tariffs \\a.KVC", ArchiveFault::kTrailingDotOrSpace},
                                           PathCase{"\\a\\...", ArchiveFault::kTrailingDotOrSpace},
                                           PathCase{"\\a\nb.txt", ArchiveFault::kInvalidCharacter},
                                           PathCase{"\\what?.txt", ArchiveFault::kInvalidCharacter},
                                           PathCase{"\\a|b", ArchiveFault::kInvalidCharacter}));

// Goes through every value from zero up to kFileFolderClash and counts each description text. Two
// faults sharing a text give a count of 2 for it.
TEST(ArchiveFaults, EachHasItsOwnDescription) {
  std::map<std::string, int> seen;
  for (int value = 0; value <= static_cast<int>(ArchiveFault::kFileFolderClash); ++value)
    ++seen[std::string(DescribeArchiveFault(static_cast<ArchiveFault>(value)))];
  for (const auto& [text, count] : seen) EXPECT_EQ(count, 1) << text;
}

// Archives on the simulated disk.
class ArchiveCheckTest : public ::testing::Test {
 protected:
  // The simulated disk holds the archive under this path. Each test writes it anew through Check.
  static constexpr std::string_view kPath = "C:\\users\\user\\Temp\\kavrin.tmp";

  // Stores the archive, opens it for reading and runs CheckArchive. The callback copies each entry
  // CheckArchive reports into seen when seen is given. The open result is only EXPECTed, so a
  // failed open would go on to dereference null.
  ArchiveCheck Check(const std::string& archive, std::vector<ArchiveEntryInfo>* seen = nullptr) {
    sim.files.AddFile(kPath, archive);
    std::unique_ptr<File> file = sim.files.Open(kPath, FileMode::kRead);
    EXPECT_NE(file, nullptr);
    return CheckArchive(*file, [&](const ArchiveEntryInfo& entry) {
      if (seen != nullptr) seen->push_back(entry);
    });
  }

  sim::SimulatedWindows sim;
};

// Offsets are cumulative header-plus-data sizes: the first entry is 259 + 1000 = 1259 bytes, the
// empty one adds 259 to reach 1518, and dataBytes sums 1000 + 0 + 2 = 1002.
TEST_F(ArchiveCheckTest, WalksTheWholeChain) {
  const std::string archive = Entry("\\Pictures\\Logo.bmp", std::string(1000, 'b')) +
                              Entry("\\empty.txt", "") + Entry("\\ReadMe.txt", "hi");
  std::vector<ArchiveEntryInfo> seen;
  const ArchiveCheck check = Check(archive, &seen);
  ASSERT_TRUE(check.ok()) << DescribeArchiveFault(check.fault);
  EXPECT_EQ(check.entries, 3u);
  EXPECT_EQ(check.dataBytes, 1002u);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].offset, 0u);
  EXPECT_EQ(seen[1].offset, 1259u);
  EXPECT_EQ(seen[1].storedPath, "\\empty.txt");
  EXPECT_EQ(seen[2].offset, 1518u);
  EXPECT_EQ(seen[2].dataLength, 2u);
}

// One malformed archive: the fault expected and the offset of the header it is charged to.
struct MalformedArchive {
  const char* name;
  std::string archive;
  ArchiveFault fault;
  std::uint64_t offset;
};

class MalformedArchiveTest : public ArchiveCheckTest,
                             public ::testing::WithParamInterface<MalformedArchive> {};

// Entries reported before the fault must all start below its offset, so the faulty header itself
// is never passed to the callback.
TEST_P(MalformedArchiveTest, IsRefusedAtTheFaultyHeader) {
  std::vector<ArchiveEntryInfo> seen;
  const ArchiveCheck check = Check(GetParam().archive, &seen);
  EXPECT_EQ(check.fault, GetParam().fault) << DescribeArchiveFault(check.fault);
  EXPECT_EQ(check.faultOffset, GetParam().offset);
  for (const ArchiveEntryInfo& entry : seen) EXPECT_LT(entry.offset, GetParam().offset);
}

// 259 header bytes plus 4 data bytes, so a second header in these cases starts at 263.
const std::string kGood = Entry("\\a.txt", "aaaa");  // 263 bytes

// Each case's name becomes the test's name. HeaderCutShort keeps 200 of 259 bytes, and
// SecondHeaderCutShort leaves only 10 after kGood. DataPastEnd claims 100 bytes where 5 follow.
// The path rules are applied to headers inside the chain too, both first and later ones.
INSTANTIATE_TEST_SUITE_P(
    Archives, MalformedArchiveTest,
    ::testing::Values(MalformedArchive{"Empty", "", ArchiveFault::kEmpty, 0},
                      MalformedArchive{"HeaderCutShort", Header(4, "\\a.txt").substr(0, 200),
                                       ArchiveFault::kHeaderCutShort, 0},
                      MalformedArchive{"SecondHeaderCutShort", kGood + std::string(10, '\0'),
                                       ArchiveFault::kHeaderCutShort, 263},
                      MalformedArchive{"NoTerminator", kGood + std::string(4, '\0') + std::string(255, 'x'),
                                       ArchiveFault::kPathNotTerminated, 263},
                      MalformedArchive{"DataPastEnd", kGood + Header(100, "\\b.txt") + "short",
                                       ArchiveFault::kDataPastEnd, 263},
                      MalformedArchive{"UnsafePath", kGood + Entry("\\..\\evil.exe", "x"),
                                       ArchiveFault::kDotComponent, 263},
                      MalformedArchive{"Drive", Entry("C:\\evil.exe", "x"), ArchiveFault::kDriveOrColon, 0}),
    [](const ::testing::TestParamInfo<MalformedArchive>& info) { return std::string(info.param.name); });

// faultPath carries the stored path of the header whose path was refused, not only its offset.
TEST_F(ArchiveCheckTest, FaultNamesThePathOfTheHeader) {
  const ArchiveCheck check = Check(kGood + Entry("\\a/b.txt", "x"));
  EXPECT_EQ(check.fault, ArchiveFault::kForwardSlash);
  EXPECT_EQ(check.faultPath, "\\a/b.txt");
}

// Three good entries span 0–789. The read failure injected at these figures is charged to the
// second header, at 263.
TEST_F(ArchiveCheckTest, ReadErrorIsAFault) {
  const std::string archive = kGood + kGood + kGood;
  sim.files.AddFile(kPath, archive);
  sim.files.FailReadsAfter(kPath, 300, 23);
  std::unique_ptr<File> file = sim.files.Open(kPath, FileMode::kRead);
  ASSERT_NE(file, nullptr);
  const ArchiveCheck check = CheckArchive(*file);
  EXPECT_EQ(check.fault, ArchiveFault::kReadFailed);
  EXPECT_EQ(check.faultOffset, 263u);
}

// A file of any length whose bytes are zero except for the headers placed in it, for the limits
// of the 32-bit chain that no real file in a test should reach.
class SparseFile final : public File {
 public:
  // parts maps an offset to bytes laid over a zero-filled file of size bytes. Nothing real is
  // stored, so sizes past 2 GiB cost no memory.
  SparseFile(std::uint64_t size, std::map<std::uint64_t, std::string> parts)
      : size_(size), parts_(std::move(parts)) {}
  // Hands out zeros for at most the bytes left before size_, then copies in every part byte whose
  // offset lies inside [position_, position_ + n). Each read scans all parts byte by byte, which
  // is cheap only for a few headers.
  IoResult Read(void* buffer, std::size_t count) override {
    auto* out = static_cast<char*>(buffer);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - position_));
    std::fill(out, out + n, '\0');
    for (const auto& [at, bytes] : parts_)
      for (std::size_t i = 0; i < bytes.size(); ++i)
        if (at + i >= position_ && at + i < position_ + n) out[at + i - position_] = bytes[i];
    position_ += n;
    return {n, error::kSuccess};
  }
  // Writing is refused, so the archive check can only read.
  IoResult Write(const void*, std::size_t) override { return {0, error::kAccessDenied}; }
  // Any offset is accepted, even one beyond size_.
  bool Seek(std::uint64_t offset) override {
    position_ = offset;
    return true;
  }
  std::uint64_t Tell() override { return position_; }
  std::uint64_t Size() override { return size_; }
  ErrorCode Flush() override { return error::kSuccess; }
  ErrorCode Close() override { return error::kSuccess; }

 private:
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  std::map<std::uint64_t, std::string> parts_;
};

// The first entry's data is 2^31 bytes, so the second header would sit at 259 + 2^31. That offset
// is past the 32-bit chain's reach, and the fault is charged to the first header, at 0.
TEST(ArchiveLimits, ChainPastTwoGibibytesIsTooLarge) {
  const std::uint32_t big = 0x80000000u;
  const std::uint64_t second = kEntryHeaderSize + std::uint64_t{big};
  SparseFile file(second + kEntryHeaderSize + 1,
                  {{0, Header(big, "\\big.bin")}, {second, Header(1, "\\b.txt")}});
  const ArchiveCheck check = CheckArchive(file);
  EXPECT_EQ(check.fault, ArchiveFault::kArchiveTooLarge);
  EXPECT_EQ(check.faultOffset, 0u);
}

TEST(ArchiveLimits, LastEntryMayEndPastTwoGibibytes) {
  // The chain's last offset is compared with the archive's length, never used as an offset.
  const std::uint32_t big = 0x80000000u;
  // The file ends exactly where the one entry's data ends, 259 + 2^31 bytes, so the chain is
  // complete with one entry.
  SparseFile file(kEntryHeaderSize + std::uint64_t{big}, {{0, Header(big, "\\big.bin")}});
  const ArchiveCheck check = CheckArchive(file);
  EXPECT_TRUE(check.ok()) << DescribeArchiveFault(check.fault);
  EXPECT_EQ(check.entries, 1u);
}

}  // namespace
}  // namespace kavrin
