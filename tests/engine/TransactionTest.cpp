// The journal on its own: what an undo puts back, what a start after a killed install finds, and
// that a journal the start could not finish is never written over.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "KilledInstall.h"
#include "SimMachine.h"
#include "engine/Install.h"
#include "engine/Transaction.h"
#include "platform/Settings.h"

namespace kavrin {
namespace {

using namespace test;

// Where the transactions of these tests may change files.
constexpr const char* kPlace = "C:\\Apps\\";

class TransactionTest : public ::testing::Test, public SimMachine {
 protected:
  std::unique_ptr<Transaction> Begin() {
    TransactionStart start;
    std::unique_ptr<Transaction> transaction = Transaction::Begin(context, kAllUsersFolder, {kPlace}, start);
    EXPECT_TRUE(transaction) << start.path;
    return transaction;
  }
  bool AnchorNamed() const {
    return sim.registry.Get(RegistryRoot::kLocalMachine, product::kProductKey, kJournalAnchorValue)
        .has_value();
  }
  // The journal's folder and whatever is in it.
  std::vector<std::string> JournalLeftovers() const {
    std::vector<std::string> left;
    for (const std::string& path : sim.files.List()) {
      if (path.starts_with(std::string(kAllUsersFolder) + "Setup.")) left.push_back(path);
    }
    return left;
  }
};

// A rollback puts back files, registry values of any type and bytes, and removes what was made,
// the all-users folder and the product's key included when the install made them. Names with the
// journal's own escape character pass through it unchanged.
TEST_F(TransactionTest, RollbackPutsEveryKindOfChangeBack) {
  sim.files.AddFolder("C:\\Apps");
  sim.files.AddFile("C:\\Apps\\100%25 kept.txt", "earlier");
  sim.files.AddFile("C:\\Apps\\rewritten.ini", "earlier settings");
  sim.registry.Put(RegistryRoot::kCurrentUser, product::kProductKey, "Binary", regtype::kBinary,
                   {0, 1, 0, 2, '%', '\t'});
  const std::vector<std::string> before = Snapshot();

  std::unique_ptr<Transaction> transaction = Begin();
  ASSERT_TRUE(transaction);
  ASSERT_TRUE(transaction->FolderCreating("C:\\Apps\\New%").ok());
  ASSERT_TRUE(sim.files.MakeFolder("C:\\Apps\\New%"));
  ASSERT_TRUE(transaction->FileCreating("C:\\Apps\\New%\\a.txt").ok());
  sim.files.AddFile("C:\\Apps\\New%\\a.txt", "new");
  ASSERT_TRUE(transaction->SetAside("C:\\Apps\\100%25 kept.txt").ok());
  sim.files.AddFile("C:\\Apps\\100%25 kept.txt", "replacement");
  ASSERT_TRUE(transaction->FileChanging("C:\\Apps\\rewritten.ini").ok());
  sim.files.AddFile("C:\\Apps\\rewritten.ini", "new settings");
  ASSERT_TRUE(
      transaction->WriteValue(RegistryRoot::kCurrentUser, product::kProductKey, "Binary", regtype::kSz, "x")
          .ok());
  ASSERT_TRUE(transaction
                  ->WriteValue(RegistryRoot::kLocalMachine, product::kProductKey, "Current_Dir", regtype::kSz,
                               "C:\\Apps\\")
                  .ok());
  ASSERT_TRUE(transaction->Move("C:\\Apps\\New%\\a.txt", "C:\\Apps\\New%\\b.txt").ok());
  EXPECT_TRUE(transaction->changed());

  EXPECT_TRUE(transaction->Rollback());
  EXPECT_EQ(Snapshot(), before);
  EXPECT_FALSE(sim.files.Exists(kAllUsersFolder)) << "made for the journal, and gone with it";
  EXPECT_FALSE(sim.registry.KeyExists(RegistryRoot::kLocalMachine, product::kProductKey));
  EXPECT_FALSE(AnchorNamed());
}

// A commit keeps the changes, deletes what was set aside and the copies kept, and leaves neither
// journal nor anchor; the folder and key the journal needed stay for the install that is final.
TEST_F(TransactionTest, CommitKeepsTheChangesAndLeavesNoJournal) {
  sim.files.AddFolder("C:\\Apps");
  sim.files.AddFile("C:\\Apps\\old.txt", "earlier");
  std::unique_ptr<Transaction> transaction = Begin();
  ASSERT_TRUE(transaction);
  ASSERT_TRUE(transaction->SetAside("C:\\Apps\\old.txt").ok());
  ASSERT_TRUE(transaction->FileChanging("C:\\Apps\\old.txt").ok());
  sim.files.AddFile("C:\\Apps\\old.txt", "new");
  ASSERT_TRUE(transaction
                  ->WriteValue(RegistryRoot::kLocalMachine, product::kProductKey, "Current_Dir", regtype::kSz,
                               "C:\\Apps\\")
                  .ok());
  EXPECT_EQ(transaction->Commit(), CommitResult::kCommitted);
  EXPECT_EQ(sim.files.Content("C:\\Apps\\old.txt"), "new");
  EXPECT_FALSE(sim.files.Exists("C:\\Apps\\old.txt.~kv0"));
  EXPECT_TRUE(JournalLeftovers().empty());
  EXPECT_TRUE(sim.files.IsFolder(kAllUsersFolder));
  EXPECT_FALSE(AnchorNamed());
  EXPECT_EQ(LookUpSetting(context, RegistryRoot::kLocalMachine, product::kCurrentDir).text, "C:\\Apps\\");
  EXPECT_EQ(RecoverInterruptedInstall(context), RecoveryOutcome::kNothing);
}

// A commit whose clean-up is stopped halfway leaves the journal, and the next start completes it
// without undoing anything: not the files, not the key the first journal made.
TEST_F(TransactionTest, ACommitStoppedHalfwayIsCompletedByTheNextStart) {
  sim.files.AddFolder("C:\\Apps");
  sim.files.AddFile("C:\\Apps\\old.txt", "earlier");
  std::unique_ptr<Transaction> transaction = Begin();
  ASSERT_TRUE(transaction);
  ASSERT_TRUE(transaction->SetAside("C:\\Apps\\old.txt").ok());
  ASSERT_TRUE(transaction->FileCreating("C:\\Apps\\old.txt").ok());
  sim.files.AddFile("C:\\Apps\\old.txt", "new");
  ASSERT_TRUE(transaction
                  ->WriteValue(RegistryRoot::kLocalMachine, product::kProductKey, "Current_Dir", regtype::kSz,
                               "C:\\Apps\\")
                  .ok());
  sim.files.HoldOpen("C:\\Apps\\old.txt.~kv0");
  EXPECT_EQ(transaction->Commit(), CommitResult::kCommittedWithLeftovers);
  EXPECT_TRUE(AnchorNamed());

  sim.files.HoldOpen("C:\\Apps\\old.txt.~kv0", false);
  EXPECT_EQ(RecoverInterruptedInstall(context), RecoveryOutcome::kCompleted);
  EXPECT_EQ(sim.files.Content("C:\\Apps\\old.txt"), "new");
  EXPECT_FALSE(sim.files.Exists("C:\\Apps\\old.txt.~kv0"));
  EXPECT_TRUE(JournalLeftovers().empty());
  EXPECT_FALSE(AnchorNamed());
  EXPECT_EQ(LookUpSetting(context, RegistryRoot::kLocalMachine, product::kCurrentDir).text, "C:\\Apps\\");
}

// An undo that cannot be finished keeps its journal named; no new install begins over it, and a
// later start finishes it once the obstacle is gone.
TEST_F(TransactionTest, AnUnfinishedUndoIsNeverWrittenOver) {
  sim.files.AddFolder("C:\\Apps");
  std::unique_ptr<Transaction> transaction = Begin();
  ASSERT_TRUE(transaction);
  ASSERT_TRUE(transaction->FileCreating("C:\\Apps\\new.txt").ok());
  sim.files.AddFile("C:\\Apps\\new.txt", "new");
  sim.files.HoldOpen("C:\\Apps\\new.txt");
  EXPECT_FALSE(transaction->Rollback());
  EXPECT_TRUE(AnchorNamed());

  EXPECT_EQ(RecoverInterruptedInstall(context), RecoveryOutcome::kIncomplete);
  TransactionStart start;
  EXPECT_EQ(Transaction::Begin(context, kAllUsersFolder, {kPlace}, start), nullptr);
  EXPECT_EQ(start.failure.error, error::kAlreadyExists);

  sim.files.HoldOpen("C:\\Apps\\new.txt", false);
  EXPECT_EQ(RecoverInterruptedInstall(context), RecoveryOutcome::kUndone);
  EXPECT_FALSE(sim.files.Exists("C:\\Apps\\new.txt"));
  EXPECT_TRUE(JournalLeftovers().empty());
  EXPECT_FALSE(AnchorNamed());
  EXPECT_TRUE(Begin());
}

// What the anchor names is read only as the journal it must be: a value that is not one an
// install of ours writes is cleared, the folder it names and everything the planted journal names
// are left alone, and the start says so.
TEST_F(TransactionTest, AFolderNamedByTheAnchorWithoutAJournalOfOursIsLeftAlone) {
  sim.files.AddFolder("C:\\ProgramData\\Kavrin");
  sim.files.AddFolder("C:\\ProgramData\\Kavrin\\Setup.00000001");
  sim.files.AddFile("C:\\ProgramData\\Kavrin\\Setup.00000001\\journal",
                    "something else\nfile\tC:\\Windows\\x\n");
  sim.files.AddFile("C:\\Windows\\x", "not ours");
  sim.registry.PutText(RegistryRoot::kLocalMachine, product::kProductKey, kJournalAnchorValue,
                       "C:\\ProgramData\\Kavrin\\Setup.00000001");
  const std::vector<std::string> files = sim.files.List();
  EXPECT_EQ(RecoverInterruptedInstall(context), RecoveryOutcome::kRefused);
  EXPECT_EQ(sim.files.Content("C:\\Windows\\x"), "not ours");
  EXPECT_EQ(sim.files.List(), files);
  EXPECT_FALSE(AnchorNamed());
}

// The journal's folder, as the killed install of these tests made it.
std::string JournalFolder(SimMachine& machine) {
  for (const std::string& path : machine.sim.files.List()) {
    if (path.starts_with(std::string(kAllUsersFolder) + "Setup.") && machine.sim.files.IsFolder(path))
      return path;
  }
  return {};
}

// Appends text to the file at path: the same file object, as an administrator could.
void AppendTo(SimMachine& machine, const std::string& path, std::string_view text) {
  std::unique_ptr<File> file = machine.sim.files.Open(path, FileMode::kAppend);
  ASSERT_TRUE(file);
  file->Write(text.data(), text.size());
  file->Flush();
  file->Close();
}

// What a standard user (or anything but the installer) leaves where the journal of a killed
// install lies, and what each tries to make the next elevated start do.
struct Attack {
  const char* name;
  std::function<void(SimMachine&, const std::string& folder)> plant;
};

// A journal that deletes a system file and writes a value that starts a program at every logon.
constexpr std::string_view kPlantedLines =
    "file\tC:\\Windows\\x\nvalue\tHKLM\tSOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\tEvil\t-\t\n";

const Attack kAttacks[] = {
    {"a journal planted in a folder a user made where the journal's was",
     [](SimMachine& m, const std::string& folder) {
       m.sim.files.RemoveFile(folder + "\\journal");
       m.sim.files.RemoveFolder(folder);
       m.sim.files.AddFile(folder + "\\journal",
                           std::string(kJournalHeader) + "\n" + std::string(kPlantedLines));
       m.sim.files.SetSecurity(folder, sim::SimSecurity{true, true, true});
       m.sim.files.SetSecurity(folder + "\\journal", sim::SimSecurity{true, false, true});
     }},
    {"the journal's folder renamed away and replaced by a copy with more lines",
     [](SimMachine& m, const std::string& folder) {
       const std::string journal = *m.sim.files.Content(folder + "\\journal");
       m.sim.files.Rename(folder, std::string(kAllUsersFolder) + "Moved");
       m.sim.files.AddFile(folder + "\\journal", journal + std::string(kPlantedLines));
     }},
    {"the journal file replaced in its folder",
     [](SimMachine& m, const std::string& folder) {
       const std::string journal = *m.sim.files.Content(folder + "\\journal");
       m.sim.files.RemoveFile(folder + "\\journal");
       m.sim.files.AddFile(folder + "\\journal", journal + std::string(kPlantedLines));
     }},
    {"the journal's folder replaced by a link",
     [](SimMachine& m, const std::string& folder) {
       m.sim.files.Rename(folder, std::string(kAllUsersFolder) + "Moved");
       m.sim.files.AddLinkedFolder(folder);
     }},
    {"the value left naming a folder that is gone",
     [](SimMachine& m, const std::string& folder) {
       m.sim.files.RemoveFile(folder + "\\journal");
       m.sim.files.RemoveFolder(folder);
     }},
    {"the data folder above the journal's owned by a user",
     [](SimMachine& m, const std::string&) {
       m.sim.files.SetSecurity(kAllUsersFolder, sim::SimSecurity{true, true, true});
     }},
    {"the journal itself naming a file outside the install",
     [](SimMachine& m, const std::string& folder) {
       AppendTo(m, folder + "\\journal", "file\tC:\\Windows\\x\n");
     }},
    {"the journal itself naming a key that is not the product's",
     [](SimMachine& m, const std::string& folder) {
       AppendTo(m, folder + "\\journal",
                "value\tHKLM\tSOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\tEvil\t-\t\n");
     }},
    {"the journal itself escaping the install folder with dots",
     [](SimMachine& m, const std::string& folder) {
       AppendTo(m, folder + "\\journal", "file\tC:\\Apps\\..\\Windows\\x\n");
     }},
    {"a link on the way to a file the journal names",
     [](SimMachine& m, const std::string&) {
       m.sim.files.RemoveFile("C:\\Apps\\New\\a.txt");
       m.sim.files.RemoveFolder("C:\\Apps\\New");
       m.sim.files.AddLinkedFolder("C:\\Apps\\New");
     }},
};

void PrintTo(const Attack& attack, std::ostream* out) { *out << attack.name; }

class JournalAttackTest : public ::testing::TestWithParam<Attack>, public SimMachine {};

// Whatever was planted, the next start does nothing of it: every file and value stays as the
// attack left it, the value naming the journal is cleared, and the start says so.
TEST_P(JournalAttackTest, IsRefusedWholeAndTold) {
  sim.files.AddFolder("C:\\Apps");
  sim.files.AddFile("C:\\Windows\\x", "the system's");
  LeaveKilledInstall(sim, kAllUsersFolder, {kPlace}, [this](Transaction& transaction) {
    ASSERT_TRUE(transaction.FolderCreating("C:\\Apps\\New").ok());
    sim.files.AddFolder("C:\\Apps\\New");
    ASSERT_TRUE(transaction.FileCreating("C:\\Apps\\New\\a.txt").ok());
    sim.files.AddFile("C:\\Apps\\New\\a.txt", "new");
  });
  const std::string folder = JournalFolder(*this);
  ASSERT_FALSE(folder.empty());
  GetParam().plant(*this, folder);
  std::vector<std::string> expected;
  for (const std::string& line : Snapshot()) {
    if (!line.starts_with("HKLM\\" + std::string(product::kProductKey) + "|" +
                          std::string(kJournalAnchorValue)))
      expected.push_back(line);
  }

  const RecoveryOutcome outcome = RecoverInterruptedInstall(context);

  EXPECT_EQ(outcome, RecoveryOutcome::kRefused);
  EXPECT_EQ(NoteFor(outcome), InstallNote::kJournalRefused);
  EXPECT_EQ(Snapshot(), expected);
  EXPECT_EQ(sim.files.Content("C:\\Windows\\x"), "the system's");
  EXPECT_FALSE(sim.registry.KeyExists(RegistryRoot::kLocalMachine,
                                      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"));
  EXPECT_FALSE(sim.registry.Get(RegistryRoot::kLocalMachine, product::kProductKey, kJournalAnchorValue));
}

INSTANTIATE_TEST_SUITE_P(Planted, JournalAttackTest, ::testing::ValuesIn(kAttacks),
                         [](const ::testing::TestParamInfo<Attack>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z')) name += *c;
                           }
                           return name;
                         });

// Without an attack the same killed install is undone: the table's refusals are the checks'.
TEST_F(TransactionTest, AKilledInstallOfOursIsUndoneByTheNextStart) {
  sim.files.AddFolder("C:\\Apps");
  const std::vector<std::string> before = Snapshot();
  LeaveKilledInstall(sim, kAllUsersFolder, {kPlace}, [this](Transaction& transaction) {
    ASSERT_TRUE(transaction.FolderCreating("C:\\Apps\\New").ok());
    sim.files.AddFolder("C:\\Apps\\New");
    ASSERT_TRUE(transaction.FileCreating("C:\\Apps\\New\\a.txt").ok());
    sim.files.AddFile("C:\\Apps\\New\\a.txt", "new");
  });
  EXPECT_EQ(RecoverInterruptedInstall(context), RecoveryOutcome::kUndone);
  EXPECT_EQ(Snapshot(), before);
}

// A folder the undo cannot remove (a user put a file in it) keeps the journal and its value,
// which still name the very folder and file the install made; once the file is gone, the next
// start finishes the undo.
TEST_F(TransactionTest, AFolderTheUndoCannotRemoveKeepsTheJournalItsValueNames) {
  sim.files.AddFolder("C:\\Apps");
  const std::vector<std::string> before = Snapshot();
  std::unique_ptr<Transaction> transaction = Begin();
  ASSERT_TRUE(transaction);
  ASSERT_TRUE(transaction->FolderCreating("C:\\Apps\\New").ok());
  sim.files.AddFolder("C:\\Apps\\New");
  sim.files.AddFile("C:\\Apps\\New\\users.txt", "a user's");
  EXPECT_FALSE(transaction->Rollback());
  const std::string folder = JournalFolder(*this);
  EXPECT_TRUE(sim.files.Exists(folder + "\\journal"));
  const std::optional<std::string> value =
      sim.registry.GetText(RegistryRoot::kLocalMachine, product::kProductKey, kJournalAnchorValue);
  ASSERT_TRUE(value);
  const std::optional<JournalAnchor> anchor = JournalAnchor::FromText(*value);
  ASSERT_TRUE(anchor);
  EXPECT_EQ(anchor->stage, JournalAnchor::Stage::kActive);
  EXPECT_EQ(anchor->folderId, sim.files.Inspect(folder)->id);
  EXPECT_EQ(anchor->fileId, sim.files.Inspect(folder + "\\journal")->id);

  sim.files.RemoveFile("C:\\Apps\\New\\users.txt");
  EXPECT_EQ(RecoverInterruptedInstall(context), RecoveryOutcome::kUndone);
  EXPECT_EQ(Snapshot(), before);
}

// A key the install made that the registry will not delete at the undo (a fault of the moment)
// keeps the journal and its value; the next start deletes it.
TEST_F(TransactionTest, AKeyTheUndoCannotDeleteIsDeletedByTheNextStart) {
  const std::string made = std::string(product::kProductKey) + "\\Made";
  const std::vector<std::string> before = Snapshot();
  std::unique_ptr<Transaction> transaction = Begin();
  ASSERT_TRUE(transaction);
  ASSERT_TRUE(transaction->WriteValue(RegistryRoot::kCurrentUser, made, "Binary", regtype::kSz, "x").ok());
  sim.registry.FailDeleteKey(RegistryRoot::kCurrentUser, made, ErrorCode{1117});

  EXPECT_FALSE(transaction->Rollback());
  EXPECT_TRUE(AnchorNamed());

  sim.registry.FailDeleteKey(RegistryRoot::kCurrentUser, made, error::kSuccess);
  EXPECT_EQ(RecoverInterruptedInstall(context), RecoveryOutcome::kUndone);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_FALSE(sim.registry.KeyExists(RegistryRoot::kCurrentUser, made));
  EXPECT_FALSE(AnchorNamed());
}

// A key the install made that holds another program's key by the time of the undo is theirs: it
// stays, and the undo is complete.
TEST_F(TransactionTest, AKeyThatHoldsAnotherProgramsKeyByNowStaysTheirs) {
  const std::string made = std::string(product::kProductKey) + "\\Made";
  std::unique_ptr<Transaction> transaction = Begin();
  ASSERT_TRUE(transaction);
  ASSERT_TRUE(transaction->WriteValue(RegistryRoot::kCurrentUser, made, "Binary", regtype::kSz, "x").ok());
  const std::string theirs = made + "\\Theirs";
  sim.registry.AddKey(RegistryRoot::kCurrentUser, theirs);

  EXPECT_TRUE(transaction->Rollback());
  EXPECT_TRUE(sim.registry.KeyExists(RegistryRoot::kCurrentUser, theirs));
  EXPECT_FALSE(sim.registry.Get(RegistryRoot::kCurrentUser, made, "Binary"));
  EXPECT_FALSE(AnchorNamed());
}

// A data folder a standard user made gets the installer's permissions before the journal goes
// into it; when it cannot get them, no install begins and nothing is made.
TEST_F(TransactionTest, AUserMadeDataFolderIsSecuredBeforeTheJournalGoesIn) {
  sim.files.AddFolder(kAllUsersFolder);
  sim.files.SetSecurity(kAllUsersFolder, sim::SimSecurity{true, true, true});
  sim.files.FailSecure(error::kAccessDenied);
  const std::vector<std::string> before = Snapshot();
  TransactionStart start;
  EXPECT_EQ(Transaction::Begin(context, kAllUsersFolder, {kPlace}, start), nullptr);
  EXPECT_EQ(start.failure.error, error::kAccessDenied);
  EXPECT_EQ(Snapshot(), before);

  sim.files.FailSecure(error::kSuccess);
  std::unique_ptr<Transaction> transaction = Begin();
  ASSERT_TRUE(transaction);
  EXPECT_FALSE(sim.files.SecurityOf(kAllUsersFolder).userOwned);
  EXPECT_TRUE(transaction->Rollback());
}

// Every line is on the disk before the change it covers: a power cut right after an
// announcement keeps it.
TEST_F(TransactionTest, EveryLineReachesTheDiskBeforeItsChange) {
  sim.files.AddFolder("C:\\Apps");
  sim.files.AddFile("C:\\Apps\\old.txt", "earlier");
  std::unique_ptr<Transaction> transaction = Begin();
  ASSERT_TRUE(transaction);
  const std::string journal = JournalFolder(*this) + "\\journal";
  using Announce = std::function<ChangeResult()>;
  const std::pair<Announce, std::string_view> changes[] = {
      {[&] { return transaction->FolderCreating("C:\\Apps\\New"); }, "folder\tC:\\Apps\\New\n"},
      // A file's creator makes its announcement durable right before it creates it.
      {[&] {
         const ChangeResult announced = transaction->FileCreating("C:\\Apps\\New\\a.txt");
         return announced.ok() ? transaction->MakeDurable() : announced;
       },
       "file\tC:\\Apps\\New\\a.txt\n"},
      {[&] { return transaction->SetAside("C:\\Apps\\old.txt"); }, "aside\tC:\\Apps\\old.txt\t"},
      {[&] { return transaction->FileChanging("C:\\Apps\\settings.ini"); },
       "keep\tC:\\Apps\\settings.ini\t\n"},
      {[&] {
         return transaction->WriteValue(RegistryRoot::kLocalMachine, product::kProductKey, "Current_Dir",
                                        regtype::kSz, "C:\\Apps\\");
       },
       "value\tHKLM\t"},
  };
  for (const auto& [announce, line] : changes) {
    ASSERT_TRUE(announce().ok()) << line;
    sim.files.LoseUnflushedData();
    EXPECT_NE(sim.files.Content(journal)->find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(transaction->Rollback());
}

// A commit whose mark cannot be made durable is not final, says why with the system's own code,
// and leaves no mark that counts, even when its undo must wait for the next start.
TEST_F(TransactionTest, ACommitNotMadeDurableLeavesNoMark) {
  constexpr ErrorCode kDeviceError = 1117;
  sim.files.AddFolder("C:\\Apps");
  const std::vector<std::string> before = Snapshot();
  std::unique_ptr<Transaction> transaction = Begin();
  ASSERT_TRUE(transaction);
  ASSERT_TRUE(transaction->FileCreating("C:\\Apps\\new.txt").ok());
  sim.files.AddFile("C:\\Apps\\new.txt", "new");
  const std::string journal = JournalFolder(*this) + "\\journal";
  sim.files.FailClose(journal, kDeviceError);
  EXPECT_EQ(transaction->Commit(), CommitResult::kNotCommitted);
  EXPECT_EQ(transaction->commitError(), kDeviceError);
  sim.files.FailClose(journal, error::kSuccess);
  sim.files.HoldOpen("C:\\Apps\\new.txt");
  EXPECT_FALSE(transaction->Rollback());

  sim.files.HoldOpen("C:\\Apps\\new.txt", false);
  EXPECT_EQ(RecoverInterruptedInstall(context), RecoveryOutcome::kUndone);
  EXPECT_EQ(Snapshot(), before);
}

// A file set aside under the package's spelling of its name comes back under its own.
TEST_F(TransactionTest, ASetAsideFileComesBackUnderItsOwnName) {
  sim.files.AddFile("C:\\Apps\\d1.DAT", "earlier");
  const std::vector<std::string> before = Snapshot();
  std::unique_ptr<Transaction> transaction = Begin();
  ASSERT_TRUE(transaction);
  ASSERT_TRUE(transaction->SetAside("C:\\Apps\\D1.dat").ok());
  ASSERT_TRUE(transaction->FileCreating("C:\\Apps\\D1.dat").ok());
  sim.files.AddFile("C:\\Apps\\D1.dat", "new");
  EXPECT_TRUE(transaction->Rollback());
  EXPECT_EQ(Snapshot(), before);
}

// Files announced for setting aside stay where they are until they are moved together; a name
// taken meanwhile gives the file another. The undo then puts back exactly what was there, and the
// commit deletes only what went aside: the file that took the name stays.
TEST_F(TransactionTest, FilesAnnouncedForSettingAsideAreMovedTogetherAndComeBack) {
  for (const bool commit : {false, true}) {
    SimMachine machine;
    machine.sim.files.AddFile("C:\\Apps\\a.dat", "earlier a");
    machine.sim.files.AddFile("C:\\Apps\\b.dat", "earlier b");
    const std::vector<std::string> before = machine.Snapshot();
    TransactionStart start;
    std::unique_ptr<Transaction> transaction =
        Transaction::Begin(machine.context, kAllUsersFolder, {kPlace}, start);
    ASSERT_TRUE(transaction) << start.path;
    ASSERT_TRUE(transaction->AnnounceSetAside("C:\\Apps\\a.dat").ok());
    ASSERT_TRUE(transaction->AnnounceSetAside("C:\\Apps\\b.dat").ok());
    EXPECT_EQ(machine.sim.files.Content("C:\\Apps\\a.dat"), "earlier a") << "not moved before the others";
    machine.sim.files.AddFile("C:\\Apps\\b.dat.~kv0", "someone's");

    std::string stuck;
    ASSERT_TRUE(transaction->SetAsideAnnounced(stuck).ok()) << stuck;
    EXPECT_FALSE(machine.sim.files.Exists("C:\\Apps\\a.dat"));
    EXPECT_FALSE(machine.sim.files.Exists("C:\\Apps\\b.dat"));
    ASSERT_TRUE(transaction->FileCreating("C:\\Apps\\a.dat").ok());
    machine.sim.files.AddFile("C:\\Apps\\a.dat", "new");
    if (commit) {
      EXPECT_EQ(transaction->Commit(), CommitResult::kCommitted);
      EXPECT_EQ(machine.sim.files.Content("C:\\Apps\\a.dat"), "new");
      EXPECT_FALSE(machine.sim.files.Exists("C:\\Apps\\b.dat"));
      EXPECT_FALSE(machine.sim.files.Exists("C:\\Apps\\a.dat.~kv0"));
      EXPECT_FALSE(machine.sim.files.Exists("C:\\Apps\\b.dat.~kv1"));
      EXPECT_EQ(machine.sim.files.Content("C:\\Apps\\b.dat.~kv0"), "someone's");
      continue;
    }
    EXPECT_TRUE(transaction->Rollback());
    EXPECT_EQ(machine.sim.files.Content("C:\\Apps\\b.dat.~kv0"), "someone's");
    machine.sim.files.RemoveFile("C:\\Apps\\b.dat.~kv0");
    EXPECT_EQ(machine.Snapshot(), before);
  }
}

}  // namespace
}  // namespace kavrin
