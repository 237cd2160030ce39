// Processes, windows, the named mutex and registered messages, on every adapter.
#include <map>
#include <string>

#include "ContractFixture.h"

namespace kavrin::contract {
namespace {

using ProcessesContract = ContractTest;

// The process list as one snapshot gives it: id -> executable text.
std::map<std::uint32_t, std::string> ListProcesses(Processes& processes) {
  // Builds the list from one snapshot. When no snapshot can be taken the map is empty, so the
  // callers' count checks fail instead of reading a null pointer.
  std::map<std::uint32_t, std::string> list;
  auto snapshot = processes.Snapshot();
  if (!snapshot) return list;
  ProcessEntry entry;
  // First and Next refill the same entry, and the loop stops when either returns false. A repeated
  // id keeps the later exeFile.
  for (bool more = snapshot->First(entry); more; more = snapshot->Next(entry))
    list[entry.processId] = entry.exeFile;
  return list;
}

TEST_F(ProcessesContract, SnapshotListsThisProcessAndAHelperWhileItRuns) {
  const auto before = ListProcesses(processes());
  ASSERT_TRUE(before.count(world_->OwnProcessId()));
  EXPECT_FALSE(before.at(world_->OwnProcessId()).empty());

  const auto helper = world_->StartHelper();
  ASSERT_TRUE(helper.has_value());
  const auto running = ListProcesses(processes());
  ASSERT_TRUE(running.count(helper->processId));
  EXPECT_EQ(running.at(helper->processId), helper->exeFile);

  // StopHelper returns only once the helper has left, so a fresh snapshot must no longer list it.
  world_->StopHelper();
  EXPECT_FALSE(ListProcesses(processes()).count(helper->processId));
}

// The 100000 cap stops the loop if NextWindow cycles, and the final check then fails. Every title
// fetched with a maximum of 8 must fit in 8. Window 0 must give neutral answers.
TEST_F(ProcessesContract, WindowEnumerationEnds) {
  std::size_t count = 0;
  for (WindowHandle window = processes().FirstTopLevelWindow(); window != 0 && count < 100000;
       window = processes().NextWindow(window)) {
    ++count;
    EXPECT_LE(processes().WindowTitle(window, 8).size(), 8u);
    processes().IsVisible(window);
  }
  EXPECT_LT(count, 100000u);
  EXPECT_EQ(processes().WindowProcessId(0), 0u);
  EXPECT_EQ(processes().WindowTitle(0, 254), "");
  EXPECT_FALSE(processes().IsVisible(0));
}

TEST_F(ProcessesContract, NamedMutexExistsOnceCreated) {
  // The name includes this process's id, so separate test runs do not share one mutex.
  const std::string name = "KavrinContract-" + std::to_string(world_->OwnProcessId());
  // existed starts true, so the first create must actively report false.
  bool existed = true;
  ASSERT_TRUE(processes().CreateNamedMutex(name, existed));
  EXPECT_FALSE(existed);
  ASSERT_TRUE(processes().CreateNamedMutex(name, existed));
  EXPECT_TRUE(existed);
}

TEST_F(ProcessesContract, RegisteredMessagesIgnoreLetterCase) {
  const std::uint32_t id = processes().RegisterMessage("KavrinContractMessage");
  // Registered message ids must fall in 0xC000 to 0xFFFF. The same name in any case gives the same
  // id.
  EXPECT_GE(id, 0xC000u);
  EXPECT_LE(id, 0xFFFFu);
  EXPECT_EQ(processes().RegisterMessage("kavrincontractmessage"), id);
  EXPECT_NE(processes().RegisterMessage("KavrinContractOther"), id);
}

}  // namespace
}  // namespace kavrin::contract
