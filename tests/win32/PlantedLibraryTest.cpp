// Runs from a folder that also holds a planted winmm.dll: the sounds must still come from the
// system's multimedia library, and the planted one must never be loaded.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/Ascii.h"
#include "platform/win32/Win32Platform.h"
#include "SystemLibrary.h"

namespace kavrin::win32 {
namespace {

std::string OwnFolder() {
  char path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string own(path, length);
  return own.substr(0, own.find_last_of('\\') + 1);
}

TEST(PlantedLibrary, SoundsNeverLoadTheLibraryBesideTheProgram) {
  const std::string mark = OwnFolder() + "planted-library-loaded.txt";
  ::DeleteFileA(mark.c_str());
  ASSERT_NE(::GetFileAttributesA((OwnFolder() + "winmm.dll").c_str()), INVALID_FILE_ATTRIBUTES)
      << "the planted library is missing: the test would prove nothing";

  Win32Platform windows;
  windows.platform().sound.PlayAlias(nullptr, 0);

  EXPECT_EQ(::GetFileAttributesA(mark.c_str()), INVALID_FILE_ATTRIBUTES)
      << "the planted winmm.dll was loaded";
  std::string loadedFrom;
  EXPECT_TRUE(LoadedFromSystemFolder("winmm.dll", loadedFrom)) << loadedFrom;
}

}  // namespace
}  // namespace kavrin::win32
