// The faces a run of the installer can have: the install dialog, or nobody at the screen. The
// start-up does everything else the same way for each (RunInstaller); a new face is one more
// FrontEnd and one more run mode.
#pragma once

#include <optional>
#include <string>

#include "app/CommandLine.h"
#include "app/InstallDialog.h"
#include "app/InstallLogWriter.h"
#include "engine/InstallObserver.h"
#include "engine/InstallRequest.h"
#include "platform/Context.h"

namespace kavrin {

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // The observer that shows the run (from its first note on) and answers the install's questions.
  virtual InstallObserver& observer() = 0;
  // What the log's first line calls the run.
  virtual std::string_view Title() const = 0;
  // Whether the log is kept when the command line names no file for it (then it goes beside the
  // uninstall log once the install is over).
  virtual bool KeepsDefaultLog() const = 0;
  // Whether the install goes ahead once the warning about the packet capture driver is given.
  virtual bool AcceptDriverWarning() = 0;
  // Runs the installs of this run with package; every event goes to observers (this front end's
  // observer and the log), which also answers. The process's exit code.
  virtual int Run(StagedPackage& package, InstallObserver& observers) = 0;
  // The exit code when a failure escaped Run (it has been told by then).
  virtual int AbortedExitCode() const = 0;
  // The folder of the latest install that ran, "" when none did.
  virtual std::string installFolder() const = 0;
};

// The install dialog: a box for every message, the warning as a Yes/No box, exit code 0.
class DialogFrontEnd final : public FrontEnd {
 public:
  DialogFrontEnd(Context& context, std::optional<std::string> folder)
      : context_(context), dialog_(context, std::move(folder)) {}

  InstallObserver& observer() override { return dialog_; }
  std::string_view Title() const override { return "installation with the dialog"; }
  bool KeepsDefaultLog() const override { return false; }
  bool AcceptDriverWarning() override;
  int Run(StagedPackage& package, InstallObserver& observers) override;
  int AbortedExitCode() const override;
  std::string installFolder() const override { return dialog_.installFolder(); }

 private:
  Context& context_;
  InstallDialog dialog_;
};

// Nobody at the screen (/S): no window and no box, every question answered No by the log, the
// folder from /D= or the install's own proposal, the installer service's exit codes.
class UnattendedFrontEnd final : public FrontEnd {
 public:
  UnattendedFrontEnd(Context& context, std::optional<std::string> folder, InstallLogWriter& log)
      : context_(context), givenFolder_(std::move(folder)), log_(log) {}

  InstallObserver& observer() override { return log_; }
  std::string_view Title() const override { return "unattended installation"; }
  bool KeepsDefaultLog() const override { return true; }
  bool AcceptDriverWarning() override;
  int Run(StagedPackage& package, InstallObserver& observers) override;
  int AbortedExitCode() const override;
  std::string installFolder() const override { return installFolder_; }

 private:
  Context& context_;
  std::optional<std::string> givenFolder_;
  InstallLogWriter& log_;
  std::string installFolder_;
};

}  // namespace kavrin
