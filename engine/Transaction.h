// The changes of one install, written down before each is made, so that a failed install is
// undone whole and a killed one is undone by the next start. The journal lives in a private
// folder of its own beside the uninstall log; a value under the machine-wide product key, which
// only an administrator may write, names that folder and the identities of the folder and the
// journal file: a journal that is not the very one an install wrote is never acted on.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/JournalAnchor.h"
#include "engine/JournalEntries.h"
#include "package/ChangeJournal.h"
#include "platform/Context.h"

namespace kavrin {

// Why a transaction could not begin.
struct TransactionStart {
  ChangeResult failure;
  std::string path;
};

enum class CommitResult : std::uint8_t { kCommitted = 0, kCommittedWithLeftovers = 1, kNotCommitted = 2 };

class Transaction final : public ChangeJournal {
 public:
  // Begins an install's journal in a private folder made in folder (the all-users data folder,
  // made when missing), for an install that changes only what lies in places (the install folder
  // and the data folders) and the product's own registry keys. The folder is verified as the
  // installer's own before the value naming it is made active. Null (and start says why) when any
  // of that fails, or when the journal of an earlier install is still named; whatever was made
  // is removed again.
  static std::unique_ptr<Transaction> Begin(Context& context, std::string_view folder,
                                            std::vector<std::string> places, TransactionStart& start);
  ~Transaction() override;

  ChangeResult FolderCreating(std::string_view folder) override;
  ChangeResult FileCreating(std::string_view file) override;
  ChangeResult Untouched(std::string_view path) override;
  ChangeResult SetAside(std::string_view path) override;
  ChangeResult AnnounceSetAside(std::string_view path) override;
  ChangeResult SetAsideAnnounced(std::string& failedPath) override;
  ChangeResult FileChanging(std::string_view path) override;
  ChangeResult MakeDurable() override;

  // Makes room for about count more changes at once, so that the list of what was written down
  // does not grow (and for a moment stand twice in memory) change by change.
  void ExpectChanges(std::size_t count) { entries_.reserve(entries_.size() + count); }

  // Writes one registry value the way every write of the installer does, after writing down its
  // earlier value (or that it had none) and which of its keys did not exist yet.
  ChangeResult WriteValue(RegistryRoot root, std::string_view keyPath, std::string_view name,
                          std::uint32_t type, std::string_view data);
  // Renames from to to (to must not exist), written down first.
  ChangeResult Move(std::string_view from, std::string_view to);

  // Makes the install final: the commit mark reaches the disk, then what was set aside and the
  // copies kept go, then the journal, its folder and its value. kCommittedWithLeftovers: the
  // install is final but something could not be deleted; the journal stays and the next start
  // finishes the work. kNotCommitted: the mark could not be made durable (commitError says why);
  // nothing is final, no mark counts, and the caller rolls back.
  CommitResult Commit();
  ErrorCode commitError() const { return commitError_; }
  // Undoes every change, the latest first. False when something could not be undone: the journal
  // then stays and the next start tries again.
  bool Rollback();

  // True once a change has been written down (beyond the journal's own folder).
  bool changed() const { return changed_; }
  // How many times the journal was flushed so far.
  std::size_t flushes() const { return flushes_; }

 private:
  Transaction(Context& context, JournalAnchor anchor);
  // Writes entry to the journal; durable: flushes it with every line before it.
  ChangeResult Append(JournalEntry entry, bool durable = true);
  // Makes sure the journal on the disk holds no commit mark that counts; false when it cannot.
  bool RevokeMark();

  Context& context_;
  JournalAnchor anchor_;
  std::unique_ptr<File> journal_;
  std::mutex journalLock_;  // the journal's writes and flushes: the extraction's writer flushes too
  std::vector<JournalEntry> entries_;  // every entry written whole, in order
  std::set<std::string> knownKeys_;    // "root\path" of keys whose existence is written down
  std::set<std::string> knownValues_;  // "root\path\name" of values whose earlier form is written down
  std::size_t keptCopies_ = 0;
  std::vector<std::pair<std::string, std::string>> announcedAside_;  // path and its name aside, not moved yet
  std::size_t flushes_ = 0;
  ErrorCode commitError_ = error::kSuccess;
  bool unflushed_ = false;      // lines written since the last flush
  bool markUncertain_ = false;  // a commit mark was written but could not be made durable
  bool changed_ = false;
  bool finished_ = false;
};

// What the start of the installer found of an install that was killed. Values never change.
enum class RecoveryOutcome : std::uint8_t {
  kNothing = 0,     // no journal: no install was interrupted
  kUndone = 1,      // an interrupted install was undone
  kCompleted = 2,   // an install that had finished its changes was made final
  kIncomplete = 3,  // something could not be undone yet; the journal stays for the next start
  // The value named a journal that is not the installer's own (missing, replaced, reached through
  // a link, or naming anything outside the product's places and keys): the value was cleared and
  // nothing in the journal was done.
  kRefused = 4,
};

// Finishes an install that was killed: undoes its changes, or completes its commit when it had
// got that far. Runs before anything else of an install, while no other installer installs.
RecoveryOutcome RecoverInterruptedInstall(Context& context);

}  // namespace kavrin
