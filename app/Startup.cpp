#include "app/Startup.h"

#include <exception>
#include <memory>
#include <optional>

#include "app/CommandLine.h"
#include "app/InstallDialog.h"
#include "app/InstallLogWriter.h"
#include "app/PackageSource.h"
#include "package/Manifest.h"
#include "app/Staging.h"
#include "engine/Install.h"
#include "engine/InstallFolder.h"
#include "package/UninstallLog.h"
#include "platform/ProcessQueries.h"
#include "platform/Settings.h"
#include "platform/Texts.h"
#include "platform/base/ProductNames.h"

namespace kavrin {
namespace {

void ShowText(Context& context, MessageId id, std::uint32_t flags) {
  ShowMessageBox(context, LoadLocalizedText(context, id), flags);
}

// Moves a per-user Current_Dir of an old install to the machine-wide value; an empty per-user
// value counts as one.
void MigrateUserInstallFolder(Context& context) {
  if (!SettingExists(context, RegistryRoot::kCurrentUser, product::kCurrentDir)) return;
  const std::string folder =
      ReadStringSettingWritingDefault(context, RegistryRoot::kCurrentUser, product::kCurrentDir, "");
  WriteStringSetting(context, RegistryRoot::kLocalMachine, product::kCurrentDir, folder);
  WriteStringSetting(context, RegistryRoot::kCurrentUser, product::kCurrentDir, "");
  DeleteSetting(context, RegistryRoot::kCurrentUser, product::kCurrentDir);
}

// Claims the named mutex; when a running product or installer holds it already, tells every
// window so with the registered message, giving up on windows that do not answer. Its handle
// stays open until the process ends.
void ClaimMutexAndNotify(Context& context) {
  Processes& processes = context.os.processes;
  bool alreadyExisted = false;
  processes.CreateNamedMutex(product::kMutexName, alreadyExisted);
  if (alreadyExisted) {
    processes.Broadcast(processes.RegisterMessage(product::kWindowMessageName), 0, 0,
                        kBroadcastTimeoutMilliseconds);
  }
}

// Asks the windows of a product running from the earlier install folder to end.
void CloseRunningProduct(Context& context) {
  const std::string folder = ReadInstallFolderSetting(context);
  if (!folder.empty()) CloseProductWindows(context, folder + std::string(product::kExecutable));
}

// What every install does before its front end takes over, after the warning was accepted.
void PrepareInstall(Context& context) {
  ClaimMutexAndNotify(context);
  CloseRunningProduct(context);
  WriteStringSetting(context, RegistryRoot::kCurrentUser, product::kBuletin, "N");
}

// The folder an install with nobody at the screen proposes, as the dialog would: the earlier
// install's, else Program Files + "\Kavrin\", else the fixed default.
std::string ProposedFolder(Context& context) {
  if (std::string earlier = ReadInstallFolderSetting(context); !earlier.empty()) return earlier;
  const std::optional<std::string> programFiles = context.os.shell.SpecialFolderPath(0, csidl::kProgramFiles);
  if (programFiles && !programFiles->empty()) return *programFiles + std::string(product::kFolderSuffix);
  return std::string(product::kDefaultInstallFolder);
}

int ExtractPackage(Context& context, const std::string& path) {
  WriteStringSetting(context, RegistryRoot::kCurrentUser, product::kBuletin, "N");
  switch (WritePackageTo(context, path)) {
    case StagingResult::kNotWritten:
      ShowText(context, msg::kCannotWritePayload, mb::kIconHand);
      break;
    case StagingResult::kNotClosed:
      ShowText(context, msg::kCannotClosePayload, mb::kIconHand);
      break;
    case StagingResult::kWritten:
      break;
  }
  return exitcode::kSuccess;
}

int RefuseCommandLine(Context& context, const CommandLine& line) {
  if (line.silent) return exitcode::kInvalidCommandLine;  // no box: nobody is at the screen
  ShowMessageBox(context, FormatText(LoadLocalizedText(context, msg::kUnknownSwitch), {line.offending}),
                 mb::kIconHand);
  return exitcode::kInvalidCommandLine;
}

int RunInteractiveInstall(Context& context, const CommandLine& line) {
  const RecoveryOutcome recovered = FinishInterruptedInstall(context);
  MigrateUserInstallFolder(context);
  if (ShowMessageBox(context, LoadLocalizedText(context, msg::kDriverWarning),
                     mb::kYesNo | mb::kIconAsterisk) != mb::kIdYes) {
    return exitcode::kSuccess;
  }
  PrepareInstall(context);

  InstallLogWriter log(context);
  if (line.logFile) log.WriteTo(*line.logFile);
  bool escaped = false;
  {
    PackageSource source(context);
    if (!source.Open()) {
      ShowText(context, msg::kCannotWritePayload, mb::kIconHand);
      return exitcode::kSuccess;
    }
    InstallDialog dialog(context, source.package(), line.folder);
    if (log.writing()) dialog.SetWitness(&log);
    if (const std::optional<InstallNote> note = NoteFor(recovered)) dialog.OnNote(*note);
    try {
      dialog.Run();
    } catch (const std::exception&) {
      // What the dialog could not tell is told here, once the package is let go.
      escaped = true;
    }
  }
  context.mainWindow = 0;
  if (escaped) ShowText(context, msg::kInstallationAborted, mb::kIconHand);
  return exitcode::kSuccess;
}

int ExitCodeFor(const InstallResult& result) {
  if (result.ok()) return exitcode::kSuccess;
  if (result.status == InstallStatus::kAnotherInstallRunning) return exitcode::kAnotherInstallRunning;
  return exitcode::kInstallFailure;
}

// Records the log of a successful unattended install in the uninstall log, so that the
// uninstaller removes it with the rest.
void RecordLogFile(Context& context, const std::string& folder, const std::string& logFile) {
  UninstallLog uninstallLog;
  if (uninstallLog.Open(context.os.files, folder + std::string(product::kUninstallLog)) != error::kSuccess)
    return;
  AppendUninstallRecord(uninstallLog, kFileTag, logFile);
  uninstallLog.Close();
}

int RunUnattendedInstall(Context& context, const CommandLine& line) {
  InstallLogWriter log(context);
  if (line.logFile) {
    if (const ErrorCode opened = log.WriteTo(*line.logFile); opened != error::kSuccess)
      return exitcode::kInstallFailure;
  }
  log.Line("Kavrin Monitor " KAVRIN_PRODUCT_VERSION ": unattended installation");
  if (const std::optional<InstallNote> note = NoteFor(FinishInterruptedInstall(context))) log.OnNote(*note);
  MigrateUserInstallFolder(context);
  log.Line("The warning about the packet capture driver (message 300) counts as accepted.");
  PrepareInstall(context);

  const std::string given = line.folder ? *line.folder : ProposedFolder(context);
  const std::optional<std::string> folder = InstallFolderFromField(given);
  int code = exitcode::kInstallFailure;
  std::string allUsers;
  if (!folder) {
    log.Message("Error: ", msg::kInvalidFolder, {}, error::kSuccess);
    log.Line("The folder given: " + given);
    code = line.folder ? exitcode::kInvalidCommandLine : exitcode::kInstallFailure;
  } else {
    log.Line("Installing into " + *folder);
    PackageSource source(context);
    if (!source.Open()) {
      log.Message("Error: ", msg::kCannotWritePayload, {}, context.os.files.LastError());
    } else {
      log.Line(source.Describe());
      const InstallResult result = Install(context, InstallRequest{*folder, &source.package(), false}, log);
      code = ExitCodeFor(result);
      if (result.status == InstallStatus::kAnotherInstallRunning)
        log.Message("Error: ", msg::kAnotherInstallRunning, {}, error::kSuccess);
      allUsers = ResolveAllUsersInstallFolder(context, *folder).folder;
    }
  }
  log.Line("Exit code " + std::to_string(code));
  if (!line.logFile && !allUsers.empty()) {
    if (context.os.files.Attributes(allUsers) == attribute::kInvalid) context.os.files.MakeFolder(allUsers);
    const std::string saved = log.SaveInto(allUsers, kInstallLogName);
    if (!saved.empty() && code == exitcode::kSuccess) RecordLogFile(context, allUsers, saved);
  }
  return code;
}

}  // namespace

int RunInstaller(Context& context, const std::vector<std::string>& arguments, std::string_view rawTail) {
  const CommandLine line = ParseCommandLine(arguments, rawTail);
  // The stub kvpack builds installers on has nothing to install: started by itself it says what
  // it is and ends, before anything is read or changed.
  if (line.mode == RunMode::kInstall || line.mode == RunMode::kUnattended) {
    if (const auto manifest = context.os.resources.PackageManifest(); manifest && IsStubManifest(*manifest)) {
      if (line.mode == RunMode::kInstall) ShowText(context, msg::kReleaseStub, mb::kIconAsterisk);
      return exitcode::kInstallFailure;
    }
  }
  switch (line.mode) {
    case RunMode::kExtract:
      return ExtractPackage(context, line.extractPath);
    case RunMode::kInvalid:
      return RefuseCommandLine(context, line);
    case RunMode::kUnattended:
      return RunUnattendedInstall(context, line);
    case RunMode::kInstall:
      return RunInteractiveInstall(context, line);
  }
  return exitcode::kSuccess;
}

}  // namespace kavrin
