/*
 * Checks the disk-backed file system used by the bench. Drive-letter paths map to host paths under
 * a temporary root that is unique to the process, and its folder, file, rename, attribute and
 * removal calls must give the results and error codes the test expects of the system's own calls.
 * The fixture makes the root before the file system is built on it and removes the whole tree
 * after each test, so no test sees another's files.
 */
#include "bench/DiskFileSystem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace kavrin::bench {
namespace {

class DiskFileSystemTest : public ::testing::Test {
 protected:
  // The comma expression creates the root folder before disk is built on its path; this works
  // because root is declared before disk and so is initialised first.
  DiskFileSystemTest()
      : root(fs::temp_directory_path() / ("disk-fs-test-" + std::to_string(::getpid()))),
        disk((fs::create_directories(root), root.string())) {}
  ~DiskFileSystemTest() override { fs::remove_all(root); }

  // True only when the file opened, every byte of content was written and the close reported
  // success; kCreateAlways empties a file that already exists.
  bool Write(std::string_view path, std::string_view content) {
    auto file = disk.Open(path, FileMode::kCreateAlways);
    return file && file->Write(content.data(), content.size()).count == content.size() &&
           file->Close() == error::kSuccess;
  }

  fs::path root;
  DiskFileSystem disk;
};

TEST_F(DiskFileSystemTest, MapsDrivePathsBelowTheRoot) {
  const std::string base = root.string();
  EXPECT_EQ(disk.HostPath("C:\\Temp\\kavrin.tmp"), base + "/C/Temp/kavrin.tmp");
  // A lower-case drive letter maps to the same upper-case folder, doubled separators collapse and
  // a trailing separator is dropped; a path without a drive maps to an empty string.
  EXPECT_EQ(disk.HostPath("c:\\Kavrin\\\\ReadMe.txt"), base + "/C/Kavrin/ReadMe.txt");
  EXPECT_EQ(disk.HostPath("D:\\Folder\\"), base + "/D/Folder");
  EXPECT_EQ(disk.HostPath("C:\\"), base + "/C");
  EXPECT_EQ(disk.HostPath("relative\\x"), "");
  // The temporary folder is given as a drive path, and it already exists as a folder below the
  // root.
  EXPECT_EQ(disk.TempFolder(), "C:\\Temp\\");
  EXPECT_EQ(disk.Attributes("C:\\Temp\\"), attribute::kDirectory);
}

TEST_F(DiskFileSystemTest, BehavesLikeTheSystemsFileCalls) {
  ASSERT_TRUE(disk.MakeFolder("C:\\Kavrin"));
  // Making a folder fails when it already exists and when its parent is missing.
  EXPECT_FALSE(disk.MakeFolder("C:\\Kavrin"));
  EXPECT_FALSE(disk.MakeFolder("C:\\Missing\\Sub"));
  ASSERT_TRUE(Write("C:\\Kavrin\\a.txt", "first"));
  ASSERT_TRUE(Write("C:\\Kavrin\\b.txt", "second"));
  EXPECT_EQ(disk.Attributes("C:\\Kavrin\\a.txt"), attribute::kArchive);

  auto appended = disk.Open("C:\\Kavrin\\a.txt", FileMode::kAppend);
  ASSERT_NE(appended, nullptr);
  appended->Write("+", 1);
  // Resetting the handle closes the file, so the appended byte is there when the file is opened
  // for reading.
  appended.reset();
  auto read = disk.Open("C:\\Kavrin\\a.txt", FileMode::kRead);
  ASSERT_NE(read, nullptr);
  char text[16] = {};
  // Six bytes, "first" plus the appended "+"; the zeroed buffer ends the text for the string
  // comparison.
  EXPECT_EQ(read->Read(text, sizeof text).count, 6u);
  EXPECT_STREQ(text, "first+");
  read.reset();

  ErrorCode code = error::kSuccess;
  EXPECT_EQ(disk.Open("C:\\Kavrin\\none.txt", FileMode::kRead, &code), nullptr);
  EXPECT_EQ(code, error::kFileNotFound);
  EXPECT_FALSE(disk.Rename("C:\\Kavrin\\a.txt", "C:\\Kavrin\\b.txt"));  // the target exists
  EXPECT_TRUE(disk.Rename("C:\\Kavrin\\a.txt", "C:\\Kavrin\\c.txt"));

  ASSERT_TRUE(disk.SetAttributes("C:\\Kavrin\\c.txt", attribute::kReadOnly));
  EXPECT_EQ(disk.Attributes("C:\\Kavrin\\c.txt"), attribute::kArchive | attribute::kReadOnly);
  // A read-only file can be neither removed nor opened for rewriting, and the open fails with
  // access denied.
  EXPECT_FALSE(disk.RemoveFile("C:\\Kavrin\\c.txt"));
  EXPECT_EQ(disk.Open("C:\\Kavrin\\c.txt", FileMode::kCreateAlways, &code), nullptr);
  EXPECT_EQ(code, error::kAccessDenied);
  ASSERT_TRUE(disk.SetAttributes("C:\\Kavrin\\c.txt", attribute::kNormal));
  EXPECT_TRUE(disk.RemoveFile("C:\\Kavrin\\c.txt"));
  EXPECT_FALSE(disk.RemoveFolder("C:\\Kavrin"));  // not empty
  EXPECT_TRUE(disk.RemoveFile("C:\\Kavrin\\b.txt"));
  EXPECT_TRUE(disk.RemoveFolder("C:\\Kavrin"));
  // A folder that no longer exists reports kInvalid attributes.
  EXPECT_EQ(disk.Attributes("C:\\Kavrin"), attribute::kInvalid);
}

}  // namespace
}  // namespace kavrin::bench
