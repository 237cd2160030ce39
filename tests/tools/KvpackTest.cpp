/*
 * Checks kvpack's commands end to end by calling RunKvpack through the fixture's Run, which
 * captures standard output, standard error and the exit code in a fresh temporary folder for each
 * test. Entry and Deflate assemble archives and zlib streams by hand, so stored paths, offsets and
 * checksums can be checked apart from kvpack's own writer, and damaged packages can be built byte
 * by byte. Two parameterized suites push folders pack must refuse, and packages every reader must
 * refuse, through the commands. Each case expects exit code 1, a message naming the fault and
 * nothing left behind, while exit code 2 is kept for wrong usage.
 */
#include "tools/Kvpack.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "package/ArchiveFormat.h"
#include "package/Manifest.h"
#include "IndependentDeflate.h"
#include "KvpackFixture.h"

namespace fs = std::filesystem;

namespace kavrin::host {
namespace {

using testing::ReadAll;
using testing::WriteAll;

// Lays out one archive entry: a header of kEntryHeaderSize bytes, filled by EncodeEntryHeader with
// the data length and stored path, and then the data directly after it. With \a.txt and four bytes
// of data, the next entry starts at 263, the offset the bad-package messages name, so one header
// takes 259 bytes.
std::string Entry(std::string_view path, std::string_view data) {
  std::string header(kEntryHeaderSize, '\0');
  EncodeEntryHeader(static_cast<std::uint32_t>(data.size()), path,
                    reinterpret_cast<std::uint8_t*>(header.data()));
  return header + std::string(data);
}

// zlib's one-call compress, level 1 unless told otherwise, into a compressBound buffer trimmed to
// the reported size; the result is a whole zlib stream with its header and checksum, as a package
// file is.
std::string Deflate(std::string_view data, int level = 1) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), level);
  out.resize(size);
  return out;
}

class KvpackTest : public testing::KvpackFixture {};

TEST_F(KvpackTest, PackVerifyUnpackRoundTripsByteForByte) {
  const fs::path in = root / "in";
  std::string binary;
  // 300000 bytes of (i * 7919) >> 3, cut down to a char, so the round trip carries bytes of many
  // values rather than text only.
  for (std::uint32_t i = 0; i < 300000; ++i) binary.push_back(static_cast<char>((i * 7919u) >> 3));
  WriteAll(in / "ReadMe.txt", "Read me\r\n");
  WriteAll(in / "empty.dat", "");
  WriteAll(in / "kavrin_.exe", binary);
  WriteAll(in / "Tariffs" / "Tarif001.KVC", std::string(49, 't'));
  WriteAll(in / "Deep" / "er" / "still" / "x.bin", "x");
  WriteAll(in / "P\xC5\x99\xC3\xADli\xC5\xA1.txt", "Czech name");  // "Příliš.txt"
  fs::create_directories(in / "Nothing here");

  // Pack warns about the empty folder on standard error and still succeeds; verify then counts six
  // entries, one for each file written, with nothing for the folder.
  ASSERT_EQ(Run({"pack", in.string(), (root / "p.kvz").string()}), 0) << errors;
  EXPECT_NE(errors.find("skipped empty folder Nothing here"), std::string::npos) << errors;
  ASSERT_EQ(Run({"verify", (root / "p.kvz").string()}), 0) << errors;
  EXPECT_NE(output.find("6 entries"), std::string::npos) << output;
  ASSERT_EQ(Run({"unpack", (root / "p.kvz").string(), (root / "out").string()}), 0) << errors;

  // Only regular files are compared, since an empty folder is not carried through the package.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(in)) {
    if (!entry.is_regular_file()) continue;
    const fs::path copy = root / "out" / fs::relative(entry.path(), in);
    ASSERT_TRUE(fs::exists(copy)) << copy;
    EXPECT_EQ(ReadAll(copy), ReadAll(entry.path())) << copy;
  }
}

// Stored paths begin with a backslash and use backslashes between folders. In package order a
// folder's sub-folder entries come before its own files, sorted by name within each group, so
// A.KVC precedes B.KVC although B was written first. The Czech name is expected as code page 1250
// bytes, the default code page.
TEST_F(KvpackTest, StoredPathsAreInTheAnsiCodePageSubFoldersFirst) {
  const fs::path in = root / "in";
  WriteAll(in / "ReadMe.txt", "r");
  WriteAll(in / "Tariffs" / "B.KVC", "b");
  WriteAll(in / "Tariffs" / "A.KVC", "a");
  WriteAll(in / "P\xC5\x99\xC3\xADli\xC5\xA1.txt", "p");
  ASSERT_EQ(Run({"pack", in.string(), (root / "p.kvz").string()}), 0) << errors;

  // Inflate it independently and read the stored paths.
  const std::string package = ReadAll(root / "p.kvz");
  // 10000 bytes is ample for this small archive; uncompress returns an error instead of Z_OK if
  // the buffer is too small, and it sets size to the length actually written.
  std::string archive(10000, '\0');
  uLongf size = static_cast<uLongf>(archive.size());
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(archive.data()), &size,
                       reinterpret_cast<const Bytef*>(package.data()), static_cast<uLong>(package.size())),
            Z_OK);
  archive.resize(size);
  std::vector<std::string> paths;
  // Walks one entry at a time: each header's DataLength skips its data to reach the next header,
  // and the loop ends exactly at the end of the archive.
  for (std::size_t at = 0; at < archive.size();) {
    ArchiveEntryHeader header;
    ASSERT_EQ(DecodeEntryHeader(reinterpret_cast<const std::uint8_t*>(archive.data() + at), header),
              ArchiveFault::kNone);
    paths.emplace_back(header.Path());
    at += kEntryHeaderSize + header.DataLength;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"\\Tariffs\\A.KVC", "\\Tariffs\\B.KVC", "\\P\xF8\xEDli\x9A.txt",
                                             "\\ReadMe.txt"}));
}

TEST_F(KvpackTest, SameFolderGivesTheSameBytesAtTheFastestLevelByDefault) {
  const fs::path in = root / "in";
  WriteAll(in / "a.txt", std::string(5000, 'a'));
  WriteAll(in / "Sub" / "b.txt", "bbb");
  ASSERT_EQ(Run({"pack", in.string(), (root / "1.kvz").string()}), 0) << errors;
  // Setting a file's time five hours back must leave the package unchanged, so no file time
  // reaches the package bytes.
  fs::last_write_time(in / "a.txt", fs::last_write_time(in / "a.txt") - std::chrono::hours(5));
  ASSERT_EQ(Run({"pack", in.string(), (root / "2.kvz").string()}), 0) << errors;
  ASSERT_EQ(Run({"pack", in.string(), (root / "9.kvz").string(), "--level", "9"}), 0) << errors;

  const std::string first = ReadAll(root / "1.kvz");
  EXPECT_EQ(first, ReadAll(root / "2.kvz"));
  // The first two bytes are the zlib header, whose second byte records the compression level, so
  // level 1 by default and --level 9 give different headers.
  EXPECT_EQ(first.substr(0, 2), "\x78\x01");
  EXPECT_EQ(ReadAll(root / "9.kvz").substr(0, 2), "\x78\xDA");
}

TEST_F(KvpackTest, OutputInsideTheFolderIsNotPackedIntoItself) {
  const fs::path in = root / "in";
  WriteAll(in / "a.txt", "a");
  // On the second run p.kvz already lies inside the input folder, yet list still shows one entry,
  // so the output file is left out of the pack.
  ASSERT_EQ(Run({"pack", in.string(), (in / "p.kvz").string()}), 0) << errors;
  ASSERT_EQ(Run({"pack", in.string(), (in / "p.kvz").string()}), 0) << errors;
  ASSERT_EQ(Run({"list", (in / "p.kvz").string()}), 0) << errors;
  EXPECT_NE(output.find("1 entries"), std::string::npos) << output;
}

// pack writes beside the package the manifest of its entries in package order; list and verify
// hold the package to a manifest beside it, and verify refuses one that does not fit.
TEST_F(KvpackTest, PackWritesTheManifestBesideThePackageWhichListAndVerifyHoldItTo) {
  const fs::path in = root / "in";
  WriteAll(in / "kavrin_.exe", std::string(3000, 'k'));
  WriteAll(in / "Sub" / "b.txt", "bbb");
  WriteAll(in / "a.txt", "");
  ASSERT_EQ(Run({"pack", in.string(), (root / "p.kvz").string()}), 0) << errors;
  const std::string manifest = ReadAll(root / "p.kvm");
  const Manifest read = ReadManifest(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()));
  ASSERT_TRUE(read.ok()) << DescribeManifestFault(read);
  // Entries in package order with their data lengths: Sub's file first, and the empty a.txt kept
  // with length 0.
  EXPECT_EQ(read.entries,
            (std::vector<ManifestEntry>{{"\\Sub\\b.txt", 3}, {"\\a.txt", 0}, {"\\kavrin_.exe", 3000}}));
  ASSERT_EQ(Run({"list", (root / "p.kvz").string()}), 0) << errors;
  EXPECT_NE(output.find("p.kvm: sound, lists every entry of the package"), std::string::npos) << output;
  ASSERT_EQ(Run({"verify", (root / "p.kvz").string()}), 0) << errors;
  EXPECT_NE(output.find("p.kvm: sound"), std::string::npos) << output;

  std::string resized = manifest;
  // Changes the first entry's stored length from 3 to 4.
  resized[8] = 4;  // the first entry's length
  struct Row {
    const char* name;
    std::string manifest;
    const char* message;
  };
  // The shortened case drops the last 17 bytes and sets byte 4 to 2 so that, as its expected
  // message shows, package entry 3 is no longer listed. In every row verify fails with exit 1 and
  // names the fault, while list still exits 0 and only reports the manifest as refused.
  const std::vector<Row> rows = {
      {"another size", resized,
       "it differs from the package at entry 1 (\\Sub\\b.txt, 4 bytes in the manifest"},
      {"an entry fewer", std::string(manifest, 0, manifest.size() - 17).replace(4, 1, "\x02"),
       "it differs from the package at entry 3 (not listed in the manifest"},
      {"cut short", manifest.substr(0, manifest.size() - 1), "the manifest is cut short"},
      {"not a manifest", "hello", "the manifest beside the package is not one"},
  };
  for (const Row& row : rows) {
    WriteAll(root / "p.kvm", row.manifest);
    EXPECT_EQ(Run({"verify", (root / "p.kvz").string()}), 1) << row.name;
    EXPECT_NE(errors.find(row.message), std::string::npos) << row.name << ": " << errors;
    EXPECT_EQ(Run({"list", (root / "p.kvz").string()}), 0) << row.name;
    EXPECT_NE(output.find("p.kvm: refused: "), std::string::npos) << row.name << ": " << output;
  }
  // With no manifest beside the package, verify still passes and says there is none.
  fs::remove(root / "p.kvm");
  ASSERT_EQ(Run({"verify", (root / "p.kvz").string()}), 0) << errors;
  EXPECT_NE(output.find("manifest: none beside the package"), std::string::npos) << output;
}

// 0x80000000 is 2147483648 bytes; adding small.txt's 1 byte and two 259-byte headers gives
// 2147484167, which the 2 GiB ceiling refuses. At 0x100000000, exactly 4 GiB, one file's length no
// longer fits in the header's 32-bit data length, and neither run leaves p.kvz behind.
TEST_F(KvpackTest, SizesTheChainCannotHoldAreRefusedBeforeAnythingIsRead) {
  // Sparse files: nothing of them is ever read, since the sizes alone decide.
  const fs::path in = root / "in";
  WriteAll(in / "small.txt", "s");
  std::ofstream(in / "big.bin").close();
  fs::resize_file(in / "big.bin", 0x80000000ull);
  EXPECT_EQ(Run({"pack", in.string(), (root / "p.kvz").string()}), 1);
  EXPECT_NE(errors.find("the archive would hold 2147484167 bytes; it must stay below 2 GiB"),
            std::string::npos)
      << errors;
  fs::resize_file(in / "big.bin", 0x100000000ull);
  EXPECT_EQ(Run({"pack", in.string(), (root / "p.kvz").string()}), 1);
  EXPECT_NE(errors.find("refused big.bin: larger than 4 GiB - 1 bytes"), std::string::npos) << errors;
  EXPECT_FALSE(fs::exists(root / "p.kvz"));
}

// A folder that must not be packed, and the words the refusal must hold.
struct PackRefusal {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // relative path, content
  std::string message;
  // Extra options appended after pack's two path arguments, such as --codepage and its value.
  std::vector<std::string> options = {};
};

class PackRefusalTest : public KvpackTest, public ::testing::WithParamInterface<PackRefusal> {};

// Each case must exit 1, name its cause on standard error, and leave no p.kvz, not even a partial
// one.
TEST_P(PackRefusalTest, IsRefusedNamingTheFileAndWritesNoPackage) {
  const fs::path in = root / "in";
  fs::create_directories(in);
  for (const auto& [path, content] : GetParam().files) WriteAll(in / path, content);
  std::vector<std::string> args{"pack", in.string(), (root / "p.kvz").string()};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  EXPECT_EQ(Run(args), 1);
  EXPECT_NE(errors.find(GetParam().message), std::string::npos) << errors;
  EXPECT_FALSE(fs::exists(root / "p.kvz"));
}

// In StoredPathTooLong the stored path is a backslash, 120 d, a backslash and 134 f: 256
// characters, two more than the 254 allowed. NamesEqualButForCase and FileWhereAnotherNeedsAFolder
// can only be made on a file system that tells case apart, where pack must still refuse names that
// Windows would merge into one.
INSTANTIATE_TEST_SUITE_P(
    Folders, PackRefusalTest,
    ::testing::Values(
        PackRefusal{"NameOutsideTheCodePage",
                    {{"ok.txt", "x"}, {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "x"}},
                    "refused \xE6\x97\xA5\xE6\x9C\xAC.txt: its name cannot be written in code page 1250"},
        PackRefusal{"NameOutsideAnotherCodePage",
                    {{"\xC5\x99.txt", "x"}},
                    "refused \xC5\x99.txt: its name cannot be written in code page 1252",
                    {"--codepage", "1252"}},
        PackRefusal{"StoredPathTooLong",
                    {{std::string(120, 'd') + "/" + std::string(134, 'f'), "x"}},
                    "refused " + std::string(120, 'd') + "/" + std::string(134, 'f') +
                        ": its stored path has 256 characters, more than 254"},
        PackRefusal{"NamesEqualButForCase",
                    {{"Read.txt", "1"}, {"READ.txt", "2"}},
                    "refused Read.txt: Windows takes it for the same file as READ.txt"},
        PackRefusal{"FileWhereAnotherNeedsAFolder",
                    {{"data", "1"}, {"Data/x.txt", "2"}},
                    "Windows cannot hold it beside"},
        // glibc reads a letter and a combining mark of code page 1258 back as one letter.
        PackRefusal{"NameThatReadsBackAsAnother",
                    {{"Na\xCC\x81vod.txt", "x"}},
                    "refused Na\xCC\x81vod.txt: its name reads back from code page 1258 as N\xC3\xA1vod.txt",
                    {"--codepage", "1258"}},
        PackRefusal{
            "CharacterWindowsForbids", {{"what?.txt", "x"}}, "refused what?.txt: its name holds a character"},
        PackRefusal{"BackslashInAName", {{"a\\b.txt", "x"}}, "refused a\\b.txt: its name holds a character"},
        PackRefusal{"NothingButEmptyFolders", {}, "holds no file"},
        PackRefusal{
            "UnknownCodePage", {{"a.txt", "x"}}, "code page 99999 is not known", {"--codepage", "99999"}}),
    [](const ::testing::TestParamInfo<PackRefusal>& info) { return std::string(info.param.name); });

// Packages that kvpack must refuse, with the message each must give.
struct BadPackage {
  const char* name;
  // The whole content of the file handed to the commands, which need not be a zlib stream at all.
  std::string package;
  std::string message;
};

// Two entries: \a.txt with 4 bytes at offset 0, and \Tariffs\b.KVC with 49 bytes at offset 263
// (259 + 4), giving an archive of 263 + 259 + 49 = 571 bytes.
const std::string kGoodArchive = Entry("\\a.txt", "aaaa") + Entry("\\Tariffs\\b.KVC", std::string(49, 'b'));
const std::string kGood = Deflate(kGoodArchive);

// Takes the bytes by value, so each case alters its own copy and kGood is left unchanged.
std::string WithByte(std::string bytes, std::size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

// A sound first entry and then the path under test, so every path fault is reported for entry 2 at
// offset 263.
std::string BadPath(std::string_view path) { return Deflate(Entry("\\a.txt", "a") + Entry(path, "x")); }

// CutShort halves the stream, ChecksumMissing drops the 4-byte Adler-32 trailer that ends a zlib
// stream, and WrongChecksum flips bits of its last byte. HeaderCutShort stops 100 bytes into the
// 259-byte second header, PathNotTerminated writes a 4-byte length and 255 path bytes with no zero
// among them, and DataPastEnd drops the last 9 of b.KVC's 49 bytes.
std::vector<BadPackage> BadPackages() {
  return {
      {"CutShort", kGood.substr(0, kGood.size() / 2),
       "it is cut short: the file ends before the package does"},
      {"ChecksumMissing", kGood.substr(0, kGood.size() - 4), "it is cut short"},
      {"TrailingBytes", kGood + "x", "it has bytes after the end of the package"},
      {"WrongChecksum", WithByte(kGood, kGood.size() - 1, static_cast<char>(kGood.back() ^ 0x55)),
       "it is damaged: its compressed content is broken or does not match its checksum"},
      {"NotZlib", "PK\x03\x04 not a zlib stream", "it is not a package: it does not begin as one does"},
      {"EmptyFile", "", "it is empty, not a package"},
      {"NoEntry", Deflate(""), "the archive holds no entry"},
      {"HeaderCutShort", Deflate(kGoodArchive.substr(0, 263 + 100)),
       "entry 2 at archive offset 263: the archive ends inside an entry header"},
      {"PathNotTerminated",
       Deflate(kGoodArchive.substr(0, 263) + std::string(4, '\0') + std::string(255, 'n')),
       "entry 2 at archive offset 263: the stored path has no terminating zero"},
      {"DataPastEnd", Deflate(kGoodArchive.substr(0, kGoodArchive.size() - 9)),
       "entry 2 at archive offset 263 (\\Tariffs\\b.KVC): the entry's data length runs past the end of the "
       "archive "
       "(9 bytes missing)"},
      {"NoLeadingBackslash", BadPath("a.txt"), "(a.txt): the stored path does not begin with a backslash"},
      {"Drive", BadPath("C:\\Windows\\a.dll"),
       "(C:\\Windows\\a.dll): the stored path holds a drive or a colon"},
      {"Colon", BadPath("\\a.txt:hidden"), "(\\a.txt:hidden): the stored path holds a drive or a colon"},
      {"ForwardSlash", BadPath("\\a/b.txt"), "(\\a/b.txt): the stored path holds a forward slash"},
      {"DotDot", BadPath("\\..\\evil.exe"),
       "(\\..\\evil.exe): the stored path holds a \".\" or \"..\" component"},
      {"Dot", BadPath("\\.\\a.txt"), "(\\.\\a.txt): the stored path holds a \".\" or \"..\" component"},
      {"EmptyComponent", BadPath("\\a\\\\b.txt"), "(\\a\\\\b.txt): the stored path holds an empty component"},
      {"TrailingBackslash", BadPath("\\Tariffs\\"), "(\\Tariffs\\): the stored path ends in a backslash"},
      {"ControlCharacter", BadPath("\\a\tb.txt"), "the stored path holds a control character"},
      {"SameNameTwice", Deflate(Entry("\\a.txt", "a") + Entry("\\A.TXT", "b")),
       "(\\A.TXT): a file of this name (letter case ignored) is stored twice (the earlier entry \\a.txt)"},
      {"FileWhereAFolderGoes", Deflate(Entry("\\a.txt", "a") + Entry("\\A.txt\\b", "b")),
       "(\\A.txt\\b): a file of this name (letter case ignored) stands where another entry needs a folder"},
  };
}

class BadPackageTest : public KvpackTest, public ::testing::WithParamInterface<BadPackage> {};

// verify, unpack and list must each refuse the package with the same message; unpack must also say
// nothing was unpacked and must not create its output folder.
TEST_P(BadPackageTest, VerifyAndUnpackRefuseItWithTheirOwnMessage) {
  const std::string path = PackageFile(GetParam().package);
  EXPECT_EQ(Run({"verify", path}), 1);
  EXPECT_NE(errors.find(GetParam().message), std::string::npos) << errors;
  EXPECT_EQ(Run({"unpack", path, (root / "out").string()}), 1);
  EXPECT_NE(errors.find(GetParam().message), std::string::npos) << errors;
  EXPECT_NE(errors.find("nothing unpacked"), std::string::npos) << errors;
  EXPECT_FALSE(fs::exists(root / "out"));
  EXPECT_EQ(Run({"list", path}), 1);
  EXPECT_NE(errors.find(GetParam().message), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Packages, BadPackageTest, ::testing::ValuesIn(BadPackages()),
                         [](const ::testing::TestParamInfo<BadPackage>& info) {
                           return std::string(info.param.name);
                         });

// Reads packages made without kvpack's writer, by the encoders in IndependentDeflate.h. In list's
// rows the first column is the entry's offset and the second its length: ReadMe.txt starts at
// 70263, one 259-byte header plus Logo.bmp's 70004 bytes. The archive is 70263 + 259 + 7 = 70529
// bytes, of which 70011 are data.
TEST_F(KvpackTest, PackageOfAnotherWriterIsListedAndUnpacked) {
  const std::string archive =
      Entry("\\Pictures\\Logo.bmp", std::string(70000, '\0') + "tail") + Entry("\\ReadMe.txt", "read me");
  for (const std::string& package :
       {testing::FixedHuffmanZlib(archive), testing::StoredZlib(archive, 4000)}) {
    const std::string path = PackageFile(package);
    ASSERT_EQ(Run({"list", path}), 0) << errors;
    EXPECT_NE(output.find("         0      70004 \\Pictures\\Logo.bmp\n"), std::string::npos) << output;
    EXPECT_NE(output.find("     70263          7 \\ReadMe.txt\n"), std::string::npos) << output;
    EXPECT_NE(output.find("2 entries, 70011 bytes of data, archive 70529 bytes"), std::string::npos)
        << output;
    // Cleared on each pass, because without --force unpack refuses a folder that already holds
    // files.
    fs::remove_all(root / "out");
    ASSERT_EQ(Run({"unpack", path, (root / "out").string()}), 0) << errors;
    EXPECT_EQ(ReadAll(root / "out" / "ReadMe.txt"), "read me");
    EXPECT_EQ(ReadAll(root / "out" / "Pictures" / "Logo.bmp").size(), 70004u);
  }
}

// Exit code 2 is for a command line kvpack cannot use: no command, an unknown command, too few
// arguments, a --level out of range or without a value, or an unknown option. A well-formed
// command that fails while running, here on a missing package, gives 1.
TEST_F(KvpackTest, WrongUsageExitsWithTwo) {
  EXPECT_EQ(Run({}), 2);
  EXPECT_EQ(Run({"shrink", "x"}), 2);
  EXPECT_EQ(Run({"pack", "only-one"}), 2);
  EXPECT_EQ(Run({"pack", "a", "b", "--level", "10"}), 2);
  EXPECT_EQ(Run({"pack", "a", "b", "--level"}), 2);
  EXPECT_EQ(Run({"verify", "a", "--fast"}), 2);
  EXPECT_EQ(Run({"verify", (root / "missing.kvz").string()}), 1);
  EXPECT_NE(errors.find("cannot open"), std::string::npos);
}

}  // namespace
}  // namespace kavrin::host
