// The simulated process list and desktop: processes with an optional lifetime counted in
// snapshots, top-level windows in Z order, named mutexes and registered messages.
#include <algorithm>
#include <string>

#include "platform/base/Ascii.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin::sim {
namespace {

// Simulates the process list, the top-level windows and the named kernel objects an installer
// sees, and records what was done with them for tests to check. All state lives in one Impl:
// processes and windows get ids from rising counters, snapshots copy the running processes and may
// end them, and locks and snapshots keep references into Impl while they live. Setters such as
// AddProcess, AddWindow, HoldLockElsewhere and FailSnapshots shape the world before the code under
// test runs; getters such as Posted, Broadcasts and LocksTaken report afterwards.
constexpr std::uint32_t kFirstProcessId = 1000;
// Ids go 1000, 1004, 1008 and so on, and none is reused after EndProcess.
constexpr std::uint32_t kProcessIdStep = 4;
// Handles go 0x20010, 0x20020, 0x20030 in the order of AddWindow, which is also the Z order the
// window walk follows.
constexpr WindowHandle kFirstWindow = 0x20010;
constexpr WindowHandle kWindowStep = 0x10;
constexpr std::uint32_t kFirstRegisteredMessage = 0xC000;

struct Process {
  std::uint32_t id = 0;
  std::string exeFile;
  // Snapshots that may still list the process; empty means it runs until EndProcess.
  std::optional<int> snapshotsToLive;
  std::string imagePath;
  bool running = true;
};

struct TopWindow {
  WindowHandle handle = 0;
  std::uint32_t processId = 0;
  std::string title;
  bool visible = true;
};

}  // namespace

struct SimProcesses::Impl {
  std::vector<Process> processes;
  std::uint32_t nextId = kFirstProcessId;
  std::vector<TopWindow> windows;
  WindowHandle nextWindow = kFirstWindow;
  bool failSnapshots = false;
  std::size_t snapshotsTaken = 0;
  // Raised by each SimSnapshot constructor and lowered by its destructor, so a nonzero value after
  // the code under test returns shows a snapshot left open.
  std::size_t openSnapshots = 0;
  std::vector<SentMessage> posted;
  std::set<std::string> mutexes;  // names that exist, in their case
  std::vector<std::string> mutexesCreated;
  std::map<std::string, std::uint32_t> messages;  // upper-case name -> id
  std::vector<SentMessage> broadcasts;
  std::vector<std::uint32_t> broadcastTimeouts;
  std::map<std::string, int> locksHeld;  // by this process, with the count of holders
  std::set<std::string> foreignLocks;    // held by another process
  std::set<std::string> brokenLocks;     // cannot be made or opened (squatted with a DACL)
  std::vector<std::string> locksTaken;
  std::uint64_t slept = 0;
  std::size_t sleepCalls = 0;
  std::uint64_t ticks = 0;
  // Amount each Ticks call adds before it returns; Sleep and AdvanceTicks add to the same clock.
  std::uint64_t tickStep = 1;
  std::uint32_t random = 0x2545F491u;

  // The pointer points into windows and stays valid only until AddWindow grows the vector.
  const TopWindow* Window(WindowHandle handle) const {
    auto it =
        std::find_if(windows.begin(), windows.end(), [&](const TopWindow& w) { return w.handle == handle; });
    return it == windows.end() ? nullptr : &*it;
  }
};

namespace {

// A picture of the process list at one moment; counted as open until destroyed.
class SimSnapshot final : public ProcessSnapshot {
 public:
  // Keeps a pointer to the Impl counter, so every snapshot must be destroyed before the
  // SimProcesses that made it.
  SimSnapshot(std::vector<ProcessEntry> entries, std::size_t& open)
      : entries_(std::move(entries)), open_(&open) {
    ++*open_;
  }
  ~SimSnapshot() override { --*open_; }

  // First rewinds, so a caller may walk the same snapshot again and see the same entries.
  bool First(ProcessEntry& entry) override {
    next_ = 0;
    return Next(entry);
  }
  bool Next(ProcessEntry& entry) override {
    if (next_ >= entries_.size()) return false;
    entry = entries_[next_++];
    return true;
  }

 private:
  std::vector<ProcessEntry> entries_;
  std::size_t* open_;
  std::size_t next_ = 0;
};

}  // namespace

SimProcesses::SimProcesses() : impl_(std::make_unique<Impl>()) {}
SimProcesses::~SimProcesses() = default;

std::unique_ptr<ProcessSnapshot> SimProcesses::Snapshot() {
  Impl& p = *impl_;
  // A failing snapshot is not counted and lowers no lifetime.
  if (p.failSnapshots) return nullptr;
  p.snapshotsTaken++;
  // Entries are copied now, so ending or adding a process afterwards does not change a snapshot
  // already handed out.
  std::vector<ProcessEntry> entries;
  for (auto& process : p.processes) {
    if (!process.running) continue;
    // Example: a process added with lifetime 2 is listed by the first and second snapshots and
    // marked ended by the second, so the third does not list it.
    entries.push_back(ProcessEntry{process.id, process.exeFile});
    // A process with a lifetime ends once that many snapshots have listed it.
    if (process.snapshotsToLive && --*process.snapshotsToLive <= 0) process.running = false;
  }
  return std::make_unique<SimSnapshot>(std::move(entries), p.openSnapshots);
}

std::string SimProcesses::ProcessImagePath(std::uint32_t processId) {
  for (const auto& process : impl_->processes) {
    // An ended or unknown process gives an empty path, as does a running one whose path was never
    // set.
    if (process.id == processId && process.running) return process.imagePath;
  }
  return {};
}

std::uint32_t SimProcesses::WindowProcessId(WindowHandle window) {
  const TopWindow* found = impl_->Window(window);
  return found == nullptr ? 0 : found->processId;
}

WindowHandle SimProcesses::FirstTopLevelWindow() {
  return impl_->windows.empty() ? 0 : impl_->windows.front().handle;
}

WindowHandle SimProcesses::NextWindow(WindowHandle window) {
  auto& windows = impl_->windows;
  auto it =
      std::find_if(windows.begin(), windows.end(), [&](const TopWindow& w) { return w.handle == window; });
  // An unknown handle and the last window alike end the walk with 0.
  if (it == windows.end() || std::next(it) == windows.end()) return 0;
  return std::next(it)->handle;
}

std::string SimProcesses::WindowTitle(WindowHandle window, std::size_t maxChars) {
  const TopWindow* found = impl_->Window(window);
  // A title longer than maxChars is cut to that many bytes.
  return found == nullptr ? std::string() : found->title.substr(0, maxChars);
}

bool SimProcesses::IsVisible(WindowHandle window) {
  const TopWindow* found = impl_->Window(window);
  return found != nullptr && found->visible;
}

bool SimProcesses::Post(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                        std::intptr_t lParam) {
  // No window posts to this thread's own queue, which always takes it.
  if (window != 0 && impl_->Window(window) == nullptr) return false;
  impl_->posted.push_back(SentMessage{window, message, wParam, lParam});
  return true;
}

bool SimProcesses::CreateNamedMutex(std::string_view name, bool& alreadyExisted) {
  // Names of kernel objects keep their letter case: "kavrin" is another mutex than "Kavrin".
  const std::string key(name);
  // Every call succeeds; alreadyExisted tells whether this exact name was made before or added
  // with AddExistingMutex, and each call, repeats included, is logged in mutexesCreated.
  alreadyExisted = impl_->mutexes.count(key) > 0;
  impl_->mutexes.insert(key);
  impl_->mutexesCreated.emplace_back(name);
  return true;
}

std::uint32_t SimProcesses::RegisterMessage(std::string_view name) {
  if (name.empty()) return 0;
  // Names match without regard to ASCII letter case; a new name gets 0xC000 plus the count of
  // names registered before it, so three distinct names get 0xC000, 0xC001 and 0xC002 and a repeat
  // returns its earlier id.
  auto [it, added] = impl_->messages.try_emplace(UpperAsciiLetters(name), 0);
  if (added) it->second = kFirstRegisteredMessage + static_cast<std::uint32_t>(impl_->messages.size() - 1);
  return it->second;
}

void SimProcesses::Broadcast(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                             std::uint32_t timeoutMilliseconds) {
  impl_->broadcasts.push_back(SentMessage{0xFFFF, message, wParam, lParam});
  // The timeouts run index for index with broadcasts.
  impl_->broadcastTimeouts.push_back(timeoutMilliseconds);
}

namespace {

// Holds one count of a simulated mutex of this process.
class SimExclusiveLock final : public ExclusiveLock {
 public:
  SimExclusiveLock(std::map<std::string, int>& held, std::string name) : held_(held), name_(std::move(name)) {
    // Counts holders per name; the entry goes away when the last holder is destroyed, which
    // LockHeld relies on. The map is held by reference, so the lock must not outlive the
    // SimProcesses.
    ++held_[name_];
  }
  ~SimExclusiveLock() override {
    if (--held_[name_] == 0) held_.erase(name_);
  }

 private:
  std::map<std::string, int>& held_;
  std::string name_;
};

}  // namespace

LockResult SimProcesses::TryExclusiveLock(std::string_view name, std::unique_ptr<ExclusiveLock>& lock) {
  // The caller's previous lock is released first, so a lock passed in again for the same name
  // gives up its count before the new one is added.
  lock.reset();
  const std::string key(name);
  // Broken is checked before foreign, so a name marked both fails instead of reporting busy.
  if (impl_->brokenLocks.count(key)) return LockResult::kFailed;
  if (impl_->foreignLocks.count(key)) return LockResult::kBusy;
  // A mutex is owned by a thread, which may take it again: the process is one thread here.
  lock = std::make_unique<SimExclusiveLock>(impl_->locksHeld, key);
  impl_->locksTaken.push_back(key);
  return LockResult::kAcquired;
}

void SimProcesses::Sleep(std::uint32_t milliseconds) {
  // Sleep moves the tick clock by the slept time, so code that waits in a loop on Ticks sees time
  // pass; onSleep runs afterwards and may change the simulation.
  impl_->slept += milliseconds;
  impl_->ticks += milliseconds;
  impl_->sleepCalls++;
  if (onSleep) onSleep(milliseconds);
}

std::uint64_t SimProcesses::Ticks() {
  // The clock advances before it is read: with the default step the first call returns 1 and each
  // later call one more.
  impl_->ticks += impl_->tickStep;
  return impl_->ticks;
}

std::uint32_t SimProcesses::RandomNumber() {
  // xorshift32: the same sequence in every test run.
  std::uint32_t& x = impl_->random;
  // The state is updated in place, so each call continues the sequence from the value last
  // returned.
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

void SimProcesses::SetTickStep(std::uint64_t milliseconds) { impl_->tickStep = milliseconds; }
void SimProcesses::AdvanceTicks(std::uint64_t milliseconds) { impl_->ticks += milliseconds; }

void SimProcesses::BreakLock(std::string name, bool broken) {
  if (broken) {
    impl_->brokenLocks.insert(std::move(name));
  } else {
    impl_->brokenLocks.erase(name);
  }
}

void SimProcesses::HoldLockElsewhere(std::string name, bool held) {
  if (held) {
    impl_->foreignLocks.insert(std::move(name));
  } else {
    impl_->foreignLocks.erase(name);
  }
}

bool SimProcesses::LockHeld(std::string_view name) const {
  return impl_->locksHeld.count(std::string(name)) > 0;
}
const std::vector<std::string>& SimProcesses::LocksTaken() const { return impl_->locksTaken; }
const std::vector<std::uint32_t>& SimProcesses::BroadcastTimeouts() const { return impl_->broadcastTimeouts; }

std::uint32_t SimProcesses::AddProcess(std::string exeFile, std::optional<int> snapshotsToLive) {
  const std::uint32_t id = impl_->nextId;
  impl_->nextId += kProcessIdStep;
  // A lifetime of 0 or less adds the process already ended, so no snapshot ever lists it.
  const bool running = !snapshotsToLive || *snapshotsToLive > 0;
  impl_->processes.push_back(Process{id, std::move(exeFile), snapshotsToLive, {}, running});
  return id;
}

void SimProcesses::EndProcess(std::uint32_t processId) {
  for (auto& process : impl_->processes) {
    // Marks every entry with that id; an unknown id changes nothing.
    if (process.id == processId) process.running = false;
  }
}

void SimProcesses::SetImagePath(std::uint32_t processId, std::string path) {
  for (auto& process : impl_->processes) {
    if (process.id == processId) process.imagePath = path;
  }
}

bool SimProcesses::IsRunning(std::uint32_t processId) const {
  return std::any_of(impl_->processes.begin(), impl_->processes.end(),
                     [&](const Process& p) { return p.id == processId && p.running; });
}

void SimProcesses::FailSnapshots(bool fail) { impl_->failSnapshots = fail; }
std::size_t SimProcesses::SnapshotsTaken() const { return impl_->snapshotsTaken; }
std::size_t SimProcesses::OpenSnapshots() const { return impl_->openSnapshots; }

WindowHandle SimProcesses::AddWindow(std::uint32_t processId, std::string title, bool visible) {
  const WindowHandle handle = impl_->nextWindow;
  impl_->nextWindow += kWindowStep;
  impl_->windows.push_back(TopWindow{handle, processId, std::move(title), visible});
  return handle;
}

const std::vector<SentMessage>& SimProcesses::Posted() const { return impl_->posted; }

// Only makes CreateNamedMutex report the name as existing; it is not logged in MutexesCreated.
void SimProcesses::AddExistingMutex(std::string name) { impl_->mutexes.insert(std::move(name)); }
std::vector<std::string> SimProcesses::MutexesCreated() const { return impl_->mutexesCreated; }

std::uint32_t SimProcesses::RegisteredMessage(std::string_view name) const {
  auto it = impl_->messages.find(UpperAsciiLetters(name));
  return it == impl_->messages.end() ? 0 : it->second;
}

const std::vector<SentMessage>& SimProcesses::Broadcasts() const { return impl_->broadcasts; }
std::uint64_t SimProcesses::SleptMilliseconds() const { return impl_->slept; }
std::size_t SimProcesses::SleepCalls() const { return impl_->sleepCalls; }

}  // namespace kavrin::sim
