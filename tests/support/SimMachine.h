// A simulated machine for the installer's tests: the folders a real machine has, a context on it,
// the product's package as the installer carries it, the package staged as start-up stages it,
// and the message boxes read back as message ids.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TestPackages.h"
#include "engine/InstallRequest.h"
#include "package/Sha256.h"
#include "platform/Context.h"
#include "platform/Texts.h"
#include "platform/base/ProductNames.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin::test {

inline constexpr const char* kTemp = "C:\\users\\user\\Temp\\";
inline constexpr const char* kStagedPayload = "C:\\users\\user\\Temp\\kavrin.test\\kavrin.kvz";
inline constexpr const char* kProposedFolder = "C:\\Program Files\\Kavrin\\";
inline constexpr const char* kUserFolder = "C:\\users\\user\\AppData\\Roaming\\Kavrin\\";
inline constexpr const char* kAllUsersFolder = "C:\\ProgramData\\Kavrin\\";
inline constexpr const char* kLog = "C:\\ProgramData\\Kavrin\\UInstall.uif";

// A package shaped like the shipped one.
inline std::vector<PackageEntry> ProductEntries() {
  return {{"\\kavrin_.exe", "new product"},
          {"\\Kavrin.hlp", "help"},
          {"\\WinPCap.exe", "driver installer"},
          {"\\Data\\Sazby.KVC", "tariffs"},
          {"\\ReadMe.txt", "read me"}};
}

inline std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

class SimMachine {
 public:
  SimMachine() {
    sim.files.AddFolder("C:\\Program Files");
    sim.files.AddFolder("C:\\users\\user\\AppData\\Roaming");
    sim.files.AddFolder("C:\\ProgramData");
    sim.resources.SetPackage(Bytes(BuildPackage(ProductEntries())));
    // Start-up writes the per-user value Buletin, which makes the per-user product key.
    sim.registry.PutText(RegistryRoot::kCurrentUser, product::kProductKey, product::kBuletin, "N");
  }

  // Puts package where start-up stages it, held open as start-up holds it; the staged package.
  StagedPackage& Stage(const std::string& package) {
    staged.reset();
    stagedFile.reset();
    sim.files.AddFolder("C:\\users\\user\\Temp\\kavrin.test");
    stagedFile = sim.files.Open(kStagedPayload, FileMode::kPrivate);
    stagedFile->Write(package.data(), package.size());
    stagedFile->Flush();
    staged.emplace(*stagedFile);
    return *staged;
  }
  StagedPackage& StageProduct() { return Stage(BuildPackage(ProductEntries())); }

  // Puts package where the installer's own file holds it, with manifest beside it and the digest
  // the build wrote over manifest and built (the package as built; package itself by default).
  StagedPackage& StageProven(const std::string& package, const std::string& manifest,
                             std::optional<std::string> built = std::nullopt) {
    Stage(package);
    stagedManifest = manifest;
    const std::unique_ptr<Sha256> sha = StartSha256();
    for (const std::string* bytes : {&std::as_const(stagedManifest), built ? &*built : &package})
      sha->Add(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    staged.emplace(*stagedFile, *sha->Finish(),
                   std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(stagedManifest.data()),
                                                 stagedManifest.size()));
    return *staged;
  }

  // The id of the text a message box showed; a text with "%s" matches by the words around it,
  // the text that matches with the most words winning.
  int IdOf(std::string_view text) {
    int found = -1;
    std::size_t best = 0;
    for (int id = 101; id < 400; ++id) {
      const std::string known = LoadLocalizedText(context, static_cast<MessageId>(id));
      if (known.empty()) continue;
      if (known == text) return id;
      if (known.find("%s") == std::string::npos) continue;
      // The words between the "%s" marks, each found after the one before.
      std::vector<std::string_view> pieces;
      for (std::size_t start = 0;;) {
        const std::size_t mark = known.find("%s", start);
        pieces.push_back(
            std::string_view(known).substr(start, mark == std::string::npos ? known.npos : mark - start));
        if (mark == std::string::npos) break;
        start = mark + 2;
      }
      if (!text.starts_with(pieces.front()) || !text.ends_with(pieces.back())) continue;
      std::size_t at = pieces.front().size(), words = pieces.front().size() + pieces.back().size();
      bool inOrder = true;
      for (std::size_t i = 1; i + 1 < pieces.size() && inOrder; ++i) {
        at = text.find(pieces[i], at);
        inOrder = at != std::string_view::npos;
        if (inOrder) at += pieces[i].size();
        words += pieces[i].size();
      }
      if (inOrder && words > best) {
        best = words;
        found = id;
      }
    }
    return found;
  }
  // Every message box so far as {id, flags}.
  std::vector<std::pair<int, std::uint32_t>> Boxes() {
    std::vector<std::pair<int, std::uint32_t>> boxes;
    for (const sim::MessageBoxRecord& box : sim.ui.MessageBoxes())
      boxes.emplace_back(IdOf(box.text), box.flags);
    return boxes;
  }
  std::vector<int> BoxIds() {
    std::vector<int> ids;
    for (const auto& box : Boxes()) ids.push_back(box.first);
    return ids;
  }

  std::optional<std::string> Hklm(std::string_view name) {
    return sim.registry.GetText(RegistryRoot::kLocalMachine, product::kProductKey, name);
  }
  std::optional<std::string> Hkcu(std::string_view name) {
    return sim.registry.GetText(RegistryRoot::kCurrentUser, product::kProductKey, name);
  }

  // Every file and folder under the temporary folder (the staging's own folders included).
  std::vector<std::string> TemporaryFiles() const {
    std::vector<std::string> found;
    for (const std::string& path : sim.files.List()) {
      if (path.size() > std::string_view(kTemp).size() && path.starts_with(kTemp)) found.push_back(path);
    }
    return found;
  }

  // The whole machine as a test compares it before and after: every file with its bytes and
  // every registry value, letter case as stored.
  std::vector<std::string> Snapshot() const {
    std::vector<std::string> state;
    for (const std::string& path : sim.files.List()) {
      const std::optional<std::string> content = sim.files.Content(path);
      state.push_back(path + (content ? " = " + *content : " (folder)"));
    }
    for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
      for (const std::string& value : sim.registry.ValueNames(root)) {
        const std::size_t bar = value.find('|');
        const auto stored = sim.registry.Get(root, value.substr(0, bar), value.substr(bar + 1));
        state.push_back(std::string(root == RegistryRoot::kLocalMachine ? "HKLM\\" : "HKCU\\") + value +
                        " = " + std::string(stored->data.begin(), stored->data.end()));
      }
    }
    return state;
  }

  sim::SimulatedWindows sim;
  Context context{sim.platform()};
  std::unique_ptr<File> stagedFile;
  std::string stagedManifest;
  std::optional<StagedPackage> staged;
};

}  // namespace kavrin::test
