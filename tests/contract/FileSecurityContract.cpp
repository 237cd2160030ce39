// Who controls a file or folder (Inspect) and the permissions the installer gives a folder
// (Secure), on every adapter. Wine neither enforces permissions nor keeps them (it turns them into
// the host file's mode, and one user owns everything): there the tests show that a secured folder
// reads back closed, and where the world keeps permissions, that the shared one takes new files.
#include <string>

#include "ContractFixture.h"

namespace kavrin::contract {
namespace {

using FileSecurityContract = ContractTest;

TEST_F(FileSecurityContract, IdentityStaysWithTheObjectThroughARename) {
  ASSERT_TRUE(WriteFile(At("first.txt"), "one"));
  ASSERT_TRUE(files().MakeFolder(At("Folder")));
  const auto before = files().Inspect(At("first.txt"));
  ASSERT_TRUE(before.has_value()) << files().LastError();
  EXPECT_FALSE(before->link);

  ASSERT_TRUE(files().Rename(At("first.txt"), At("renamed.txt")));
  const auto renamed = files().Inspect(At("RENAMED.txt"));
  ASSERT_TRUE(renamed.has_value());
  EXPECT_EQ(renamed->id, before->id);

  // A new file at the old name, and a folder, are other objects.
  ASSERT_TRUE(WriteFile(At("first.txt"), "one"));
  const auto replaced = files().Inspect(At("first.txt"));
  ASSERT_TRUE(replaced.has_value());
  EXPECT_NE(replaced->id, before->id);
  const auto folder = files().Inspect(At("Folder\\"));
  ASSERT_TRUE(folder.has_value());
  EXPECT_NE(folder->id, before->id);
  EXPECT_NE(folder->id, replaced->id);
}

TEST_F(FileSecurityContract, InspectOfWhatIsMissingFailsWithTheSystemsCode) {
  struct Case {
    std::string path;
    ErrorCode code;
  };
  const Case cases[] = {
      {At("missing.txt"), error::kFileNotFound},
      {At("Missing\\inner.txt"), error::kPathNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(files().Inspect(c.path).has_value()) << c.path;
    EXPECT_EQ(files().LastError(), c.code) << c.path;
  }
}

TEST_F(FileSecurityContract, SecuredFolderBelongsToTheAdministratorsAndOnlySharedDataTakesNewFiles) {
  struct Case {
    const char* name;
    FolderSecurity security;
    bool othersMayAdd;
  };
  const Case cases[] = {
      {"Program", FolderSecurity::kProgram, false},
      {"Shared", FolderSecurity::kSharedData, true},
  };
  for (const auto& c : cases) {
    const std::string folder = At(c.name);
    ASSERT_TRUE(files().MakeFolder(folder));
    const auto before = files().Inspect(folder);
    ASSERT_TRUE(before.has_value());

    ASSERT_TRUE(files().Secure(folder, c.security)) << c.name << ": " << files().LastError();
    const auto after = files().Inspect(folder);
    ASSERT_TRUE(after.has_value()) << c.name;
    EXPECT_TRUE(after->ownedByAdministrators) << c.name;
    EXPECT_FALSE(after->othersMayChange) << c.name;
    if (world_->KeepsPermissions()) {
      EXPECT_EQ(after->othersMayAdd, c.othersMayAdd) << c.name;
    }
    EXPECT_FALSE(after->link) << c.name;
    EXPECT_EQ(after->id, before->id) << c.name;  // the same folder, not a new one
    // Securing again changes nothing.
    ASSERT_TRUE(files().Secure(folder + "\\", c.security)) << c.name;
    const auto again = files().Inspect(folder);
    ASSERT_TRUE(again.has_value()) << c.name;
    EXPECT_EQ(again->othersMayAdd, after->othersMayAdd) << c.name;
    EXPECT_FALSE(again->othersMayChange) << c.name;
  }
}

TEST_F(FileSecurityContract, LinkIsSeenAsALinkAndNeverSecured) {
  ASSERT_TRUE(files().MakeFolder(At("Target")));
  ASSERT_TRUE(WriteFile(At("Target\\inside.txt"), "x"));
  ASSERT_TRUE(world_->MakeFolderLink(At("Link"), At("Target")));

  const auto link = files().Inspect(At("Link"));
  ASSERT_TRUE(link.has_value()) << files().LastError();
  EXPECT_TRUE(link->link);
  const auto target = files().Inspect(At("Target"));
  ASSERT_TRUE(target.has_value());
  EXPECT_FALSE(target->link);

  EXPECT_FALSE(files().Secure(At("Link"), FolderSecurity::kProgram));
  EXPECT_EQ(files().LastError(), error::kAccessDenied);
  // Nor what it points to.
  const auto targetAfter = files().Inspect(At("Target"));
  ASSERT_TRUE(targetAfter.has_value());
  EXPECT_EQ(targetAfter->ownedByAdministrators, target->ownedByAdministrators);
  EXPECT_EQ(targetAfter->othersMayChange, target->othersMayChange);
}

TEST_F(FileSecurityContract, SecureRefusesAFileAndWhatIsMissing) {
  ASSERT_TRUE(WriteFile(At("plain.txt"), "x"));
  struct Case {
    std::string path;
    ErrorCode code;
  };
  const Case cases[] = {
      {At("plain.txt"), error::kAccessDenied},
      {At("missing"), error::kFileNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(files().Secure(c.path, FolderSecurity::kProgram)) << c.path;
    EXPECT_EQ(files().LastError(), c.code) << c.path;
  }
}

}  // namespace
}  // namespace kavrin::contract
