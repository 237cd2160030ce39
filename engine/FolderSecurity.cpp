#include "engine/FolderSecurity.h"

#include <optional>
#include <vector>

#include "platform/FileQueries.h"
#include "platform/base/ProductNames.h"

namespace kavrin {
namespace {

std::string WithoutBackslash(std::string_view folder) {
  while (folder.size() > 3 && folder.ends_with('\\')) folder.remove_suffix(1);
  return std::string(folder);
}

// The folder that holds path ("C:\A" for "C:\A\B"); empty for a root.
std::string ParentOf(std::string_view path) {
  const std::string folder = WithoutBackslash(path);
  const std::size_t cut = folder.rfind('\\');
  if (cut == std::string::npos || cut < 2) return {};
  return folder.substr(0, cut == 2 ? 3 : cut);
}

// What Inspect tells of an existing place, or why it could not: missing places give nullopt with
// no failure.
std::optional<ObjectSecurity> Look(FileSystem& files, const std::string& path, PlaceFailure& failure) {
  std::optional<ObjectSecurity> found = files.Inspect(path);
  if (!found) {
    const ErrorCode why = files.LastError();
    if (why != error::kFileNotFound && why != error::kPathNotFound) failure = {{why, false}, path};
  }
  return found;
}

// Refused when another user owns or may change the folder that holds path: they could rename
// what is in it.
PlaceFailure CheckParent(FileSystem& files, const std::string& path) {
  const std::string parent = ParentOf(path);
  if (parent.empty()) return {};
  PlaceFailure failure;
  const std::optional<ObjectSecurity> found = Look(files, parent, failure);
  if (found && (!found->ownedByAdministrators || found->othersMayChange))
    return {{error::kAccessDenied, false}, parent};
  return failure;
}

// Secures the existing folder at path with security when another user owns or may change it (or,
// for kProgram, may add to it); a link is refused.
PlaceFailure SecureIfOpen(FileSystem& files, const std::string& path, FolderSecurity security) {
  PlaceFailure failure;
  const std::optional<ObjectSecurity> found = Look(files, path, failure);
  if (!found) return failure;
  if (found->link) return {{error::kAccessDenied, false}, path};
  const bool open = !found->ownedByAdministrators || found->othersMayChange ||
                    (security == FolderSecurity::kProgram && found->othersMayAdd);
  if (open && !files.Secure(path, security)) return {{files.LastError(), false}, path};
  return {};
}

}  // namespace

PlaceFailure SecureExistingPlaces(FileSystem& files, std::string_view installFolder,
                                  const DataFolders& folders) {
  const std::string install = WithoutBackslash(installFolder);
  if (LookAt(files, install) == PathState::kFolder) {
    if (PlaceFailure parent = CheckParent(files, install); !parent.ok()) return parent;
    if (PlaceFailure secured = SecureIfOpen(files, install, FolderSecurity::kProgram); !secured.ok())
      return secured;
  }
  // The product's data folders in the install folder ("Archiv\", "Adresar\"), or the all-users one.
  std::vector<std::string> data;
  if (folders.user.inInstallFolder)
    data.push_back(install + "\\" + WithoutBackslash(product::kUserDataSubfolder));
  if (folders.allUsers.inInstallFolder) {
    data.push_back(install + "\\" + WithoutBackslash(product::kAllUsersDataSubfolder));
  } else if (!folders.allUsers.folder.empty()) {
    data.push_back(WithoutBackslash(folders.allUsers.folder));
  }
  for (const std::string& folder : data) {
    if (LookAt(files, folder) != PathState::kFolder) continue;
    if (PlaceFailure parent = CheckParent(files, folder); !parent.ok()) return parent;
    if (PlaceFailure secured = SecureIfOpen(files, folder, FolderSecurity::kSharedData); !secured.ok())
      return secured;
  }
  return {};
}

PlaceFailure MakeInstallFolderSafe(FileSystem& files, std::string_view installFolder, ChangeJournal& journal,
                                   UninstallLog& log, InstallObserver& observer) {
  const std::string install = WithoutBackslash(installFolder);
  // The missing levels, the install folder last, down from the nearest one that exists.
  std::vector<std::string> missing;
  std::string existing = install;
  for (;;) {
    const PathState state = LookAt(files, existing);
    if (state == PathState::kFolder) break;
    if (state != PathState::kMissing)
      return {{state == PathState::kFile ? error::kAlreadyExists : files.LastError(), false}, existing};
    missing.insert(missing.begin(), existing);
    existing = ParentOf(existing);
    if (existing.empty()) return {};  // no drive: the extraction tells
  }
  if (missing.empty()) return {};
  PlaceFailure failure;
  const std::optional<ObjectSecurity> nearest = Look(files, existing, failure);
  if (!nearest) return failure;
  if (!nearest->ownedByAdministrators || nearest->othersMayChange)
    return {{error::kAccessDenied, false}, existing};
  // A folder made where others may not add inherits nothing for them: the extraction makes it.
  if (!nearest->othersMayAdd) return {};
  for (const std::string& level : missing) {
    if (const ChangeResult announced = journal.FolderCreating(level); !announced.ok())
      return {announced, level};
    const AppendResult recorded = AppendUninstallRecord(log, kFolderTag, level);
    if (recorded != AppendResult::kAppended && recorded != AppendResult::kAlreadyPresent)
      return {{log.lastError() != error::kSuccess ? log.lastError() : error::kWriteFault, false}, log.path()};
    if (!files.MakeFolder(level)) {
      const ErrorCode made = files.LastError();
      // Someone else's folder made meanwhile is none of this install's to remove.
      if (LookAt(files, level) != PathState::kMissing) {
        if (const ChangeResult taken = journal.Untouched(level); taken.journalFailed) return {taken, level};
      }
      return {{made, false}, level};
    }
    observer.OnChange(InstallChange::kFolderCreated, level);
  }
  return SecureIfOpen(files, install, FolderSecurity::kProgram);
}

}  // namespace kavrin
