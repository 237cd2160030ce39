/*
 * Decides, for the user and the all-users data folders, where each lives, what setting value to
 * record and whether the folder must be made. A data subfolder already inside the install folder
 * wins; otherwise the folder comes from the resolved setting, and an unsound user setting is
 * swapped for a default. PlanDataFolders resolves the user setting at most once, lets the
 * all-users resolution reuse it, and stops at the first setting that is unreadable or refused,
 * naming it in the result.
 */
#include "engine/DataFolders.h"

#include "engine/InstallFolder.h"
#include "platform/FileQueries.h"
#include "platform/base/ProductNames.h"

namespace kavrin {
namespace {

// One data folder: the install folder when it holds subfolder, else the resolved setting.
DataFolderPlan PlanOne(Context& context, std::string_view installFolder, std::string_view subfolder,
                       const FolderSetting& resolved) {
  DataFolderPlan plan;
  if (PathExists(context, std::string(installFolder) + std::string(subfolder))) {
    plan.folder = std::string(installFolder);
    plan.value = plan.folder;
    plan.inInstallFolder = true;
    return plan;
  }
  plan.folder = resolved.folder;
  // value stays empty unless the resolved setting asks for its folder to be stored.
  if (resolved.storeDefault) plan.value = resolved.folder;
  // An empty folder leads to nothing being made, and so does one that already exists.
  plan.make = !plan.folder.empty() && !PathExists(context, plan.folder);
  return plan;
}

}  // namespace

FolderSetting UserFolderSetting(Context& context, std::string_view installFolder) {
  FolderSetting user = ResolveUserInstallFolder(context, installFolder);
  // Only a present, nonempty setting that fails the check is replaced; unreadable or missing
  // settings pass through for the caller to judge.
  if (user.state != SettingState::kPresent || user.folder.empty() ||
      CheckUserFolder(context.os.files, user.folder) == UserFolderCheck::kSound)
    return user;
  // The replacement poses as a missing value so that the default folder gets stored; with no
  // default the setting is refused.
  FolderSetting missing;
  missing.state = SettingState::kValueMissing;
  if (const std::optional<std::string> fallback = ResolveUserDataFolder(context, installFolder)) {
    missing.folder = *fallback;
    missing.storeDefault = true;
  } else {
    missing.refused = true;
  }
  return missing;
}

FolderSetting AllUsersFolderSetting(Context& context, std::string_view installFolder) {
  return ResolveAllUsersInstallFolder(context, [&] { return UserFolderSetting(context, installFolder); });
}

namespace {

bool Failed(const FolderSetting& setting, std::string_view name, DataFolders& folders) {
  // Unreadable is tested first, so it wins over refused; a refused setting is reported as
  // kTooLong.
  if (setting.state == SettingState::kUnreadable) {
    folders.problem = DataFolderProblem::kUnreadable;
    folders.setting = std::string(name);
    folders.error = setting.error;
    return true;
  }
  if (setting.refused) {
    folders.problem = DataFolderProblem::kTooLong;
    folders.setting = std::string(name);
    return true;
  }
  return false;
}

}  // namespace

DataFolders PlanDataFolders(Context& context, std::string_view installFolder) {
  DataFolders folders;
  // Current_DirU as the install uses it, worked out once, and only where it is needed.
  std::optional<FolderSetting> userSetting;
  const auto userLookup = [&] {
    if (!userSetting) userSetting = UserFolderSetting(context, installFolder);
    return *userSetting;
  };
  const bool userInInstall =
      PathExists(context, std::string(installFolder) + std::string(product::kUserDataSubfolder));
  if (!userInInstall) {
    const FolderSetting user = userLookup();
    // Returning here leaves both plans at their defaults.
    if (Failed(user, product::kCurrentDirUser, folders)) return folders;
    folders.user = PlanOne(context, installFolder, product::kUserDataSubfolder, user);
  } else {
    // An empty setting is enough: PlanOne takes its install-folder branch because the subfolder
    // was just seen there.
    folders.user = PlanOne(context, installFolder, product::kUserDataSubfolder, {});
  }
  const bool allUsersInInstall =
      PathExists(context, std::string(installFolder) + std::string(product::kAllUsersDataSubfolder));
  if (!allUsersInInstall) {
    const FolderSetting allUsers = ResolveAllUsersInstallFolder(context, userLookup);
    // Here the user plan is already filled in and only the all-users plan stays default.
    if (Failed(allUsers, product::kCurrentDirAllUsers, folders)) return folders;
    folders.allUsers = PlanOne(context, installFolder, product::kAllUsersDataSubfolder, allUsers);
  } else {
    folders.allUsers = PlanOne(context, installFolder, product::kAllUsersDataSubfolder, {});
  }
  return folders;
}

}  // namespace kavrin
