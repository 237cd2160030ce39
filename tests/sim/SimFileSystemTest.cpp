/*
 * Checks that the simulated file system behaves as the other tests rely on: path parsing and
 * attributes, open modes and their error codes, sharing between handles, making and removing
 * folders, renames, drive capacity, injected faults, the temp folder and folder security. Tests
 * call SimFileSystem directly, then inspect file contents, attribute values, counts of open
 * handles, the last error and the recorded change log. Before each test the fixture adds
 * C:\Kavrin\ReadMe.txt holding "hello", which also makes C:\Kavrin a folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/sim/SimulatedWindows.h"

namespace kavrin::sim {
namespace {

class SimFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { files.AddFile("C:\\Kavrin\\ReadMe.txt", "hello"); }
  SimFileSystem files;
};

struct PathCase {
  const char* path;
  std::uint32_t attributes;  // what GetFileAttributesA gives
};

TEST_F(SimFileSystemTest, PathsFollowTheSystemRules) {
  const PathCase cases[] = {
      {"C:\\Kavrin\\ReadMe.txt", attribute::kArchive},
      {"c:\\KAVRIN\\readme.TXT", attribute::kArchive},    // letter case ignored
      {"C:\\Kavrin\\\\ReadMe.txt", attribute::kArchive},  // a doubled backslash counts once
      {"C:/Kavrin/ReadMe.txt", attribute::kArchive},      // the other separator
      {"C:\\Kavrin\\", attribute::kDirectory},            // a trailing backslash names a folder
      {"C:\\Kavrin", attribute::kDirectory},
      {"C:\\Kavrin\\ReadMe.txt\\", attribute::kInvalid},  // ...and no file
      {"Kavrin\\ReadMe.txt", attribute::kInvalid},        // no drive
      {"D:\\Kavrin\\ReadMe.txt", attribute::kInvalid},    // no such drive
      {"C:\\Kavrin\\Read?e.txt", attribute::kInvalid},    // a character names cannot hold
      {"C:\\Kavrin\\ReadMe.txt. ", attribute::kArchive},  // dots and spaces at the end drop
  };
  for (const auto& c : cases) {
    // The path is streamed with each failure so the failing case is named in the output.
    EXPECT_EQ(files.Attributes(c.path), c.attributes) << c.path;
  }
}

TEST_F(SimFileSystemTest, NamesKeepTheCaseTheyWereCreatedWith) {
  ASSERT_NE(files.Open("c:\\KAVRIN\\Data.KVC", FileMode::kCreateAlways), nullptr);
  ASSERT_TRUE(files.MakeFolder("C:\\kavrin\\Archiv\\"));
  // Lookups ignore case, but new entries join the existing "Kavrin" folder's spelling while
  // keeping the case they were created with; the list also holds the simulation's default users
  // and Temp folders.
  EXPECT_EQ(files.List(),
            (std::vector<std::string>{"C:\\Kavrin", "C:\\Kavrin\\Archiv", "C:\\Kavrin\\Data.KVC",
                                      "C:\\Kavrin\\ReadMe.txt", "C:\\users", "C:\\users\\user",
                                      "C:\\users\\user\\Temp"}));
}

TEST_F(SimFileSystemTest, PathsLongerThanTheLimitAreRefused) {
  // "C:\Kavrin\" is 10 characters, so 249 more make 259, which opens, and one more makes 260,
  // which fails with kFilenameExcedRange.
  std::string path = "C:\\Kavrin\\" + std::string(249, 'a');
  ASSERT_EQ(path.size(), 259u);
  ErrorCode code = 0;
  EXPECT_NE(files.Open(path, FileMode::kCreateAlways, &code), nullptr);
  path += "b";
  EXPECT_EQ(files.Open(path, FileMode::kCreateAlways, &code), nullptr);
  EXPECT_EQ(code, error::kFilenameExcedRange);
}

TEST_F(SimFileSystemTest, OpenFailsTheWayTheSystemDoes) {
  struct Case {
    const char* path;
    FileMode mode;
    ErrorCode code;
  };
  files.AddFile("C:\\Kavrin\\Locked.txt", "x", attribute::kReadOnly);
  files.AddFile("C:\\Kavrin\\Hidden.txt", "x", attribute::kHidden);
  // A missing file and a missing folder give different codes, a file used as a folder gives
  // kPathNotFound, folders cannot be opened as files, read-only files refuse both writing modes
  // and hidden files refuse kCreateAlways.
  const Case cases[] = {
      {"C:\\Kavrin\\Missing.txt", FileMode::kRead, error::kFileNotFound},
      {"C:\\Missing\\New.txt", FileMode::kCreateAlways, error::kPathNotFound},
      {"C:\\Kavrin\\ReadMe.txt\\New.txt", FileMode::kAppend, error::kPathNotFound},
      {"C:\\Kavrin", FileMode::kRead, error::kAccessDenied},
      {"C:\\Kavrin\\", FileMode::kCreateAlways, error::kAccessDenied},
      {"C:\\Kavrin\\Locked.txt", FileMode::kCreateAlways, error::kAccessDenied},
      {"C:\\Kavrin\\Locked.txt", FileMode::kAppend, error::kAccessDenied},
      {"C:\\Kavrin\\Hidden.txt", FileMode::kCreateAlways, error::kAccessDenied},
      {"", FileMode::kRead, error::kPathNotFound},
  };
  for (const auto& c : cases) {
    ErrorCode code = 0;
    EXPECT_EQ(files.Open(c.path, c.mode, &code), nullptr) << c.path;
    EXPECT_EQ(code, c.code) << c.path;
  }
  // The same read-only and hidden files do open for reading and appending; these handles are
  // discarded at once, leaving no open handles.
  EXPECT_NE(files.Open("C:\\Kavrin\\Locked.txt", FileMode::kRead), nullptr);
  EXPECT_NE(files.Open("C:\\Kavrin\\Hidden.txt", FileMode::kAppend), nullptr);
  EXPECT_EQ(files.OpenHandles(), 0u);
}

TEST_F(SimFileSystemTest, ReadOnlyFileStaysUntilItsAttributesAreCleared) {
  ASSERT_TRUE(files.SetAttributes("C:\\Kavrin\\ReadMe.txt", attribute::kReadOnly));
  EXPECT_EQ(files.Attributes("C:\\Kavrin\\ReadMe.txt"), attribute::kReadOnly);
  EXPECT_FALSE(files.RemoveFile("C:\\Kavrin\\ReadMe.txt"));
  EXPECT_EQ(files.LastError(), error::kAccessDenied);
  // Clearing to 0 reads back as kNormal, and only then can the file be removed.
  ASSERT_TRUE(files.SetAttributes("C:\\Kavrin\\ReadMe.txt", 0));
  EXPECT_EQ(files.Attributes("C:\\Kavrin\\ReadMe.txt"), attribute::kNormal);
  EXPECT_TRUE(files.RemoveFile("C:\\Kavrin\\ReadMe.txt"));
  EXPECT_FALSE(files.Exists("C:\\Kavrin\\ReadMe.txt"));
}

TEST_F(SimFileSystemTest, FoldersAreMadeAndRemovedOneLevelAtATime) {
  // MakeFolder creates one level at a time, so a missing parent gives kPathNotFound.
  EXPECT_FALSE(files.MakeFolder("C:\\A\\B"));
  EXPECT_EQ(files.LastError(), error::kPathNotFound);
  EXPECT_TRUE(files.MakeFolder("C:\\A"));
  // An existing folder, whatever its case, or an existing file gives kAlreadyExists.
  EXPECT_FALSE(files.MakeFolder("c:\\a\\"));
  EXPECT_EQ(files.LastError(), error::kAlreadyExists);
  EXPECT_FALSE(files.MakeFolder("C:\\Kavrin\\ReadMe.txt"));
  EXPECT_EQ(files.LastError(), error::kAlreadyExists);
  EXPECT_TRUE(files.MakeFolder("C:\\A\\B\\"));
  // RemoveFolder refuses a folder that still has contents, and RemoveFile refuses a folder.
  EXPECT_FALSE(files.RemoveFolder("C:\\A"));
  EXPECT_EQ(files.LastError(), error::kDirNotEmpty);
  EXPECT_FALSE(files.RemoveFile("C:\\A\\B"));
  EXPECT_EQ(files.LastError(), error::kAccessDenied);
  EXPECT_TRUE(files.RemoveFolder("C:\\A\\B"));
  EXPECT_TRUE(files.RemoveFolder("C:\\A\\"));
  // The change log records paths without their trailing backslash.
  EXPECT_EQ(files.Changes(), (std::vector<std::string>{"MakeFolder C:\\A", "MakeFolder C:\\A\\B",
                                                       "RemoveFolder C:\\A\\B", "RemoveFolder C:\\A"}));
  // After FailMakeFolder, MakeFolder fails with the given code.
  files.FailMakeFolder(error::kAccessDenied);
  EXPECT_FALSE(files.MakeFolder("C:\\C"));
  EXPECT_EQ(files.LastError(), error::kAccessDenied);
}

TEST_F(SimFileSystemTest, RenameRefusesAnExistingTarget) {
  files.AddFile("C:\\Kavrin\\Kavrin_.exe", "new");
  files.AddFile("C:\\Kavrin\\Kavrin.exe", "old");
  // The target is compared without regard to case, so kavrin.EXE collides with the existing
  // Kavrin.exe.
  EXPECT_FALSE(files.Rename("C:\\Kavrin\\Kavrin_.exe", "C:\\Kavrin\\kavrin.EXE"));
  EXPECT_EQ(files.LastError(), error::kAlreadyExists);
  ASSERT_TRUE(files.RemoveFile("C:\\Kavrin\\Kavrin.exe"));
  ASSERT_TRUE(files.Rename("C:\\Kavrin\\Kavrin_.exe", "C:\\Kavrin\\Kavrin.exe"));
  EXPECT_EQ(files.Content("C:\\Kavrin\\Kavrin.exe"), "new");
  EXPECT_FALSE(files.Exists("C:\\Kavrin\\Kavrin_.exe"));
  EXPECT_FALSE(files.Rename("C:\\Kavrin\\Missing", "C:\\Kavrin\\Other"));
  EXPECT_EQ(files.LastError(), error::kFileNotFound);
  // A folder moves with everything in it.
  ASSERT_TRUE(files.Rename("C:\\Kavrin", "C:\\Moved"));
  EXPECT_EQ(files.Content("C:\\Moved\\ReadMe.txt"), "hello");
}

TEST_F(SimFileSystemTest, HandlesReadWriteSeekAndAppend) {
  {
    auto file = files.Open("C:\\Kavrin\\Log.txt", FileMode::kCreateAlways);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Write("abcdef", 6).count, 6u);
    ASSERT_TRUE(file->Seek(2));
    // Seek then write overwrites in place: "XY" at offset 2 turns "abcdef" into "abXYef" and the
    // size stays 6.
    EXPECT_EQ(file->Write("XY", 2).count, 2u);
    EXPECT_EQ(file->Tell(), 4u);
    EXPECT_EQ(file->Size(), 6u);
    char byte;
    // A kCreateAlways handle only writes, so a read fails with kAccessDenied.
    EXPECT_EQ(file->Read(&byte, 1).error, error::kAccessDenied);
    EXPECT_EQ(files.OpenHandles(), 1u);
    // A second Close also succeeds and the handle is counted closed only once.
    EXPECT_EQ(file->Close(), error::kSuccess);
    EXPECT_EQ(file->Close(), error::kSuccess);
    EXPECT_EQ(files.OpenHandles(), 0u);
  }
  {
    auto file = files.Open("c:\\kavrin\\log.txt", FileMode::kAppend);
    ASSERT_NE(file, nullptr);
    // kAppend writes at the end even after Seek(0), so the file becomes "abXYefgh".
    ASSERT_TRUE(file->Seek(0));
    EXPECT_TRUE(file->Write("gh", 2).ok());
  }
  EXPECT_EQ(files.Content("C:\\Kavrin\\Log.txt"), "abXYefgh");
  auto file = files.Open("C:\\Kavrin\\Log.txt", FileMode::kRead);
  ASSERT_NE(file, nullptr);
  char buffer[16] = {};
  ASSERT_TRUE(file->Seek(6));
  const IoResult tail = file->Read(buffer, sizeof buffer);
  EXPECT_TRUE(tail.ok());
  EXPECT_EQ(std::string(buffer, tail.count), "gh");
  EXPECT_EQ(file->Write("x", 1).error, error::kAccessDenied);
  // Three opens in all, but never more than one at a time, since the earlier handles closed when
  // their blocks ended.
  EXPECT_EQ(files.OpenCalls(), 3u);
  EXPECT_EQ(files.PeakOpenHandles(), 1u);
}

TEST_F(SimFileSystemTest, SharingFollowsTheAdaptersShareModes) {
  auto reader = files.Open("C:\\Kavrin\\ReadMe.txt", FileMode::kRead);
  ASSERT_NE(reader, nullptr);
  ErrorCode code = 0;
  EXPECT_NE(files.Open("C:\\Kavrin\\ReadMe.txt", FileMode::kRead), nullptr);
  // Any number of readers share a file, but an open for writing fails with code 32 while a reader
  // holds it, and the file and its folder cannot be removed or renamed.
  EXPECT_EQ(files.Open("C:\\Kavrin\\ReadMe.txt", FileMode::kCreateAlways, &code), nullptr);
  EXPECT_EQ(code, 32u);
  EXPECT_FALSE(files.RemoveFile("C:\\Kavrin\\ReadMe.txt"));
  EXPECT_FALSE(files.Rename("C:\\Kavrin", "C:\\Other"));
  reader.reset();
  // HoldOpen keeps the file busy with no handle: reads still open, but appending and removal fail
  // with 32 until it is released with false.
  files.HoldOpen("C:\\Kavrin\\ReadMe.txt");
  EXPECT_NE(files.Open("C:\\Kavrin\\ReadMe.txt", FileMode::kRead), nullptr);
  EXPECT_EQ(files.Open("C:\\Kavrin\\ReadMe.txt", FileMode::kAppend, &code), nullptr);
  EXPECT_EQ(code, 32u);
  EXPECT_FALSE(files.RemoveFile("C:\\Kavrin\\ReadMe.txt"));
  EXPECT_EQ(files.LastError(), 32u);
  files.HoldOpen("C:\\Kavrin\\ReadMe.txt", false);
  EXPECT_TRUE(files.RemoveFile("C:\\Kavrin\\ReadMe.txt"));
}

TEST_F(SimFileSystemTest, AFullDriveShortensTheWrite) {
  files.SetCapacity('C', 10);  // "hello" already takes 5
  auto file = files.Open("C:\\Kavrin\\Big.bin", FileMode::kCreateAlways);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Write("abc", 3).ok());
  // Capacity 10 with 5 used leaves 2 after "abc", so only "de" is stored and the write reports
  // kDiskFull with a count of 2.
  const IoResult result = file->Write("defgh", 5);
  EXPECT_EQ(result.count, 2u);
  EXPECT_EQ(result.error, error::kDiskFull);
  file.reset();
  // Removing ReadMe.txt frees 5 bytes, enough for the append, giving "abcde12345".
  ASSERT_TRUE(files.RemoveFile("C:\\Kavrin\\ReadMe.txt"));
  file = files.Open("C:\\Kavrin\\Big.bin", FileMode::kAppend);
  EXPECT_TRUE(file->Write("12345", 5).ok());
  EXPECT_EQ(files.Content("C:\\Kavrin\\Big.bin"), "abcde12345");
}

TEST_F(SimFileSystemTest, InjectedFaults) {
  files.AddFile("C:\\Kavrin\\Payload.bin", std::string(100, 'p'));
  // Reads of this file succeed for its first 60 bytes: the first 50 succeed and the next read
  // returns the 10 left, together with error 23.
  files.FailReadsAfter("C:\\Kavrin\\Payload.bin", 60, 23);
  auto file = files.Open("C:\\Kavrin\\Payload.bin", FileMode::kRead);
  char buffer[50];
  EXPECT_TRUE(file->Read(buffer, 50).ok());
  const IoResult bad = file->Read(buffer, 50);
  EXPECT_EQ(bad.count, 10u);
  EXPECT_EQ(bad.error, 23u);
  // The injected open failure matches the path whatever its case.
  files.FailOpen("C:\\Kavrin\\ReadMe.txt", error::kAccessDenied);
  ErrorCode code = 0;
  EXPECT_EQ(files.Open("c:\\kavrin\\readme.txt", FileMode::kRead, &code), nullptr);
  EXPECT_EQ(code, error::kAccessDenied);
  files.FailClose("C:\\Kavrin\\Out.bin", 112);
  auto out = files.Open("C:\\Kavrin\\Out.bin", FileMode::kCreateAlways);
  // The injected close error is returned, yet the handle counts as closed, leaving only the
  // payload's handle open.
  EXPECT_EQ(out->Close(), 112u);
  EXPECT_EQ(files.OpenHandles(), 1u);  // the payload, still open
}

TEST_F(SimFileSystemTest, LargeFilesAreKeptWhole) {
  const std::string chunk(1 << 20, 'z');
  auto file = files.Open("C:\\Kavrin\\Large.bin", FileMode::kCreateAlways);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(file->Write(chunk.data(), chunk.size()).ok());
  // Forty 1 MiB writes give 40 << 20 = 41,943,040 bytes, all kept.
  EXPECT_EQ(file->Size(), 40u << 20);
}

TEST_F(SimFileSystemTest, TempFolderIsThereUnlessRemoved) {
  EXPECT_EQ(files.TempFolder(), "C:\\users\\user\\Temp\\");
  EXPECT_TRUE(files.IsFolder(files.TempFolder()));
  // SetTempFolder also makes the folder, and an empty setting leaves TempFolder empty.
  files.SetTempFolder("C:\\Temp\\");
  EXPECT_TRUE(files.IsFolder("C:\\Temp"));
  files.SetTempFolder("");
  EXPECT_EQ(files.TempFolder(), "");
}

// Securing a folder a user made passes the new permissions on to what the installer made in it, as
// inheritance does, but never to what a user owns (the owner keeps their rights) nor into a private
// folder (its permissions are protected).
TEST_F(SimFileSystemTest, SecurePassesOnToWhatNoUserOwnsOutsidePrivateFolders) {
  files.AddFolder("C:\\Data");
  files.SetSecurity("C:\\Data", {true, false, false});
  files.AddFile("C:\\Data\\made.txt", "x");
  files.SetSecurity("C:\\Data\\made.txt", {false, false, true});
  files.AddFile("C:\\Data\\planted.txt", "x");
  files.SetSecurity("C:\\Data\\planted.txt", {true, false, false});
  ASSERT_TRUE(files.MakePrivateFolder("C:\\Data\\Journal", FolderAccess::kAdministrators));
  files.AddFile("C:\\Data\\Journal\\journal.txt", "x");

  // Secure is run on the user-made folder only; the inspections below show what reached each entry
  // inside it.
  ASSERT_TRUE(files.Secure("C:\\Data", FolderSecurity::kSharedData));

  const auto folder = files.Inspect("C:\\Data");
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->ownedByAdministrators);
  EXPECT_TRUE(folder->othersMayAdd);
  EXPECT_FALSE(folder->othersMayChange);
  EXPECT_FALSE(files.Inspect("C:\\Data\\made.txt")->othersMayChange);
  EXPECT_TRUE(files.Inspect("C:\\Data\\planted.txt")->othersMayChange);
  EXPECT_FALSE(files.Inspect("C:\\Data\\Journal")->othersMayAdd);
  // The change log names the folder and the mode it was secured with.
  EXPECT_EQ(files.Changes().back(), "Secure C:\\Data shared");
}

}  // namespace
}  // namespace kavrin::sim
