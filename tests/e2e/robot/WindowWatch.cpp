/*
 * Records, for each watched process, the visible top-level windows that it or any process it
 * started shows. The constructor starts a thread that calls Poll every 10 ms until the destructor
 * sets stop_. Poll looks at windows only while a watched process still runs, and passes each
 * window to Consider, which finds the watched root through WatchedRootOf and appends one line per
 * new window. mutex_ guards every map and the poll count, and is released around the reads of
 * images, window texts and the parent list.
 */
#include "WindowWatch.h"

#include <psapi.h>

#include "ProcessTree.h"
#include "Text.h"
#include "Windows.h"

namespace robot {
namespace {

constexpr DWORD kPollMilliseconds = 10;
// A process found to descend from no watched one is looked at again after this long: its id may
// have been given to a new process meanwhile.
constexpr DWORD kUnrelatedRecheckMilliseconds = 200;

BOOL CALLBACK CollectVisibleTopLevel(HWND window, LPARAM parameter) {
  if (::IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(window);
  return TRUE;
}

std::string ImageName(DWORD processId) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  // When the process cannot be opened or its image cannot be queried, it is named by its id
  // instead.
  if (process == nullptr) return "process " + std::to_string(processId);
  wchar_t image[MAX_PATH];
  DWORD size = MAX_PATH;
  const bool named = ::QueryFullProcessImageNameW(process, 0, image, &size) != FALSE;
  ::CloseHandle(process);
  if (!named) return "process " + std::to_string(processId);
  const std::string path = Utf8(std::wstring_view(image, size));
  return path.substr(path.find_last_of('\\') + 1);
}

}  // namespace

WindowWatch::WindowWatch() : stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  thread_ = std::thread([this] { Run(); });
}

WindowWatch::~WindowWatch() {
  ::SetEvent(stop_);
  thread_.join();
  for (auto& [id, process] : watched_) ::CloseHandle(process);
  ::CloseHandle(stop_);
}

void WindowWatch::Watch(DWORD processId) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, processId);
  std::lock_guard<std::mutex> lock(mutex_);
  // A process that cannot be opened is still mapped as its own root, so its children's windows are
  // recorded, but Poll never counts it as running.
  if (process != nullptr) watched_[processId] = process;
  rootOf_[processId] = processId;
  seen_[processId];
}

std::vector<std::string> WindowWatch::Seen(DWORD processId) {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_[processId];
}

unsigned long WindowWatch::polls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return polls_;
}

void WindowWatch::Run() {
  while (::WaitForSingleObject(stop_, kPollMilliseconds) == WAIT_TIMEOUT) Poll();
}

void WindowWatch::Poll() {
  {
    // Nothing to look at while no watched program runs.
    std::lock_guard<std::mutex> lock(mutex_);
    bool running = false;
    for (const auto& [id, process] : watched_) {
      // A wait with a zero timeout returns WAIT_TIMEOUT only while the process has not yet ended.
      running = running || ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    }
    if (!running) return;
    ++polls_;
  }
  std::vector<HWND> windows;
  ::EnumWindows(CollectVisibleTopLevel, reinterpret_cast<LPARAM>(&windows));
  for (HWND window : windows) Consider(window);
}

void WindowWatch::Consider(HWND window) {
  DWORD processId = 0;
  ::GetWindowThreadProcessId(window, &processId);
  const DWORD root = WatchedRootOf(processId);
  if (root == 0) return;
  const std::string line =
      ImageName(processId) + ": " + ClassName(window) + " \"" + WindowText(window) + "\"";
  std::lock_guard<std::mutex> lock(mutex_);
  // A window is listed once per root, with the title it had when it was first seen.
  if (seenWindows_[root].insert(window).second) seen_[root].push_back(line);
}

DWORD WindowWatch::WatchedRootOf(DWORD processId) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = rootOf_.find(processId);
    if (known != rootOf_.end() && known->second != 0) return known->second;
    const auto unrelated = unrelatedSince_.find(processId);
    // The unsigned tick difference stays correct when the tick counter wraps around.
    if (unrelated != unrelatedSince_.end() &&
        ::GetTickCount() - unrelated->second < kUnrelatedRecheckMilliseconds)
      return 0;
  }
  // A process seen for the first time: walk up its parents to a watched one.
  const std::map<DWORD, DWORD> parents = ProcessParents();
  std::lock_guard<std::mutex> lock(mutex_);
  DWORD root = 0;
  std::set<DWORD> visited;
  // Each step moves from a process to its parent, and visited stops a loop of ids in the snapshot.
  // For example, watched 100 started 200, which started 300: for 300 the walk checks 200, then
  // 100, finds rootOf_[100] = 100 and stores rootOf_[300] = 100.
  for (auto found = parents.find(processId); found != parents.end() && visited.insert(found->first).second;
       found = parents.find(found->second)) {
    const auto watched = rootOf_.find(found->second);
    if (watched != rootOf_.end() && watched->second != 0) {
      root = watched->second;
      break;
    }
  }
  if (root != 0) {
    rootOf_[processId] = root;
  } else {
    unrelatedSince_[processId] = ::GetTickCount();
  }
  return root;
}

}  // namespace robot
