// The product's two data folders for an install into a folder, worked out without changing
// anything: where each is, which setting the install writes for it and whether it makes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Context.h"
#include "platform/Settings.h"

namespace kavrin {

struct DataFolderPlan {
  std::string folder;                // "" when its hive has no product key: no folder at all
  std::optional<std::string> value;  // the setting the install writes (the install folder, or a default)
  bool make = false;                 // missing: the install makes it
  bool inInstallFolder = false;      // the install folder holds the product's sub-folder for it
};

// Why no plan could be made. Values never change; new ones go at the end.
enum class DataFolderProblem : std::uint8_t {
  kNone = 0,
  kTooLong = 1,     // a data folder's name would not fit 255 characters
  kUnreadable = 2,  // its setting could not be read (setting, error)
};

struct DataFolders {
  DataFolderPlan user;      // Current_DirU under HKEY_CURRENT_USER
  DataFolderPlan allUsers;  // Current_DirA under HKEY_LOCAL_MACHINE; holds the uninstall log
  DataFolderProblem problem = DataFolderProblem::kNone;
  std::string setting;  // the value at fault
  ErrorCode error = error::kSuccess;
};

// Current_DirU as the install uses it: a stored folder that fails CheckUserFolder (no full local
// path, a link on its way) counts as missing, so that the default takes its place.
FolderSetting UserFolderSetting(Context& context, std::string_view installFolder);
// Current_DirA as the install uses it; where the shell has no all-users folder, its default is the
// per-user folder as UserFolderSetting gives it, never a per-user value the install ignores.
FolderSetting AllUsersFolderSetting(Context& context, std::string_view installFolder);

// The plan for an install into installFolder (ending in a backslash): an install folder that
// holds "Adresar\" ("Archiv\") keeps the per-user (all-users) data there; otherwise the folder is
// the stored setting, or its default, which the install then stores, and is made when missing.
DataFolders PlanDataFolders(Context& context, std::string_view installFolder);

}  // namespace kavrin
