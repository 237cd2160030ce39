// The seed corpus's helper (fuzz/make-seeds.sh runs it): everything it writes comes from real
// packages and the installer's own code, never from bytes typed by hand.
//   fuzz_seed_maker archive PACKAGE OUT            the package's archive, inflated
//   fuzz_seed_maker logs PACKAGE UPDATE OUT-FOLDER  the uninstall logs of installs on the simulated
//                                                  Windows: a first install of PACKAGE, an update
//                                                  to UPDATE over it, and the first log cut short
//   fuzz_seed_maker tree FOLDER LEVEL CODEPAGE OUT  FOLDER as the round-trip target's description
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "FolderDescription.h"
#include "IndependentPackage.h"
#include "RecordingObserver.h"
#include "SimMachine.h"
#include "engine/Install.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

int Archive(const fs::path& package, const fs::path& out) {
  const kavrin::fuzz::Inflated inflated = kavrin::fuzz::InflateWhole(ReadFile(package), std::size_t{1} << 30);
  if (inflated.end != kavrin::fuzz::ZlibEnd::kSound)
    throw std::runtime_error(package.string() + " is no sound package");
  WriteFile(out, inflated.bytes);
  return 0;
}

// Installs package into C:\K\ of machine as the dialog's Install would, without the closing offers.
void InstallOn(kavrin::test::SimMachine& machine, const std::string& package) {
  kavrin::test::RecordingObserver observer;
  machine.Stage(package);
  const kavrin::InstallResult result =
      kavrin::Install(machine.context, kavrin::InstallRequest{"C:\\K\\", &*machine.staged, false}, observer);
  if (!result.ok()) throw std::runtime_error("the simulated install failed: " + result.subject);
}

int Logs(const fs::path& package, const fs::path& update, const fs::path& out) {
  kavrin::test::SimMachine machine;
  InstallOn(machine, ReadFile(package));
  const std::string first = machine.sim.files.Content(kavrin::test::kLog).value();
  InstallOn(machine, ReadFile(update));
  const std::string updated = machine.sim.files.Content(kavrin::test::kLog).value();
  fs::create_directories(out);
  WriteFile(out / "first-install.uif", first);
  WriteFile(out / "update.uif", updated);
  // A log whose last record was being written when the machine stopped.
  WriteFile(out / "cut-short.uif", first.substr(0, first.size() - 9));
  return 0;
}

int Tree(const fs::path& folder, int level, int codePage, const fs::path& out) {
  kavrin::fuzz::FolderDescription description;
  description.level = level;
  description.codePage = codePage;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    description.files.push_back({fs::relative(entry.path(), folder).string(), ReadFile(entry.path())});
  }
  std::sort(description.files.begin(), description.files.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  WriteFile(out, kavrin::fuzz::EncodeFolderDescription(description));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 3 && args[0] == "archive") return Archive(args[1], args[2]);
    if (args.size() == 4 && args[0] == "logs") return Logs(args[1], args[2], args[3]);
    if (args.size() == 5 && args[0] == "tree")
      return Tree(args[1], std::stoi(args[2]), std::stoi(args[3]), args[4]);
  } catch (const std::exception& failure) {
    std::cerr << "fuzz_seed_maker: " << failure.what() << "\n";
    return 1;
  }
  std::cerr << "usage: fuzz_seed_maker archive PACKAGE OUT | logs PACKAGE UPDATE OUT-FOLDER | "
               "tree FOLDER LEVEL CODEPAGE OUT\n";
  return 2;
}
