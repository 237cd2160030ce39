// The simulated user interface: windows are records of text, bounds and state; the modal dialog
// plays a scripted user; message boxes take queued answers.
#include <algorithm>
#include <deque>
#include <string>

#include "platform/base/DialogControls.h"
#include "platform/sim/SimText.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin::sim {
namespace {

// This notification code is shifted into the high word of the command's wParam when the scripted
// user types a folder.
constexpr std::uint32_t kEditChange = 0x0300;  // EN_CHANGE
constexpr int kFolderField = control::kFolderField;
// Handles count up from here by kHandleStep, so the first window is 0x10010 and the next 0x10020;
// handles are never reused.
constexpr WindowHandle kFirstHandle = 0x10010;
constexpr WindowHandle kHandleStep = 0x10;

// A simulated window. Destroyed windows stay in the map with alive set to false, so their last
// text and state remain readable.
struct Window {
  std::string text;
  WindowRect bounds;
  bool enabled = true;
  bool alive = true;
  WindowHandle parent = 0;
  int id = 0;
  int progressBar = -1;  // index into the progress bars, or -1
};

// One running modal dialog.
struct RunningDialog {
  WindowHandle handle = 0;
  bool ended = false;
  std::intptr_t result = 0;
};

}  // namespace

// Holds all state of the simulated interface: the window table, the scripted inputs (message box
// answers and dialog actions) and the logs that tests read back.
struct SimUserInterface::Impl {
  std::map<WindowHandle, Window> windows;
  WindowHandle nextHandle = kFirstHandle;
  std::deque<int> answers;
  std::vector<MessageBoxRecord> boxes;
  std::deque<DialogAction> script;
  bool failDialog = false;
  std::vector<std::string> templates;
  std::vector<RunningDialog> dialogs;  // the dialogs running now, innermost last
  WindowHandle lastDialog = 0;
  std::optional<std::intptr_t> lastResult;
  std::vector<ProgressBar> progressBars;
  std::vector<SentMessage> sent;
  std::vector<ItemTextWrite> itemTextWrites;
  std::vector<Placement> placements;
  int screenWidth = 1024, screenHeight = 768;
  std::size_t pumps = 0;
  std::vector<std::string> consoleLines;

  WindowHandle Make(Window window) {
    const WindowHandle handle = nextHandle;
    nextHandle += kHandleStep;
    windows.emplace(handle, std::move(window));
    return handle;
  }
  // Live finds only windows not yet destroyed; Any also finds destroyed ones.
  Window* Live(WindowHandle handle) {
    auto it = windows.find(handle);
    return it == windows.end() || !it->second.alive ? nullptr : &it->second;
  }
  const Window* Any(WindowHandle handle) const {
    auto it = windows.find(handle);
    return it == windows.end() ? nullptr : &it->second;
  }
  // Returns the first live child with that id in ascending handle order, or 0. A dialog handle of
  // 0 never matches, so top-level windows are never taken as controls.
  WindowHandle Control(WindowHandle dialog, int id) const {
    for (const auto& [handle, window] : windows) {
      if (window.alive && window.parent == dialog && window.id == id && dialog != 0) return handle;
    }
    return 0;
  }
  RunningDialog* Running(WindowHandle dialog) {
    for (auto& running : dialogs) {
      if (running.handle == dialog) return &running;
    }
    return nullptr;
  }
  // Children are marked before their parent, depth first, and the map entries are kept.
  void DestroyTree(WindowHandle handle) {
    for (auto& [child, window] : windows) {
      if (window.parent == handle && window.alive) DestroyTree(child);
    }
    if (Window* window = Live(handle)) window->alive = false;
  }
};

SimUserInterface::SimUserInterface() : impl_(std::make_unique<Impl>()) {}
SimUserInterface::~SimUserInterface() = default;

int SimUserInterface::ShowMessage(WindowHandle owner, std::string_view text, std::string_view caption,
                                  std::uint32_t flags) {
  // The record goes in before the hook runs and is updated by index, because the hook may show
  // more boxes and grow the vector.
  MessageBoxRecord record{owner, std::string(text), std::string(caption), flags, 0};
  const std::size_t index = impl_->boxes.size();
  impl_->boxes.push_back(record);
  // An answer of 0 means none. The hook's answer wins, then the next queued answer, then a default
  // chosen from the button set in the low four bits.
  int answer = onMessageBox ? onMessageBox(record) : 0;
  if (answer == 0 && !impl_->answers.empty()) {
    answer = impl_->answers.front();
    impl_->answers.pop_front();
  }
  if (answer == 0) {
    // Example: flags 0x4 (Yes/No) with nothing queued gives kIdNo, and 0x0 gives kIdOk; any other
    // button set gives kIdCancel.
    switch (flags & 0xF) {
      case 0x0:  // MB_OK
        answer = mb::kIdOk;
        break;
      case 0x4:  // MB_YESNO
        answer = mb::kIdNo;
        break;
      default:  // boxes with a Cancel button
        answer = mb::kIdCancel;
        break;
    }
  }
  impl_->boxes[index].answer = answer;
  return answer;
}

std::intptr_t SimUserInterface::RunModalDialog(std::string_view templateName,
                                               const DialogProcedure& procedure) {
  Impl& ui = *impl_;
  // Template names are logged even when the dialog is made to fail, which returns -1 without
  // creating any window.
  ui.templates.emplace_back(templateName);
  if (ui.failDialog) return -1;
  // Creates a 350 by 240 dialog at the origin plus six child controls with empty bounds. They
  // exist before WM_INITDIALOG, so Item and SetItemText can find them during it.
  const WindowHandle dialog = ui.Make(Window{"", WindowRect{0, 0, 350, 240}, true, true, 0, 0, -1});
  for (int id : {control::kDescription, control::kFolderField, control::kInstall, control::kAbort,
                 control::kBrowse, control::kStatusLine})
    ui.Make(Window{"", WindowRect{}, true, true, dialog, id, -1});
  ui.lastDialog = dialog;
  ui.dialogs.push_back(RunningDialog{dialog, false, 0});
  // Looks the entry up on every check instead of holding a pointer, because the procedure may run
  // a nested dialog and reallocate the list.
  auto ended = [&]() { return ui.Running(dialog)->ended; };

  procedure(dialog, wm::kInitDialog, 0, 0);
  // Runs until the procedure calls EndModalDialog or the script runs out. Actions left over stay
  // queued for the next dialog.
  while (!ended() && !ui.script.empty()) {
    const DialogAction action = ui.script.front();
    ui.script.pop_front();
    switch (action.kind) {
      case DialogAction::kTypeFolder: {
        const WindowHandle field = ui.Control(dialog, kFolderField);
        // Only a live, enabled field takes the text. The procedure then gets a command whose
        // wParam is (0x0300 << 16) | field id and whose lParam is the field handle.
        if (Window* window = ui.Live(field); window != nullptr && window->enabled) {
          window->text = action.text;
          procedure(dialog, wm::kCommand, (kEditChange << 16) | kFolderField,
                    static_cast<std::intptr_t>(field));
        }
        break;
      }
      case DialogAction::kPress: {
        // A disabled button cannot be pressed.
        const WindowHandle button = ui.Control(dialog, action.id);
        const Window* window = ui.Live(button);
        if (window != nullptr && window->enabled) {
          procedure(dialog, wm::kCommand, static_cast<std::uintptr_t>(action.id),
                    static_cast<std::intptr_t>(button));
        }
        break;
      }
      case DialogAction::kPressClose:
        // The dialog manager turns an unhandled WM_CLOSE into the Cancel command.
        if (procedure(dialog, wm::kClose, 0, 0) != 0) break;
        [[fallthrough]];
      case DialogAction::kPressEsc: {
        const WindowHandle cancel = ui.Control(dialog, mb::kIdCancel);
        const Window* window = ui.Live(cancel);
        // The Cancel command is sent unless a disabled control with that id exists. With no such
        // control, it goes out with a handle of 0.
        if (window == nullptr || window->enabled) {
          procedure(dialog, wm::kCommand, static_cast<std::uintptr_t>(mb::kIdCancel),
                    static_cast<std::intptr_t>(cancel));
        }
        break;
      }
    }
  }
  // Copied before the entry is erased. A dialog that the script never ended returns -1.
  const RunningDialog finished = *ui.Running(dialog);
  ui.dialogs.erase(std::find_if(ui.dialogs.begin(), ui.dialogs.end(),
                                [&](const RunningDialog& d) { return d.handle == dialog; }));
  // The dialog and its controls are marked destroyed but kept, so ItemTextOf still reads their
  // last text.
  ui.DestroyTree(dialog);
  const std::intptr_t result = finished.ended ? finished.result : -1;
  ui.lastResult = result;
  return result;
}

bool SimUserInterface::EndModalDialog(WindowHandle dialog, std::intptr_t result) {
  RunningDialog* running = impl_->Running(dialog);
  if (running == nullptr) return false;
  // Only the first result counts; a later call on the same dialog still returns true but changes
  // nothing. A handle that isn't running gives false.
  if (!running->ended) {
    running->ended = true;
    running->result = result;
  }
  return true;
}

bool SimUserInterface::SetText(WindowHandle window, std::string_view text) {
  Window* target = impl_->Live(window);
  if (target == nullptr) return false;
  target->text = std::string(text);
  return true;
}

WindowHandle SimUserInterface::Item(WindowHandle dialog, int id) { return impl_->Control(dialog, id); }

bool SimUserInterface::SetItemText(WindowHandle dialog, int id, std::string_view text) {
  Window* control = impl_->Live(impl_->Control(dialog, id));
  if (control == nullptr) return false;
  control->text = std::string(text);
  impl_->itemTextWrites.push_back(ItemTextWrite{dialog, id, std::string(text)});
  return true;
}

std::string SimUserInterface::ItemText(WindowHandle dialog, int id, std::size_t maxChars) {
  const Window* control = impl_->Live(impl_->Control(dialog, id));
  if (control == nullptr) return {};
  // A missing or destroyed control gives an empty string; otherwise the result holds at most
  // maxChars characters.
  return control->text.substr(0, maxChars);
}

std::optional<WindowRect> SimUserInterface::Bounds(WindowHandle window) { return BoundsOf(window); }

bool SimUserInterface::Place(WindowHandle window, int x, int y, int cx, int cy, std::uint32_t flags) {
  // Logged before the checks, so calls on dead or unknown windows are recorded too.
  impl_->placements.push_back(Placement{window, x, y, cx, cy, flags});
  Window* target = impl_->Live(window);
  if (target == nullptr) return false;
  WindowRect& r = target->bounds;
  const int width = r.right - r.left, height = r.bottom - r.top;
  if (!(flags & swp::kNoMove)) {
    r.left = x;
    r.top = y;
  }
  // Example: bounds {10,10,110,60} placed at 50,50 with kNoSize become {50,50,150,100}. With
  // kNoMove the corner stays and cx, cy set the new size.
  r.right = r.left + ((flags & swp::kNoSize) ? width : cx);
  r.bottom = r.top + ((flags & swp::kNoSize) ? height : cy);
  return true;
}

int SimUserInterface::ScreenMetric(int index) {
  if (index == metric::kCxScreen) return impl_->screenWidth;
  if (index == metric::kCyScreen) return impl_->screenHeight;
  // Only the screen width and height are simulated; every other metric reads as 0.
  return 0;
}

bool SimUserInterface::Enable(WindowHandle window, bool enable) {
  Window* target = impl_->Live(window);
  if (target == nullptr) return false;
  // Returns whether the window was disabled before the call, not whether the change worked.
  const bool wasDisabled = !target->enabled;
  target->enabled = enable;
  return wasDisabled;
}

WindowHandle SimUserInterface::CreateProgressBar(WindowHandle parent, int x, int y, int cx, int cy) {
  Impl& ui = *impl_;
  const Window* owner = ui.Live(parent);
  if (owner == nullptr) return 0;
  Window bar;
  bar.parent = parent;
  // x and y are relative to the parent's top-left corner. A parent at left 100, top 50 with x 10,
  // y 20, cx 200, cy 15 gives {110,70,310,85}. The ProgressBar record keeps the relative values.
  bar.bounds = WindowRect{owner->bounds.left + x, owner->bounds.top + y, owner->bounds.left + x + cx,
                          owner->bounds.top + y + cy};
  // The window keeps its index into progressBars so that Send and Destroy can reach its record.
  bar.progressBar = static_cast<int>(ui.progressBars.size());
  const WindowHandle handle = ui.Make(bar);
  ui.progressBars.push_back(ProgressBar{handle, parent, x, y, cx, cy, false});
  return handle;
}

bool SimUserInterface::Destroy(WindowHandle window) {
  Window* target = impl_->Live(window);
  if (target == nullptr) return false;
  // The progress bar record outlives the window and is flagged as destroyed.
  if (target->progressBar >= 0)
    impl_->progressBars[static_cast<std::size_t>(target->progressBar)].destroyed = true;
  impl_->DestroyTree(window);
  return true;
}

std::intptr_t SimUserInterface::Send(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                     std::intptr_t lParam) {
  // Every message is logged, but only progress bars answer; other targets and dead windows return
  // 0.
  impl_->sent.push_back(SentMessage{window, message, wParam, lParam});
  Window* target = impl_->Live(window);
  if (target == nullptr || target->progressBar < 0) return 0;
  // The progress bar answers with the value it had before.
  ProgressBar& bar = impl_->progressBars[static_cast<std::size_t>(target->progressBar)];
  std::intptr_t previous = 0;
  switch (message) {
    case wm::kPbmSetRange:
      // The old range comes back packed, low in the low word and high in the high word, and the
      // new range is read from lParam in the same layout.
      previous = MakeLongParam(static_cast<std::uint16_t>(bar.low), static_cast<std::uint16_t>(bar.high));
      bar.low = static_cast<std::uint16_t>(lParam & 0xFFFF);
      bar.high = static_cast<std::uint16_t>((lParam >> 16) & 0xFFFF);
      // The position is clamped into the new range, and if high is below low the upper bound
      // becomes low. Example: position 150 with range 0 to 100 becomes 100.
      bar.position = std::clamp(bar.position, bar.low, std::max(bar.low, bar.high));
      break;
    case wm::kPbmSetPos:
      previous = bar.position;
      bar.position = std::clamp(static_cast<int>(wParam), bar.low, std::max(bar.low, bar.high));
      break;
    case wm::kPbmSetStep:
      previous = bar.step;
      bar.step = static_cast<int>(wParam);
      break;
    default:
      break;
  }
  return previous;
}

void SimUserInterface::PumpPendingMessages() { impl_->pumps++; }

void SimUserInterface::WriteConsoleLine(std::string_view line) { impl_->consoleLines.emplace_back(line); }

void SimUserInterface::QueueAnswers(std::initializer_list<int> answers) {
  impl_->answers.insert(impl_->answers.end(), answers.begin(), answers.end());
}

const std::vector<MessageBoxRecord>& SimUserInterface::MessageBoxes() const { return impl_->boxes; }

void SimUserInterface::ScriptDialog(std::vector<DialogAction> actions) {
  impl_->script.insert(impl_->script.end(), actions.begin(), actions.end());
}

void SimUserInterface::FailDialog(bool fail) { impl_->failDialog = fail; }
std::vector<std::string> SimUserInterface::DialogTemplates() const { return impl_->templates; }
WindowHandle SimUserInterface::LastDialog() const { return impl_->lastDialog; }
std::optional<std::intptr_t> SimUserInterface::LastDialogResult() const { return impl_->lastResult; }

std::string SimUserInterface::TextOf(WindowHandle window) const {
  const Window* target = impl_->Any(window);
  return target == nullptr ? std::string() : target->text;
}

std::string SimUserInterface::ItemTextOf(WindowHandle dialog, int id) const {
  // Also after the dialog has ended: the last text the control had.
  for (const auto& [handle, window] : impl_->windows) {
    // Finds destroyed controls too, but skips progress bars, whose id is always 0 and would
    // otherwise match a query for id 0.
    if (window.parent == dialog && window.id == id && dialog != 0 && window.progressBar < 0)
      return window.text;
  }
  return {};
}

std::optional<WindowRect> SimUserInterface::BoundsOf(WindowHandle window) const {
  const Window* target = impl_->Any(window);
  // A destroyed window has no bounds, though IsEnabled still reports its enabled flag.
  if (target == nullptr || !target->alive) return std::nullopt;
  return target->bounds;
}

bool SimUserInterface::IsEnabled(WindowHandle window) const {
  const Window* target = impl_->Any(window);
  return target != nullptr && target->enabled;
}

bool SimUserInterface::Exists(WindowHandle window) const {
  const Window* target = impl_->Any(window);
  return target != nullptr && target->alive;
}

const std::vector<SimUserInterface::ProgressBar>& SimUserInterface::ProgressBars() const {
  return impl_->progressBars;
}
const std::vector<SentMessage>& SimUserInterface::Sent() const { return impl_->sent; }
const std::vector<SimUserInterface::ItemTextWrite>& SimUserInterface::ItemTextWrites() const {
  return impl_->itemTextWrites;
}
const std::vector<SimUserInterface::Placement>& SimUserInterface::Placements() const {
  return impl_->placements;
}

void SimUserInterface::SetScreenSize(int width, int height) {
  impl_->screenWidth = width;
  impl_->screenHeight = height;
}

// Creates a top-level window with parent 0 and id 0, so Control never returns it.
WindowHandle SimUserInterface::AddWindow(WindowRect bounds) {
  Window window;
  window.bounds = bounds;
  return impl_->Make(window);
}

std::size_t SimUserInterface::PumpCount() const { return impl_->pumps; }

const std::vector<std::string>& SimUserInterface::ConsoleLines() const { return impl_->consoleLines; }
// True for any handle ever made here, whether destroyed or not.
bool SimUserInterface::OwnsWindow(WindowHandle window) const { return impl_->Any(window) != nullptr; }

bool SimSound::PlayAlias(const char* alias, std::uint32_t flags) {
  // A null alias is logged as Stop; any other call is logged as Play, the alias and the flags in
  // decimal.
  if (alias == nullptr) {
    events.push_back("Stop");
  } else {
    events.push_back(Concat({"Play ", alias, " ", std::to_string(flags)}));
  }
  return true;
}

bool SimSound::Beep(std::uint32_t type) {
  events.push_back(Concat({"Beep ", std::to_string(type)}));
  return true;
}

}  // namespace kavrin::sim
