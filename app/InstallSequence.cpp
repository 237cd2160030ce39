#include "app/InstallSequence.h"

#include <memory>
#include <new>

#include "app/InstallDialog.h"
#include "app/PostInstallActions.h"
#include "app/ProductNames.h"
#include "package/Decompression.h"
#include "package/EntryExtraction.h"
#include "package/UninstallLog.h"
#include "platform/ProcessQueries.h"
#include "platform/Settings.h"
#include "platform/Texts.h"

namespace kavrin {
namespace {

// The folder field is read with room to spare, so that a text too long for the install folder
// is seen as such instead of being cut to a different folder.
constexpr std::size_t kFieldReadLimit = 1023;

// The progress display, in pixels of the dialog's client area.
constexpr int kStatusX = 12, kStatusY = 166, kStatusWidth = 284, kStatusHeight = 14;
constexpr int kProgressX = 12, kProgressY = 154, kProgressWidth = 284, kProgressHeight = 10;

void ShowText(Context& context, MessageId id, std::uint32_t flags) {
  ShowMessageBox(context, LoadLocalizedText(context, id), flags);
}

// Settles one data folder: an install folder that already holds the product's sub-folder keeps
// the data there (recorded as valueName under root); otherwise the resolved folder is created
// and recorded in the uninstall log. False when the resolved folder's name would not fit.
bool SettleDataFolder(Context& context, std::string_view subfolder, RegistryRoot root,
                      std::string_view valueName, std::optional<std::string> (*resolve)(Context&)) {
  const std::string base = ReadInstallFolderSetting(context);
  if (PathExists(context, base + std::string(subfolder))) {
    WriteStringSetting(context, root, valueName, base);
    return true;
  }
  const std::optional<std::string> folder = resolve(context);
  if (!folder) return false;
  // Without the product key under the root there is no folder to create (and none to record).
  if (folder->empty()) return true;
  context.os.files.MakeFolder(*folder);
  AppendUninstallRecord(context, kFolderTag, *folder);
  return true;
}

// Moves the status line under the new progress bar and creates the bar.
void ShowProgressDisplay(Context& context, WindowHandle dialog) {
  UserInterface& ui = context.os.ui;
  ui.SetItemText(dialog, control::kStatusLine, "");
  ui.Place(ui.Item(dialog, control::kStatusLine), kStatusX, kStatusY, kStatusWidth, kStatusHeight,
           swp::kNoZOrder);
  context.progressBar =
      ui.CreateProgressBar(context.mainWindow, kProgressX, kProgressY, kProgressWidth, kProgressHeight);
}

// Decompresses the staged payload and writes every entry of the archive. The final entry offset:
// kLastEntryWritten or kExtractionFailed. Failures of the stage are raised.
std::int32_t DecompressAndExtract(Context& context) {
  {
    auto work = std::make_unique<DecompressionWork>();
    work->context = &context;
    DecompressPackage(context, *work);
  }
  const std::string archivePath = context.temporaryFolder + std::string(kTemporaryArchiveName);
  std::int32_t offset = 0;
  do {
    offset = ExtractEntry(context, context.installFolder, archivePath, offset);
  } while (offset >= 0);
  return offset;
}

// Removes the progress bar and ends the dialog with result 1.
void EndInstall(Context& context) {
  if (context.progressBar != 0) context.os.ui.Destroy(context.progressBar);
  context.progressBar = 0;
  context.os.ui.EndModalDialog(context.mainWindow, 1);
}

}  // namespace

std::optional<std::string> InstallFolderFromField(std::string_view field) {
  if (field.empty()) return std::nullopt;
  std::string folder(field);
  if (folder.back() != '\\') folder += '\\';
  if (folder.size() > kMaxSettingText) return std::nullopt;
  return folder;
}

InstallOutcome RunInstall(Context& context, WindowHandle dialog) {
  std::optional<std::string> folder =
      InstallFolderFromField(context.os.ui.ItemText(dialog, control::kFolderField, kFieldReadLimit));
  if (!folder) {
    ShowText(context, msg::kInvalidFolder, mb::kIconExclamation);
    return InstallOutcome::kFolderRefused;
  }
  context.installFolder = std::move(*folder);
  WriteStringSetting(context, RegistryRoot::kLocalMachine, product::kCurrentDir, context.installFolder);
  ReadDwordSetting(context, RegistryRoot::kLocalMachine, product::kDriverVersionHi, context.driverVersionHi);
  ReadDwordSetting(context, RegistryRoot::kLocalMachine, product::kDriverVersionLo, context.driverVersionLo);

  if (!SettleDataFolder(context, product::kUserDataSubfolder, RegistryRoot::kCurrentUser,
                        product::kCurrentDirUser, ResolveUserInstallFolder) ||
      !SettleDataFolder(context, product::kAllUsersDataSubfolder, RegistryRoot::kLocalMachine,
                        product::kCurrentDirAllUsers, ResolveAllUsersInstallFolder)) {
    ShowText(context, msg::kDataFolderTooLong, mb::kIconHand);
    EndInstall(context);
    return InstallOutcome::kDataFolderRefused;
  }

  ShowProgressDisplay(context, dialog);
  CarryOverUninstallLog(context);

  InstallOutcome outcome = InstallOutcome::kCompleted;
  try {
    if (DecompressAndExtract(context) == kExtractionFailed) outcome = InstallOutcome::kExtractionFailed;
  } catch (const std::exception&) {
    // A damaged package, a full disk or a lack of memory: nothing more is written, and the
    // closing actions do not run on a partial install.
    outcome = InstallOutcome::kPackageFailed;
  }

  switch (outcome) {
    case InstallOutcome::kCompleted:
      RunPostInstallActions(context);
      break;
    case InstallOutcome::kExtractionFailed:
      ShowText(context, msg::kInstallationAborted, mb::kIconExclamation);
      break;
    default:
      ShowText(context, msg::kPackageDamaged, mb::kIconHand);
      break;
  }
  EndInstall(context);
  return outcome;
}

}  // namespace kavrin
