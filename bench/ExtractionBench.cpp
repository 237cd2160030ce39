// Whole installs by the engine on real files (check, journal, log, files, commit): the cost per
// installed file, the uninstall log's share of it (a record must not cost more as the log grows),
// and the memory an install of one 1 GiB entry needs.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/DiskFileSystem.h"
#include "tools/PackageWriter.h"
#include "tools/PosixFiles.h"
#include "engine/Install.h"
#include "package/ArchiveFormat.h"
#include "package/UninstallLog.h"
#include "platform/base/ProductNames.h"
#include "platform/base/Ascii.h"
#include "platform/sim/ForwardingFileSystem.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAllUsers = "C:\\ProgramData\\Kavrin\\";
constexpr const char* kInstallFolder = "C:\\Program files\\Kavrin\\";
constexpr const char* kPackage = "C:\\Temp\\kavrin.kvz";

std::int64_t Nanoseconds(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// Passes every call on to the disk and adds up the time spent on the uninstall log's file.
class LogTimingFileSystem final : public sim::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::int64_t logNanoseconds = 0;

  std::unique_ptr<File> Open(std::string_view path, FileMode mode, ErrorCode* error) override {
    if (!IsLog(path)) return inner().Open(path, mode, error);
    Timer timer(*this);
    std::unique_ptr<File> file = inner().Open(path, mode, error);
    if (!file) return nullptr;
    return std::make_unique<TimedFile>(std::move(file), *this);
  }
  std::uint32_t Attributes(std::string_view path) override {
    Timer timer(*this, IsLog(path));
    return inner().Attributes(path);
  }

 private:
  static bool IsLog(std::string_view path) {
    return path.size() >= product::kUninstallLog.size() &&
           EqualsIgnoringCase(path.substr(path.size() - product::kUninstallLog.size()),
                              product::kUninstallLog);
  }
  struct Timer {
    explicit Timer(LogTimingFileSystem& owner, bool active = true) : owner(owner), active(active) {}
    ~Timer() {
      if (active) owner.logNanoseconds += Nanoseconds(Clock::now() - start);
    }
    LogTimingFileSystem& owner;
    bool active;
    Clock::time_point start = Clock::now();
  };
  class TimedFile final : public sim::ForwardingFile {
   public:
    TimedFile(std::unique_ptr<File> inner, LogTimingFileSystem& owner)
        : ForwardingFile(std::move(inner)), owner_(owner) {}
    ~TimedFile() override {
      Timer timer(owner_);
      Release();
    }
    IoResult Read(void* buffer, std::size_t count) override {
      Timer timer(owner_);
      return ForwardingFile::Read(buffer, count);
    }
    IoResult Write(const void* buffer, std::size_t count) override {
      Timer timer(owner_);
      return ForwardingFile::Write(buffer, count);
    }
    std::uint64_t Size() override {
      Timer timer(owner_);
      return ForwardingFile::Size();
    }
    ErrorCode Flush() override {
      Timer timer(owner_);
      return ForwardingFile::Flush();
    }
    ErrorCode Close() override {
      Timer timer(owner_);
      return ForwardingFile::Close();
    }

   private:
    LogTimingFileSystem& owner_;
  };
};

// An observer that hears everything and answers nothing, as an unattended install is watched.
class QuietObserver final : public InstallObserver {
 public:
  void OnStep(InstallStep) override {}
  void OnStatus(std::string_view) override {}
  void OnProgress(std::uint64_t, std::uint64_t) override {}
  void OnChange(InstallChange, std::string_view) override {}
  void OnNote(InstallNote) override {}
  void Show(const InstallMessage&) override {}
  Answer Ask(Question) override { return Answer::kNo; }
  bool KeepWaiting(Wait, std::uint64_t) override { return false; }
};

// A scratch folder on the host with the installer's world on it: real files, the simulated
// registry, shell and user interface.
class DiskWorld {
 public:
  DiskWorld() : root_(MakeRoot()), disk_(root_.string()), timing_(disk_) {
    sim_.registry.PutText(RegistryRoot::kLocalMachine, product::kProductKey, product::kCurrentDirAllUsers,
                          kAllUsers);
    sim_.registry.PutText(RegistryRoot::kCurrentUser, product::kProductKey, product::kBuletin, "N");
    for (const char* folder :
         {"C:\\ProgramData", "C:\\ProgramData\\Kavrin", "C:\\Temp", "C:\\Program files", "C:\\users",
          "C:\\users\\user", "C:\\users\\user\\AppData", "C:\\users\\user\\AppData\\Roaming"})
      disk_.MakeFolder(folder);
  }

  // Installs the package at kPackage into the install folder as an unattended install does.
  InstallResult Install() {
    std::unique_ptr<File> package = disk_.Open(kPackage, FileMode::kRead);
    if (!package) std::abort();
    StagedPackage staged(*package);
    QuietObserver quiet;
    return kavrin::Install(context_, InstallRequest{kInstallFolder, &staged, false}, quiet);
  }
  std::string HostPath(std::string_view path) const { return disk_.HostPath(path); }
  ~DiskWorld() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  Context& context() { return context_; }
  // The simulated registry keeps a record of every call; dropped now and then so that its growth
  // is not taken for the log's.
  void ForgetRegistryCalls() { sim_.registry.ClearCalls(); }
  FileSystem& disk() { return disk_; }
  LogTimingFileSystem& timing() { return timing_; }

 private:
  static std::filesystem::path MakeRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavrin-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }

  std::filesystem::path root_;
  mutable bench::DiskFileSystem disk_;
  LogTimingFileSystem timing_;
  sim::SimulatedWindows sim_;
  Platform platform_{timing_,    sim_.registry,  sim_.shell,  sim_.ui,
                     sim_.sound, sim_.processes, sim_.locale, sim_.resources};
  Context context_{platform_};
};

// Writes the package at kPackage entry by entry, its data in 1 MiB pieces, never holding an entry
// whole. The product executable comes last.
void WritePackage(DiskWorld& world, std::size_t entries,
                  const std::function<std::string(std::size_t)>& pathOf,
                  const std::function<std::uint64_t(std::size_t)>& lengthOf) {
  const std::unique_ptr<File> packageFile =
      host::OpenHostFile(world.HostPath(kPackage), FileMode::kCreateAlways);
  if (!packageFile) std::abort();
  host::PackageWriter writer(*packageFile, 1);
  const std::string piece(1 << 20, 'k');
  auto add = [&](const std::string& path, std::uint64_t length) {
    std::uint8_t header[kEntryHeaderSize];
    EncodeEntryHeader(static_cast<std::uint32_t>(length), path, header);
    writer.Add(header, sizeof header);
    for (std::uint64_t remaining = length; remaining > 0;) {
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, piece.size()));
      writer.Add(piece.data(), count);
      remaining -= count;
    }
  };
  for (std::size_t i = 0; i < entries; ++i) add(pathOf(i), lengthOf(i));
  add("\\Kavrin_.exe", 1000);  // the name the swap looks for: this disk tells letter cases apart
  writer.Finish();
  if (packageFile->Close() != error::kSuccess) std::abort();
}

double Microseconds(std::int64_t nanoseconds, std::size_t count) {
  return count == 0 ? 0.0 : static_cast<double>(nanoseconds) / 1000.0 / static_cast<double>(count);
}

// The median of the window of samples that ends at end (a shared machine's stalls do not
// count), in microseconds.
double MedianMicroseconds(const std::vector<std::int64_t>& samples, std::size_t end, std::size_t window) {
  std::vector<std::int64_t> part(samples.begin() + static_cast<std::ptrdiff_t>(end - window),
                                 samples.begin() + static_cast<std::ptrdiff_t>(end));
  std::nth_element(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(window / 2), part.end());
  return static_cast<double>(part[window / 2]) / 1000.0;
}

// Installs a package of 20,000 small files (100 folders of 200 tariff files each) and reports
// the time per installed file, the time the log's file took per record near the 2,000th and the
// 20,000th entry (the median of the 1,000 entries before each) and the log's share of the install.
class LogWatch final : public InstallObserver {
 public:
  explicit LogWatch(LogTimingFileSystem& timing) : timing_(timing) {}
  void OnStep(InstallStep) override {}
  void OnStatus(std::string_view) override {}
  void OnProgress(std::uint64_t, std::uint64_t) override {}
  void OnChange(InstallChange change, std::string_view) override {
    if (change != InstallChange::kFileWritten) return;
    perEntry.push_back(timing_.logNanoseconds - last_);
    last_ = timing_.logNanoseconds;
  }
  void OnNote(InstallNote) override {}
  void Show(const InstallMessage&) override {}
  Answer Ask(Question) override { return Answer::kNo; }
  bool KeepWaiting(Wait, std::uint64_t) override { return false; }
  std::vector<std::int64_t> perEntry;

 private:
  LogTimingFileSystem& timing_;
  std::int64_t last_ = 0;
};

void BM_Install20000Files(benchmark::State& state) {
  constexpr std::size_t kEntries = 20000;
  constexpr std::size_t kWindow = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    auto world = std::make_unique<DiskWorld>();
    WritePackage(
        *world, kEntries,
        [](std::size_t i) {
          return "\\Tariffs" + std::to_string(i / 200) + "\\tariff" + std::to_string(i) + ".kvc";
        },
        [](std::size_t i) -> std::uint64_t { return i % 3 == 0 ? 61 : 49; });
    std::unique_ptr<File> package = world->disk().Open(kPackage, FileMode::kRead);
    StagedPackage staged(*package);
    LogWatch watch(world->timing());
    world->ForgetRegistryCalls();
    state.ResumeTiming();

    const Clock::time_point start = Clock::now();
    const InstallResult result =
        Install(world->context(), InstallRequest{kInstallFolder, &staged, false}, watch);
    const std::int64_t total = Nanoseconds(Clock::now() - start);

    state.PauseTiming();
    if (!result.ok() || watch.perEntry.size() != kEntries + 1) {
      state.SkipWithError(("install failed: status " + std::to_string(static_cast<int>(result.status)) + " " +
                           result.subject + " (system error " + std::to_string(result.systemError) + ")")
                              .c_str());
      break;
    }
    std::int64_t logTotal = 0;
    for (std::int64_t n : watch.perEntry) logTotal += n;
    state.counters["log_us_per_record_at_2000"] = MedianMicroseconds(watch.perEntry, 2000, kWindow);
    state.counters["log_us_per_record_at_20000"] = MedianMicroseconds(watch.perEntry, 20000, kWindow);
    state.counters["log_share_percent"] = 100.0 * static_cast<double>(logTotal) / static_cast<double>(total);
    state.counters["us_per_entry"] = Microseconds(total, kEntries);
    package.reset();
    world.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Install20000Files)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// AppendUninstallRecord alone, the whole operation, for 20,000 new records on a real log file.
void BM_AppendRecords(benchmark::State& state) {
  constexpr std::size_t kRecords = 20000;
  constexpr std::size_t kWindow = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    auto world = std::make_unique<DiskWorld>();
    std::vector<std::int64_t> perRecord;
    perRecord.reserve(kRecords);
    UninstallLog log;
    if (log.Open(world->disk(), std::string(kAllUsers) + "UInstall.uif") != error::kSuccess) std::abort();
    state.ResumeTiming();
    for (std::size_t i = 0; i < kRecords; ++i) {
      const Clock::time_point start = Clock::now();
      const AppendResult result = AppendUninstallRecord(
          log, kFileTag, "C:\\Program files\\Kavrin\\\\Tariffs\\tariff" + std::to_string(i) + ".kvc");
      perRecord.push_back(Nanoseconds(Clock::now() - start));
      if (result != AppendResult::kAppended) state.SkipWithError("record not appended");
    }
    state.PauseTiming();
    log.Close();
    state.counters["us_per_record_at_2000"] = MedianMicroseconds(perRecord, 2000, kWindow);
    state.counters["us_per_record_at_20000"] = MedianMicroseconds(perRecord, 20000, kWindow);
    world.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AppendRecords)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Installs a package of one 1 GiB entry in a child process and reports the child's peak
// resident memory as the kernel counted it, and what the child held before the install began.
void BM_PeakMemoryOneGiBEntry(benchmark::State& state) {
  constexpr std::uint64_t kEntryLength = std::uint64_t{1} << 30;
  for (auto _ : state) {
    state.PauseTiming();
    auto world = std::make_unique<DiskWorld>();
    WritePackage(
        *world, 1, [](std::size_t) { return std::string("\\Data\\big.bin"); },
        [](std::size_t) { return kEntryLength; });
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) std::abort();
    state.ResumeTiming();

    const pid_t child = fork();
    if (child == 0) {
      rusage before{};
      getrusage(RUSAGE_SELF, &before);
      const long report[2] = {before.ru_maxrss, world->Install().ok() ? 1 : 0};
      ssize_t written = write(pipeEnds[1], report, sizeof report);
      _exit(written == sizeof report ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);

    state.PauseTiming();
    long report[2] = {0, 0};
    if (read(pipeEnds[0], report, sizeof report) != sizeof report || report[1] != 1) {
      state.SkipWithError("the child did not install the entry");
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    state.counters["child_peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["child_rss_before_install_MiB"] = static_cast<double>(report[0]) / 1024.0;
    state.counters["entry_MiB"] = static_cast<double>(kEntryLength >> 20);
    world.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PeakMemoryOneGiBEntry)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kavrin

BENCHMARK_MAIN();
