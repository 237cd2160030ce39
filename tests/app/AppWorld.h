// A simulated machine for the installer's control tests: the folders a real machine has, a
// context on it, packages built in the test, and the message boxes read back as message ids.
#pragma once

#include <zlib.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/InstallDialog.h"
#include "app/ProductNames.h"
#include "package/ArchiveFormat.h"
#include "platform/Context.h"
#include "platform/Texts.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin::test {

inline constexpr const char* kTemp = "C:\\users\\user\\Temp\\";
inline constexpr const char* kStagedPayload = "C:\\users\\user\\Temp\\kavrin.kvz";
inline constexpr const char* kTemporaryArchive = "C:\\users\\user\\Temp\\kavrin.tmp";
inline constexpr const char* kProposedFolder = "C:\\Program Files\\Kavrin\\";
inline constexpr const char* kUserFolder = "C:\\users\\user\\AppData\\Roaming\\Kavrin\\";
inline constexpr const char* kAllUsersFolder = "C:\\ProgramData\\Kavrin\\";
inline constexpr const char* kLog = "C:\\ProgramData\\Kavrin\\UInstall.uif";

inline sim::DialogAction Type(std::string text) {
  return {sim::DialogAction::kTypeFolder, 0, std::move(text)};
}
inline sim::DialogAction Press(int id) { return {sim::DialogAction::kPress, id, ""}; }

struct PackageEntry {
  std::string storedPath;
  std::string data;
};

// The archive of entries, compressed as the packaging tool compresses it.
inline std::vector<std::uint8_t> BuildPackage(const std::vector<PackageEntry>& entries) {
  std::vector<std::uint8_t> archive;
  for (const PackageEntry& entry : entries) {
    std::uint8_t header[kEntryHeaderSize];
    EncodeEntryHeader(static_cast<std::uint32_t>(entry.data.size()), entry.storedPath, header);
    archive.insert(archive.end(), header, header + kEntryHeaderSize);
    archive.insert(archive.end(), entry.data.begin(), entry.data.end());
  }
  uLongf size = compressBound(static_cast<uLong>(archive.size()));
  std::vector<std::uint8_t> package(size);
  compress2(package.data(), &size, archive.data(), static_cast<uLong>(archive.size()), Z_BEST_COMPRESSION);
  package.resize(size);
  return package;
}

// A package shaped like the shipped one.
inline std::vector<PackageEntry> ProductEntries() {
  return {{"\\kavrin_.exe", "new product"},
          {"\\Kavrin.hlp", "help"},
          {"\\WinPCap.exe", "driver installer"},
          {"\\Data\\Sazby.KVC", "tariffs"},
          {"\\ReadMe.txt", "read me"}};
}

inline std::string Bytes(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A log record as it stands in the file.
inline std::string LogLine(std::string_view tag, std::string_view path) {
  std::string line(tag);
  line.append(10 - tag.size(), ' ');
  return line + " " + std::string(path) + "\r\n";
}

class AppWorld {
 public:
  AppWorld() {
    sim.files.AddFolder("C:\\Program Files");
    sim.files.AddFolder("C:\\users\\user\\AppData\\Roaming");
    sim.files.AddFolder("C:\\ProgramData");
    sim.resources.SetPackage(BuildPackage(ProductEntries()));
  }

  // The id of the text a message box showed; 219 is matched by the words before its file name.
  int IdOf(std::string_view text) {
    for (int id : {201, 202, 212, 213, 219, 220, 221, 222, 300, 301, 302, 303, 305}) {
      const std::string known = LoadLocalizedText(context, static_cast<MessageId>(id));
      if (known == text) return id;
      const std::size_t mark = known.find("%s");
      if (mark != std::string::npos && text.substr(0, mark) == std::string_view(known).substr(0, mark))
        return id;
    }
    return -1;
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
  // Puts the package where start-up stages it, as start-up leaves the context.
  void StagePayload(const std::vector<std::uint8_t>& package) {
    sim.files.AddFile(kStagedPayload, Bytes(package));
    sim.registry.PutText(RegistryRoot::kCurrentUser, product::kProductKey, product::kBuletin, "N");
    context.temporaryFolder = kTemp;
    context.stagedPayloadPath = kStagedPayload;
  }

  // Runs the install dialog with the scripted user; the dialog's result.
  std::intptr_t RunInstallDialog(std::vector<sim::DialogAction> script) {
    sim.ui.ScriptDialog(std::move(script));
    return sim.ui.RunModalDialog(kDialogTemplate, [this](WindowHandle dialog, std::uint32_t message,
                                                         std::uintptr_t wParam, std::intptr_t lParam) {
      if (message == wm::kInitDialog) statusLine = sim.ui.Item(dialog, control::kStatusLine);
      return InstallDialogProc(context, dialog, message, wParam, lParam);
    });
  }

  bool TemporaryFilesGone() {
    return !sim.files.Exists(kStagedPayload) && !sim.files.Exists(kTemporaryArchive);
  }

  sim::SimulatedWindows sim;
  Context context{sim.platform()};
  WindowHandle statusLine = 0;  // of the latest dialog
};

}  // namespace kavrin::test
