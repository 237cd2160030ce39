/*
 * Carries out a run for each of the two faces: how the driver warning is answered, how the install
 * is started and which exit code the process ends with. The dialog face hands the observers to the
 * dialog and leaves the folder and the installs to it, so its run always exits 0. The unattended
 * face resolves the folder itself, installs once with no retry and maps the result onto the
 * installer service's codes.
 */
#include "app/FrontEnds.h"

#include "engine/Install.h"
#include "engine/InstallFolder.h"

namespace kavrin {
namespace {

// Only a running install of another installer has its own code; every other status that is not ok
// becomes 1603.
int ExitCodeFor(const InstallResult& result) {
  if (result.ok()) return exitcode::kSuccess;
  if (result.status == InstallStatus::kAnotherInstallRunning) return exitcode::kAnotherInstallRunning;
  return exitcode::kInstallFailure;
}

}  // namespace

bool DialogFrontEnd::AcceptDriverWarning() {
  return ShowMessageBox(context_, LoadLocalizedText(context_, msg::kDriverWarning),
                        mb::kYesNo | mb::kIconAsterisk) == mb::kIdYes;
}

// The dialog reports to the whole group (dialog and log), and its own end result is not passed on.
int DialogFrontEnd::Run(StagedPackage& package, InstallObserver& observers) {
  dialog_.ReportTo(observers);
  dialog_.Run(package);
  return exitcode::kSuccess;
}

int DialogFrontEnd::AbortedExitCode() const { return exitcode::kSuccess; }

bool UnattendedFrontEnd::AcceptDriverWarning() {
  log_.Line("The warning about the packet capture driver (message 300) counts as accepted.");
  return true;
}

int UnattendedFrontEnd::Run(StagedPackage& package, InstallObserver& observers) {
  // /D= wins; without it the install's own proposal is used, as the dialog would show it.
  const std::string given = givenFolder_ ? *givenFolder_ : ProposedInstallFolder(context_);
  const std::optional<std::string> folder = InstallFolderFromField(given);
  if (!folder) {
    observers.Show(InstallMessage{msg::kInvalidFolder, Severity::kError, {}, error::kSuccess});
    log_.Line("The folder given: " + given);
    // A bad folder from /D= is the caller's fault (1639); a proposed folder that fails the check
    // is an install failure (1603).
    return givenFolder_ ? exitcode::kInvalidCommandLine : exitcode::kInstallFailure;
  }
  log_.Line("Installing into " + *folder);
  installFolder_ = *folder;
  const InstallResult result = Install(context_, InstallRequest{*folder, &package, false}, observers);
  if (result.status == InstallStatus::kAnotherInstallRunning)
    observers.Show(InstallMessage{msg::kAnotherInstallRunning, Severity::kError, {}, error::kSuccess});
  return ExitCodeFor(result);
}

int UnattendedFrontEnd::AbortedExitCode() const { return exitcode::kInstallFailure; }

}  // namespace kavrin
