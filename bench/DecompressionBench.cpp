// The check of a whole package on real files (the pass that inflates it and checks every entry
// before an install changes anything): its throughput on a 100 MiB archive against a plain zlib
// inflate of the same package into memory, and its peak memory on a package holding one 1 GiB
// entry (measured in a fresh process of its own, so nothing of this one is counted).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/DiskFileSystem.h"
#include "tools/PackageWriter.h"
#include "tools/PosixFiles.h"
#include "package/ArchiveFormat.h"
#include "package/Decompression.h"
#include "package/PackageCheck.h"
#include "platform/sim/SimulatedWindows.h"
#include "tools/PosixFiles.h"

namespace kavrin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kThroughputArchive = 100ull << 20;
constexpr std::uint64_t kLargeEntry = 1ull << 30;
constexpr const char* kMemoryChildSwitch = "--decompression-memory-child";

std::filesystem::path MakeScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kavrin-decompression-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

// Entry data about as compressible as the product's files: words from a small vocabulary with
// runs of binary noise between them.
void FillLikeProduct(std::mt19937& random, std::uint8_t* out, std::size_t size) {
  static const char* kWords[] = {"Kavrin ", "tariff ", "traffic ", "monitor ",
                                 "\r\n",    "packet ", "0x0000 ",  "MZ\x90"};
  std::size_t at = 0;
  while (at < size) {
    if (random() % 16 == 0) {
      const std::size_t run = std::min<std::size_t>(size - at, 4 + random() % 16);
      for (std::size_t i = 0; i < run; ++i) out[at + i] = static_cast<std::uint8_t>(random());
      at += run;
    } else {
      const char* word = kWords[random() % 8];
      const std::size_t length = std::min(size - at, std::strlen(word));
      std::memcpy(out + at, word, length);
      at += length;
    }
  }
}

// Writes a package whose archive holds entries of the given sizes, never holding a whole entry.
void WritePackage(const std::string& path, const std::vector<std::uint64_t>& entries, bool likeProduct) {
  const std::unique_ptr<File> packageFile = host::OpenHostFile(path, FileMode::kCreateAlways);
  if (!packageFile) std::abort();
  host::PackageWriter writer(*packageFile, 1);
  std::mt19937 random(42);
  std::vector<std::uint8_t> chunk(1 << 20);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint8_t header[kEntryHeaderSize];
    EncodeEntryHeader(static_cast<std::uint32_t>(entries[i]), "\\Data\\file" + std::to_string(i) + ".bin",
                      header);
    writer.Add(header, sizeof header);
    for (std::uint64_t left = entries[i]; left > 0;) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
      if (likeProduct) {
        FillLikeProduct(random, chunk.data(), take);
      } else {
        std::fill_n(chunk.data(), take, static_cast<std::uint8_t>(left >> 20));  // one value per MiB
      }
      writer.Add(chunk.data(), take);
      left -= take;
    }
  }
  writer.Finish();
  if (packageFile->Close() != error::kSuccess) std::abort();
}

// The installer's world for the check: the staged package on the disk below root.
struct StageWorld {
  explicit StageWorld(const std::string& root) : disk(root) {}
  // Checks the staged package as an install does; false when it is not sound.
  bool Check(PackageCheck* result = nullptr) {
    std::unique_ptr<File> package = disk.Open(stagedPayloadPath, FileMode::kRead);
    if (!package) return false;
    PackageCheck check = CheckPackage(*package);
    const bool sound = check.ok();
    if (result != nullptr) *result = std::move(check);
    return sound;
  }
  bench::DiskFileSystem disk;
  std::string stagedPayloadPath = disk.TempFolder() + "kavrin.kvz";
};

struct Figures {
  std::filesystem::path scratch;
  std::string packagePath;
  std::vector<Bytef> package;  // the same bytes, for the plain inflate
  std::uint64_t archiveBytes = 0;
  double bestPlain = 0;  // seconds
  double bestStage = 0;
};

Figures& Shared() {
  static Figures figures;
  return figures;
}

void PrepareThroughputPackage() {
  Figures& f = Shared();
  if (!f.package.empty()) return;
  f.scratch = MakeScratchFolder();
  StageWorld world(f.scratch.string());
  f.packagePath = world.disk.HostPath(world.stagedPayloadPath);
  std::vector<std::uint64_t> entries;
  for (std::uint64_t total = 0; total < kThroughputArchive;) {
    const std::uint64_t size = std::min<std::uint64_t>(kThroughputArchive - total, 2 << 20);
    const std::uint64_t data = size > kEntryHeaderSize ? size - kEntryHeaderSize : 1;
    entries.push_back(data);
    total += kEntryHeaderSize + data;
    f.archiveBytes = total;
  }
  WritePackage(f.packagePath, entries, true);
  std::unique_ptr<File> file = host::OpenHostFile(f.packagePath, FileMode::kRead);
  f.package.resize(file->Size());
  file->Read(f.package.data(), f.package.size());
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_PlainInflateIntoMemory(benchmark::State& state) {
  PrepareThroughputPackage();
  Figures& f = Shared();
  std::vector<Bytef> archive(f.archiveBytes);
  std::fill(archive.begin(), archive.end(), 0);  // already in memory before the clock starts
  for (auto _ : state) {
    const auto start = Clock::now();
    uLongf size = static_cast<uLongf>(archive.size());
    if (uncompress(archive.data(), &size, f.package.data(), static_cast<uLong>(f.package.size())) != Z_OK ||
        size != f.archiveBytes)
      state.SkipWithError("the package does not inflate");
    const double seconds = Seconds(Clock::now() - start);
    state.SetIterationTime(seconds);
    if (f.bestPlain == 0 || seconds < f.bestPlain) f.bestPlain = seconds;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.archiveBytes));
}

void BM_PackageCheck(benchmark::State& state) {
  PrepareThroughputPackage();
  Figures& f = Shared();
  StageWorld world(f.scratch.string());
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!world.Check()) state.SkipWithError("the package is not sound");
    const double seconds = Seconds(Clock::now() - start);
    state.SetIterationTime(seconds);
    if (f.bestStage == 0 || seconds < f.bestStage) f.bestStage = seconds;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.archiveBytes));
}

BENCHMARK(BM_PlainInflateIntoMemory)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PackageCheck)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The peak resident memory of this process image in KiB (VmHWM: begins anew at exec, unlike
// getrusage's figure, which keeps the peak of the process that forked it).
long PeakResidentKib() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  std::fclose(status);
  return kib;
}

// In the child: checks the package in root and reports its own memory and the archive's size.
int RunMemoryChild(const std::string& root) {
  const long before = PeakResidentKib();
  StageWorld world(root);
  PackageCheck check;
  if (!world.Check(&check)) {
    std::fprintf(stderr, "check failed: %s\n", check.message.c_str());
    return 1;
  }
  std::printf("%ld %ld %llu\n", before, PeakResidentKib(),
              static_cast<unsigned long long>(check.archiveBytes));
  return 0;
}

// Packs one 1 GiB entry, runs the stage in a fresh process and prints its peak memory.
void ReportPeakMemory() {
  const std::filesystem::path scratch = MakeScratchFolder();
  StageWorld world(scratch.string());
  const auto start = Clock::now();
  WritePackage(world.disk.HostPath(world.stagedPayloadPath), {kLargeEntry - kEntryHeaderSize}, false);
  const double packing = Seconds(Clock::now() - start);

  int output[2];
  if (pipe(output) != 0) std::abort();
  const pid_t child = fork();
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);
    close(output[0]);
    close(output[1]);
    execl("/proc/self/exe", "decompression_bench", kMemoryChildSwitch, scratch.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(output[1]);
  char text[128] = {};
  const ssize_t got = read(output[0], text, sizeof text - 1);
  close(output[0]);
  int status = 0;
  waitpid(child, &status, 0);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);

  long baseline = 0, peak = 0;
  unsigned long long archive = 0;
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(text, "%ld %ld %llu", &baseline, &peak, &archive) != 3) {
    std::printf("peak memory: the measuring process failed\n");
    return;
  }
  std::printf(
      "Check peak memory on one %llu MiB entry (archive %llu bytes, packed in %.1f s): %.1f MiB resident at "
      "most "
      "(process before the check: %.1f MiB; the check added %.1f MiB); target under 16 MiB: %s\n",
      static_cast<unsigned long long>(kLargeEntry >> 20), archive, packing, peak / 1024.0, baseline / 1024.0,
      (peak - baseline) / 1024.0, peak < 16 * 1024 ? "met" : "NOT met");
}

}  // namespace
}  // namespace kavrin

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kavrin::kMemoryChildSwitch) == 0)
    return kavrin::RunMemoryChild(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  kavrin::Figures& f = kavrin::Shared();
  if (f.bestPlain > 0 && f.bestStage > 0) {
    const double mib = static_cast<double>(f.archiveBytes) / (1 << 20);
    std::printf(
        "Check throughput on a %.0f MiB archive (package %zu bytes), best of the runs above: %.0f MiB/s; "
        "plain inflate into memory: %.0f MiB/s; ratio %.2f (target 0.9 or better: %s)\n",
        mib, f.package.size(), mib / f.bestStage, mib / f.bestPlain, f.bestPlain / f.bestStage,
        f.bestPlain / f.bestStage >= 0.9 ? "met" : "NOT met");
  }
  if (!f.scratch.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(f.scratch, ignored);
  }
  kavrin::ReportPeakMemory();
  return 0;
}
