#include "engine/ClosingActions.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "platform/FileQueries.h"
#include "platform/ProcessQueries.h"
#include "platform/Settings.h"
#include "platform/base/ProductNames.h"

namespace kavrin {
namespace {

constexpr std::string_view kOpenVerb = "open";
// The help viewer in the Windows folder; "-n" names the topic by its context number.
constexpr std::string_view kHelpViewer = "winhlp32.exe";

// What Programs and Features shows beside the name.
constexpr std::string_view kPublisher = "Mirel";
constexpr std::string_view kDisplayIconValue = "DisplayIcon";
constexpr std::string_view kDisplayVersionValue = "DisplayVersion";
constexpr std::string_view kPublisherValue = "Publisher";
constexpr std::string_view kInstallLocationValue = "InstallLocation";
constexpr std::string_view kNoModifyValue = "NoModify";
constexpr std::string_view kNoRepairValue = "NoRepair";

std::string InFolder(std::string_view folder, std::string_view name) {
  return std::string(folder) + std::string(name);
}

bool Asked(InstallObserver& observer, Question question) { return observer.Ask(question) == Answer::kYes; }

// Starts the driver installer and waits for it, and for any copy of it that it started, to end.
// True when it ran and ended with success: only then is its version recorded.
bool InstallDriver(Context& context, std::string_view installFolder, InstallObserver& observer) {
  const std::string installer = InFolder(installFolder, product::kDriverInstaller);
  ErrorCode started = error::kSuccess;
  std::unique_ptr<ChildProcess> process =
      context.os.shell.StartProcess(installer, "", installFolder, &started);
  if (!process) {
    observer.Show({msg::kCannotOpenFile, Severity::kError, {installer}, started});
    return false;
  }
  observer.OnStep(InstallStep::kWaitingForDriver);
  std::uint64_t waited = 0;
  std::optional<std::uint32_t> exitCode;
  for (;;) {
    if (!exitCode) exitCode = process->Wait(kDriverPollMilliseconds);
    // An installer may start a copy of itself and end: the wait lasts while one of that exact name runs.
    if (exitCode && !IsProcessRunning(context, installer)) break;
    if (exitCode) context.os.processes.Sleep(kDriverPollMilliseconds);
    waited += kDriverPollMilliseconds;
    if (!observer.KeepWaiting(Wait::kDriverInstaller, waited)) break;
  }
  observer.OnStep(InstallStep::kClosing);
  if (!exitCode || *exitCode != 0 || IsProcessRunning(context, installer)) return false;
  WriteDwordSetting(context, RegistryRoot::kLocalMachine, product::kDriverVersionHi,
                    static_cast<std::uint32_t>(product::kShippedDriverHi));
  WriteDwordSetting(context, RegistryRoot::kLocalMachine, product::kDriverVersionLo,
                    static_cast<std::uint32_t>(product::kShippedDriverLo));
  return true;
}

// Asks for a restart; Yes enables the shutdown privilege, without which the request is refused,
// and asks the system to restart.
void OfferRestart(Context& context, InstallObserver& observer) {
  if (!Asked(observer, Question::kRestart)) return;
  context.os.shell.EnableShutdownPrivilege();
  context.os.shell.ExitWindows(ewx::kReboot, 0);
}

// Offers to start the product; Yes starts it as the signed-in user, or, where that is not possible,
// with the installer's rights as before, and says so.
void OfferProductStart(Context& context, std::string_view installFolder, InstallObserver& observer) {
  if (!Asked(observer, Question::kStartProduct)) return;
  const std::string executable = InFolder(installFolder, product::kExecutable);
  ErrorCode started = error::kSuccess;
  if (context.os.shell.StartAsSignedInUser(executable, product::kInstallSwitch, installFolder, &started) ==
      UserStart::kStarted)
    return;
  observer.OnNote(InstallNote::kProductStartedElevated);
  context.os.shell.Execute(0, kOpenVerb, executable, product::kInstallSwitch, installFolder, sw::kShowNormal);
}

// Opens the product's help: the help viewer of the Windows folder started as the signed-in user
// with the file at the product's topic, or, where that is not possible, WinHelp with the
// installer's rights as before, which the note says.
void OpenProductHelp(Context& context, std::string_view installFolder, InstallObserver& observer) {
  const std::string file = InFolder(installFolder, product::kHelpFile);
  if (const std::optional<std::string> windows = context.os.shell.SpecialFolderPath(0, csidl::kWindows);
      windows && !windows->empty()) {
    std::string viewer = *windows;
    if (viewer.back() != '\\') viewer += '\\';
    viewer += kHelpViewer;
    const std::string parameters = "-n " + std::to_string(product::kHelpContext) + " \"" + file + "\"";
    ErrorCode started = error::kSuccess;
    if (context.os.shell.StartAsSignedInUser(viewer, parameters, installFolder, &started) ==
        UserStart::kStarted)
      return;
  }
  observer.OnNote(InstallNote::kHelpOpenedElevated);
  context.os.shell.OpenHelp(0, file, help::kContext, product::kHelpContext);
}

}  // namespace

std::string UninstallCommand(std::string_view installFolder) {
  std::string command(1, '"');
  command.append(installFolder).append(product::kExecutable).append("\" ").append(product::kUninstallSwitch);
  return command;
}

bool DriverIsPresent(std::int32_t hi, std::int32_t lo) {
  return hi > product::kShippedDriverHi ||
         (hi == product::kShippedDriverHi && lo >= product::kShippedDriverLo);
}

ChangeResult RegisterUninstall(Transaction& transaction, std::string_view installFolder,
                               std::string& setting) {
  const std::string command = UninstallCommand(installFolder);
  const std::string executable = InFolder(installFolder, product::kExecutable);
  const std::array<std::pair<std::string_view, std::string_view>, 6> texts{{
      {product::kDisplayNameValue, product::kDisplayName},
      {product::kUninstallStringValue, command},
      {kDisplayIconValue, executable},
      {kDisplayVersionValue, KAVRIN_PRODUCT_VERSION},
      {kPublisherValue, kPublisher},
      {kInstallLocationValue, installFolder},
  }};
  for (const auto& [name, text] : texts) {
    const ChangeResult written = transaction.WriteValue(RegistryRoot::kLocalMachine, product::kUninstallKey,
                                                        name, regtype::kSz, std::string(text));
    if (!written.ok()) {
      setting = std::string(name);
      return written;
    }
  }
  for (std::string_view name : {kNoModifyValue, kNoRepairValue}) {
    const ChangeResult written = transaction.WriteValue(RegistryRoot::kLocalMachine, product::kUninstallKey,
                                                        name, regtype::kDword, DwordData(1));
    if (!written.ok()) {
      setting = std::string(name);
      return written;
    }
  }
  return {};
}

ChangeResult PlaceProductExecutable(Transaction& transaction, FileSystem& files,
                                    std::string_view installFolder, std::string& path) {
  const std::string executable = InFolder(installFolder, product::kExecutable);
  path = executable;
  // A look that fails is no answer: the install stops rather than guess.
  switch (LookAt(files, executable)) {
    case PathState::kMissing:
      break;
    case PathState::kUnknown:
      return {files.LastError(), false};
    default:
      if (ChangeResult setAside = transaction.SetAside(executable); !setAside.ok()) return setAside;
  }
  path = InFolder(installFolder, product::kNewExecutable);
  return transaction.Move(path, executable);
}

void RunPostInstallActions(Context& context, std::string_view installFolder, DriverVersion driver,
                           InstallObserver& observer) {
  OpenProductHelp(context, installFolder, observer);
  if (DriverIsPresent(driver.hi, driver.lo)) {
    observer.Show({msg::kDriverPresent, Severity::kInformation, {}, error::kSuccess});
    OfferProductStart(context, installFolder, observer);
  } else if (Asked(observer, Question::kInstallDriver)) {
    if (InstallDriver(context, installFolder, observer)) {
      OfferRestart(context, observer);
    } else {
      OfferProductStart(context, installFolder, observer);
    }
  } else {
    OfferProductStart(context, installFolder, observer);
  }
}

}  // namespace kavrin
