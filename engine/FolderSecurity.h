// The install's places made safe from the machine's other users before anything of the install
// goes into them: the install folder, the all-users data folder and the product's data folders in
// the install folder. A place that a standard user owns or may change gets the permissions an
// installer-made one has; a place whose parent such a user controls is refused.
#pragma once

#include <string>
#include <string_view>

#include "engine/DataFolders.h"
#include "engine/InstallObserver.h"
#include "package/ChangeJournal.h"
#include "package/UninstallLog.h"
#include "platform/seam/Files.h"

namespace kavrin {

// Why a place could not be made safe: the system's code (kAccessDenied for a link, or a parent
// another user controls), or the journal's failure, and the place.
struct PlaceFailure {
  ChangeResult failure;
  std::string path;
  bool ok() const { return failure.ok(); }
};

// Before the install begins (its journal goes into the all-users data folder): the existing
// install folder (kProgram) and data folders (kSharedData) that another user owns or may change
// are secured, the install folder also when others may add to it. A link, or a parent that
// another user owns or may change (they could rename the place away and put their own in its
// stead), is refused. Nothing is secured on a machine where all of them are closed.
PlaceFailure SecureExistingPlaces(FileSystem& files, std::string_view installFolder,
                                  const DataFolders& folders);

// After the journal and the uninstall log are open, before anything is written into the install
// folder: a missing install folder whose nearest existing parent lets others add to it is made
// here (announced, recorded and told as the extraction would) and secured when it inherited rights
// for others. A parent that another user owns or may change is refused.
PlaceFailure MakeInstallFolderSafe(FileSystem& files, std::string_view installFolder, ChangeJournal& journal,
                                   UninstallLog& log, InstallObserver& observer);

}  // namespace kavrin
