// Where the package's writers announce every change to the machine before they make it, so that
// an install that fails, or is killed, can be undone whole. The install's transaction keeps it.
#pragma once

#include <string_view>

#include "platform/seam/Types.h"

namespace kavrin {

// The outcome of one change made through the journal.
struct ChangeResult {
  ErrorCode error = error::kSuccess;  // the system's code when the change (or its announcement) failed
  bool journalFailed = false;  // the announcement itself failed: nothing changed, the install must stop
  bool ok() const { return error == error::kSuccess && !journalFailed; }
};

class ChangeJournal {
 public:
  virtual ~ChangeJournal() = default;
  // Announces that folder is about to be created; the caller creates it after an ok result.
  virtual ChangeResult FolderCreating(std::string_view folder) = 0;
  // Announces that file, which does not exist, is about to be created; the caller creates it
  // after an ok result and after MakeDurable.
  virtual ChangeResult FileCreating(std::string_view file) = 0;
  // Makes every announcement so far survive a power cut. Whoever creates the announced files
  // calls it right before each creation (on its own thread, where it writes on one), so that the
  // files announced meanwhile share one flush.
  virtual ChangeResult MakeDurable() { return {}; }
  // Takes an announced creation back: the file or folder at path could not be made because it was
  // there all along, so an undo must leave it.
  virtual ChangeResult Untouched(std::string_view path) = 0;
  // Moves the existing file at path out of the way (to a name beside it) so that an undo can put
  // it back and a commit can delete it; ok once path is free.
  virtual ChangeResult SetAside(std::string_view path) = 0;
  // Announces that the existing file at path goes aside; SetAsideAnnounced moves it, so that the
  // files announced together share one flush. path stays as it is until then. By default the file
  // goes aside at once.
  virtual ChangeResult AnnounceSetAside(std::string_view path) { return SetAside(path); }
  // Makes the announcements durable, then moves every file announced for setting aside; on a
  // failure, failedPath names the file that would not move.
  virtual ChangeResult SetAsideAnnounced(std::string& failedPath) {
    failedPath.clear();
    return {};
  }
  // Keeps a copy of the file at path (none there: an undo deletes what is there then) before the
  // caller rewrites it.
  virtual ChangeResult FileChanging(std::string_view path) = 0;
};

}  // namespace kavrin
