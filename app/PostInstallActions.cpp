/*
 * Runs the closing steps of a successful install in a fixed order: uninstall registration, help,
 * the executable swap, then a choice driven by the recorded driver version. Yes/No boxes and
 * registry writes go through small helpers. DialogButtonsDisabled keeps the buttons off while the
 * loop waits for the driver installer and pumps messages.
 */
#include "app/PostInstallActions.h"

#include <array>
#include <string>

#include "app/InstallDialog.h"
#include "app/ProductNames.h"
#include "platform/ProcessQueries.h"
#include "platform/Settings.h"
#include "platform/Texts.h"

namespace kavrin {
namespace {

constexpr std::string_view kOpenVerb = "open";

// What Programs and Features shows beside the name.
constexpr std::string_view kPublisher = "Mirel";
constexpr std::string_view kDisplayIconValue = "DisplayIcon";
constexpr std::string_view kDisplayVersionValue = "DisplayVersion";
constexpr std::string_view kPublisherValue = "Publisher";
constexpr std::string_view kInstallLocationValue = "InstallLocation";
constexpr std::string_view kNoModifyValue = "NoModify";
constexpr std::string_view kNoRepairValue = "NoRepair";

// The dialog's buttons, kept disabled while the driver installer runs so that no command
// can start a second time.
constexpr std::array<int, 3> kDialogButtons = {control::kInstall, control::kAbort, control::kBrowse};

// The string's bytes go in without a terminator; the stored length is exactly text.size().
ErrorCode SetText(Registry& registry, RegistryKeyId key, std::string_view name, std::string_view text) {
  return registry.SetValue(key, name, regtype::kSz, reinterpret_cast<const std::uint8_t*>(text.data()),
                           static_cast<std::uint32_t>(text.size()));
}

ErrorCode SetDword(Registry& registry, RegistryKeyId key, std::string_view name, std::uint32_t value) {
  // The bytes are laid out least significant first, as a DWORD value is stored: 1 becomes 01 00 00
  // 00.
  const std::array<std::uint8_t, 4> data{
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return registry.SetValue(key, name, regtype::kDword, data.data(), 4);
}

// Shows text id with flags; true when the answer was Yes.
bool Ask(Context& context, MessageId id) {
  // Any result other than Yes, a closed box included, counts as No.
  return ShowMessageBox(context, LoadLocalizedText(context, id), mb::kYesNo | mb::kIconAsterisk) ==
         mb::kIdYes;
}

// installFolder already ends in a backslash, so plain concatenation forms the path.
std::string InFolder(const Context& context, std::string_view name) {
  return context.installFolder + std::string(name);
}

// Disables the dialog's buttons for its lifetime and enables them again when it goes.
class DialogButtonsDisabled {
 public:
  // The constructor disables and the destructor re-enables, so the buttons come back on every way
  // out of the waiting scope.
  explicit DialogButtonsDisabled(Context& context) : context_(context) { SetEnabled(false); }
  ~DialogButtonsDisabled() { SetEnabled(true); }
  DialogButtonsDisabled(const DialogButtonsDisabled&) = delete;
  DialogButtonsDisabled& operator=(const DialogButtonsDisabled&) = delete;

 private:
  void SetEnabled(bool enabled) {
    // With no dialog (mainWindow 0) there is nothing to touch. A button the dialog lacks is
    // skipped as well.
    if (context_.mainWindow == 0) return;
    for (int id : kDialogButtons) {
      const WindowHandle button = context_.os.ui.Item(context_.mainWindow, id);
      if (button != 0) context_.os.ui.Enable(button, enabled);
    }
  }
  Context& context_;
};

// Starts the driver installer and waits for its process to end, keeping the dialog painted.
void InstallDriver(Context& context) {
  const std::string installer = InFolder(context, product::kDriverInstaller);
  context.os.shell.Execute(0, kOpenVerb, installer, "", context.installFolder, sw::kShowNormal);
  {
    DialogButtonsDisabled buttons(context);
    // The loop sleeps kDriverPollMilliseconds between looks at the process list. Pumping messages
    // in between keeps the dialog painting while its buttons stay off.
    while (IsProcessRunning(context, installer)) {
      context.os.ui.PumpPendingMessages();
      context.os.processes.Sleep(kDriverPollMilliseconds);
    }
  }
  // The shipped version is recorded once the installer process is gone, so a later install finds
  // DriverIsPresent true.
  WriteDwordSetting(context, RegistryRoot::kLocalMachine, product::kDriverVersionHi,
                    static_cast<std::uint32_t>(product::kShippedDriverHi));
  WriteDwordSetting(context, RegistryRoot::kLocalMachine, product::kDriverVersionLo,
                    static_cast<std::uint32_t>(product::kShippedDriverLo));
}

// Asks for a restart; Yes enables the shutdown privilege, without which the request is refused,
// and asks the system to restart.
void OfferRestart(Context& context) {
  if (!Ask(context, msg::kOfferRestart)) return;
  context.os.shell.EnableShutdownPrivilege();
  context.os.shell.ExitWindows(ewx::kReboot, 0);
}

void OfferProductStart(Context& context) {
  if (!Ask(context, msg::kOfferStart)) return;
  context.os.shell.Execute(0, kOpenVerb, InFolder(context, product::kExecutable), product::kInstallSwitch,
                           context.installFolder, sw::kShowNormal);
}

}  // namespace

std::string UninstallCommand(std::string_view installFolder) {
  // The closing quote follows the executable's name, before the space and the switch, so blanks
  // inside the folder stay within the quoted path.
  std::string command(1, '"');
  command.append(installFolder).append(product::kExecutable).append("\" ").append(product::kUninstallSwitch);
  return command;
}

bool DriverIsPresent(std::int32_t hi, std::int32_t lo) {
  // HI is compared first and LO only on a tie. With a shipped 4.1, a recorded 5.0 or 4.1 counts as
  // present, but 4.0 does not.
  return hi > product::kShippedDriverHi ||
         (hi == product::kShippedDriverHi && lo >= product::kShippedDriverLo);
}

ErrorCode RegisterUninstall(Context& context, std::string_view command) {
  Registry& registry = context.os.registry;
  // Create only makes sure the key exists. The values are written through a second handle, opened
  // below with full access.
  RegistryKey created(registry);
  if (ErrorCode code = created.Create(RegistryRoot::kLocalMachine, product::kUninstallKey);
      code != error::kSuccess) {
    return code;
  }
  RegistryKey key(registry);
  if (ErrorCode code = key.Open(RegistryRoot::kLocalMachine, product::kUninstallKey, regaccess::kAllAccess);
      code != error::kSuccess) {
    return code;
  }
  const std::string executable = InFolder(context, product::kExecutable);
  const std::array<std::pair<std::string_view, std::string_view>, 6> texts{{
      {product::kDisplayNameValue, product::kDisplayName},
      {product::kUninstallStringValue, command},
      {kDisplayIconValue, executable},
      {kDisplayVersionValue, KAVRIN_PRODUCT_VERSION},
      {kPublisherValue, kPublisher},
      {kInstallLocationValue, context.installFolder},
  }};
  // The loop stops at the first failing write and returns its code; values written before it stay
  // in place.
  for (const auto& [name, text] : texts) {
    if (ErrorCode code = SetText(registry, key.id(), name, text); code != error::kSuccess) return code;
  }
  // Both flags are written as the DWORD 1.
  for (std::string_view name : {kNoModifyValue, kNoRepairValue}) {
    if (ErrorCode code = SetDword(registry, key.id(), name, 1); code != error::kSuccess) return code;
  }
  // The result of Close is what is returned, so a failure on closing is still reported.
  return key.Close();
}

void RunPostInstallActions(Context& context) {
  // The code this returns is not looked at here; the later steps run either way.
  RegisterUninstall(context, UninstallCommand(context.installFolder));
  context.os.shell.OpenHelp(0, InFolder(context, product::kHelpFile), help::kContext, product::kHelpContext);

  const std::string executable = InFolder(context, product::kExecutable);
  // The old executable is removed first so that the new one can take its name.
  context.os.files.RemoveFile(executable);
  context.os.files.Rename(InFolder(context, product::kNewExecutable), executable);

  // These versions were read from the settings before extraction. A present driver skips the
  // driver offer, and only the driver path offers a restart.
  if (DriverIsPresent(context.driverVersionHi, context.driverVersionLo)) {
    ShowMessageBox(context, LoadLocalizedText(context, msg::kDriverPresent), mb::kOk | mb::kIconAsterisk);
    OfferProductStart(context);
  } else if (Ask(context, msg::kOfferDriver)) {
    InstallDriver(context);
    OfferRestart(context);
  } else {
    OfferProductStart(context);
  }
}

}  // namespace kavrin
