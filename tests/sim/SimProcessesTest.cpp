/*
 * Tests the simulated process list, windows, posted messages, named mutexes, registered messages
 * and sleep. A process added with a lifetime stays listed for that many snapshots and then drops
 * out. Windows are walked in the order they were added, and each post that succeeds is kept in
 * Posted().
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/sim/SimulatedWindows.h"

namespace kavrin::sim {
namespace {

// Walks a snapshot with First, then Next, until either returns false, and collects each exeFile.
// The tests expect no snapshot to stay open once it returns. Do not call it after FailSnapshots,
// because Snapshot then gives null and this dereferences it.
std::vector<std::string> Listed(SimProcesses& processes) {
  std::vector<std::string> names;
  auto snapshot = processes.Snapshot();
  ProcessEntry entry;
  for (bool more = snapshot->First(entry); more; more = snapshot->Next(entry)) names.push_back(entry.exeFile);
  return names;
}

TEST(SimProcessesTest, AProcessWithALifetimeEndsAfterThatManySnapshots) {
  SimProcesses processes;
  processes.AddProcess("explorer.exe");
  // Lifetime 2: the first two snapshots list it. IsRunning turns false once the second has been
  // taken, and the third leaves it out.
  const std::uint32_t driver = processes.AddProcess("WinPCap.exe", 2);
  EXPECT_EQ(Listed(processes), (std::vector<std::string>{"explorer.exe", "WinPCap.exe"}));
  EXPECT_TRUE(processes.IsRunning(driver));
  EXPECT_EQ(Listed(processes), (std::vector<std::string>{"explorer.exe", "WinPCap.exe"}));
  EXPECT_FALSE(processes.IsRunning(driver));
  EXPECT_EQ(Listed(processes), std::vector<std::string>{"explorer.exe"});
  EXPECT_EQ(processes.SnapshotsTaken(), 3u);
  EXPECT_EQ(processes.OpenSnapshots(), 0u);
  processes.FailSnapshots();
  EXPECT_EQ(processes.Snapshot(), nullptr);
}

TEST(SimProcessesTest, WindowsInZOrderAndWhatWasPosted) {
  SimProcesses processes;
  const std::uint32_t product = processes.AddProcess("C:\\Kavrin\\Kavrin.exe");
  const WindowHandle first = processes.AddWindow(product, "Kavrin Monitor");
  const WindowHandle second = processes.AddWindow(product, "", false);
  EXPECT_EQ(processes.FirstTopLevelWindow(), first);
  EXPECT_EQ(processes.NextWindow(first), second);
  EXPECT_EQ(processes.NextWindow(second), 0u);
  // The second argument caps the title length, so 6 characters of "Kavrin Monitor" give "Kavrin".
  EXPECT_EQ(processes.WindowTitle(first, 6), "Kavrin");
  EXPECT_FALSE(processes.IsVisible(second));
  processes.EndProcess(product);
  EXPECT_EQ(processes.WindowProcessId(first), product);  // still listed
  EXPECT_TRUE(processes.Post(first, wm::kQueryEndSession, 1, 0));
  // An unknown handle fails and is not recorded. A null handle succeeds and is recorded, so Posted
  // holds two entries.
  EXPECT_FALSE(processes.Post(0x999, wm::kQueryEndSession, 1, 0));
  EXPECT_TRUE(processes.Post(0, 0x400, 0, 0));  // to this thread's queue
  ASSERT_EQ(processes.Posted().size(), 2u);
  EXPECT_EQ(processes.Posted()[0].window, first);
}

TEST(SimProcessesTest, MutexesMessagesAndSleep) {
  SimProcesses processes;
  bool existed = true;
  EXPECT_TRUE(processes.CreateNamedMutex("Kavrin", existed));
  EXPECT_FALSE(existed);
  EXPECT_TRUE(processes.CreateNamedMutex("Kavrin", existed));
  EXPECT_TRUE(existed);
  EXPECT_TRUE(processes.CreateNamedMutex("KAVRIN", existed));
  EXPECT_FALSE(existed);  // names of kernel objects keep their case

  const std::uint32_t id = processes.RegisterMessage("Kavrin");
  EXPECT_GE(id, 0xC000u);
  // Unlike mutex names, message names match regardless of case, so all of these share one id.
  EXPECT_EQ(processes.RegisterMessage("kavrin"), id);
  EXPECT_NE(processes.RegisterMessage("Other"), id);
  EXPECT_EQ(processes.RegisteredMessage("KAVRIN"), id);

  int woken = 0;
  // onSleep runs on each Sleep call, and the totals add up 100 + 50 over two calls.
  processes.onSleep = [&](std::uint32_t) { ++woken; };
  processes.Sleep(100);
  processes.Sleep(50);
  EXPECT_EQ(processes.SleptMilliseconds(), 150u);
  EXPECT_EQ(processes.SleepCalls(), 2u);
  EXPECT_EQ(woken, 2);
}

}  // namespace
}  // namespace kavrin::sim
