#include "app/InstallDialog.h"

#include <optional>
#include <string>

#include "app/InstallSequence.h"
#include "app/ProductNames.h"
#include "platform/Settings.h"
#include "platform/Texts.h"

namespace kavrin {
namespace {

// The status line until an install starts: the version line and the maker's notice.
constexpr std::string_view kVersionLine = "Kavrin Monitor " KAVRIN_PRODUCT_VERSION "\n(c) Mirel";

// The install folder mirrors the folder field, at most 255 characters of it.
std::string ReadFolderField(Context& context, WindowHandle dialog) {
  return context.os.ui.ItemText(dialog, control::kFolderField, kMaxSettingText);
}

// The folder an install proposes: the earlier install's folder unchanged, else Program Files
// + "\Kavrin\", else the fixed default.
std::string ProposedFolder(Context& context) {
  std::string earlier = ReadInstallFolderSetting(context);
  if (!earlier.empty()) return earlier;
  const std::optional<std::string> programFiles =
      context.os.shell.SpecialFolderPath(context.mainWindow, csidl::kProgramFiles);
  if (programFiles && !programFiles->empty()) return *programFiles + std::string(product::kFolderSuffix);
  return std::string(product::kDefaultInstallFolder);
}

void OpenDialog(Context& context, WindowHandle dialog) {
  UserInterface& ui = context.os.ui;
  CenterWindow(context, dialog);
  ui.SetText(dialog, LoadLocalizedText(context, msg::kInstallerName));
  ui.SetItemText(dialog, control::kDescription, LoadLocalizedText(context, msg::kDialogInformation));
  ui.SetItemText(dialog, control::kStatusLine, kVersionLine);
  ui.SetItemText(dialog, control::kInstall, LoadLocalizedText(context, msg::kInstallButton));
  ui.SetItemText(dialog, control::kAbort, LoadLocalizedText(context, msg::kAbortButton));
  ui.SetItemText(dialog, control::kBrowse, LoadLocalizedText(context, msg::kBrowseButton));
  context.mainWindow = dialog;
  ui.SetItemText(dialog, control::kFolderField, ProposedFolder(context));
  context.installFolder = ReadFolderField(context, dialog);
}

// Lets the user pick the folder with the shell's browser. A cancelled browse leaves the field as
// it was; a folder whose path would not fit the install folder is refused with a message.
void Browse(Context& context, WindowHandle dialog) {
  context.installFolder = ReadFolderField(context, dialog);
  const std::optional<std::string> chosen =
      context.os.shell.BrowseForFolder(dialog, LoadLocalizedText(context, msg::kBrowseTitle));
  if (chosen) {
    if (InstallFolderFromField(*chosen)) {
      context.installFolder = *chosen;
    } else {
      ShowMessageBox(context, LoadLocalizedText(context, msg::kInvalidFolder), mb::kIconExclamation);
    }
  }
  context.os.ui.SetItemText(dialog, control::kFolderField, context.installFolder);
}

void Abort(Context& context) {
  ShowMessageBox(context, LoadLocalizedText(context, msg::kInstallationAborted), mb::kIconExclamation);
  context.os.ui.EndModalDialog(context.mainWindow, control::kAbort);
}

}  // namespace

std::intptr_t InstallDialogProc(Context& context, WindowHandle dialog, std::uint32_t message,
                                std::uintptr_t wParam, std::intptr_t lParam) {
  static_cast<void>(lParam);
  if (message == wm::kInitDialog) {
    OpenDialog(context, dialog);
    return 1;
  }
  if (message != wm::kCommand) return 0;
  // A command that reaches the dialog while an install runs (its progress bar exists) is one the
  // wait for the driver installer let through: nothing may start a second time.
  if (context.progressBar != 0) return 1;
  switch (static_cast<int>(wParam & 0xFFFF)) {
    case control::kInstall:
      RunInstall(context, dialog);
      break;
    case control::kAbort:
      Abort(context);
      break;
    case control::kBrowse:
      Browse(context, dialog);
      break;
    default:
      break;
  }
  return 1;
}

}  // namespace kavrin
