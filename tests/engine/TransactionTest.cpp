// The journal on its own: what an undo puts back, what a start after a killed install finds, and
// that a journal the start could not finish is never written over.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SimMachine.h"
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

}  // namespace
}  // namespace kavrin
