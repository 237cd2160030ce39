#include "platform/ProcessQueries.h"

#include <memory>

#include "platform/base/Ascii.h"

namespace kavrin {
namespace {

// The title buffer of the window walk: 255 characters with the terminator.
constexpr std::size_t kTitleChars = 254;

}  // namespace

std::string GetWindowProcessPath(Context& context, WindowHandle window) {
  Processes& processes = context.os.processes;
  const std::uint32_t processId = processes.WindowProcessId(window);
  const std::unique_ptr<ProcessSnapshot> snapshot = processes.Snapshot();
  if (!snapshot) return {};
  ProcessEntry entry;
  for (bool more = snapshot->First(entry); more; more = snapshot->Next(entry)) {
    if (entry.processId == processId) return entry.exeFile;
  }
  return {};
}

void CloseProductWindows(Context& context, std::string_view exePath) {
  Processes& processes = context.os.processes;
  for (WindowHandle window = processes.FirstTopLevelWindow(); window != 0;
       window = processes.NextWindow(window)) {
    if (processes.WindowTitle(window, kTitleChars).empty() || !processes.IsVisible(window)) continue;
    // The process list names most processes by their bare file name, so the full path of the
    // window's executable is asked too; otherwise a running product would never be found.
    if (EqualsIgnoringCase(GetWindowProcessPath(context, window), exePath) ||
        EqualsIgnoringCase(processes.ProcessImagePath(processes.WindowProcessId(window)), exePath)) {
      processes.Post(window, wm::kQueryEndSession, 1, 0);
    }
  }
}

std::string_view FileNameOf(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool IsProcessRunning(Context& context, std::string_view path) {
  const std::unique_ptr<ProcessSnapshot> snapshot = context.os.processes.Snapshot();
  if (!snapshot) return false;
  const std::string_view name = FileNameOf(path);
  if (name.empty()) return false;
  ProcessEntry entry;
  for (bool more = snapshot->First(entry); more; more = snapshot->Next(entry)) {
    if (EqualsIgnoringCase(FileNameOf(entry.exeFile), name)) return true;
  }
  return false;
}

}  // namespace kavrin
