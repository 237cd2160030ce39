// kvpack installer: an installer written around a new package is, byte for byte, the image the
// linker would have made around that package; stubs and folders that cannot make a sound
// installer are refused with nothing left behind.
#include <gtest/gtest.h>

#include <memory>

#include "KvpackFixture.h"
#include "TestStub.h"
#include "tools/InstallerWriter.h"
#include "tools/PeChecksum.h"
#include "tools/PosixFiles.h"
#include "tools/StubImage.h"

namespace kavrin::host {
namespace {

namespace fs = std::filesystem;
using testing::BuildTestStub;
using testing::DigestPlace;
using testing::ReadAll;
using testing::Sha256Hex;
using testing::TestStubOptions;
using testing::WriteAll;

// Bytes that do not repeat in any short period, different for each seed.
std::string Bytes(std::size_t count, std::uint32_t seed) {
  std::string bytes;
  // Each byte is the top byte of the next state of a linear congruential generator whose start
  // depends on seed, so the bytes depend only on count and seed.
  for (std::uint32_t x = seed * 2654435761u + 1; bytes.size() < count;)
    bytes.push_back(static_cast<char>((x = x * 1103515245u + 12345u) >> 24));
  return bytes;
}

TEST(PeChecksum, AddsWordsWithEndAroundCarryAndTheLength) {
  // Feeds bytes to one PeChecksum in pieces of piece bytes; the last piece is shorter when piece
  // does not divide the size.
  const auto checksum = [](std::string_view bytes, std::size_t piece) {
    PeChecksum sum;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      sum.Add(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), std::min(piece, bytes.size() - at));
    return sum.Value();
  };
  // The bytes are read as little-endian 16-bit words, a trailing odd byte counting as a word of
  // its own, and the length is added last: 0x0201 + 0x0003 + 3.
  EXPECT_EQ(checksum("\x01\x02\x03", 3), 0x0201u + 0x0003u + 3u);
  EXPECT_EQ(checksum("\xFF\xFF\xFF\xFF", 4), 0xFFFFu + 4u);  // 0x1FFFE folds to 0xFFFF
  // Worked case: 0xFFFF + 0xFFFF = 0x1FFFE folds to 0xFFFF, then adding 0x0002 gives 0x10001,
  // which folds to 0x0002; adding the length 6 gives 8.
  EXPECT_EQ(checksum(std::string_view("\xFF\xFF\xFF\xFF\x02\x00", 6), 6), 2u + 6u);
  const std::string long_ = Bytes(100001, 7);
  // The sum must not depend on how the bytes are split, odd piece sizes included, so a byte left
  // over at the end of one Add must pair with the first byte of the next.
  EXPECT_EQ(checksum(long_, 1), checksum(long_, long_.size()));
  EXPECT_EQ(checksum(long_, 3), checksum(long_, 4096));
}

// A stub, the package kvpack puts into it, and what the image must then be.
struct LayoutCase {
  const char* name;
  TestStubOptions stub;
  // Sizes in bytes of the package the stub is first built around and of the one written into it.
  std::size_t oldPackage;
  std::size_t newPackage;
};

// Gathers the stub's layout choices; by default there is no symbol table, 36 bytes of resource
// data follow the package, and the digest comes after the package.
TestStubOptions Stub(std::uint32_t fileAlignment, bool exactRawSize, bool relocations,
                     bool symbolTable = false, std::uint32_t tail = 36,
                     DigestPlace digestPlace = DigestPlace::kAfterPackage) {
  TestStubOptions options;
  options.digestPlace = digestPlace;
  options.fileAlignment = fileAlignment;
  options.exactResourceRawSize = exactRawSize;
  options.relocations = relocations;
  options.symbolTable = symbolTable;
  options.resourceTail = tail;
  return options;
}

class InstallerLayoutTest : public testing::KvpackFixture,
                            public ::testing::WithParamInterface<LayoutCase> {};

// Builds a stub around an old package and manifest, then builds the expected image around a new
// one with the same layout; WriteInstaller, given the stub and the new package, must reproduce
// that image exactly.
TEST_P(InstallerLayoutTest, IsTheImageBuiltAroundTheNewPackage) {
  TestStubOptions options = GetParam().stub;
  options.package = Bytes(GetParam().oldPackage, 1);
  // The manifest's size is derived differently from the package's (old / 7 + 1, new / 5 + 2), so
  // the two change size by different amounts, and the different seeds keep old and new bytes
  // apart.
  options.manifest = Bytes(GetParam().oldPackage / 7 + 1, 3);
  WriteAll(root / "stub.exe", BuildTestStub(options));
  options.package = Bytes(GetParam().newPackage, 2);
  options.manifest = Bytes(GetParam().newPackage / 5 + 2, 4);
  WriteAll(root / "new.kvz", options.package);
  const std::string expected = BuildTestStub(options);

  std::unique_ptr<File> stub = OpenHostFile((root / "stub.exe").string(), FileMode::kRead);
  std::unique_ptr<File> package = OpenHostFile((root / "new.kvz").string(), FileMode::kRead);
  std::unique_ptr<File> output = OpenHostFile((root / "out.exe").string(), FileMode::kCreateAlways);
  ASSERT_TRUE(stub && package && output);
  std::string why;
  const std::optional<StubImage> image = ReadStub(*stub, why);
  ASSERT_TRUE(image) << why;
  // The digest is the SHA-256 of the manifest followed by the package, in that order. An empty
  // string returned is taken as success.
  ASSERT_EQ(
      WriteInstaller(
          *stub, *image, *package, options.package.size(), Sha256Hex(*options.manifest + options.package),
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(options.manifest->data()),
                                        options.manifest->size()),
          *output),
      "");
  // The close is checked before the file is read back, so any failure to write the last bytes
  // fails the test here.
  ASSERT_EQ(output->Close(), error::kSuccess);
  const std::string written = ReadAll(root / "out.exe");
  ASSERT_EQ(written.size(), expected.size());
  // Comparing byte by byte stops at the first mismatch and reports its offset instead of printing
  // both images.
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(written[i], expected[i]) << "first difference at " << i;
}

// Each case pairs a stub layout with old and new package sizes. For example, 9000 bytes down to 3
// shrinks the resource data by many 0x200 units, and 64 to 64 keeps its size.
INSTANTIATE_TEST_SUITE_P(
    Stubs, InstallerLayoutTest,
    ::testing::Values(LayoutCase{"Grows", Stub(0x200, true, true), 100, 5000},
                      LayoutCase{"Shrinks", Stub(0x200, true, true), 9000, 3},
                      LayoutCase{"KeepsItsSize", Stub(0x200, true, true), 64, 64},
                      LayoutCase{"PageAlignedFile", Stub(0x1000, true, true), 10, 70000},
                      LayoutCase{"RawSizeRoundedUp", Stub(0x200, false, true), 600, 1500},
                      LayoutCase{"ResourcesLast", Stub(0x200, true, false), 100, 20000},
                      LayoutCase{"SymbolTableBehind", Stub(0x200, true, true, true), 100, 3000},
                      LayoutCase{"NoTailAfterTheData", Stub(0x200, true, true, false, 0), 1, 8},
                      LayoutCase{"DigestBeforeThePackageGrows",
                                 Stub(0x200, true, true, false, 36, DigestPlace::kBeforePackage), 100, 5000},
                      LayoutCase{"DigestBeforeThePackageShrinks",
                                 Stub(0x1000, true, true, false, 36, DigestPlace::kBeforePackage), 9000, 3}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

class InstallerTest : public testing::KvpackFixture {
 protected:
  // A product folder with everything the installer asks of it.
  fs::path ProductFolder() {
    // Three files at the top and one in a subfolder, which the first test expects as an installer
    // of 4 entries.
    const fs::path in = root / "in";
    WriteAll(in / "kavrin_.exe", Bytes(30000, 3));
    WriteAll(in / "Kavrin.hlp", "help");
    WriteAll(in / "WinPCap.exe", Bytes(5000, 4));
    WriteAll(in / "Tariffs" / "Tarif001.KVC", std::string(49, 't'));
    return in;
  }

  // Overwrites root/stub.exe with a stub built from options and returns its path.
  std::string StubFile(const TestStubOptions& options = {}) {
    WriteAll(root / "stub.exe", BuildTestStub(options));
    return (root / "stub.exe").string();
  }
};

TEST_F(InstallerTest, CarriesThePackedFolderTheSameBytesEachTime) {
  const fs::path in = ProductFolder();
  const std::string stub = StubFile();
  ASSERT_EQ(Run({"installer", in.string(), (root / "1.exe").string(), "--stub", stub}), 0) << errors;
  EXPECT_EQ(errors, "");
  EXPECT_NE(output.find("1.exe: installer of 4 entries"), std::string::npos) << output;
  // Moves the help file's time 30 hours back, so any time carried into the package would change
  // the second installer.
  fs::last_write_time(in / "Kavrin.hlp", fs::last_write_time(in / "Kavrin.hlp") - std::chrono::hours(30));
  ASSERT_EQ(Run({"installer", in.string(), (root / "2.exe").string(), "--stub", stub}), 0) << errors;
  ASSERT_EQ(Run({"pack", in.string(), (root / "p.kvz").string()}), 0) << errors;

  TestStubOptions expected;
  expected.package = ReadAll(root / "p.kvz");
  expected.manifest = ReadAll(root / "p.kvm");
  EXPECT_EQ(ReadAll(root / "1.exe"), BuildTestStub(expected));
  EXPECT_EQ(ReadAll(root / "1.exe"), ReadAll(root / "2.exe"));
  // Only the named outputs exist afterwards, so neither command leaves temporary files in root.
  EXPECT_EQ(Names(root), (std::vector<std::string>{"1.exe", "2.exe", "in", "p.kvm", "p.kvz", "stub.exe"}));
}

// Without --stub, the stub is KavrinSetup.exe in the program folder. With a folder that holds
// none, the run exits with 1 and names the path it tried.
TEST_F(InstallerTest, TakesKavrinSetupBesideKvpackWhenNoStubIsNamed) {
  const fs::path in = ProductFolder();
  WriteAll(root / "bin" / "KavrinSetup.exe", BuildTestStub({}));
  KvpackSettings settings;
  settings.programFolder = (root / "bin").string();
  EXPECT_EQ(Run({"installer", in.string(), (root / "out.exe").string()}, settings), 0) << errors;
  EXPECT_TRUE(fs::exists(root / "out.exe"));
  settings.programFolder = root.string();
  EXPECT_EQ(Run({"installer", in.string(), (root / "out2.exe").string()}, settings), 1);
  EXPECT_NE(errors.find("cannot open the stub " + (root / "KavrinSetup.exe").string()), std::string::npos)
      << errors;
}

// The product program is present only as KAVRIN_.EXE and the installer still succeeds, so its name
// is matched without regard to letter case. The missing help and driver installer give warnings
// only.
TEST_F(InstallerTest, WarnsOfWhatTheProductLacksAndRefusesOnlyTheMissingProgram) {
  const fs::path in = root / "in";
  WriteAll(in / "KAVRIN_.EXE", "the product");
  ASSERT_EQ(Run({"installer", in.string(), (root / "out.exe").string(), "--stub", StubFile()}), 0) << errors;
  EXPECT_NE(errors.find("warning: " + in.string() + " holds no Kavrin.hlp at its top"), std::string::npos)
      << errors;
  EXPECT_NE(errors.find("warning: " + in.string() + " holds no WinPCap.exe at its top"), std::string::npos)
      << errors;
  // The same folder packed alone: the missing program is only a warning there.
  fs::remove(in / "KAVRIN_.EXE");
  WriteAll(in / "ReadMe.txt", "r");
  // Pack and verify both accept a folder that lacks the product program, warning instead of
  // refusing.
  ASSERT_EQ(Run({"pack", in.string(), (root / "p.kvz").string()}), 0) << errors;
  EXPECT_NE(errors.find("warning: " + in.string() + " holds no kavrin_.exe at its top"), std::string::npos)
      << errors;
  const std::string package = (root / "p.kvz").string();
  ASSERT_EQ(Run({"verify", package}), 0) << errors;
  EXPECT_NE(errors.find("warning: " + package + " holds no kavrin_.exe at its top"), std::string::npos)
      << errors;
}

// A product program of some size, and where the stub keeps the package's digest.
struct DigestCase {
  const char* name;
  // Size in bytes of the only file packed, kavrin_.exe.
  std::size_t programSize;
  DigestPlace place;
};

class InstallerDigestTest : public InstallerTest, public ::testing::WithParamInterface<DigestCase> {};

// The installer must hold the hex digest of manifest plus package and equal the stub built around
// what pack writes from the same folder.
TEST_P(InstallerDigestTest, CarriesItsManifestAndTheSha256OfBothWithItsPackage) {
  WriteAll(root / "in" / "kavrin_.exe", Bytes(GetParam().programSize, 5));
  TestStubOptions options;
  options.digestPlace = GetParam().place;
  const std::string stub = StubFile(options);
  ASSERT_EQ(Run({"installer", (root / "in").string(), (root / "out.exe").string(), "--stub", stub}), 0)
      << errors;
  ASSERT_EQ(Run({"pack", (root / "in").string(), (root / "p.kvz").string()}), 0) << errors;
  options.package = ReadAll(root / "p.kvz");
  options.manifest = ReadAll(root / "p.kvm");
  const std::string installer = ReadAll(root / "out.exe");
  EXPECT_NE(installer.find(Sha256Hex(*options.manifest + options.package)), std::string::npos);
  EXPECT_TRUE(installer == BuildTestStub(options)) << "the installer is not the image around the package";
}

// An empty program, and programs of 5 << 20 = 5,242,880 bytes with the digest placed after and
// before the package.
INSTANTIATE_TEST_SUITE_P(
    Packages, InstallerDigestTest,
    ::testing::Values(DigestCase{"EmptyProgram", 0, DigestPlace::kAfterPackage},
                      DigestCase{"SeveralMebibytesDigestAfter", 5 << 20, DigestPlace::kAfterPackage},
                      DigestCase{"SeveralMebibytesDigestBefore", 5 << 20, DigestPlace::kBeforePackage}),
    [](const ::testing::TestParamInfo<DigestCase>& info) { return std::string(info.param.name); });

// An installer that must not be made, and the words the refusal must hold.
struct InstallerRefusal {
  const char* name;
  std::string message;
  // Changes the files under root or the argument list before the run.
  std::function<void(const fs::path& root, std::vector<std::string>& args)> arrange;
};

class InstallerRefusalTest : public InstallerTest, public ::testing::WithParamInterface<InstallerRefusal> {};

// After a refusal the run writes nothing to standard output, makes no out.exe and leaves root's
// names exactly as they were after arranging.
TEST_P(InstallerRefusalTest, ExitsWithOneAndLeavesNoOutput) {
  ProductFolder();
  WriteAll(root / "stub.exe", BuildTestStub({}));
  std::vector<std::string> args{"installer", (root / "in").string(), (root / "out.exe").string(), "--stub",
                                (root / "stub.exe").string()};
  GetParam().arrange(root, args);
  // Taken after arrange, so only what the run itself leaves behind counts.
  const std::vector<std::string> before = Names(root);
  EXPECT_EQ(Run(args), 1);
  EXPECT_NE(errors.find(GetParam().message), std::string::npos) << errors;
  EXPECT_EQ(output, "");
  EXPECT_FALSE(fs::exists(root / "out.exe"));
  EXPECT_EQ(Names(root), before);
}

// Replaces the stub with an image built with changes.
std::function<void(const fs::path&, std::vector<std::string>&)> StubWith(
    const std::function<void(TestStubOptions&)>& change) {
  // Starts from the default options, applies change, and leaves the arguments as they are.
  return [change](const fs::path& root, std::vector<std::string>&) {
    TestStubOptions options;
    change(options);
    WriteAll(root / "stub.exe", BuildTestStub(options));
  };
}

// The digest cases check the resource's length: 65 bytes is 64 hex characters plus a line end, and
// 32 bytes is a raw binary digest.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerRefusalTest,
    ::testing::Values(
        InstallerRefusal{"FolderMissing", "does not exist; give the folder to pack",
                         [](const fs::path& root, std::vector<std::string>& args) {
                           // The second argument is the folder to pack.
                           args[1] = (root / "no such folder").string();
                         }},
        InstallerRefusal{
            "NoProductProgram", "it holds no kavrin_.exe at its top",
            [](const fs::path& root, std::vector<std::string>&) { fs::remove(root / "in" / "kavrin_.exe"); }},
        InstallerRefusal{"ProductProgramExcluded", "it holds no kavrin_.exe at its top",
                         [](const fs::path&, std::vector<std::string>& args) {
                           // Excluding every .exe also drops kavrin_.exe, so the refusal is the
                           // same as when the program is missing.
                           args.insert(args.end(), {"--exclude", "*.exe"});
                         }},
        InstallerRefusal{
            "StubMissing", "cannot open the stub",
            [](const fs::path& root, std::vector<std::string>&) { fs::remove(root / "stub.exe"); }},
        InstallerRefusal{"StubNotAProgram", "it is not a Windows program",
                         [](const fs::path& root, std::vector<std::string>&) {
                           // A shell script in place of the stub, which is not a Windows program.
                           WriteAll(root / "stub.exe", "#!/bin/sh\necho not an installer\n");
                         }},
        InstallerRefusal{"StubOf64Bits", "it is a 64-bit program",
                         StubWith([](TestStubOptions& o) { o.wide = true; })},
        InstallerRefusal{"StubWithoutPackage", "it has no package resource (IDR_ZIP",
                         StubWith([](TestStubOptions& o) { o.packageResource = false; })},
        InstallerRefusal{"StubWithoutDigest", "it has no package digest (IDR_ZIP_SHA256",
                         StubWith([](TestStubOptions& o) { o.digestPlace = DigestPlace::kNone; })},
        InstallerRefusal{"StubWithDigestInTwoLanguages", "it has IDR_ZIP_SHA256 in 2 languages",
                         StubWith([](TestStubOptions& o) { o.secondDigestLanguage = true; })},
        InstallerRefusal{"StubWithDigestAndLineEnd",
                         "its package digest (IDR_ZIP_SHA256) is 65 bytes long, not the 64 hexadecimal",
                         StubWith([](TestStubOptions& o) { o.digest = Sha256Hex(o.package) + "\n"; })},
        InstallerRefusal{"StubWithBinaryDigest", "its package digest (IDR_ZIP_SHA256) is 32 bytes long",
                         StubWith([](TestStubOptions& o) { o.digest = std::string(32, '\x5A'); })},
        InstallerRefusal{"StubWithoutManifest", "it has no package manifest (IDR_ZIP_MANIFEST",
                         StubWith([](TestStubOptions& o) { o.manifest.reset(); })},
        InstallerRefusal{"StubWithManifestBeforeThePackage",
                         "its package manifest (IDR_ZIP_MANIFEST) does not follow the package",
                         StubWith([](TestStubOptions& o) { o.manifestBeforePackage = true; })},
        InstallerRefusal{"SignedStub", "it is signed, and a new package would break its signature",
                         StubWith([](TestStubOptions& o) { o.signature = true; })},
        InstallerRefusal{"StubCodePointsIntoResources", "its code points into its resources",
                         StubWith([](TestStubOptions& o) { o.codePointsIntoResources = true; })}),
    [](const ::testing::TestParamInfo<InstallerRefusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrin::host
