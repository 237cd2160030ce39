// Every file-system and registry call of a whole install failed in turn, the process killed at
// every call, and the power cut at every call (the data not yet flushed lost, creations, renames
// and deletions kept), for a first install and for an update over an earlier one; then two faults
// in one run: a second failing call after the first, and a second kill during the recovery that
// follows a kill. Whatever happens: no success over a wrong install, no file or folder left that
// the uninstall log does not list, no exception out of the engine, no failure nobody is told of,
// and once the next start has finished what was left, the machine is byte for byte as it was or
// exactly as the whole install leaves it. The figures are printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LockingFileSystem.h"
#include "RecordingObserver.h"
#include "SimMachine.h"
#include "engine/Install.h"
#include "platform/base/Ascii.h"
#include "platform/sim/FaultInjection.h"

namespace kavrin {
namespace {

using namespace test;

constexpr const char* kFolder = "C:\\Apps\\Kavrin\\";

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSecondFaultStride = 12;
#else
constexpr std::size_t kSecondFaultStride = 4;
#endif

// One machine for one run: the simulated Windows, and a platform over it whose file system and
// registry follow the plan. threaded: the extraction writes on a thread of its own, through a lock.
class SweepWorld : public SimMachine {
 public:
  explicit SweepWorld(bool threaded = false) : threaded(threaded) { sim.files.AddFolder("C:\\Apps"); }

  InstallResult InstallWithFaults(RecordingObserver& observer) {
    InstallRequest request{kFolder, &*staged, true};
    if (threaded) request.concurrentFrom = 0;
    return Install(faulty, request, observer);
  }
  // The next start of the installer, on the machine as the faulty run left it.
  RecoveryOutcome NextStart() { return FinishInterruptedInstall(context); }

  const bool threaded;  // before the platform, which it chooses
  sim::FaultPlan plan;
  sim::FaultyFileSystem faultyFiles{sim.files, plan};
  LockingFileSystem locking{faultyFiles};
  sim::FaultyRegistry registry{sim.registry, plan};
  Platform platform{threaded ? static_cast<FileSystem&>(locking) : faultyFiles,
                    registry,
                    sim.shell,
                    sim.ui,
                    sim.sound,
                    sim.processes,
                    sim.locale,
                    sim.resources};
  Context faulty{platform};
};

// A first install: nothing of the product on the machine.
void FirstInstall(SweepWorld& world) { world.StageProduct(); }

// An update: an earlier install, a tariff file that its log records, a read-only file of it, and
// a file whose name the new package spells in another letter case.
void Update(SweepWorld& world) {
  world.Stage(BuildPackage({{"\\kavrin_.exe", "old product"},
                            {"\\Kavrin.hlp", "old help"},
                            {"\\WinPCap.exe", "driver installer"},
                            {"\\Data\\Old.KVC", "older tariff"},
                            {"\\readme.TXT", "old read me"}}));
  RecordingObserver quiet;
  if (!Install(world.context, InstallRequest{kFolder, &*world.staged, true}, quiet).ok()) std::abort();
  world.sim.files.SetAttributes("C:\\Apps\\Kavrin\\readme.TXT", attribute::kReadOnly);
  world.StageProduct();
}

// The same, with the manifest proven beside the package: every target is prepared before the
// first file is made, and the new files' data reaches the disk by flushes of the volume.
void FirstInstallFromManifest(SweepWorld& world) {
  world.StageProven(BuildPackage(ProductEntries()), BuildManifest(ProductEntries()));
}
void UpdateFromManifest(SweepWorld& world) {
  Update(world);
  world.StageProven(BuildPackage(ProductEntries()), BuildManifest(ProductEntries()));
}
// As above, where the volume cannot be flushed whole (not elevated, or under Wine): every file's
// data is flushed by itself.
void UpdateFromManifestFileByFile(SweepWorld& world) {
  UpdateFromManifest(world);
  world.sim.files.FailFlushVolume(error::kAccessDenied);
}

// The files and folders under the install folder and the data folders that the uninstall log does
// not list (the log itself and the journal's folder excepted).
std::vector<std::string> Orphans(SimMachine& machine) {
  // Names compare without regard to letter case, as the product's uninstaller compares them.
  const std::string log = UpperAsciiLetters(machine.sim.files.Content(kLog).value_or(""));
  std::vector<std::string> orphans;
  for (const std::string& path : machine.sim.files.List()) {
    const bool ours = path.starts_with("C:\\Apps\\Kavrin") || path.starts_with("C:\\ProgramData\\Kavrin") ||
                      path.starts_with("C:\\users\\user\\AppData\\Roaming\\Kavrin");
    // The log itself; and the product's executable under the name the swap gives it, which the log
    // lists under the package's name and which the product's uninstaller removes itself.
    if (!ours || path == "C:\\ProgramData\\Kavrin\\UInstall.uif" || path == "C:\\Apps\\Kavrin\\Kavrin.exe")
      continue;
    // The log writes the files with the doubled backslash where the folder and the stored path meet.
    std::string recorded = UpperAsciiLetters(path);
    if (recorded.starts_with("C:\\APPS\\KAVRIN\\")) recorded.insert(std::string_view(kFolder).size(), "\\");
    const bool listed = log.find(" " + recorded + "\r\n") != std::string::npos ||
                        log.find(" " + recorded + "\\\r\n") != std::string::npos ||
                        log.find(" " + UpperAsciiLetters(path) + "\r\n") != std::string::npos;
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

// The machine as a test compares it: every file's bytes, every value, and every file's attributes.
std::vector<std::string> State(SimMachine& machine) {
  std::vector<std::string> state = machine.Snapshot();
  for (const std::string& path : machine.sim.files.List())
    state.push_back(path + " attributes " + std::to_string(machine.sim.files.Attributes(path)));
  return state;
}

// What goes wrong in a run.
enum class Fault : std::uint8_t {
  kDenied,    // the call fails with access denied
  kFullDisk,  // the call fails with a full disk
  kKill,      // the process dies at the call: what it wrote stays
  kPowerCut,  // the power goes at the call: what was not flushed is lost, on the disk and in the registry
};

// How many faults a run meets.
enum class Shape : std::uint8_t {
  kOnce,             // one, at each call of the install
  kTwice,            // one at each call, then a second at a later call (the undo's, often)
  kAgainInRecovery,  // one at each call, then one at a call of the next start's recovery
};

struct SweepCase {
  const char* name;
  void (*setUp)(SweepWorld&);
  Fault fault;
  Shape shape;
  bool threaded = false;
};

void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.name; }

struct Counts {
  std::size_t runs = 0, succeeded = 0, failedUndone = 0;
  std::size_t successOverWrongInstall = 0, orphans = 0, changedByFailure = 0, escaped = 0, silentFailures = 0;
  std::size_t emptyKeysLeft = 0;
};

// The machine before and after a clean run, and how many calls that run made.
struct Reference {
  std::vector<std::string> before, installed;
  std::size_t calls = 0;
};

// The later calls a second fault strikes, counted from the first: every one of the first few,
// where a failure turns into an undo, and from there on ever further apart (the Fibonacci
// numbers), so that a sweep stays a few thousand runs while the undo's every stretch is met.
std::vector<std::size_t> LaterCalls(std::size_t last) {
  std::vector<std::size_t> later;
  for (std::size_t step = 1; step <= 4 && step <= last; ++step) later.push_back(step);
  for (std::size_t a = 3, b = 5; b <= last; a = std::exchange(b, a + b)) later.push_back(b);
  if (last > 4 && later.back() != last) later.push_back(last);
  return later;
}

// What the power going leaves: files' data and registry writes as their latest flushes saw them.
void PowerCut(SweepWorld& world) {
  world.sim.files.LoseUnflushedData();
  world.sim.registry.LoseUnflushedWrites();
}

// One run: the first fault at call at; a second at call again (counted from the start of the
// install, or of the recovery), when given. Checks the run and counts it; the calls the faulty
// phase made.
std::size_t RunOnce(const SweepCase& c, const Reference& reference, std::size_t at, std::size_t again,
                    Counts& counts) {
  SweepWorld world(c.threaded);
  c.setUp(world);
  const std::vector<std::string> keysBefore = Keys(world);
  const bool powerLoss = c.fault == Fault::kKill || c.fault == Fault::kPowerCut;
  world.plan.failAt = at;
  world.plan.failAgainAt = c.shape == Shape::kTwice ? again : 0;
  world.plan.code = c.fault == Fault::kFullDisk ? error::kDiskFull : error::kAccessDenied;
  world.plan.powerLoss = powerLoss;
  world.plan.calls = 0;
  std::optional<InstallResult> result;
  RecordingObserver observer;
  try {
    result = world.InstallWithFaults(observer);
  } catch (const sim::PowerLoss&) {
  } catch (...) {
    ++counts.escaped;
  }
  if (c.fault == Fault::kPowerCut) PowerCut(world);
  std::string where = " (call " + std::to_string(at) + ": " + world.plan.struck;
  std::size_t calls = world.plan.calls;
  if (c.shape == Shape::kTwice && again != 0) where += ", then call " + std::to_string(again);
  if (c.shape == Shape::kAgainInRecovery) {
    // The next start, killed (or its power cut) at call again of its recovery.
    world.plan = sim::FaultPlan{};
    world.plan.failAt = again;
    world.plan.powerLoss = true;
    try {
      FinishInterruptedInstall(world.faulty);
    } catch (const sim::PowerLoss&) {
    }
    if (c.fault == Fault::kPowerCut) PowerCut(world);
    calls = world.plan.calls;
    if (again != 0) where += ", then recovery call " + std::to_string(again) + ": " + world.plan.struck;
  }
  where += ")";
  world.NextStart();
  ++counts.runs;
  const std::vector<std::string> after = State(world);
  if (!result && after == reference.installed) {
    ++counts.succeeded;  // killed once the install was final: the next start completed it
  } else if (result && result->ok()) {
    ++counts.succeeded;
    if (after != reference.installed) {
      ++counts.successOverWrongInstall;
      ADD_FAILURE() << c.name << ": success over a wrong install" << where;
    }
  } else if (after == reference.before) {
    ++counts.failedUndone;
    if (Keys(world) != keysBefore) ++counts.emptyKeysLeft;
  } else {
    ++counts.changedByFailure;
    ADD_FAILURE() << c.name << ": the failed install changed the machine" << where;
  }
  if (result && !result->ok() && observer.shown.empty() &&
      result->status != InstallStatus::kAnotherInstallRunning) {
    ++counts.silentFailures;
    ADD_FAILURE() << c.name << ": a failure nobody was told of" << where;
  }
  if (const std::vector<std::string> left = Orphans(world); !left.empty()) {
    ++counts.orphans;
    ADD_FAILURE() << c.name << ": left unlisted: " << left.front() << where;
  }
  return calls;
}

Counts Sweep(const SweepCase& c) {
  // The clean run: how many calls an install makes, and the machine it leaves.
  Reference reference;
  {
    SweepWorld clean(c.threaded);
    c.setUp(clean);
    reference.before = State(clean);
    RecordingObserver observer;
    EXPECT_TRUE(clean.InstallWithFaults(observer).ok());
    reference.calls = clean.plan.calls;
    reference.installed = State(clean);
    EXPECT_TRUE(Orphans(clean).empty());
  }
  Counts counts;
  // One fault: at every call. Two: the first at every fourth call (1, 5, 9, ...; the calls between
  // are of the same few kinds in the same steps) and the second at the later calls LaterCalls
  // picks, which keeps each such sweep near a thousand runs; every twelfth under the address
  // sanitizer, where a run costs ten times as much.
  const std::size_t stride = c.shape == Shape::kOnce ? 1 : kSecondFaultStride;
  for (std::size_t at = 1; at <= reference.calls; at += stride) {
    switch (c.shape) {
      case Shape::kOnce:
        RunOnce(c, reference, at, 0, counts);
        break;
      case Shape::kTwice: {
        // The single fault tells how many calls the run makes after it: the undo's included.
        const std::size_t calls = RunOnce(c, reference, at, 0, counts);
        for (std::size_t later : LaterCalls(calls > at ? calls - at : 0))
          RunOnce(c, reference, at, at + later, counts);
        break;
      }
      case Shape::kAgainInRecovery: {
        const std::size_t calls = RunOnce(c, reference, at, 0, counts);
        for (std::size_t later : LaterCalls(calls)) RunOnce(c, reference, at, later, counts);
        break;
      }
    }
  }
  return counts;
}

void Print(const char* name, const Counts& c) {
  std::printf(
      "%-52s runs %5zu: succeeded %5zu, failed and undone %5zu | success over a wrong install %zu, "
      "unlisted files or folders %zu, changed by a failure %zu, errors escaping %zu, failures not told %zu, "
      "empty keys left %zu\n",
      name, c.runs, c.succeeded, c.failedUndone, c.successOverWrongInstall, c.orphans, c.changedByFailure,
      c.escaped, c.silentFailures, c.emptyKeysLeft);
}

class FaultSweepTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweepTest, EndsExactlyAsBeforeOrExactlyInstalled) {
  const Counts counts = Sweep(GetParam());
  Print(GetParam().name, counts);
  EXPECT_GT(counts.runs, 100u);
  EXPECT_EQ(counts.successOverWrongInstall, 0u);
  EXPECT_EQ(counts.orphans, 0u);
  EXPECT_EQ(counts.changedByFailure, 0u);
  EXPECT_EQ(counts.escaped, 0u);
  EXPECT_EQ(counts.silentFailures, 0u);
  // The calls no journal can cover: the power going after the product's key is made and before
  // the value that names the journal is in it (the key's opening, the value's writing) leaves
  // that key, empty. A second fault may also strike the deletion of a parent of that key, made
  // for the value too, after the product's key went and took the value with it: nothing names
  // that parent any more. Those runs are counted, not failed; every other key the install made
  // is deleted again by the next start until it is gone.
  if (GetParam().shape == Shape::kOnce) {
    EXPECT_LE(counts.emptyKeysLeft, 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultSweepTest,
    ::testing::Values(
        SweepCase{"first install, each call failing", FirstInstall, Fault::kDenied, Shape::kOnce},
        SweepCase{"update, each call failing", Update, Fault::kDenied, Shape::kOnce},
        SweepCase{"update, a full disk at each call", Update, Fault::kFullDisk, Shape::kOnce},
        SweepCase{"first install, killed at each call", FirstInstall, Fault::kKill, Shape::kOnce},
        SweepCase{"update, killed at each call", Update, Fault::kKill, Shape::kOnce},
        SweepCase{"first install, power cut at each call", FirstInstall, Fault::kPowerCut, Shape::kOnce},
        SweepCase{"update, power cut at each call", Update, Fault::kPowerCut, Shape::kOnce},
        SweepCase{"update, threaded writer, power cut at each call", Update, Fault::kPowerCut, Shape::kOnce,
                  true},
        SweepCase{"update, threaded writer, each call failing", Update, Fault::kDenied, Shape::kOnce, true},
        SweepCase{"first install, two failing calls", FirstInstall, Fault::kDenied, Shape::kTwice},
        SweepCase{"update, two failing calls", Update, Fault::kDenied, Shape::kTwice},
        SweepCase{"update, killed, killed again in recovery", Update, Fault::kKill, Shape::kAgainInRecovery},
        SweepCase{"first install, power cut, again in recovery", FirstInstall, Fault::kPowerCut,
                  Shape::kAgainInRecovery},
        SweepCase{"update, power cut, again in recovery", Update, Fault::kPowerCut, Shape::kAgainInRecovery},
        SweepCase{"first install from a manifest, power cut at each call", FirstInstallFromManifest,
                  Fault::kPowerCut, Shape::kOnce},
        SweepCase{"update from a manifest, each call failing", UpdateFromManifest, Fault::kDenied,
                  Shape::kOnce},
        SweepCase{"update from a manifest, power cut at each call", UpdateFromManifest, Fault::kPowerCut,
                  Shape::kOnce},
        SweepCase{"update from a manifest, threaded writer, power cut at each call", UpdateFromManifest,
                  Fault::kPowerCut, Shape::kOnce, true},
        SweepCase{"update from a manifest, file by file, power cut at each call",
                  UpdateFromManifestFileByFile, Fault::kPowerCut, Shape::kOnce},
        SweepCase{"update from a manifest, two failing calls", UpdateFromManifest, Fault::kDenied,
                  Shape::kTwice},
        SweepCase{"update from a manifest, power cut, again in recovery", UpdateFromManifest,
                  Fault::kPowerCut, Shape::kAgainInRecovery}),
    [](const ::testing::TestParamInfo<SweepCase>& info) {
      std::string name;
      for (const char* c = info.param.name; *c != '\0'; ++c) {
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')) name += *c;
      }
      return name;
    });

}  // namespace
}  // namespace kavrin
