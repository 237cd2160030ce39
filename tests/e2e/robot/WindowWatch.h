// A watch on the windows of chosen programs over their whole run: a thread of its own looks at the
// visible top-level windows every 10 ms, whatever the robot does meanwhile, so that no window that
// waits for a person (a box, a dialog) can pass unseen. (Wine delivers no "window shown" events of
// other processes, so looking is the way.) A program started by a watched one is watched with it
// (a help viewer, a driver installer).
#pragma once

#include <windows.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace robot {

class WindowWatch {
 public:
  WindowWatch();
  ~WindowWatch();
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;

  // Watches the process (and the processes it starts) from now until it ends.
  void Watch(DWORD processId);
  // The windows seen of the process and its descendants, one line each: program, class, title.
  std::vector<std::string> Seen(DWORD processId);
  // How often the windows were looked at (for the transcript).
  unsigned long polls();

 private:
  void Run();
  // Looks at every visible top-level window once.
  void Poll();
  // Records the window when it belongs to a watched process or one of its descendants.
  void Consider(HWND window);
  // The watched process that the process descends from (or is), or 0.
  DWORD WatchedRootOf(DWORD processId);

  std::mutex mutex_;
  std::map<DWORD, HANDLE> watched_;        // watched process id -> its handle (to see it end)
  std::map<DWORD, DWORD> rootOf_;          // process id -> the watched process it descends from
  std::map<DWORD, DWORD> unrelatedSince_;  // process id -> when it was found to descend from none
  std::map<DWORD, std::set<HWND>> seenWindows_;
  std::map<DWORD, std::vector<std::string>> seen_;
  unsigned long polls_ = 0;
  HANDLE stop_ = nullptr;
  std::thread thread_;
};

}  // namespace robot
