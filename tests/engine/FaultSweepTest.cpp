// Every file-system and registry call of a whole install failed in turn, and the power cut at
// every call, for a first install and for an update over an earlier one. Whatever happens: no
// success over a wrong install, no file or folder left that the uninstall log does not list, no
// exception out of the engine, and a failed install leaves the machine byte for byte as it was
// (once the next start has finished what a killed install left). The counts are printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "RecordingObserver.h"
#include "SimMachine.h"
#include "engine/Install.h"
#include "platform/sim/FaultInjection.h"

namespace kavrin {
namespace {

using namespace test;

constexpr const char* kFolder = "C:\\Apps\\Kavrin\\";

// One machine for one run: the simulated Windows, and a platform over it whose file system and
// registry follow the plan.
class SweepWorld : public SimMachine {
 public:
  SweepWorld() { sim.files.AddFolder("C:\\Apps"); }

  InstallResult InstallWithFaults() {
    RecordingObserver observer;
    return Install(faulty, InstallRequest{kFolder, &*staged, true}, observer);
  }
  // The next start of the installer, on the machine as the faulty run left it.
  void NextStart() { FinishInterruptedInstall(context); }

  sim::FaultPlan plan;
  sim::FaultyFileSystem files{sim.files, plan};
  sim::FaultyRegistry registry{sim.registry, plan};
  Platform platform{files, registry, sim.shell, sim.ui, sim.sound, sim.processes, sim.locale, sim.resources};
  Context faulty{platform};
};

// A first install: nothing of the product on the machine.
void FirstInstall(SweepWorld& world) { world.StageProduct(); }

// An update: an earlier install, a tariff file that its log records, a read-only file of it.
void Update(SweepWorld& world) {
  world.Stage(BuildPackage({{"\\kavrin_.exe", "old product"},
                            {"\\Kavrin.hlp", "old help"},
                            {"\\WinPCap.exe", "driver installer"},
                            {"\\Data\\Old.KVC", "older tariff"},
                            {"\\ReadMe.txt", "old read me"}}));
  RecordingObserver quiet;
  if (!Install(world.context, InstallRequest{kFolder, &*world.staged, true}, quiet).ok()) std::abort();
  world.sim.files.SetAttributes("C:\\Apps\\Kavrin\\ReadMe.txt", attribute::kReadOnly);
  world.StageProduct();
}

// The files and folders under the install folder and the data folders that the uninstall log does
// not list (the log itself and the journal's folder excepted).
std::vector<std::string> Orphans(SimMachine& machine) {
  const std::string log = machine.sim.files.Content(kLog).value_or("");
  std::vector<std::string> orphans;
  for (const std::string& path : machine.sim.files.List()) {
    const bool ours = path.starts_with("C:\\Apps\\Kavrin") || path.starts_with("C:\\ProgramData\\Kavrin") ||
                      path.starts_with("C:\\users\\user\\AppData\\Roaming\\Kavrin");
    // The log itself; and the product's executable under the name the swap gives it, which the log
    // lists under the package's name and which the product's uninstaller removes itself.
    if (!ours || path == "C:\\ProgramData\\Kavrin\\UInstall.uif" || path == "C:\\Apps\\Kavrin\\Kavrin.exe")
      continue;
    // The log writes the files with the doubled backslash where the folder and the stored path meet.
    std::string recorded = path;
    if (recorded.starts_with("C:\\Apps\\Kavrin\\")) recorded.insert(std::string_view(kFolder).size(), "\\");
    const bool listed = log.find(" " + recorded + "\r\n") != std::string::npos ||
                        log.find(" " + recorded + "\\\r\n") != std::string::npos ||
                        log.find(" " + path + "\r\n") != std::string::npos;
    if (!listed) orphans.push_back(path);
  }
  return orphans;
}

// The registry's keys, which the snapshot of values does not show when they are empty.
std::vector<std::string> Keys(SimMachine& machine) {
  std::vector<std::string> keys;
  for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
    for (const std::string& key : machine.sim.registry.KeyNames(root))
      keys.push_back(std::string(root == RegistryRoot::kLocalMachine ? "HKLM\\" : "HKCU\\") + key);
  }
  return keys;
}

struct Counts {
  std::size_t runs = 0, succeeded = 0, failedUndone = 0;
  std::size_t successOverWrongInstall = 0, orphans = 0, changedByFailure = 0, escaped = 0, silentFailures = 0;
  std::size_t emptyKeysLeft = 0;
};

// Runs the install once for every call of a clean run, that call failing (or the power going
// there), and checks every run.
Counts Sweep(const std::function<void(SweepWorld&)>& setUp, bool powerLoss, ErrorCode code) {
  // The clean run: how many calls an install makes, and the machine it leaves.
  SweepWorld clean;
  setUp(clean);
  clean.plan.calls = 0;
  EXPECT_TRUE(clean.InstallWithFaults().ok());
  const std::size_t calls = clean.plan.calls;
  const std::vector<std::string> installed = clean.Snapshot();
  EXPECT_TRUE(Orphans(clean).empty());

  Counts counts;
  for (std::size_t at = 1; at <= calls; ++at) {
    SweepWorld world;
    setUp(world);
    const std::vector<std::string> before = world.Snapshot();
    const std::vector<std::string> keysBefore = Keys(world);
    world.plan.failAt = at;
    world.plan.code = code;
    world.plan.powerLoss = powerLoss;
    world.plan.calls = 0;
    std::optional<InstallResult> result;
    RecordingObserver observer;
    try {
      result = Install(world.faulty, InstallRequest{kFolder, &*world.staged, true}, observer);
    } catch (const sim::PowerLoss&) {
    } catch (...) {
      ++counts.escaped;
    }
    world.NextStart();
    ++counts.runs;
    const std::vector<std::string> after = world.Snapshot();
    const std::string where = " (call " + std::to_string(at) + ": " + world.plan.struck + ")";
    if (!result && after == installed) {
      ++counts.succeeded;  // killed once the install was final: the next start completed it
    } else if (result && result->ok()) {
      ++counts.succeeded;
      if (after != installed) {
        ++counts.successOverWrongInstall;
        ADD_FAILURE() << "success over a wrong install" << where;
      }
    } else if (after == before) {
      ++counts.failedUndone;
      if (Keys(world) != keysBefore) ++counts.emptyKeysLeft;
    } else {
      ++counts.changedByFailure;
      ADD_FAILURE() << "the failed install changed the machine" << where;
    }
    if (result && !result->ok() && observer.shown.empty() &&
        result->status != InstallStatus::kAnotherInstallRunning) {
      ++counts.silentFailures;
      ADD_FAILURE() << "a failure nobody was told of" << where;
    }
    if (!Orphans(world).empty()) {
      ++counts.orphans;
      ADD_FAILURE() << "left unlisted: " << Orphans(world).front() << where;
    }
  }
  return counts;
}

void Print(const char* name, const Counts& c) {
  std::printf(
      "%-40s runs %4zu: succeeded %4zu, failed and undone %4zu | success over a wrong install %zu, "
      "unlisted files or folders %zu, changed by a failure %zu, errors escaping %zu, failures not told %zu, "
      "empty keys left %zu\n",
      name, c.runs, c.succeeded, c.failedUndone, c.successOverWrongInstall, c.orphans, c.changedByFailure,
      c.escaped, c.silentFailures, c.emptyKeysLeft);
}

void ExpectClean(const Counts& c) {
  EXPECT_GT(c.runs, 100u);
  EXPECT_EQ(c.successOverWrongInstall, 0u);
  EXPECT_EQ(c.orphans, 0u);
  EXPECT_EQ(c.changedByFailure, 0u);
  EXPECT_EQ(c.escaped, 0u);
  EXPECT_EQ(c.silentFailures, 0u);
  // The calls no journal can cover: the power going after the product's key is made and before
  // the value that names the journal is in it (the key's opening, the value's writing) leaves
  // that key, empty.
  EXPECT_LE(c.emptyKeysLeft, 2u);
}

TEST(FaultSweepTest, EveryFailingCallOfAFirstInstall) {
  const Counts counts = Sweep(FirstInstall, false, error::kAccessDenied);
  Print("first install, each call failing", counts);
  ExpectClean(counts);
}

TEST(FaultSweepTest, EveryFailingCallOfAnUpdate) {
  const Counts counts = Sweep(Update, false, error::kAccessDenied);
  Print("update, each call failing", counts);
  ExpectClean(counts);
}

TEST(FaultSweepTest, AFullDiskAtEveryCallOfAnUpdate) {
  const Counts counts = Sweep(Update, false, error::kDiskFull);
  Print("update, a full disk at each call", counts);
  ExpectClean(counts);
}

// Killed installs: the power goes at each call; the next start finishes the undo (or the commit
// that had begun), and the machine is as it was before, or as the whole install leaves it.
TEST(FaultSweepTest, ThePowerGoingAtEveryCallOfAFirstInstall) {
  const Counts counts = Sweep(FirstInstall, true, error::kSuccess);
  Print("first install, power lost at each call", counts);
  ExpectClean(counts);
}

TEST(FaultSweepTest, ThePowerGoingAtEveryCallOfAnUpdate) {
  const Counts counts = Sweep(Update, true, error::kSuccess);
  Print("update, power lost at each call", counts);
  ExpectClean(counts);
}

}  // namespace
}  // namespace kavrin
