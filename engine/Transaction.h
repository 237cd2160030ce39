// The changes of one install, written down before each is made, so that a failed install is
// undone whole and a killed one is undone by the next start. The journal lives in a private
// folder of its own beside the uninstall log, and a value under the machine-wide product key,
// which only an administrator may write, names that folder: a journal no install wrote is never
// read.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "package/ChangeJournal.h"
#include "platform/Context.h"

namespace kavrin {

// The value under the machine-wide product key that names the journal's folder while an install
// runs (and after it was killed).
inline constexpr std::string_view kJournalAnchorValue = "Setup_Journal";
// The journal's file in its folder.
inline constexpr std::string_view kJournalFileName = "journal";

// What the value that names a journal holds: written before anything of the journal is made, so
// that the next start finds all of it whenever the power went.
struct JournalAnchor {
  std::string folder;                 // the journal's private folder, without a final backslash
  std::string madeParent;             // the folder made to hold it ("" when it was there)
  std::vector<std::string> madeKeys;  // the machine-wide keys made for the value, parent first
};

// Why a transaction could not begin.
struct TransactionStart {
  ChangeResult failure;
  std::string path;
};

enum class CommitResult : std::uint8_t { kCommitted = 0, kCommittedWithLeftovers = 1, kNotCommitted = 2 };

class Transaction final : public ChangeJournal {
 public:
  // Begins an install's journal: names it in the registry, then creates folder (the all-users
  // folder, when missing), a private folder for the journal in it and the journal. Null (and
  // start says why) when any of that fails, or when the journal of an earlier install is still
  // named; whatever was made is removed again.
  static std::unique_ptr<Transaction> Begin(Context& context, std::string_view folder,
                                            TransactionStart& start);
  ~Transaction() override;

  ChangeResult FolderCreating(std::string_view folder) override;
  ChangeResult FileCreating(std::string_view file) override;
  ChangeResult Untouched(std::string_view path) override;
  ChangeResult SetAside(std::string_view path) override;
  ChangeResult FileChanging(std::string_view path) override;

  // Writes one registry value the way every write of the installer does, after writing down its
  // earlier value (or that it had none) and which of its keys did not exist yet.
  ChangeResult WriteValue(RegistryRoot root, std::string_view keyPath, std::string_view name,
                          std::uint32_t type, std::string_view data);
  // Renames from to to (to must not exist), written down first.
  ChangeResult Move(std::string_view from, std::string_view to);

  // Makes the install final: marks the journal, then deletes what was set aside and the copies
  // kept, the journal, its folder and its registry value. kCommittedWithLeftovers: something could
  // not be deleted; the journal stays and the next start finishes the work. kNotCommitted: the
  // mark could not be written; nothing is final, and the caller rolls back.
  CommitResult Commit();
  // Undoes every change, the latest first. False when something could not be undone: the journal
  // then stays and the next start tries again.
  bool Rollback();

  // True once a change has been written down (beyond the journal's own folder).
  bool changed() const { return changed_; }

 private:
  Transaction(Context& context, JournalAnchor anchor);
  ChangeResult Append(std::initializer_list<std::string_view> fields);

  Context& context_;
  JournalAnchor anchor_;
  std::unique_ptr<File> journal_;
  std::set<std::string> knownKeys_;    // "root\path" of keys whose existence is written down
  std::set<std::string> knownValues_;  // "root\path\name" of values whose earlier form is written down
  std::size_t keptCopies_ = 0;
  bool changed_ = false;
  bool finished_ = false;
};

// What the start of the installer found of an install that was killed. Values never change.
enum class RecoveryOutcome : std::uint8_t {
  kNothing = 0,     // no journal: no install was interrupted
  kUndone = 1,      // an interrupted install was undone
  kCompleted = 2,   // an install that had finished its changes was made final
  kIncomplete = 3,  // something could not be undone yet; the journal stays for the next start
};

// Finishes an install that was killed: undoes its changes, or completes its commit when it had
// got that far. Runs before anything else of an install, while no other installer installs.
RecoveryOutcome RecoverInterruptedInstall(Context& context);

}  // namespace kavrin
