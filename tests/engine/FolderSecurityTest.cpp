// The install's places against a standard user of the same machine: an install folder or data
// folder that such a user owns or may change is secured before anything of the install goes into
// it, a parent such a user controls is refused, and a closed machine is left as it is.
#include "engine/FolderSecurity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include "RecordingObserver.h"
#include "SimMachine.h"
#include "engine/Install.h"

namespace kavrin {
namespace {

using ::testing::ElementsAre;
using namespace test;

constexpr const char* kFolder = "C:\\Apps\\Kavrin\\";
constexpr const char* kInstall = "C:\\Apps\\Kavrin";

// One machine with C:\Apps for the install folder and the product staged; each case gets its own.
struct World : SimMachine {
  World() {
    sim.files.AddFolder("C:\\Apps");
    StageProduct();
  }
  InstallResult Run() { return Install(context, InstallRequest{kFolder, &*staged, false}, observer); }
  // The position of the first change that names text, or the end.
  std::size_t FirstChange(std::string_view text) const {
    const auto& changes = sim.files.Changes();
    return std::find_if(changes.begin(), changes.end(),
                        [&](const std::string& change) { return change.find(text) != std::string::npos; }) -
           changes.begin();
  }
  // Whether a standard user could change path after the install.
  bool OpenToUsers(std::string_view path) {
    const auto found = sim.files.Inspect(path);
    return !found || !found->ownedByAdministrators || found->othersMayChange;
  }

  RecordingObserver observer;
};

// Each place a user controls is secured before the first file is written into it, and only then.
TEST(FolderSecurityTest, APlaceAUserControlsIsSecuredBeforeTheInstallWritesIntoIt) {
  struct Case {
    const char* name;
    std::function<void(sim::SimFileSystem&)> plant;
    std::string secured;  // the change Secure records; "" for none
  };
  const Case cases[] = {
      {"closed machine", [](sim::SimFileSystem&) {}, ""},
      {"install folder a user made",
       [](sim::SimFileSystem& f) {
         f.AddFolder(kInstall);
         f.SetSecurity(kInstall, {true, false, false});
       },
       "Secure C:\\Apps\\Kavrin program"},
      {"install folder users may change",
       [](sim::SimFileSystem& f) {
         f.AddFolder(kInstall);
         f.SetSecurity(kInstall, {false, false, true});
       },
       "Secure C:\\Apps\\Kavrin program"},
      {"install folder users may add to (a planted library beside the product)",
       [](sim::SimFileSystem& f) {
         f.AddFolder(kInstall);
         f.SetSecurity(kInstall, {false, true, false});
       },
       "Secure C:\\Apps\\Kavrin program"},
      {"new install folder where users may add (it would inherit their rights)",
       [](sim::SimFileSystem& f) {
         f.SetSecurity("C:\\Apps", {false, true, false});
       },
       "Secure C:\\Apps\\Kavrin program"},
      {"all-users data folder a user made",
       [](sim::SimFileSystem& f) {
         f.AddFolder(kAllUsersFolder);
         f.SetSecurity(kAllUsersFolder, {true, false, false});
       },
       "Secure C:\\ProgramData\\Kavrin shared"},
      {"data folder a user made in the install folder",
       [](sim::SimFileSystem& f) {
         f.AddFolder("C:\\Apps\\Kavrin\\Archiv");
         f.SetSecurity("C:\\Apps\\Kavrin\\Archiv", {true, false, false});
       },
       "Secure C:\\Apps\\Kavrin\\Archiv shared"},
  };
  for (const Case& c : cases) {
    World w;
    c.plant(w.sim.files);
    w.sim.files.ClearChanges();

    EXPECT_TRUE(w.Run().ok()) << c.name;

    const bool anySecure = w.FirstChange("Secure ") < w.sim.files.Changes().size();
    if (c.secured.empty()) {
      EXPECT_FALSE(anySecure) << c.name;
      continue;
    }
    const std::size_t secured = w.FirstChange(c.secured);
    ASSERT_LT(secured, w.sim.files.Changes().size()) << c.name;
    const std::string place = c.secured.substr(7, c.secured.rfind(' ') - 7);
    EXPECT_LT(secured, w.FirstChange("Create " + place + "\\")) << c.name;
    EXPECT_LT(secured, w.FirstChange("MakePrivateFolder " + place + "\\")) << c.name;
    EXPECT_FALSE(w.OpenToUsers(place)) << c.name;
  }
}

// A new install folder made to be secured is recorded for the uninstaller as the extraction would
// have recorded it, and a failed install removes it again.
TEST(FolderSecurityTest, ANewInstallFolderMadeToBeSecuredIsRecordedAndUndoneLikeAnyOther) {
  World made;
  made.sim.files.SetSecurity("C:\\Apps", {false, true, false});
  ASSERT_TRUE(made.Run().ok());
  const std::string log = *made.sim.files.Content(kLog);
  EXPECT_EQ(log.find(LogLine("DIR:", kInstall)), log.find("DIR:       C:\\Apps"));
  EXPECT_FALSE(made.OpenToUsers(kInstall));

  World failed;
  failed.sim.files.SetSecurity("C:\\Apps", {false, true, false});
  failed.sim.files.FailOpen("C:\\Apps\\Kavrin\\ReadMe.txt", error::kAccessDenied);
  const std::vector<std::string> before = failed.Snapshot();
  EXPECT_EQ(failed.Run().status, InstallStatus::kAccessDenied);
  EXPECT_EQ(failed.Snapshot(), before);
}

// A folder whose parent a user owns or may change could be renamed away and replaced after it was
// secured: the install is refused before any change, naming the parent.
TEST(FolderSecurityTest, APlaceWhoseParentAUserControlsIsRefusedBeforeAnyChange) {
  struct Case {
    const char* name;
    bool makeInstallFolder;
    sim::SimSecurity parent;
  };
  const Case cases[] = {
      {"existing install folder, parent made by a user", true, {true, false, false}},
      {"existing install folder, parent users may change", true, {false, false, true}},
      {"new install folder, parent made by a user", false, {true, false, false}},
  };
  for (const Case& c : cases) {
    World w;
    if (c.makeInstallFolder) w.sim.files.AddFolder(kInstall);
    w.sim.files.SetSecurity("C:\\Apps", c.parent);
    const std::vector<std::string> before = w.Snapshot();

    const InstallResult result = w.Run();

    EXPECT_EQ(result.status, InstallStatus::kAccessDenied) << c.name;
    EXPECT_EQ(result.subject, "C:\\Apps") << c.name;
    EXPECT_THAT(w.observer.messages, ElementsAre(msg::kAccessDenied, msg::kInstallationAborted)) << c.name;
    EXPECT_EQ(w.Snapshot(), before) << c.name;
  }
}

// A place that cannot be secured is never written into: the install stops, says why, and is undone.
TEST(FolderSecurityTest, APlaceThatCannotBeSecuredStopsTheInstall) {
  World w;
  w.sim.files.AddFolder(kInstall);
  w.sim.files.SetSecurity(kInstall, {true, false, false});
  w.sim.files.FailSecure(error::kAccessDenied);
  const std::vector<std::string> before = w.Snapshot();

  const InstallResult result = w.Run();

  EXPECT_EQ(result.status, InstallStatus::kAccessDenied);
  EXPECT_EQ(result.subject, kInstall);
  EXPECT_THAT(w.observer.messages, ElementsAre(msg::kAccessDenied, msg::kInstallationAborted));
  EXPECT_EQ(w.Snapshot(), before);
  EXPECT_TRUE(w.sim.files.SecurityOf(kInstall).userOwned);
}

}  // namespace
}  // namespace kavrin
