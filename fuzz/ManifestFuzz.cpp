// Fuzz target: the manifest beside a package, untrusted input until the digest proves it. The
// input is read as a manifest; one that is accepted must be in its one canonical form (writing
// its entries gives the input back, a byte more is refused), its entries must pass the stored
// path rules with no two of one name, and the install's figures planned from it must be those of
// its entries. Where its files are small, the package of those entries is built, proven with the
// manifest and written on the simulated Windows by the pass that holds it to the manifest; the
// same package with one entry longer than listed must stop that pass.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Oracle.h"
#include "RecordingJournal.h"
#include "TestPackages.h"
#include "package/EntryExtraction.h"
#include "package/Manifest.h"
#include "package/PackageProof.h"
#include "package/Sha256.h"
#include "package/UninstallLog.h"
#include "platform/base/Ascii.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin::fuzz {
namespace {

constexpr std::uint64_t kWrittenData = 1 << 16;  // at most this much data is built and written
constexpr const char* kStaged = "C:\\users\\user\\Temp\\kavrin.fuzz\\kavrin.kvz";
constexpr const char* kInstallFolder = "C:\\K\\";
constexpr const char* kLog = "C:\\ProgramData\\Kavrin\\UInstall.uif";

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Builds the package of entries (zeros for data), proves it with manifest and writes it with the
// pass; the pass must succeed, or fail with kNotAsProven when longer is set (the last entry one
// byte longer in the package than in the manifest).
void InstallFromManifest(const Manifest& manifest, const std::string& manifestBytes, bool longer) {
  std::vector<test::PackageEntry> entries;
  for (const ManifestEntry& entry : manifest.entries)
    entries.push_back({entry.storedPath, std::string(entry.dataLength, '\0')});
  const std::string proven = test::BuildPackage(entries, 1);
  if (longer) entries.back().data += 'x';
  const std::string package = longer ? test::BuildPackage(entries, 1) : proven;

  sim::SimulatedWindows world;
  world.files.AddFolder("C:\\ProgramData\\Kavrin");
  world.files.AddFile(kStaged, proven);
  const std::unique_ptr<Sha256> sha = StartSha256();
  sha->Add(Bytes(manifestBytes));
  sha->Add(Bytes(proven));
  const Sha256Digest digest = *sha->Finish();
  {
    std::unique_ptr<File> file = world.files.Open(kStaged, FileMode::kRead);
    const PackageCheck check = CheckManifestPackage(*file, Bytes(manifestBytes), digest);
    Expect(check.ok(), "a proven sound manifest is refused: " + check.message);
  }
  world.files.AddFile(kStaged, package);
  std::unique_ptr<File> file = world.files.Open(kStaged, FileMode::kRead);
  test::RecordingJournal journal{world.files};
  UninstallLog log;
  Expect(log.Open(world.files, kLog) == error::kSuccess, "the log cannot be opened");
  struct : ExtractionProgress {
    void EntryStarted(std::string_view) override {}
    void Advanced(std::uint64_t, std::uint64_t) override {}
    void FolderCreated(std::string_view) override {}
    void FileWritten(std::string_view) override {}
  } progress;
  ExtractionTarget target{world.files, kInstallFolder, journal, log, progress};
  const PassProof proof{manifest, Bytes(manifestBytes), digest};
  const WriteFailure failure = ExtractPackage(*file, 0, target, &proof);
  log.Close();
  if (longer) {
    Expect(failure.fault == WriteFault::kPackage && failure.archiveFault == ArchiveFault::kNotAsProven,
           "a package that differs from its proven manifest was written whole");
    return;
  }
  // A target too long for the system is the pass's own refusal; anything else must be written.
  if (failure.fault == WriteFault::kTooLong) return;
  Expect(failure.ok(), "the pass refused a package that is what was proven");
  for (const ManifestEntry& entry : manifest.entries)
    Expect(world.files.Content(std::string(kInstallFolder) + entry.storedPath).value_or("?").size() ==
               entry.dataLength,
           "a file was not written whole: " + Shown(entry.storedPath));
}

}  // namespace
}  // namespace kavrin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavrin;
  using namespace kavrin::fuzz;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const Manifest manifest = ReadManifest(Bytes(input));
  if (!manifest.ok()) {
    Expect(!DescribeManifestFault(manifest).empty(), "a refusal says nothing");
    return 0;
  }
  const std::vector<std::uint8_t> encoded = EncodeManifest(manifest.entries);
  Expect(std::string(encoded.begin(), encoded.end()) == input,
         "an accepted manifest is not in its canonical form");
  Expect(!ReadManifest(Bytes(input + '\0')).ok(), "a byte after the last entry is taken");
  Expect(!ReadManifest(Bytes(input.substr(0, input.size() - 1))).ok(), "a manifest cut short is taken");

  std::set<std::string> folded;
  std::uint64_t archive = 0, data_ = 0;
  bool program = false;
  for (const ManifestEntry& entry : manifest.entries) {
    Expect(CheckStoredPath(entry.storedPath) == ArchiveFault::kNone,
           "a refused path is taken: " + Shown(entry.storedPath));
    Expect(folded.insert(LowerAsciiLetters(entry.storedPath)).second, "a duplicate is taken");
    archive += kEntryHeaderSize + std::uint64_t{entry.dataLength};
    data_ += entry.dataLength;
    program = program || EqualsIgnoringCase(entry.storedPath, "\\kavrin_.exe");
  }
  const PackageCheck check = CheckFromManifest(std::make_shared<const Manifest>(manifest));
  Expect(check.ok(), "a sound manifest plans nothing");
  Expect(
      check.entries == manifest.entries.size() && check.archiveBytes == archive && check.dataBytes == data_,
      "the planned figures are not the entries'");
  Expect(check.holdsProductProgram == program, "the product's program is told wrong");

  if (data_ <= kWrittenData && manifest.entries.size() <= 64) {
    InstallFromManifest(manifest, input, false);
    InstallFromManifest(manifest, input, true);
  }
  return 0;
}
