#include "engine/Install.h"

#include <memory>
#include <new>
#include <optional>

#include "engine/ClosingActions.h"
#include "engine/DataFolders.h"
#include "engine/FolderSecurity.h"
#include "engine/InstallFolder.h"
#include "engine/Transaction.h"
#include "package/EntryExtraction.h"
#include "package/PackageProof.h"
#include "package/UninstallLog.h"
#include "platform/FileQueries.h"
#include "platform/Settings.h"
#include "platform/base/ProductNames.h"

namespace kavrin {
namespace {

// Room beyond the files: the uninstall log, the journal and the folders.
constexpr std::uint64_t kSpaceMargin = 1024 * 1024;
constexpr std::uint32_t kProductPollMilliseconds = 200;

// A byte count as the messages show it: whole KB below 10 MB, whole MB above, rounded up.
std::string FormatBytes(std::uint64_t bytes) {
  constexpr std::uint64_t kKilo = 1024, kMega = 1024 * 1024;
  if (bytes < 10 * kMega) return std::to_string((bytes + kKilo - 1) / kKilo) + " KB";
  return std::to_string((bytes + kMega - 1) / kMega) + " MB";
}

// The status, message and text a system error code stands for when a change fails.
struct FailureKind {
  InstallStatus status;
  MessageId message;
};

FailureKind KindOf(ErrorCode code) {
  switch (code) {
    case error::kSharingViolation:
    case error::kLockViolation:
      return {InstallStatus::kFileInUse, msg::kFileInUse};
    case error::kAccessDenied:
      return {InstallStatus::kAccessDenied, msg::kAccessDenied};
    case error::kDiskFull:
    case error::kHandleDiskFull:
      return {InstallStatus::kNotEnoughSpace, msg::kNotEnoughSpace};
    case error::kNotEnoughMemory:
    case error::kOutOfMemory:
      return {InstallStatus::kOutOfMemory, msg::kOutOfMemory};
    default:
      return {InstallStatus::kCannotWrite, msg::kCannotOpenFile};
  }
}

// Hands what the extraction tells on to the install's observer.
class ExtractionReport final : public ExtractionProgress {
 public:
  explicit ExtractionReport(InstallObserver& observer) : observer_(observer) {}
  void EntryStarted(std::string_view target) override { observer_.OnStatus(target); }
  void Advanced(std::uint64_t done, std::uint64_t total) override { observer_.OnProgress(done, total); }
  void FolderCreated(std::string_view folder) override {
    observer_.OnChange(InstallChange::kFolderCreated, folder);
  }
  void FileWritten(std::string_view file) override { observer_.OnChange(InstallChange::kFileWritten, file); }

 private:
  InstallObserver& observer_;
};

// One install, from the check of the package to the closing offers. It owns what an install
// knows while it runs: the folders, the package's check, the transaction and the log.
class Installation {
 public:
  Installation(Context& context, const InstallRequest& request, InstallObserver& observer)
      : context_(context), request_(request), observer_(observer), folder_(request.installFolder) {}

  InstallResult Run() {
    ReadDwordSetting(context_, RegistryRoot::kLocalMachine, product::kDriverVersionHi, driver_.hi);
    ReadDwordSetting(context_, RegistryRoot::kLocalMachine, product::kDriverVersionLo, driver_.lo);
    if (std::optional<InstallResult> refused = PlanFolders()) return *refused;
    if (std::optional<InstallResult> refused = CheckPackageOnce()) return *refused;
    if (std::optional<InstallResult> refused = CheckBeforeChange()) return *refused;
    if (std::optional<InstallResult> failed = Apply()) return *failed;
    observer_.OnStep(InstallStep::kClosing);
    if (request_.closingOffers) {
      RunPostInstallActions(context_, folder_, driver_, observer_);
    } else if (!DriverIsPresent(driver_.hi, driver_.lo)) {
      observer_.OnNote(InstallNote::kDriverNotInstalled);
    }
    observer_.OnStep(InstallStep::kFinished);
    InstallResult result;
    result.changed = true;
    return result;
  }

 private:
  // Where the product's data goes; refused when a folder's name would not fit or its setting
  // cannot be read. Nothing is changed.
  std::optional<InstallResult> PlanFolders() {
    folders_ = PlanDataFolders(context_, folder_);
    switch (folders_.problem) {
      case DataFolderProblem::kNone:
        return std::nullopt;
      case DataFolderProblem::kTooLong:
        observer_.Show({msg::kDataFolderTooLong, Severity::kError, {}, error::kSuccess});
        return Refused(InstallStatus::kDataFolderRefused, folders_.setting);
      case DataFolderProblem::kUnreadable:
        observer_.Show({msg::kCannotReadSetting, Severity::kError, {folders_.setting}, folders_.error});
        return Refused(InstallStatus::kSettingUnreadable, folders_.setting, folders_.error);
    }
    return std::nullopt;
  }

  // The package proven and checked once, the first time an install of this run asks: from the
  // manifest beside it when the installer carries one (nothing is inflated), else inflated whole.
  std::optional<InstallResult> CheckPackageOnce() {
    StagedPackage& package = *request_.package;
    observer_.OnStep(InstallStep::kCheckingPackage);
    observer_.OnStatus(kDecompressionStatus);
    if (!package.check()) {
      const ProgressReport progress = [this](std::uint64_t done, std::uint64_t total) {
        observer_.OnProgress(done, total);
      };
      if (package.proof() && package.manifest()) {
        package.Remember(
            CheckManifestPackage(package.file(), *package.manifest(), *package.proof(), progress));
      } else if (package.proof()) {
        package.Remember(CheckProvenPackage(package.file(), *package.proof(), progress,
                                            package.file().Size() >= request_.concurrentFrom));
      } else {
        package.Remember(CheckPackage(package.file(), progress));
      }
    } else {
      observer_.OnProgress(1, 1);
    }
    const PackageCheck& check = *package.check();
    switch (check.verdict) {
      case PackageVerdict::kSound:
        // Without the product's program an install would remove the one in place and put
        // nothing there: refused before any change.
        if (!check.holdsProductProgram) {
          observer_.Show({msg::kPackageLacksProgram, Severity::kError, {}, error::kSuccess});
          std::string program(1, '\\');
          program.append(product::kNewExecutable);
          return Refused(InstallStatus::kPackageDamaged, program);
        }
        return std::nullopt;
      case PackageVerdict::kOutOfMemory:
        observer_.Show({msg::kOutOfMemory, Severity::kError, {}, check.systemError});
        return Stopped(InstallStatus::kOutOfMemory, "", check.systemError);
      case PackageVerdict::kEntryDamaged:
        // An entry that must not be written stops the extraction: the installation is aborted.
        observer_.Show({msg::kPackageDamaged, Severity::kError, {check.message}, check.systemError});
        return Stopped(InstallStatus::kPackageDamaged, check.faultPath, check.systemError);
      default:
        observer_.Show({msg::kPackageDamaged, Severity::kError, {check.message}, check.systemError});
        return Refused(InstallStatus::kPackageDamaged, "", check.systemError);
    }
  }

  // The checks that need the package: the folder's length, a running product, the free space.
  std::optional<InstallResult> CheckBeforeChange() {
    const PackageCheck& check = *request_.package->check();
    if (!FolderFitsPackage(folder_, check.longestStoredPath)) {
      observer_.Show({msg::kInvalidFolder, Severity::kWarning, {}, error::kSuccess});
      return Refused(InstallStatus::kFolderRefused, folder_);
    }
    if (std::optional<InstallResult> inUse = WaitForProductToEnd()) return inUse;
    observer_.OnStep(InstallStep::kCheckingSpace);
    const std::uint64_t needed = check.spaceNeeded + kSpaceMargin;
    if (const std::optional<VolumeSpace> space = context_.os.files.FreeSpace(folder_);
        space && space->freeBytes < needed) {
      observer_.Show({msg::kNotEnoughSpace,
                      Severity::kError,
                      {space->root, FormatBytes(needed - space->freeBytes)},
                      error::kDiskFull});
      return Stopped(InstallStatus::kNotEnoughSpace, space->root, error::kDiskFull);
    }
    return std::nullopt;
  }

  // A product started from the install folder holds its executable: the install waits a while for
  // it to end (it was asked to at start-up), and stops before any change when it does not.
  std::optional<InstallResult> WaitForProductToEnd() {
    FileSystem& files = context_.os.files;
    const std::string executable = folder_ + std::string(product::kExecutable);
    if (files.Attributes(executable) == attribute::kInvalid) return std::nullopt;
    for (std::uint64_t waited = 0;; waited += kProductPollMilliseconds) {
      ErrorCode opened = error::kSuccess;
      if (files.Open(executable, FileMode::kAppend, &opened) || !IsInUse(opened)) return std::nullopt;
      if (waited == 0) observer_.OnNote(InstallNote::kProductStillRunning);
      if (waited >= kProductExitWaitMilliseconds || !observer_.KeepWaiting(Wait::kRunningProduct, waited))
        break;
      context_.os.processes.Sleep(kProductPollMilliseconds);
    }
    observer_.Show({msg::kFileInUse, Severity::kError, {executable}, error::kSharingViolation});
    return Stopped(InstallStatus::kFileInUse, executable, error::kSharingViolation);
  }

  static bool IsInUse(ErrorCode code) {
    return code == error::kSharingViolation || code == error::kLockViolation;
  }

  // Every change of the install, through the transaction; undone whole on any failure.
  std::optional<InstallResult> Apply() {
    observer_.OnStep(InstallStep::kSettingUp);
    if (PlaceFailure placed = SecureExistingPlaces(context_.os.files, folder_, folders_); !placed.ok())
      return Failed(placed.failure, placed.path);
    TransactionStart start;
    transaction_ = Transaction::Begin(context_, folders_.allUsers.folder,
                                      {folder_, folders_.user.folder, folders_.allUsers.folder}, start);
    if (!transaction_) return Failed(start.failure, start.path, false);
    // A folder or file line for every entry, and for an update an earlier file set aside beside
    // each; what is not used of the room is never touched.
    transaction_->ExpectChanges(2 * request_.package->check()->entries + 64);

    if (auto failed = WriteSetting(RegistryRoot::kLocalMachine, product::kCurrentDir, folder_)) return failed;
    if (auto failed = SettleDataFolder(folders_.user, RegistryRoot::kCurrentUser, product::kCurrentDirUser))
      return failed;
    if (auto failed =
            SettleDataFolder(folders_.allUsers, RegistryRoot::kLocalMachine, product::kCurrentDirAllUsers))
      return failed;

    observer_.OnStep(InstallStep::kCarryingOverLog);
    const std::string logPath = folders_.allUsers.folder + std::string(product::kUninstallLog);
    const CarryOverResult carried = TakeOverUninstallLog(context_.os.files, logPath, folder_, *transaction_);
    if (!carried.ok()) return Failed(carried.failure, carried.path);
    if (carried.logDistrusted) observer_.OnNote(InstallNote::kUninstallLogDistrusted);
    if (carried.tariffsSetAside > 0)
      observer_.OnChange(InstallChange::kTariffSetAside, std::to_string(carried.tariffsSetAside));
    if (const ErrorCode opened = log_.Open(context_.os.files, logPath); opened != error::kSuccess)
      return Failed({opened, false}, logPath);
    // The data folders' records come first, the per-user folder's before the all-users folder's.
    for (const DataFolderPlan* plan : {&folders_.user, &folders_.allUsers}) {
      if (plan->folder.empty() || plan->inInstallFolder) continue;
      const AppendResult recorded = AppendUninstallRecord(log_, kFolderTag, plan->folder);
      if (recorded == AppendResult::kWriteFailed) return Failed({log_.lastError(), false}, logPath);
    }

    if (PlaceFailure placed =
            MakeInstallFolderSafe(context_.os.files, folder_, *transaction_, log_, observer_);
        !placed.ok())
      return Failed(placed.failure, placed.path);

    observer_.OnStep(InstallStep::kWritingFiles);
    ExtractionReport report(observer_);
    ExtractionTarget target{context_.os.files,
                            folder_,
                            *transaction_,
                            log_,
                            report,
                            request_.package->check()->archiveBytes >= request_.concurrentFrom};
    const PackageCheck& check = *request_.package->check();
    std::optional<PassProof> proof;
    if (check.manifest)
      proof.emplace(PassProof{*check.manifest, *request_.package->manifest(), *request_.package->proof()});
    const WriteFailure written =
        ExtractPackage(request_.package->file(), check.archiveBytes, target, proof ? &*proof : nullptr);
    if (!written.ok()) return FailedWriting(written);
    if (const ErrorCode closed = log_.Close(); closed != error::kSuccess)
      return Failed({closed, false}, logPath);

    observer_.OnStep(InstallStep::kRegistering);
    std::string setting;
    if (ChangeResult registered = RegisterUninstall(*transaction_, folder_, setting); !registered.ok())
      return FailedSetting(registered, setting);
    observer_.OnChange(InstallChange::kRegistered, product::kUninstallKey);

    observer_.OnStep(InstallStep::kPlacingProduct);
    std::string path;
    if (ChangeResult placed = PlaceProductExecutable(*transaction_, context_.os.files, folder_, path);
        !placed.ok())
      return Failed(placed, path);
    observer_.OnChange(InstallChange::kProductPlaced, folder_ + std::string(product::kExecutable));

    observer_.OnStep(InstallStep::kCommitting);
    // A commit that cannot delete all it set aside leaves the journal for the next start to
    // finish: the install itself is complete, and says so. One that cannot mark the journal is undone.
    switch (transaction_->Commit()) {
      case CommitResult::kCommitted:
        break;
      case CommitResult::kCommittedWithLeftovers:
        observer_.OnNote(InstallNote::kCommitLeftovers);
        break;
      case CommitResult::kNotCommitted:
        return Failed({transaction_->commitError(), false}, folders_.allUsers.folder);
    }
    return std::nullopt;
  }

  std::optional<InstallResult> WriteSetting(RegistryRoot root, std::string_view name, std::string_view text) {
    const ChangeResult written =
        transaction_->WriteValue(root, product::kProductKey, name, regtype::kSz, std::string(text));
    if (!written.ok()) return FailedSetting(written, name);
    observer_.OnChange(InstallChange::kSettingWritten, name);
    return std::nullopt;
  }

  // Stores a data folder's setting when the plan says so, and makes the folder when it is missing.
  std::optional<InstallResult> SettleDataFolder(const DataFolderPlan& plan, RegistryRoot root,
                                                std::string_view name) {
    if (plan.value) {
      if (auto failed = WriteSetting(root, name, *plan.value)) return failed;
    }
    FileSystem& files = context_.os.files;
    if (!plan.make || files.Attributes(plan.folder) != attribute::kInvalid) return std::nullopt;
    if (ChangeResult announced = transaction_->FolderCreating(plan.folder); !announced.ok())
      return Failed(announced, plan.folder);
    if (!files.MakeFolder(plan.folder)) {
      const ErrorCode made = files.LastError();
      if (LookAt(files, plan.folder) != PathState::kMissing) {
        if (ChangeResult taken = transaction_->Untouched(plan.folder); taken.journalFailed)
          return Failed(taken, plan.folder);
      }
      return Failed({made, false}, plan.folder);
    }
    observer_.OnChange(InstallChange::kFolderCreated, plan.folder);
    return std::nullopt;
  }

  // A failure while writing the package's entries.
  std::optional<InstallResult> FailedWriting(const WriteFailure& failure) {
    if (failure.fault == WriteFault::kPackage) {
      Undo();
      observer_.Show({msg::kPackageDamaged, Severity::kError, {}, failure.systemError});
      return Stopped(InstallStatus::kPackageDamaged, failure.path, failure.systemError);
    }
    return Failed({failure.systemError, failure.fault == WriteFault::kJournal}, failure.path);
  }

  std::optional<InstallResult> FailedSetting(const ChangeResult& failure, std::string_view setting) {
    if (failure.journalFailed || KindOf(failure.error).status != InstallStatus::kCannotWrite)
      return Failed(failure, setting);
    Undo();
    observer_.Show({msg::kCannotWriteSetting, Severity::kError, {std::string(setting)}, failure.error});
    return Stopped(InstallStatus::kSettingNotWritten, setting, failure.error);
  }

  // A change that failed: everything is undone, then the user is told why, and that the
  // installation stopped.
  std::optional<InstallResult> Failed(const ChangeResult& failure, std::string_view path, bool undo = true) {
    if (undo) Undo();
    const FailureKind kind = KindOf(failure.error);
    InstallMessage message{kind.message, Severity::kError, {std::string(path)}, failure.error};
    std::string subject(path);
    if (kind.status == InstallStatus::kNotEnoughSpace) {
      const std::optional<VolumeSpace> space = context_.os.files.FreeSpace(folder_);
      const std::uint64_t needed = request_.package->check()->spaceNeeded + kSpaceMargin;
      const std::uint64_t free = space ? space->freeBytes : 0;
      subject = space ? space->root : std::string(path);
      message.arguments = {subject, FormatBytes(needed > free ? needed - free : kSpaceMargin)};
    }
    observer_.Show(message);
    return Stopped(kind.status, subject, failure.error);
  }

  void Undo() {
    log_.Close();
    if (!transaction_) return;
    observer_.OnStep(InstallStep::kRollingBack);
    undoIncomplete_ = !transaction_->Rollback();
    if (undoIncomplete_) {
      observer_.OnNote(InstallNote::kUndoIncomplete);
      observer_.Show({msg::kUndoIncomplete, Severity::kError, {}, error::kSuccess});
    }
  }

  // A failure before anything changed that ends the install; the dialog stays usable for some.
  InstallResult Refused(InstallStatus status, std::string_view subject, ErrorCode code = error::kSuccess) {
    InstallResult result;
    result.status = status;
    result.subject = std::string(subject);
    result.systemError = code;
    return result;
  }

  // A failure after the install began: the installation was aborted, and says so.
  InstallResult Stopped(InstallStatus status, std::string_view subject, ErrorCode code) {
    observer_.Show({msg::kInstallationAborted, Severity::kWarning, {}, error::kSuccess});
    InstallResult result = Refused(status, subject, code);
    result.changed = transaction_ != nullptr;
    result.undoIncomplete = undoIncomplete_;
    return result;
  }

  Context& context_;
  const InstallRequest& request_;
  InstallObserver& observer_;
  const std::string folder_;
  DriverVersion driver_;
  DataFolders folders_;
  std::unique_ptr<Transaction> transaction_;
  UninstallLog log_;
  bool undoIncomplete_ = false;
};

}  // namespace

InstallResult Install(Context& context, const InstallRequest& request, InstallObserver& observer) {
  std::unique_ptr<ExclusiveLock> lock;
  // Without the lock there is no install: one that cannot be taken counts as another install's.
  if (context.os.processes.TryExclusiveLock(kInstallMutexName, lock) != LockResult::kAcquired) {
    InstallResult busy;
    busy.status = InstallStatus::kAnotherInstallRunning;
    return busy;
  }
  try {
    Installation installation(context, request, observer);
    return installation.Run();
  } catch (const std::bad_alloc&) {
    // The installation's destructor has undone what it changed.
    observer.Show({msg::kOutOfMemory, Severity::kError, {}, error::kNotEnoughMemory});
    observer.Show({msg::kInstallationAborted, Severity::kWarning, {}, error::kSuccess});
    InstallResult result;
    result.status = InstallStatus::kOutOfMemory;
    result.systemError = error::kNotEnoughMemory;
    return result;
  }
}

RecoveryOutcome FinishInterruptedInstall(Context& context) {
  std::unique_ptr<ExclusiveLock> lock;
  if (context.os.processes.TryExclusiveLock(kInstallMutexName, lock) != LockResult::kAcquired)
    return RecoveryOutcome::kNothing;
  return RecoverInterruptedInstall(context);
}

std::optional<InstallNote> NoteFor(RecoveryOutcome outcome) {
  switch (outcome) {
    case RecoveryOutcome::kNothing:
      return std::nullopt;
    case RecoveryOutcome::kUndone:
      return InstallNote::kInterruptedInstallUndone;
    case RecoveryOutcome::kCompleted:
      return InstallNote::kInterruptedInstallCompleted;
    case RecoveryOutcome::kIncomplete:
      return InstallNote::kUndoIncomplete;
    case RecoveryOutcome::kRefused:
      return InstallNote::kJournalRefused;
  }
  return std::nullopt;
}

}  // namespace kavrin
