/*
 * Checks the platform's process, window and path queries against a simulated Windows. Each test
 * first builds processes, windows and files on SimulatedWindows; the queries then reach that
 * simulation through the Context made from its platform. A running program is recognised by the
 * file name of its executable, and the product's windows are found through their owning process's
 * executable text or image path. Every test in this file, parameterized ones included, derives
 * from one fixture, whose TearDown requires that every process snapshot was closed.
 */
#include "platform/FileQueries.h"
#include "platform/ProcessQueries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/SimulatedWindows.h"

namespace kavrin {
namespace {

// Every test ends with every process snapshot closed, whichever way the walk ended.
class ProcessQueriesTest : public ::testing::Test {
 protected:
  // gtest runs TearDown even after a failed ASSERT, so a leaked snapshot is reported however the
  // test ended.
  void TearDown() override { EXPECT_EQ(windows.processes.OpenSnapshots(), 0u); }

  sim::SimulatedWindows windows;
  // Declared after windows because members are built in declaration order; the Context needs the
  // simulation to exist already.
  Context context{windows.platform()};
};

struct RunningCase {
  std::vector<std::string> processes;
  bool running;
};

// Mixing the fixture with WithParamInterface lets the parameterized cases inherit the snapshot
// check too.
class IsProcessRunningTest : public ProcessQueriesTest, public ::testing::WithParamInterface<RunningCase> {};

// A whole-name match of the executable's file name: the wait for the driver installer must not
// last while some other program whose name ends the same way runs.
TEST_P(IsProcessRunningTest, ExecutableNameEqualsTheFileName) {
  for (const std::string& exe : GetParam().processes) windows.processes.AddProcess(exe);
  // Only the file name of the path counts: a process under another folder still matches, while
  // "MyWinPCap.exe" and "WinPCap.exe.bak" do not.
  EXPECT_EQ(IsProcessRunning(context, "C:\\Prog\\WinPCap.exe"), GetParam().running);
}

INSTANTIATE_TEST_SUITE_P(
    ProcessLists, IsProcessRunningTest,
    ::testing::Values(RunningCase{{"winpcap.exe"}, true}, RunningCase{{"cap.exe"}, false},
                      RunningCase{{"MyWinPCap.exe"}, false}, RunningCase{{"C:\\Other\\WinPCap.exe"}, true},
                      RunningCase{{"C:\\PROG\\WINPCAP.EXE"}, true},
                      RunningCase{{"explorer.exe", "WinPCap.exe", "late.exe"}, true},
                      RunningCase{{"explorer.exe", "svchost.exe"}, false},
                      RunningCase{{""}, false},  // an empty text never counts
                      RunningCase{{"C:\\Prog\\WinPCap.exe.bak"}, false}, RunningCase{{}, false}));

// The search fails on the \xC8 spelling and succeeds on the \xE8 one with upper-case ASCII
// letters, so only A to Z match regardless of case.
TEST_F(ProcessQueriesTest, OnlyLettersAToZFoldForTheSearch) {
  windows.processes.AddProcess(
      "\xE8"
      "ap.exe");  // a small c with caron (code page 1250)
  EXPECT_FALSE(IsProcessRunning(context,
                                "C:\\Prog\\\xC8"
                                "AP.EXE"));
  EXPECT_TRUE(IsProcessRunning(context,
                               "C:\\Prog\\\xE8"
                               "AP.EXE"));
}

TEST_F(ProcessQueriesTest, NoSnapshotMeansNothingRuns) {
  windows.processes.AddProcess("winpcap.exe");
  windows.processes.FailSnapshots();
  EXPECT_FALSE(IsProcessRunning(context, "C:\\Prog\\WinPCap.exe"));
  // Once snapshots fail, both queries give their empty answer: false for running and an empty text
  // for the window's path.
  EXPECT_EQ(GetWindowProcessPath(context, windows.processes.AddWindow(1, "Title")), "");
}

TEST_F(ProcessQueriesTest, WindowProcessPathIsTheOwnersExecutableText) {
  windows.processes.AddProcess("C:\\Windows\\explorer.exe");
  const std::uint32_t product = windows.processes.AddProcess("C:\\Kavrin\\Kavrin.exe");
  windows.processes.AddProcess("C:\\Other\\other.exe");
  // The answer is the owner's text exactly as the process was added, and other processes in the
  // list do not disturb it.
  EXPECT_EQ(GetWindowProcessPath(context, windows.processes.AddWindow(product, "Kavrin Monitor")),
            "C:\\Kavrin\\Kavrin.exe");
}

TEST_F(ProcessQueriesTest, WindowOfAnEndedProcessHasNoPath) {
  const std::uint32_t ended = windows.processes.AddProcess("C:\\Kavrin\\Kavrin.exe");
  const WindowHandle window = windows.processes.AddWindow(ended, "Kavrin Monitor");
  windows.processes.EndProcess(ended);
  EXPECT_EQ(GetWindowProcessPath(context, window), "");
  // A window whose owner has ended is not asked to end.
  CloseProductWindows(context, "C:\\Kavrin\\Kavrin.exe");
  EXPECT_TRUE(windows.processes.Posted().empty());
}

TEST_F(ProcessQueriesTest, OnlyVisibleTitledWindowsOfTheProductAreAskedToEnd) {
  // The product is added in other letter cases than the path passed below, so the match ignores
  // case.
  const std::uint32_t product = windows.processes.AddProcess("C:\\KAVRIN\\kavrin.EXE");
  const std::uint32_t other = windows.processes.AddProcess("C:\\Other\\other.exe");
  const std::uint32_t bare = windows.processes.AddProcess("Kavrin.exe");
  const WindowHandle main = windows.processes.AddWindow(product, "Kavrin Monitor");
  windows.processes.AddWindow(product, "Hidden", /*visible=*/false);
  windows.processes.AddWindow(product, "");
  windows.processes.AddWindow(other, "Other");
  // A process named only "Kavrin.exe", with no image path set, does not count as the product.
  windows.processes.AddWindow(bare, "Listed under its bare name");
  const WindowHandle second = windows.processes.AddWindow(product, "Tariffs");

  CloseProductWindows(context, "C:\\Kavrin\\Kavrin.exe");

  const auto& posted = windows.processes.Posted();
  ASSERT_EQ(posted.size(), 2u);
  for (std::size_t i = 0; i < posted.size(); ++i) {
    // The messages come in the order the windows were added, each with wParam 1 and lParam 0.
    EXPECT_EQ(posted[i].window, (i == 0 ? main : second));
    EXPECT_EQ(posted[i].message, wm::kQueryEndSession);
    EXPECT_EQ(posted[i].wParam, 1u);
    EXPECT_EQ(posted[i].lParam, 0);
  }
}

// The process list names processes by their bare file name on the systems in use today; the
// product is still found through the full path of its executable, and only the product.
TEST_F(ProcessQueriesTest, ProductListedUnderItsBareNameIsFoundByItsImagePath) {
  const std::uint32_t product = windows.processes.AddProcess("Kavrin.exe");
  windows.processes.SetImagePath(product, "C:\\Program Files\\Kavrin\\Kavrin.exe");
  const std::uint32_t elsewhere = windows.processes.AddProcess("Kavrin.exe");
  // Both processes share the bare name, so only the image path can tell the product apart; the
  // lower-case path below shows that this comparison ignores case as well.
  windows.processes.SetImagePath(elsewhere, "C:\\Old\\Kavrin.exe");
  const WindowHandle main = windows.processes.AddWindow(product, "Kavrin Monitor");
  windows.processes.AddWindow(elsewhere, "Kavrin Monitor");

  CloseProductWindows(context, "c:\\program files\\kavrin\\Kavrin.exe");

  ASSERT_EQ(windows.processes.Posted().size(), 1u);
  EXPECT_EQ(windows.processes.Posted()[0].window, main);
  EXPECT_EQ(windows.processes.Posted()[0].message, wm::kQueryEndSession);
}

struct PathCase {
  std::string path;
  bool exists;
};

class PathExistsTest : public ProcessQueriesTest, public ::testing::WithParamInterface<PathCase> {
 protected:
  // These entries exist before each case of the suite; the missing folder and the missing drive Q:
  // count as absent.
  void SetUp() override {
    windows.files.AddFolder("C:\\Kavrin\\Adresar");
    windows.files.AddFile("C:\\Kavrin\\Kavrin.exe", "MZ");
  }
};

TEST_P(PathExistsTest, FilesAndFoldersCountAlike) {
  EXPECT_EQ(PathExists(context, GetParam().path), GetParam().exists);
}

// A folder matches with or without its trailing backslash, and a file matches in any letter case.
INSTANTIATE_TEST_SUITE_P(Paths, PathExistsTest,
                         ::testing::Values(PathCase{"C:\\Kavrin\\Adresar\\", true},
                                           PathCase{"C:\\Kavrin\\Adresar", true},
                                           PathCase{"C:\\Kavrin\\Kavrin.exe", true},
                                           PathCase{"C:\\kavrin\\KAVRIN.EXE", true},
                                           PathCase{"C:\\Kavrin\\Archiv\\", false}, PathCase{"Q:\\", false}));

}  // namespace
}  // namespace kavrin
