// Where a path leads: whether it lies inside a folder by its text, and whether a link stands on
// the way to it on the simulated Windows.
#include "platform/FileQueries.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sim/SimulatedWindows.h"

namespace kavrin {
namespace {

TEST(PathLiesInsideTest, OnlyPathsBelowTheFolderThatTheSystemReadsAsWrittenAreInside) {
  struct Case {
    std::string path;
    bool inside;
  };
  const std::string folder = "C:\\Apps\\Kavrin\\";
  const Case cases[] = {
      {"C:\\Apps\\Kavrin\\\\Data\\Sazby.KVC", true},  // as the uninstall log writes it
      {"c:\\APPS\\kavrin\\Data\\Sazby.KVC", true},
      {"C:\\Apps\\Kavrin\\x", true},
      {"C:\\Apps\\Kavrin", false},    // the folder itself
      {"C:\\Apps\\Kavrin\\", false},  // the folder itself
      {"C:\\Apps\\KavrinOther\\x.kvc", false},
      {"C:\\Apps\\Kavri\\x.kvc", false},
      {"D:\\Apps\\Kavrin\\x.kvc", false},
      {"C:\\Apps\\Kavrin\\..\\..\\Windows\\x.kvc", false},
      {"C:\\Apps\\Kavrin\\Data\\..\\x.kvc", false},  // inside after all, but not as written
      {"C:\\Apps\\Kavrin\\.\\x.kvc", false},
      {"C:\\Apps\\Kavrin\\../x.kvc", false},
      {"C:\\Apps\\Kavrin\\Data.\\x.kvc", false},
      {"C:\\Apps\\Kavrin \\x.kvc", false},
      {"C:\\Apps\\Kavrin\\x\n.kvc", false},
      {"\\\\?\\C:\\Apps\\Kavrin\\x.kvc", false},
      {"\\\\server\\share\\Apps\\Kavrin\\x.kvc", false},
      {"C:Apps\\Kavrin\\x.kvc", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PathLiesInside(c.path, folder), c.inside) << c.path;
  EXPECT_TRUE(PathLiesInside("C:\\Apps\\Kavrin\\x", "C:\\Apps\\Kavrin"));
  EXPECT_TRUE(PathLiesInside("\\\\server\\share\\K\\x", "\\\\SERVER\\share\\K\\"));
  EXPECT_FALSE(PathLiesInside("C:\\Apps\\Kavrin\\x", "Apps\\Kavrin\\"));  // a folder without its drive
  EXPECT_FALSE(PathLiesInside("C:\\Apps\\x", ""));
}

TEST(FindLinkOnTheWayTest, TellsTheFirstLevelThatIsALink) {
  sim::SimulatedWindows windows;
  windows.files.AddFolder("C:\\Apps\\Kavrin\\Data");
  windows.files.AddLinkedFolder("C:\\Apps\\Kavrin\\Linked");
  windows.files.AddFolder("C:\\Apps\\Kavrin\\Linked\\Inner");
  struct Case {
    std::string path;
    LinkCheck expected;
    std::string where;
  };
  const Case cases[] = {
      {"C:\\Apps\\Kavrin\\\\Data\\Sazby.KVC", LinkCheck::kNoLink, ""},  // missing at its last level
      {"C:\\Apps\\Kavrin\\Missing\\a\\b", LinkCheck::kNoLink, ""},
      {"C:\\Apps\\Kavrin\\x  C:\\Linked\\t.kvc", LinkCheck::kNoLink, ""},  // a name no file can have
      {"C:\\Apps\\Kavrin\\Linked", LinkCheck::kLink, "C:\\Apps\\Kavrin\\Linked"},
      {"C:\\Apps\\Kavrin\\\\Linked\\Inner\\x.kvc", LinkCheck::kLink, "C:\\Apps\\Kavrin\\\\Linked"},
  };
  for (const Case& c : cases) {
    std::string where;
    EXPECT_EQ(FindLinkOnTheWay(windows.files, c.path, &where), c.expected) << c.path;
    EXPECT_EQ(where, c.where) << c.path;
  }
}

}  // namespace
}  // namespace kavrin
