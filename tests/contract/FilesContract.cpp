// Files and folders: the rules the installer relies on, on every adapter.
#include <string>

#include "ContractFixture.h"

namespace kavrin::contract {
namespace {

using FilesContract = ContractTest;

// Traces one handle through its position. Writing ten bytes leaves it at 10. Seeking to 3 and
// writing "abc" overwrites bytes 3 to 5 in place, so the position is 6, the size stays 10 and the
// content becomes "012abc6789".
TEST_F(FilesContract, WrittenBytesReadBackWithPositionAndSize) {
  auto file = files().Open(At("data.bin"), FileMode::kCreateAlways);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Write("0123456789", 10).count, 10u);
  EXPECT_EQ(file->Tell(), 10u);
  ASSERT_TRUE(file->Seek(3));
  EXPECT_TRUE(file->Write("abc", 3).ok());
  EXPECT_EQ(file->Tell(), 6u);
  EXPECT_EQ(file->Size(), 10u);
  EXPECT_EQ(file->Close(), error::kSuccess);
  EXPECT_EQ(file->Close(), error::kSuccess);  // a second close does nothing

  // A fresh read handle starts at 0. After a seek to 2, a 32-byte read returns only the 8 bytes
  // that remain, "2abc6789". A read shorter than asked still counts as ok, and it moves the
  // position to the end, 10.
  auto reader = files().Open(At("data.bin"), FileMode::kRead);
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(reader->Seek(2));
  char buffer[32] = {};
  const IoResult read = reader->Read(buffer, sizeof buffer);
  EXPECT_TRUE(read.ok());
  EXPECT_EQ(std::string(buffer, read.count), "2abc6789");
  EXPECT_EQ(reader->Tell(), 10u);
  // At the end a read gives nothing, without an error.
  const IoResult end = reader->Read(buffer, sizeof buffer);
  EXPECT_TRUE(end.ok());
  EXPECT_EQ(end.count, 0u);
  // A handle opened for one direction refuses the other.
  EXPECT_FALSE(reader->Write("x", 1).ok());
}

// Seeking past the end does not grow the file by itself, so the size is still 0. Only the write at
// offset 4 extends it to 5 bytes, and the four skipped bytes read back as zeros.
TEST_F(FilesContract, WritingPastTheEndFillsTheGapWithZeros) {
  auto file = files().Open(At("gap.bin"), FileMode::kCreateAlways);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->Seek(4));
  EXPECT_EQ(file->Size(), 0u);
  EXPECT_TRUE(file->Write("x", 1).ok());
  EXPECT_EQ(file->Size(), 5u);
  EXPECT_EQ(file->Close(), error::kSuccess);
  // The expected string is built with an explicit length of 5, so its embedded zeros are not cut
  // off at the first one.
  EXPECT_EQ(ReadFile(At("gap.bin")), std::string("\0\0\0\0x", 5));
}

// The second kCreateAlways write empties the 11-byte first content rather than overwriting its
// start, so only "A\n" remains.
TEST_F(FilesContract, CreateAlwaysEmptiesAndAppendWritesAtTheEnd) {
  ASSERT_TRUE(WriteFile(At("log.txt"), "first line\n"));
  ASSERT_TRUE(WriteFile(At("log.txt"), "A\n"));
  EXPECT_EQ(ReadFile(At("log.txt")), "A\n");

  auto appender = files().Open(At("log.txt"), FileMode::kAppend);
  ASSERT_NE(appender, nullptr);
  // The seek to 0 is accepted, but in append mode the write still lands after the existing "A\n".
  // That makes the result "A\nB\n", not "B\n".
  ASSERT_TRUE(appender->Seek(0));
  EXPECT_TRUE(appender->Write("B\n", 2).ok());
  EXPECT_EQ(appender->Close(), error::kSuccess);
  EXPECT_EQ(ReadFile(At("log.txt")), "A\nB\n");

  // Append creates a missing file.
  auto created = files().Open(At("new.txt"), FileMode::kAppend);
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(created->Write("C", 1).ok());
  EXPECT_EQ(created->Close(), error::kSuccess);
  EXPECT_EQ(ReadFile(At("new.txt")), "C");
}

TEST_F(FilesContract, NamesIgnoreLetterCaseAndDoubledBackslashes) {
  ASSERT_TRUE(WriteFile(At("MixedCase.Txt"), "x"));
  ASSERT_TRUE(files().MakeFolder(At("Folder")));
  ASSERT_TRUE(WriteFile(At("Folder\\Inner.txt"), "inner"));
  struct Case {
    std::string path;
    bool folder;
  };
  const Case cases[] = {
      {At("mixedcase.txt"), false},
      {At("MIXEDCASE.TXT"), false},
      {root_ + "\\MixedCase.Txt", false},  // the root's own backslash and one more
      {At("FOLDER\\\\inner.TXT"), false},
      {At("folder"), true},
      {At("Folder\\"), true},  // a trailing backslash names the folder
  };
  // attribute::kInvalid means the path resolves to nothing. The kDirectory bit then tells a folder
  // from a file, so each spelling must reach the same entry with the right kind.
  for (const auto& c : cases) {
    const std::uint32_t attributes = files().Attributes(c.path);
    ASSERT_NE(attributes, attribute::kInvalid) << c.path;
    EXPECT_EQ((attributes & attribute::kDirectory) != 0, c.folder) << c.path;
  }
  EXPECT_EQ(ReadFile(At("folder\\\\INNER.txt")), "inner");
  // A trailing backslash never names a file.
  EXPECT_EQ(files().Attributes(At("MixedCase.Txt\\")), attribute::kInvalid);
  EXPECT_EQ(files().Open(At("MixedCase.Txt\\"), FileMode::kRead), nullptr);
}

// Open reports its failure through the optional third argument. A missing last name gives
// kFileNotFound, and a missing folder on the way gives kPathNotFound, even for the modes that
// create files. A folder opened as a file is kAccessDenied in either direction.
TEST_F(FilesContract, OpenFailsWithTheSystemsCode) {
  ASSERT_TRUE(files().MakeFolder(At("Folder")));
  struct Case {
    std::string path;
    FileMode mode;
    ErrorCode code;
  };
  const Case cases[] = {
      {At("missing.txt"), FileMode::kRead, error::kFileNotFound},
      {At("Missing\\new.txt"), FileMode::kCreateAlways, error::kPathNotFound},
      {At("Missing\\new.txt"), FileMode::kAppend, error::kPathNotFound},
      {At("Missing\\old.txt"), FileMode::kRead, error::kPathNotFound},
      {At("Folder"), FileMode::kRead, error::kAccessDenied},
      {At("Folder"), FileMode::kCreateAlways, error::kAccessDenied},
  };
  for (const auto& c : cases) {
    // The code starts at kSuccess, so an Open that fails without setting it shows up as a
    // mismatch.
    ErrorCode code = error::kSuccess;
    EXPECT_EQ(files().Open(c.path, c.mode, &code), nullptr) << c.path;
    EXPECT_EQ(code, c.code) << c.path;
  }
  EXPECT_EQ(files().Attributes(At("Missing")), attribute::kInvalid);  // nothing was created
}

TEST_F(FilesContract, ReadOnlyFileStaysUntilItsAttributesAreCleared) {
  const std::string path = At("ReadOnly.txt");
  ASSERT_TRUE(WriteFile(path, "keep"));
  // The read-only bit blocks removal but not reading. Clearing it with SetAttributes(path, 0) lets
  // RemoveFile succeed, and afterwards the path reads as kInvalid.
  ASSERT_TRUE(files().SetAttributes(path, attribute::kReadOnly));
  EXPECT_NE(files().Attributes(path) & attribute::kReadOnly, 0u);

  // (Opening it for writing fails too on Windows, but not under Wine run by root, whose file
  // permissions do not hold; the simulation's own tests cover that.)
  EXPECT_FALSE(files().RemoveFile(path));
  EXPECT_EQ(ReadFile(path), "keep");

  ASSERT_TRUE(files().SetAttributes(path, 0));
  // Masking with kDirectory as well checks that clearing the attributes left a plain file, not
  // just that read-only is gone.
  EXPECT_EQ(files().Attributes(path) & (attribute::kReadOnly | attribute::kDirectory), 0u);
  EXPECT_TRUE(files().RemoveFile(path));
  EXPECT_EQ(files().Attributes(path), attribute::kInvalid);
}

// MakeFolder creates no missing parents. "A\\B" fails and leaves no "A" behind. Once "A" exists, a
// trailing backslash is accepted, and case-insensitive names let "a\\b" remove "A\\B".
TEST_F(FilesContract, MakeFolderCreatesTheLastLevelOnly) {
  EXPECT_FALSE(files().MakeFolder(At("A\\B")));
  EXPECT_EQ(files().Attributes(At("A")), attribute::kInvalid);
  EXPECT_TRUE(files().MakeFolder(At("A")));
  EXPECT_FALSE(files().MakeFolder(At("a")));  // it exists
  EXPECT_TRUE(files().MakeFolder(At("A\\B\\")));
  EXPECT_NE(files().Attributes(At("A\\B")) & attribute::kDirectory, 0u);

  ASSERT_TRUE(WriteFile(At("A\\B\\file.txt"), "x"));
  EXPECT_FALSE(files().MakeFolder(At("A\\B\\file.txt")));    // a file of that name exists
  EXPECT_FALSE(files().RemoveFolder(At("A\\B")));            // not empty
  EXPECT_FALSE(files().RemoveFile(At("A\\B")));              // a folder is no file
  EXPECT_FALSE(files().RemoveFolder(At("A\\B\\file.txt")));  // a file is no folder
  EXPECT_TRUE(files().RemoveFile(At("A\\B\\file.txt")));
  EXPECT_TRUE(files().RemoveFolder(At("a\\b")));
  EXPECT_TRUE(files().RemoveFolder(At("A\\")));
  // "A" was removed on the line before, so a second removal fails.
  EXPECT_FALSE(files().RemoveFolder(At("A")));
}

TEST_F(FilesContract, RemoveAndRename) {
  ASSERT_TRUE(WriteFile(At("Kavrin_.exe"), "new"));
  ASSERT_TRUE(WriteFile(At("Kavrin.exe"), "old"));
  EXPECT_FALSE(files().RemoveFile(At("missing.txt")));

  // Rename does not replace an existing file: both stay as they were.
  EXPECT_FALSE(files().Rename(At("Kavrin_.exe"), At("KAVRIN.exe")));
  EXPECT_EQ(ReadFile(At("Kavrin.exe")), "old");
  EXPECT_EQ(ReadFile(At("Kavrin_.exe")), "new");

  // A differently cased name still reaches "Kavrin.exe", which frees the target name for the
  // rename that follows.
  ASSERT_TRUE(files().RemoveFile(At("kavrin.EXE")));
  ASSERT_TRUE(files().Rename(At("Kavrin_.exe"), At("Kavrin.exe")));
  EXPECT_EQ(ReadFile(At("Kavrin.exe")), "new");
  EXPECT_EQ(files().Attributes(At("Kavrin_.exe")), attribute::kInvalid);
  // The source is gone after the rename. In the next line the destination folder does not exist,
  // so both renames fail.
  EXPECT_FALSE(files().Rename(At("Kavrin_.exe"), At("Other.exe")));
  EXPECT_FALSE(files().Rename(At("Kavrin.exe"), At("Missing\\Kavrin.exe")));
}

// Two read handles may be open together. While any is open, opening for kCreateAlways, removing
// and renaming are all refused. Resetting both unique_ptrs closes them, and only then does removal
// succeed.
TEST_F(FilesContract, OpenFilesAreSharedForReadingOnly) {
  const std::string path = At("shared.txt");
  ASSERT_TRUE(WriteFile(path, "text"));
  auto reader = files().Open(path, FileMode::kRead);
  ASSERT_NE(reader, nullptr);
  auto second = files().Open(path, FileMode::kRead);
  EXPECT_NE(second, nullptr);
  ErrorCode code = error::kSuccess;
  EXPECT_EQ(files().Open(path, FileMode::kCreateAlways, &code), nullptr);
  EXPECT_EQ(code, 32u);  // ERROR_SHARING_VIOLATION
  EXPECT_FALSE(files().RemoveFile(path));
  EXPECT_FALSE(files().Rename(path, At("renamed.txt")));
  reader.reset();
  second.reset();
  EXPECT_TRUE(files().RemoveFile(path));
}

// MaxPathLength is the longest full path accepted. With a limit of 100 and the 12-character root
// "C:\contract\", longest gets 88 'n's. A path 40 characters over the limit fails with
// kFilenameExcedRange and creates nothing.
TEST_F(FilesContract, PathsUpToTheLimitWorkAndLongerOnesFail) {
  const std::size_t limit = files().MaxPathLength();
  // Keeps at least 8 characters of room, so the filename built on the next line is never empty or
  // negative in length.
  ASSERT_LT(root_.size() + 8, limit);
  const std::string longest = root_ + std::string(limit - root_.size(), 'n');
  ASSERT_EQ(longest.size(), limit);
  EXPECT_TRUE(WriteFile(longest, "x"));
  EXPECT_EQ(ReadFile(longest), "x");

  const std::string tooLong = root_ + std::string(limit + 40 - root_.size(), 'm');
  ErrorCode code = error::kSuccess;
  EXPECT_EQ(files().Open(tooLong, FileMode::kCreateAlways, &code), nullptr);
  EXPECT_EQ(code, error::kFilenameExcedRange);
  EXPECT_EQ(files().Attributes(tooLong), attribute::kInvalid);
}

// Callers join names straight onto TempFolder, so it must end in a backslash and already exist as
// a folder.
TEST_F(FilesContract, TempFolderEndsInABackslashAndExists) {
  const std::string temp = files().TempFolder();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), '\\');
  EXPECT_NE(files().Attributes(temp) & attribute::kDirectory, 0u);
}

}  // namespace
}  // namespace kavrin::contract
