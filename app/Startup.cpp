#include "app/Startup.h"

#include <exception>
#include <memory>
#include <optional>
#include <span>

#include "app/InstallDialog.h"
#include "app/ProductNames.h"
#include "package/Decompression.h"
#include "platform/ProcessQueries.h"
#include "platform/Settings.h"
#include "platform/Texts.h"

namespace kavrin {
namespace {

// Longest path the staged payload path holds (a 256-byte buffer with its terminator).
constexpr std::size_t kMaxPathText = 255;

void ShowText(Context& context, MessageId id, std::uint32_t flags) {
  ShowMessageBox(context, LoadLocalizedText(context, id), flags);
}

// Moves a per-user Current_Dir of an old install to the machine-wide value; an empty per-user
// value counts as one.
void MigrateUserInstallFolder(Context& context) {
  if (!SettingExists(context, RegistryRoot::kCurrentUser, product::kCurrentDir)) return;
  const std::string folder = ReadStringSetting(context, RegistryRoot::kCurrentUser, product::kCurrentDir, "");
  WriteStringSetting(context, RegistryRoot::kLocalMachine, product::kCurrentDir, folder);
  WriteStringSetting(context, RegistryRoot::kCurrentUser, product::kCurrentDir, "");
  DeleteSetting(context, RegistryRoot::kCurrentUser, product::kCurrentDir);
}

// Claims the named mutex; when a running product or installer holds it already, tells every
// window so with the registered message. Its handle stays open until the process ends.
void ClaimMutexAndNotify(Context& context) {
  Processes& processes = context.os.processes;
  bool alreadyExisted = false;
  processes.CreateNamedMutex(product::kMutexName, alreadyExisted);
  if (alreadyExisted) processes.Broadcast(processes.RegisterMessage(product::kWindowMessageName), 0, 0);
}

// Asks the windows of a product running from the earlier install folder to end.
void CloseRunningProduct(Context& context) {
  const std::string folder = ReadInstallFolderSetting(context);
  if (!folder.empty()) CloseProductWindows(context, folder + std::string(product::kExecutable));
}

// Where the package goes: the first argument, or the temporary folder + "kavrin.kvz" (the
// temporary folder is kept for the clean-up). nullopt when the path would not fit.
std::optional<std::string> StagingTarget(Context& context, const std::vector<std::string>& arguments) {
  std::string target;
  if (!arguments.empty()) {
    target = arguments.front();
  } else {
    context.temporaryFolder = context.os.files.TempFolder();
    if (context.temporaryFolder.empty()) return std::nullopt;
    target = context.temporaryFolder + std::string(kStagedPayloadName);
  }
  if (target.empty() || target.size() > kMaxPathText) return std::nullopt;
  return target;
}

// The outcome of writing the package out.
enum class StagingResult : std::uint8_t { kWritten = 0, kNotWritten = 1, kNotClosed = 2 };

// Writes the whole package resource to path with one write. A file written only in part is
// deleted; an existing file of that name is replaced.
StagingResult StagePackage(Context& context, const std::string& path) {
  FileSystem& files = context.os.files;
  std::unique_ptr<File> file = files.Open(path, FileMode::kCreateAlways);
  if (!file) return StagingResult::kNotWritten;
  const std::optional<std::span<const std::uint8_t>> package = context.os.resources.Package();
  const IoResult written =
      package ? file->Write(package->data(), package->size()) : IoResult{0, error::kFileNotFound};
  if (!package || !written.ok() || written.count != package->size()) {
    file.reset();
    files.RemoveFile(path);
    return StagingResult::kNotWritten;
  }
  return file->Close() == error::kSuccess ? StagingResult::kWritten : StagingResult::kNotClosed;
}

// Deletes the staged payload and the temporary archive when it goes, on every path out of the
// dialog. Failed deletions are ignored: the archive is missing when nothing was installed.
class TemporaryFiles {
 public:
  explicit TemporaryFiles(Context& context) : context_(context) {}
  ~TemporaryFiles() {
    context_.os.files.RemoveFile(context_.stagedPayloadPath);
    context_.os.files.RemoveFile(context_.temporaryFolder + std::string(kTemporaryArchiveName));
  }
  TemporaryFiles(const TemporaryFiles&) = delete;
  TemporaryFiles& operator=(const TemporaryFiles&) = delete;

 private:
  Context& context_;
};

// Runs the install dialog modally; the temporary files are gone when it returns or raises.
void RunDialog(Context& context) {
  const TemporaryFiles temporaryFiles(context);
  context.os.ui.RunModalDialog(kDialogTemplate, [&context](WindowHandle dialog, std::uint32_t message,
                                                           std::uintptr_t wParam, std::intptr_t lParam) {
    return InstallDialogProc(context, dialog, message, wParam, lParam);
  });
}

}  // namespace

int RunInstaller(Context& context, const std::vector<std::string>& arguments) {
  const bool extractMode = !arguments.empty();
  if (!extractMode) {
    MigrateUserInstallFolder(context);
    if (ShowMessageBox(context, LoadLocalizedText(context, msg::kDriverWarning),
                       mb::kYesNo | mb::kIconAsterisk) != mb::kIdYes) {
      return 0;
    }
    ClaimMutexAndNotify(context);
    CloseRunningProduct(context);
  }
  WriteStringSetting(context, RegistryRoot::kCurrentUser, product::kBuletin, "N");

  const std::optional<std::string> target = StagingTarget(context, arguments);
  if (!target) {
    ShowText(context, msg::kCannotWritePayload, mb::kIconHand);
    return 0;
  }
  context.stagedPayloadPath = *target;
  switch (StagePackage(context, context.stagedPayloadPath)) {
    case StagingResult::kNotWritten:
      ShowText(context, msg::kCannotWritePayload, mb::kIconHand);
      return 0;
    case StagingResult::kNotClosed:
      ShowText(context, msg::kCannotClosePayload, mb::kIconHand);
      break;
    case StagingResult::kWritten:
      break;
  }
  if (extractMode) return 0;

  try {
    RunDialog(context);
  } catch (const std::exception&) {
    // The Install command reports the failures it knows of; whatever else escapes the dialog is
    // told here, after the temporary files are gone, and the exit code stays 0.
    context.mainWindow = 0;
    ShowText(context, msg::kPackageDamaged, mb::kIconHand);
  }
  return 0;
}

}  // namespace kavrin
