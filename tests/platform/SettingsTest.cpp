/*
 * Exercises the registry-backed settings functions against a simulated Windows: string and DWORD
 * reads, writes and deletes under the product key in the machine and user hives, and the chain
 * that resolves per-user and all-users install folders from stored values or shell special
 * folders. Each test calls the functions through a Context built on the simulated platform, then
 * inspects the simulated registry's stored values, recorded call log and count of open keys. The
 * fixture's TearDown checks after every test that no key handle is left open, so every path
 * through the functions must close what it opened. Parameterised suites pin down the byte-level
 * rules for reading stored text and DWORDs and the 255-character limit on folder text.
 */
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/ProductNames.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin {
namespace {

constexpr RegistryRoot kMachine = RegistryRoot::kLocalMachine;
constexpr RegistryRoot kUser = RegistryRoot::kCurrentUser;

// Gives the raw bytes of the text with no terminator appended, so Bytes("ab") is two bytes; tests
// use it to state exactly what the registry should hold.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Every test ends with no key left open: each operation closes what it opened, on every path.
class SettingsTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(windows.registry.OpenKeys(), 0u); }

  // Reads a value under the product key as text, giving an empty optional when the value is
  // absent, so tests can tell a deleted value from a stored empty string.
  std::optional<std::string> Stored(RegistryRoot root, std::string_view name) {
    return windows.registry.GetText(root, product::kProductKey, name);
  }

  sim::SimulatedWindows windows;
  // Members are built in declaration order, so windows exists before its platform() is handed to
  // the context.
  Context context{windows.platform()};
};

// With no product key at all, the string read returns empty rather than its default and the DWORD
// read overwrites the caller's 7 with 0 while reporting failure; the last check shows that no read
// path creates the key.
TEST_F(SettingsTest, ReadsWithoutTheProductKeyGiveNothingAndCreateNothing) {
  EXPECT_EQ(ReadStringSettingWritingDefault(context, kUser, "Name", "default"), "");
  EXPECT_FALSE(SettingExists(context, kUser, "Name"));
  std::int32_t value = 7;
  EXPECT_NE(ReadDwordSetting(context, kUser, "Number", value), error::kSuccess);
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(windows.registry.KeyExists(kUser, product::kProductKey));
}

// The key exists but the value does not, so the default is returned and stored as REG_SZ holding
// exactly its characters.
TEST_F(SettingsTest, MissingValueGetsItsDefaultWritten) {
  windows.registry.AddKey(kUser, product::kProductKey);
  EXPECT_EQ(ReadStringSettingWritingDefault(context, kUser, "Name", "C:\\Default\\"), "C:\\Default\\");
  const auto written = windows.registry.Get(kUser, product::kProductKey, "Name");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->type, regtype::kSz);
  EXPECT_EQ(written->AsText(), "C:\\Default\\");
}

// An empty stored string counts as a present value: it is returned instead of the default and is
// not replaced.
TEST_F(SettingsTest, StoredEmptyValueIsReturnedAndKept) {
  windows.registry.PutText(kUser, product::kProductKey, "Name", "");
  EXPECT_EQ(ReadStringSettingWritingDefault(context, kUser, "Name", "default"), "");
  EXPECT_TRUE(SettingExists(context, kUser, "Name"));
  EXPECT_EQ(Stored(kUser, "Name"), "");
}

// One stored value for the text reader: its registry type, its raw bytes, and the string the read
// should yield.
struct StoredTextCase {
  std::string label;
  std::uint32_t type;
  std::vector<std::uint8_t> data;
  std::string expected;
};

class StoredTextTest : public SettingsTest, public ::testing::WithParamInterface<StoredTextCase> {};

// Text ends at the first zero byte or at the end of the data, whichever comes first, and the
// registry type is not checked.
TEST_P(StoredTextTest, ReadsTheBytesUpToTheirEndOrFirstZero) {
  windows.registry.Put(kMachine, product::kProductKey, "Name", GetParam().type, GetParam().data);
  EXPECT_EQ(ReadStringSettingWritingDefault(context, kMachine, "Name", "default"), GetParam().expected);
  EXPECT_TRUE(SettingExists(context, kMachine, "Name"));
  // A value that could be read is left as it was.
  EXPECT_EQ(windows.registry.Get(kMachine, product::kProductKey, "Name")->data, GetParam().data);
}

// With {'a', 0, 'b'} the read stops at the zero and gives "a" while all three bytes stay stored;
// the 256-character case is the longest that reads, since 257 characters, in the next test, cannot
// be read.
INSTANTIATE_TEST_SUITE_P(
    Data, StoredTextTest,
    ::testing::Values(StoredTextCase{"NoTerminator", regtype::kSz, Bytes("C:\\A\\"), "C:\\A\\"},
                      StoredTextCase{"Terminator", regtype::kSz, {'C', ':', '\\', 0}, "C:\\"},
                      StoredTextCase{"BytesAfterAZero", regtype::kSz, {'a', 0, 'b'}, "a"},
                      StoredTextCase{"OtherType", regtype::kBinary, Bytes("xyz"), "xyz"},
                      StoredTextCase{"FullBuffer", regtype::kSz, Bytes(std::string(256, 'd')),
                                     std::string(256, 'd')}),
    [](const auto& info) { return info.param.label; });

// Too long for the reader, the value reports kUnreadable and SettingExists treats it as not there.
TEST_F(SettingsTest, OversizedValueCannotBeReadAndIsKept) {
  windows.registry.PutText(kMachine, product::kProductKey, "Name", std::string(257, 'x'));
  EXPECT_FALSE(SettingExists(context, kMachine, "Name"));
  EXPECT_EQ(LookUpSetting(context, kMachine, "Name").state, SettingState::kUnreadable);
  // A read that failed is no missing value: the stored text stays, and the default is not written.
  EXPECT_EQ(ReadStringSettingWritingDefault(context, kMachine, "Name", "short"), "short");
  EXPECT_EQ(Stored(kMachine, "Name"), std::string(257, 'x'));
}

TEST_F(SettingsTest, TextIsStoredWithTheLengthOfItsCharacters) {
  // The folder is handed as the first 15 characters of a longer buffer: exactly those 15 bytes
  // are stored, with no terminator of their own and nothing of what follows them.
  const std::string buffer = "C:\\Kavrin\\Data\\Archiv\\";
  // substr(0, 15) ends right after "Data\", so the view has no terminator and the buffer goes on
  // with "Archiv\".
  const std::string_view folder = std::string_view(buffer).substr(0, 15);
  EXPECT_EQ(WriteStringSetting(context, kMachine, product::kCurrentDir, folder), error::kSuccess);
  const auto written = windows.registry.Get(kMachine, product::kProductKey, product::kCurrentDir);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->type, regtype::kSz);
  EXPECT_EQ(written->data, Bytes("C:\\Kavrin\\Data\\"));
  // Reading back gives the same 15 characters, so text stored without a terminator round-trips.
  EXPECT_EQ(ReadStringSettingWritingDefault(context, kMachine, product::kCurrentDir, "default"),
            "C:\\Kavrin\\Data\\");
}

TEST_F(SettingsTest, WriteCreatesTheKeyThenWritesThroughAFullAccessOpen) {
  // Clears earlier calls so the log holds only what this one write does.
  windows.registry.ClearCalls();
  WriteStringSetting(context, kUser, product::kBuletin, "N");
  // The write creates the key, opens it again with full access, sets the value and closes both
  // handles, which is why CloseKey appears twice.
  const std::vector<std::string> expected = {"CreateKey HKCU\\SOFTWARE\\Mirel\\Kavrin",
                                             "OpenKey HKCU\\SOFTWARE\\Mirel\\Kavrin 0xf003f",
                                             "SetValue Buletin", "CloseKey", "CloseKey"};
  EXPECT_EQ(windows.registry.Calls(), expected);
}

TEST_F(SettingsTest, ReadOpensForQueryingOnlyAndClosesBeforeWritingTheDefault) {
  windows.registry.AddKey(kUser, product::kProductKey);
  windows.registry.ClearCalls();
  ReadStringSettingWritingDefault(context, kUser, "Name", "d");
  // The query-only handle is closed before CreateKey, so nothing from the read stays open while
  // the default is being written.
  const std::vector<std::string> expected = {"OpenKey HKCU\\SOFTWARE\\Mirel\\Kavrin 0x1",
                                             "QueryValue Name",
                                             "CloseKey",
                                             "CreateKey HKCU\\SOFTWARE\\Mirel\\Kavrin",
                                             "OpenKey HKCU\\SOFTWARE\\Mirel\\Kavrin 0xf003f",
                                             "SetValue Name",
                                             "CloseKey",
                                             "CloseKey"};
  EXPECT_EQ(windows.registry.Calls(), expected);
}

TEST_F(SettingsTest, DeletingAMissingValueReportsItAndLeavesTheNewKey) {
  // A delete goes through the create path, so the product key exists afterwards even though the
  // missing value makes it return kFileNotFound.
  EXPECT_EQ(DeleteSetting(context, kUser, product::kCurrentDir), error::kFileNotFound);
  EXPECT_TRUE(windows.registry.KeyExists(kUser, product::kProductKey));

  // Once a value is stored, the same delete succeeds and Stored then finds nothing.
  windows.registry.PutText(kUser, product::kProductKey, product::kCurrentDir, "C:\\Old\\");
  EXPECT_EQ(DeleteSetting(context, kUser, product::kCurrentDir), error::kSuccess);
  EXPECT_FALSE(Stored(kUser, product::kCurrentDir));
}

TEST_F(SettingsTest, DeniedWritesReportTheOpensCodeAndChangeNothing) {
  windows.registry.AddKey(kMachine, product::kProductKey);
  windows.registry.DenyWrites(kMachine);
  // Each writing call fails at its open and passes that open's kAccessDenied back unchanged.
  EXPECT_EQ(WriteStringSetting(context, kMachine, "Name", "x"), error::kAccessDenied);
  EXPECT_EQ(WriteDwordSetting(context, kMachine, "Number", 1), error::kAccessDenied);
  EXPECT_EQ(DeleteSetting(context, kMachine, "Name"), error::kAccessDenied);
  // A read with a default still answers with the default.
  EXPECT_EQ(ReadStringSettingWritingDefault(context, kMachine, "Name", "default"), "default");
  // None of the four calls left a value under the machine key, including the read that fell back
  // to its default.
  EXPECT_TRUE(windows.registry.ValueNames(kMachine).empty());

  // The user hive has no product key yet, so this denied write also shows that the key is not
  // created when the open fails.
  windows.registry.DenyWrites(kUser);
  EXPECT_EQ(WriteStringSetting(context, kUser, "Name", "x"), error::kAccessDenied);
  EXPECT_FALSE(windows.registry.KeyExists(kUser, product::kProductKey));
}

struct DwordCase {
  std::string label;
  // nullopt means no value is stored at all; otherwise the registry type and the raw bytes to
  // store.
  std::optional<std::pair<std::uint32_t, std::vector<std::uint8_t>>> stored;  // type and data
  std::int32_t expected;
  ErrorCode code;
};

class ReadDwordTest : public SettingsTest, public ::testing::WithParamInterface<DwordCase> {};

TEST_P(ReadDwordTest, GivesTheStoredValueOrZero) {
  windows.registry.AddKey(kMachine, product::kProductKey);
  if (GetParam().stored) {
    windows.registry.Put(kMachine, product::kProductKey, product::kDriverVersionHi, GetParam().stored->first,
                         GetParam().stored->second);
  }
  // Starting from 12345 shows that every case overwrites the output, with 0 whenever no usable
  // value is found.
  std::int32_t value = 12345;
  EXPECT_EQ(ReadDwordSetting(context, kMachine, product::kDriverVersionHi, value), GetParam().code);
  EXPECT_EQ(value, GetParam().expected);
}

// The four bytes are read little-endian whatever the type: {3, 1, 0, 0} gives 3 + 1 * 256 = 259
// and four 0xFF bytes give -1 as a signed value; two bytes give 0 yet report success, and five
// bytes give 0 with kMoreData.
INSTANTIATE_TEST_SUITE_P(
    Values, ReadDwordTest,
    ::testing::Values(
        DwordCase{"Missing", std::nullopt, 0, error::kFileNotFound},
        DwordCase{"ThirtyOne", {{regtype::kDword, {31, 0, 0, 0}}}, 31, error::kSuccess},
        DwordCase{"Negative", {{regtype::kDword, {0xFF, 0xFF, 0xFF, 0xFF}}}, -1, error::kSuccess},
        DwordCase{"TypeIgnored", {{regtype::kBinary, {3, 1, 0, 0}}}, 259, error::kSuccess},
        DwordCase{"FewerThanFourBytes", {{regtype::kBinary, {31, 0}}}, 0, error::kSuccess},
        DwordCase{"MoreThanFourBytes", {{regtype::kSz, {'3', '1', 0, 0, 0}}}, 0, error::kMoreData}),
    [](const auto& info) { return info.param.label; });

TEST_F(SettingsTest, DwordIsStoredAsFourLittleEndianBytes) {
  // 0x01020304 is stored as REG_DWORD with the bytes 4, 3, 2, 1, lowest first, and reads back
  // unchanged.
  EXPECT_EQ(WriteDwordSetting(context, kMachine, product::kDriverVersionLo, 0x01020304), error::kSuccess);
  const auto written = windows.registry.Get(kMachine, product::kProductKey, product::kDriverVersionLo);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->type, regtype::kDword);
  EXPECT_EQ(written->data, (std::vector<std::uint8_t>{4, 3, 2, 1}));
  std::int32_t value = 0;
  ReadDwordSetting(context, kMachine, product::kDriverVersionLo, value);
  EXPECT_EQ(value, 0x01020304);
}

TEST_F(SettingsTest, InstallFolderReadLeavesAnEmptyValueBehind) {
  windows.registry.AddKey(kMachine, product::kProductKey);
  // With the key present but the value missing, the read returns empty and stores an empty
  // kCurrentDir value, which the next read then finds as present.
  EXPECT_EQ(ReadInstallFolderSetting(context), "");
  EXPECT_EQ(Stored(kMachine, product::kCurrentDir), "");
}

// The folder chain on a machine whose product keys exist in both hives: it reads, and tells
// what an install into a folder would store, without writing anything.
class FolderChainTest : public SettingsTest {
 protected:
  // Both hives get the product key but no values, so each folder starts out missing and resolves
  // to a default.
  void SetUp() override {
    windows.registry.AddKey(kMachine, product::kProductKey);
    windows.registry.AddKey(kUser, product::kProductKey);
  }
  // The per-user folder the chain derives from the simulated shell's default AppData folder with
  // "Kavrin\" appended.
  static constexpr const char* kUserData = "C:\\users\\user\\AppData\\Roaming\\Kavrin\\";
  static constexpr const char* kCommonData = "C:\\ProgramData\\Kavrin\\";
  // The install folder passed in, which the per-user chain falls back on when AppData gives no
  // usable path.
  static constexpr const char* kInstall = "D:\\Kavrin\\";
};

TEST_F(FolderChainTest, MissingValuesGiveTheirDefaultsToStoreAndStoredOnesAreReturned) {
  // The all-users resolver takes a callable giving the per-user result, which it falls back on
  // when the common data folder is missing or empty.
  const FolderSetting allUsers =
      ResolveAllUsersInstallFolder(context, [&] { return ResolveUserInstallFolder(context, kInstall); });
  const FolderSetting user = ResolveUserInstallFolder(context, kInstall);
  EXPECT_EQ(allUsers.folder, kCommonData);
  // storeDefault marks a missing value whose default the caller should store; the resolvers
  // themselves write nothing, as the next checks confirm.
  EXPECT_TRUE(allUsers.storeDefault);
  EXPECT_EQ(user.folder, kUserData);
  EXPECT_TRUE(user.storeDefault);
  EXPECT_TRUE(windows.registry.ValueNames(kMachine).empty()) << "nothing is written";
  EXPECT_TRUE(windows.registry.ValueNames(kUser).empty());

  windows.registry.PutText(kMachine, product::kProductKey, product::kCurrentDirAllUsers, kCommonData);
  windows.registry.PutText(kUser, product::kProductKey, product::kCurrentDirUser, kUserData);
  // Moving both shell folders after values are stored shows that stored values take priority over
  // what the shell reports.
  windows.shell.SetSpecialFolder(csidl::kAppData, "E:\\Elsewhere");
  windows.shell.SetSpecialFolder(csidl::kCommonAppData, "E:\\Common");
  EXPECT_EQ(ResolveUserInstallFolder(context, kInstall).folder, kUserData);
  EXPECT_FALSE(ResolveUserInstallFolder(context, kInstall).storeDefault);
  EXPECT_EQ(ResolveAllUsersInstallFolder(context, [&] { return ResolveUserInstallFolder(context, kInstall); })
                .folder,
            kCommonData);
  // ResolveUserDataFolder ignores stored values and builds its result from the current AppData
  // folder.
  EXPECT_EQ(ResolveUserDataFolder(context, kInstall), "E:\\Elsewhere\\Kavrin\\");
}

TEST_F(FolderChainTest, UserFolderFallsBackToTheInstallFolder) {
  // Both a failed shell answer (no value) and an empty path fall back to the install folder
  // exactly as given.
  for (std::optional<std::string> shellAnswer :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    windows.shell.SetSpecialFolder(csidl::kAppData, shellAnswer);
    EXPECT_EQ(ResolveUserDataFolder(context, kInstall), kInstall);
  }
  // With no stored value, the per-user install folder then also becomes kInstall.
  EXPECT_EQ(ResolveUserInstallFolder(context, kInstall).folder, kInstall);
}

TEST_F(FolderChainTest, WithoutCommonDataFolderTheAllUsersFolderIsThePerUserOne) {
  for (std::optional<std::string> shellAnswer :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    windows.shell.SetSpecialFolder(csidl::kCommonAppData, shellAnswer);
    // With no usable common data folder, the all-users data folder is the per-user default the
    // callback gives, kUserData here.
    EXPECT_EQ(ResolveAllUsersDataFolder(context, [&] { return ResolveUserInstallFolder(context, kInstall); }),
              kUserData);
  }
  // A stored per-user value reaches the all-users result through the same callback.
  windows.registry.PutText(kUser, product::kProductKey, product::kCurrentDirUser, "D:\\Mine\\");
  EXPECT_EQ(ResolveAllUsersInstallFolder(context, [&] { return ResolveUserInstallFolder(context, kInstall); })
                .folder,
            "D:\\Mine\\");
}

TEST_F(FolderChainTest, WithoutTheUsersProductKeyTheFolderIsEmptyAndNothingIsCreated) {
  // A fresh simulation that skips the fixture's SetUp, so neither hive has the product key.
  sim::SimulatedWindows bare;
  Context bareContext{bare.platform()};
  const FolderSetting user = ResolveUserInstallFolder(bareContext, kInstall);
  EXPECT_EQ(user.folder, "");
  // A missing user key gives an empty folder with storeDefault false, unlike a missing value in an
  // existing key.
  EXPECT_FALSE(user.storeDefault);
  // The machine-wide key counts as there: an install writes Current_Dir, which makes it, first.
  EXPECT_TRUE(ResolveAllUsersInstallFolder(bareContext, [&] {
                return ResolveUserInstallFolder(bareContext, kInstall);
              }).storeDefault);
  // Neither resolve call created a key in either hive.
  EXPECT_FALSE(bare.registry.KeyExists(kUser, product::kProductKey));
  EXPECT_FALSE(bare.registry.KeyExists(kMachine, product::kProductKey));
}

TEST_F(FolderChainTest, AValueThatCannotBeReadIsAnErrorNotAMissingValue) {
  // 300 bytes of text are too many to read, so the resolver reports kUnreadable with the read's
  // kMoreData instead of resolving to a default to store.
  windows.registry.Put(kUser, product::kProductKey, product::kCurrentDirUser, regtype::kSz,
                       std::vector<std::uint8_t>(300, 'x'));
  const FolderSetting user = ResolveUserInstallFolder(context, kInstall);
  EXPECT_EQ(user.state, SettingState::kUnreadable);
  EXPECT_EQ(user.error, error::kMoreData);
  EXPECT_FALSE(user.storeDefault);
}

struct LongFolderCase {
  std::size_t shellPathLength;
  bool accepted;
};

class LongShellFolderTest : public FolderChainTest, public ::testing::WithParamInterface<LongFolderCase> {};

TEST_P(LongShellFolderTest, FolderTextBeyond255CharactersIsRefused) {
  // "C:\" is three characters, so the rest in 'p' brings the path to exactly shellPathLength.
  const std::string path = "C:\\" + std::string(GetParam().shellPathLength - 3, 'p');
  windows.shell.SetSpecialFolder(csidl::kAppData, path);
  windows.shell.SetSpecialFolder(csidl::kCommonAppData, path);
  const std::string folder = path + "\\Kavrin\\";

  const FolderSetting user = ResolveUserInstallFolder(context, kInstall);
  const FolderSetting allUsers =
      ResolveAllUsersInstallFolder(context, [&] { return ResolveUserInstallFolder(context, kInstall); });
  if (GetParam().accepted) {
    EXPECT_EQ(user.folder, folder);
    EXPECT_EQ(allUsers.folder, folder);
  } else {
    // When refused, the data-folder functions return nullopt and both resolvers set refused.
    EXPECT_EQ(ResolveUserDataFolder(context, kInstall), std::nullopt);
    EXPECT_EQ(ResolveAllUsersDataFolder(context, [&] { return ResolveUserInstallFolder(context, kInstall); }),
              std::nullopt);
    EXPECT_TRUE(user.refused);
    EXPECT_TRUE(allUsers.refused);
  }
  // Neither outcome writes anything to either hive.
  EXPECT_TRUE(windows.registry.ValueNames(kUser).empty());
  EXPECT_TRUE(windows.registry.ValueNames(kMachine).empty());
}

// "\Kavrin\" adds 8 characters: a shell path of 247 makes exactly 255.
INSTANTIATE_TEST_SUITE_P(Lengths, LongShellFolderTest,
                         ::testing::Values(LongFolderCase{247, true}, LongFolderCase{248, false},
                                           LongFolderCase{300, false}));

TEST_F(FolderChainTest, StoredFoldersStillCountWhenTheDefaultWouldBeTooLong) {
  windows.registry.PutText(kUser, product::kProductKey, product::kCurrentDirUser, "D:\\User\\");
  windows.registry.PutText(kMachine, product::kProductKey, product::kCurrentDirAllUsers, "D:\\All\\");
  // Each shell path is 3 + 260 = 263 characters, far over the limit, yet the stored values are
  // still returned.
  windows.shell.SetSpecialFolder(csidl::kAppData, "C:\\" + std::string(260, 'p'));
  windows.shell.SetSpecialFolder(csidl::kCommonAppData, "C:\\" + std::string(260, 'q'));
  EXPECT_EQ(ResolveUserInstallFolder(context, kInstall).folder, "D:\\User\\");
  EXPECT_EQ(ResolveAllUsersInstallFolder(context, [&] { return ResolveUserInstallFolder(context, kInstall); })
                .folder,
            "D:\\All\\");
}

TEST_F(FolderChainTest, AllUsersDefaultFromARefusedUserFolderIsRefusedToo) {
  // The common data folder is absent, so the all-users chain takes the per-user default, which is
  // refused for length, and the refusal carries through.
  windows.shell.SetSpecialFolder(csidl::kAppData, "C:\\" + std::string(260, 'p'));
  windows.shell.SetSpecialFolder(csidl::kCommonAppData, std::nullopt);
  EXPECT_TRUE(ResolveAllUsersInstallFolder(context, [&] {
                return ResolveUserInstallFolder(context, kInstall);
              }).refused);
}

}  // namespace
}  // namespace kavrin
