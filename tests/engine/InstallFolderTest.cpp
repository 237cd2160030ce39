// The folder an install goes to, as typed in the field or given with /D=: full local or network
// paths only, names the system keeps as typed, and room for the package's longest path.
#include "engine/InstallFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/sim/SimulatedWindows.h"

namespace kavrin {
namespace {

struct FolderCase {
  std::string field;
  std::optional<std::string> folder;  // nullopt: refused
};

class InstallFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(InstallFolderTest, TakesFullPathsAndEndsThemWithABackslash) {
  EXPECT_EQ(InstallFolderFromField(GetParam().field), GetParam().folder) << GetParam().field;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, InstallFolderTest,
    ::testing::Values(
        FolderCase{"C:\\Apps\\Kavrin", "C:\\Apps\\Kavrin\\"},
        FolderCase{"C:\\Apps\\Kavrin\\", "C:\\Apps\\Kavrin\\"},
        FolderCase{"c:\\Program Files\\Kavrin", "c:\\Program Files\\Kavrin\\"}, FolderCase{"C:\\", "C:\\"},
        FolderCase{"\\\\server\\share\\Kavrin", "\\\\server\\share\\Kavrin\\"},
        FolderCase{"\\\\server\\share", "\\\\server\\share\\"},
        FolderCase{"C:\\" + std::string(251, 'k'), "C:\\" + std::string(251, 'k') + "\\"},
        FolderCase{"C:\\" + std::string(252, 'k'), std::nullopt},  // 256 with its backslash
        FolderCase{"", std::nullopt}, FolderCase{"   ", std::nullopt}, FolderCase{"Kavrin", std::nullopt},
        FolderCase{"C:Kavrin", std::nullopt}, FolderCase{"C:/Apps", std::nullopt},
        FolderCase{"1:\\Apps", std::nullopt}, FolderCase{"\\Apps\\Kavrin", std::nullopt},
        FolderCase{"\\\\server", std::nullopt}, FolderCase{"\\\\\\share", std::nullopt},
        FolderCase{"\\\\server\\\\Kavrin", std::nullopt}, FolderCase{"\\\\ser?ver\\share", std::nullopt},
        FolderCase{"C:\\Apps\\..\\Windows", std::nullopt}, FolderCase{"C:\\Apps\\.\\Kavrin", std::nullopt},
        FolderCase{"C:\\Apps/Kavrin", std::nullopt}, FolderCase{"C:\\Apps\\Kav:rin", std::nullopt},
        FolderCase{"C:\\Apps\\Kav*rin", std::nullopt}, FolderCase{"C:\\Apps\\Kav\"rin", std::nullopt},
        FolderCase{"C:\\Apps\\Kav\trin", std::nullopt}, FolderCase{"C:\\Apps\\Kav\nrin", std::nullopt}));

TEST(FolderFitsPackageTest, TheLongestInstalledPathMayReach243Characters) {
  const std::string folder = "C:\\" + std::string(196, 'k') + "\\";  // 200 characters
  EXPECT_TRUE(FolderFitsPackage(folder, 43));
  EXPECT_FALSE(FolderFitsPackage(folder, 44));
  EXPECT_TRUE(FolderFitsPackage("C:\\K\\", 0));
}

struct UserFolderCase {
  std::string folder;
  UserFolderCheck check;
  std::string where = {};
};

class UserFolderTest : public ::testing::TestWithParam<UserFolderCase> {};

// A folder that a per-user value names is taken as /D= would take it, and only when no level of it
// that exists is a link; a level that is one is named.
TEST_P(UserFolderTest, IsAFullLocalPathWithNoLinkOnItsWay) {
  sim::SimFileSystem files;
  files.AddFolder("C:\\Apps\\Kavrin");
  files.AddLinkedFolder("C:\\Linked");
  files.AddFolder("C:\\Linked\\Kavrin");
  std::string where;
  EXPECT_EQ(CheckUserFolder(files, GetParam().folder, &where), GetParam().check) << GetParam().folder;
  EXPECT_EQ(where, GetParam().where);
}

INSTANTIATE_TEST_SUITE_P(
    Values, UserFolderTest,
    ::testing::Values(UserFolderCase{"C:\\Apps\\Kavrin\\", UserFolderCheck::kSound},
                      UserFolderCase{"C:\\Apps\\Missing\\Kavrin", UserFolderCheck::kSound},
                      UserFolderCase{"C:\\Linked\\Kavrin\\", UserFolderCheck::kLinkOnTheWay, "C:\\Linked"},
                      UserFolderCase{"C:\\Linked", UserFolderCheck::kLinkOnTheWay, "C:\\Linked"},
                      UserFolderCase{"\\\\server\\share\\Kavrin", UserFolderCheck::kNotAFullLocalPath},
                      UserFolderCase{"Kavrin\\", UserFolderCheck::kNotAFullLocalPath},
                      UserFolderCase{"C:\\Apps\\..\\Linked", UserFolderCheck::kNotAFullLocalPath},
                      UserFolderCase{"", UserFolderCheck::kNotAFullLocalPath}));

}  // namespace
}  // namespace kavrin
