// The folder an install goes to, as typed in the field or given with /D=: full local or network
// paths only, names the system keeps as typed, and room for the package's longest path.
#include "engine/InstallFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

}  // namespace
}  // namespace kavrin
