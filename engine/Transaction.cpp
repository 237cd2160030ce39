// The write-ahead order: every journal line reaches the disk before the change it covers (the
// lines of one change share a flush; files announced while the writer was busy share one); the
// writers flush every new file before it is closed; the registry and then the commit mark reach
// the disk before anything set aside or kept is deleted; the value naming the journal turns
// "tidy" before the journal goes and is deleted last.
#include "engine/Transaction.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "platform/FileQueries.h"
#include "platform/Settings.h"
#include "platform/base/Ascii.h"
#include "platform/base/ProductNames.h"

namespace kavrin {
namespace {

constexpr std::string_view kFolderPrefix = "Setup.";
constexpr std::string_view kAsideSuffix = ".~kv";
constexpr int kNameAttempts = 16;

std::string WithoutBackslash(std::string_view folder) {
  std::string out(folder);
  while (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
}

// A path as the system compares it: single backslashes, no final one, A to Z in upper case.
std::string Normal(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '\\' && !out.empty() && out.back() == '\\') continue;
    out += c;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return UpperAsciiLetters(out);
}

bool Inside(std::string_view path, std::string_view place) {
  const std::string p = Normal(path), q = Normal(place);
  return !q.empty() && (p == q || p.starts_with(q + "\\"));
}

// Where the first level below a path's root ends: after "C:\\", or after "\\\\server\\share\\";
// npos for a path that has no such root.
std::size_t RootLength(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && path[2] == '\\' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    return 3;
  if (!path.starts_with("\\\\")) return std::string_view::npos;
  const std::size_t server = path.find('\\', 2);
  if (server == std::string_view::npos || server == 2) return std::string_view::npos;
  const std::size_t share = path.find('\\', server + 1);
  if (share == std::string_view::npos || share == server + 1) return std::string_view::npos;
  return share + 1;
}

// A path the journal may name at all: on a drive or a share, with no "." or ".." level, no stream
// name and no forward slash that could make the system read it otherwise than the check does.
bool PlainPath(std::string_view path) {
  const std::size_t root = RootLength(path);
  if (root == std::string_view::npos || root >= path.size()) return false;
  if (path.find_first_of("/:*?\"<>|", 2) != std::string_view::npos) return false;
  std::size_t start = root;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view level = path.substr(start, end - start);
    if (level == "." || level == "..") return false;
    start = end + 1;
  }
  return true;
}

// Deletes the file at path even when it is read-only; true when it is gone (or was never there).
bool RemoveFileIfThere(FileSystem& files, std::string_view path) {
  switch (LookAt(files, path)) {
    case PathState::kMissing:
      return true;
    case PathState::kFile:
      break;
    default:
      return false;
  }
  files.SetAttributes(path, attribute::kNormal);
  if (files.RemoveFile(path)) return true;
  const ErrorCode why = files.LastError();
  return why == error::kFileNotFound || why == error::kPathNotFound;
}

// Removes the folder at path when it is there; false when it is there and stays (or the system
// would not say).
bool RemoveFolderIfThere(FileSystem& files, std::string_view path, bool* notEmpty = nullptr) {
  if (files.RemoveFolder(path)) return true;
  const ErrorCode why = files.LastError();
  if (notEmpty != nullptr) *notEmpty = why == error::kDirNotEmpty;
  return why == error::kFileNotFound || why == error::kPathNotFound;
}

// Removes a key the install made. True when it is gone, or when it stays because it holds another
// program's keys by now (it is theirs then); false when the registry would not say, so that the
// next start tries again.
bool RemoveMadeKey(Registry& registry, RegistryRoot root, std::string_view path) {
  const ErrorCode deleted = registry.DeleteKey(root, path);
  if (deleted == error::kSuccess || deleted == error::kFileNotFound) return true;
  RegistryKey key(registry);
  const ErrorCode opened = key.Open(root, path, regaccess::kQueryValue);
  if (opened == error::kFileNotFound) return true;
  std::uint32_t subkeys = 0;
  return opened == error::kSuccess && registry.CountSubkeys(key.id(), subkeys) == error::kSuccess &&
         subkeys > 0;
}

// The keys of path, parent first, that do not exist yet; the registry's code when it would not say.
ErrorCode MissingKeys(Registry& registry, RegistryRoot root, std::string_view path,
                      std::vector<std::string>& missing) {
  missing.clear();
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('\\', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view level = path.substr(0, end);
    RegistryKey key(registry);
    const ErrorCode opened = key.Open(root, level, regaccess::kQueryValue);
    if (opened == error::kFileNotFound)
      missing.emplace_back(level);
    else if (opened != error::kSuccess)
      return opened;
    at = end + 1;
  }
  return error::kSuccess;
}

// Copies the file at from to the new file to, and makes the copy durable; the system's code of
// the first failure.
ErrorCode CopyFile(FileSystem& files, std::string_view from, std::string_view to) {
  ErrorCode code = error::kSuccess;
  std::unique_ptr<File> source = files.Open(from, FileMode::kRead, &code);
  if (!source) return code;
  std::unique_ptr<File> target = files.Open(to, FileMode::kCreateNew, &code);
  if (!target) return code;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    const IoResult read = source->Read(buffer.data(), buffer.size());
    if (!read.ok()) return read.error;
    if (read.count == 0) break;
    const IoResult written = target->Write(buffer.data(), read.count);
    if (!written.ok()) return written.error;
    if (written.count != read.count) return error::kDiskFull;
  }
  if (const ErrorCode flushed = target->Flush(); flushed != error::kSuccess) return flushed;
  return target->Close();
}

// Makes every registry change so far durable, the machine's and the user's.
ErrorCode FlushRegistry(Registry& registry) {
  const ErrorCode machine = registry.Flush(RegistryRoot::kLocalMachine);
  return machine != error::kSuccess ? machine : registry.Flush(RegistryRoot::kCurrentUser);
}

// What a look at the journal's objects found.
enum class Trust : std::uint8_t {
  kTrusted,  // the installer's own, as the value names it
  kForeign,  // missing, replaced, reached through a link, open to other users, or naming what is not ours
  kUnknown,  // the system would not answer: ask again at the next start
};

// The graver of two answers: foreign before unknown before trusted.
Trust Worse(Trust a, Trust b) {
  if (a == Trust::kForeign || b == Trust::kForeign) return Trust::kForeign;
  return a == Trust::kUnknown || b == Trust::kUnknown ? Trust::kUnknown : Trust::kTrusted;
}

// Whether the object at path is one only administrators control (and, when id is given, that
// very object). privateFolder: others may not even add to it.
Trust LookAtOwnObject(FileSystem& files, std::string_view path, const std::optional<FileId>& id,
                      bool privateFolder) {
  const std::optional<ObjectSecurity> security = files.Inspect(path);
  if (!security) {
    const ErrorCode why = files.LastError();
    return why == error::kFileNotFound || why == error::kPathNotFound ? Trust::kForeign : Trust::kUnknown;
  }
  if (security->link || !security->ownedByAdministrators || security->othersMayChange ||
      (privateFolder && security->othersMayAdd) || (id && !(security->id == *id)))
    return Trust::kForeign;
  return Trust::kTrusted;
}

// The journal's folder: its own identity and permissions, no link on the way to it, and no level
// above it (below the drive) that a standard user owns or may change.
Trust LookAtJournalFolder(FileSystem& files, const JournalAnchor& anchor) {
  Trust trust = LookAtOwnObject(files, anchor.folder, anchor.folderId, true);
  if (trust != Trust::kTrusted) return trust;
  switch (FindLinkOnTheWay(files, anchor.folder)) {
    case LinkCheck::kNoLink:
      break;
    case LinkCheck::kLink:
      return Trust::kForeign;
    case LinkCheck::kUnknown:
      return Trust::kUnknown;
  }
  for (std::size_t end = anchor.folder.rfind('\\'); end != std::string::npos && end > 2;
       end = anchor.folder.rfind('\\', end - 1)) {
    trust = Worse(trust, LookAtOwnObject(files, anchor.folder.substr(0, end), std::nullopt, false));
  }
  return trust;
}

// Which keys the journal may name: the product's own under either root, its uninstall
// registration, and (for a key made on the way) the levels above them.
bool OwnKey(const JournalEntry& entry) {
  const std::string key = Normal(entry.path);
  for (std::string_view own : {product::kProductKey, product::kUninstallKey}) {
    if (Inside(key, own)) return true;
    if (entry.kind == EntryKind::kKey && Inside(own, key)) return true;
  }
  return false;
}

// The checks made on a whole journal before any entry of it is acted on: every path inside the
// places the value names, every key the product's own, no link on the way to any path.
Trust CheckJournal(FileSystem& files, const JournalAnchor& anchor, const std::vector<JournalEntry>& entries) {
  std::vector<std::string> places = anchor.places;
  places.push_back(anchor.folder);
  auto placed = [&places](std::string_view path, bool folderOnTheWay) {
    if (!PlainPath(path)) return false;
    return std::any_of(places.begin(), places.end(), [&](const std::string& place) {
      return Inside(path, place) || (folderOnTheWay && Inside(place, path));
    });
  };
  std::vector<std::string> paths;
  for (const JournalEntry& entry : entries) {
    switch (entry.kind) {
      case EntryKind::kCommit:
      case EntryKind::kAbort:
        break;
      case EntryKind::kKey:
      case EntryKind::kValue:
        if (!OwnKey(entry)) return Trust::kForeign;
        break;
      case EntryKind::kFolder:
      case EntryKind::kUntouched:
        if (!placed(entry.path, true)) return Trust::kForeign;
        paths.push_back(entry.path);
        break;
      case EntryKind::kKeep:
        if (!placed(entry.path, false) || (!entry.other.empty() && !Inside(entry.other, anchor.folder)))
          return Trust::kForeign;
        paths.push_back(entry.path);
        break;
      case EntryKind::kAside:
      case EntryKind::kMove:
        if (!placed(entry.path, false) || !placed(entry.other, false)) return Trust::kForeign;
        paths.push_back(entry.path);
        paths.push_back(entry.other);
        break;
      case EntryKind::kFile:
        if (!placed(entry.path, false)) return Trust::kForeign;
        paths.push_back(entry.path);
        break;
    }
  }
  // Every level of every path, each looked at once, down to the first that does not exist.
  std::map<std::string, bool> levels;  // normal level -> exists
  for (const std::string& path : paths) {
    for (std::size_t end = path.find('\\', RootLength(path));; end = path.find('\\', end + 1)) {
      const std::string level = path.substr(0, end);
      auto [known, added] = levels.try_emplace(Normal(level), true);
      if (added) {
        const std::uint32_t attributes = files.Attributes(level);
        if (attributes == attribute::kInvalid) {
          const ErrorCode why = files.LastError();
          if (why != error::kFileNotFound && why != error::kPathNotFound) return Trust::kUnknown;
          known->second = false;
        } else if ((attributes & attribute::kReparsePoint) != 0) {
          return Trust::kForeign;
        }
      }
      if (!known->second || end == std::string::npos) break;
    }
  }
  return Trust::kTrusted;
}

// The paths the journal says were there all along, as Normal gives them.
std::set<std::string> UntouchedPaths(const std::vector<JournalEntry>& entries) {
  std::set<std::string> untouched;
  for (const JournalEntry& entry : entries) {
    if (entry.kind == EntryKind::kUntouched) untouched.insert(Normal(entry.path));
  }
  return untouched;
}

// Undoes the journal's changes, the latest first, each only as far as it is still needed, so that
// an undo stopped anywhere and started again ends the same. True when every one is undone;
// folders that still hold something are left in foldersLeft to be tried again last.
bool UndoChanges(Context& context, const std::vector<JournalEntry>& entries,
                 std::vector<std::string>& foldersLeft) {
  FileSystem& files = context.os.files;
  Registry& registry = context.os.registry;
  // The paths that were there all along (a name chosen to set a file aside under among them, when
  // something took it before the file could move); the paths that held an earlier file, and the
  // name it went aside under.
  const std::set<std::string> untouched = UntouchedPaths(entries);
  std::map<std::string, std::string> asideOf;
  for (const JournalEntry& entry : entries) {
    if (entry.kind == EntryKind::kAside && !untouched.count(Normal(entry.other)))
      asideOf.try_emplace(Normal(entry.path), entry.other);
  }
  // Whether what stands at path now is the earlier file, put back (or never moved): the undo
  // leaves it. nullopt when the system would not say.
  auto earlierThere = [&](const std::string& path) -> std::optional<bool> {
    const auto aside = asideOf.find(Normal(path));
    if (aside == asideOf.end()) return false;
    const PathState state = LookAt(files, aside->second);
    if (state == PathState::kUnknown) return std::nullopt;
    return state == PathState::kMissing;
  };
  bool complete = true;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const JournalEntry& e = *it;
    switch (e.kind) {
      case EntryKind::kCommit:
      case EntryKind::kAbort:
      case EntryKind::kUntouched:
        break;
      case EntryKind::kMove: {
        if (untouched.count(Normal(e.other))) break;
        const std::optional<bool> earlier = earlierThere(e.other);
        if (!earlier) {
          complete = false;
          break;
        }
        if (*earlier) break;
        const PathState to = LookAt(files, e.other), from = LookAt(files, e.path);
        if (to == PathState::kUnknown || from == PathState::kUnknown) {
          complete = false;
        } else if (to != PathState::kMissing && from == PathState::kMissing &&
                   !files.Rename(e.other, e.path)) {
          complete = false;
        }
        break;
      }
      case EntryKind::kAside: {
        if (untouched.count(Normal(e.other))) break;  // the file never went there
        const PathState aside = LookAt(files, e.other);
        if (aside == PathState::kMissing) break;  // never moved, or put back already
        if (aside == PathState::kUnknown || !RemoveFileIfThere(files, e.path) ||
            !files.Rename(e.other, e.path))
          complete = false;
        break;
      }
      case EntryKind::kFile: {
        if (untouched.count(Normal(e.path))) break;
        const std::optional<bool> earlier = earlierThere(e.path);
        if (!earlier || (!*earlier && !RemoveFileIfThere(files, e.path))) complete = false;
        break;
      }
      case EntryKind::kFolder: {
        if (untouched.count(Normal(e.path))) break;
        const PathState state = LookAt(files, e.path);
        if (state == PathState::kUnknown) {
          complete = false;
        } else if (state == PathState::kFolder) {
          bool notEmpty = false;
          if (!RemoveFolderIfThere(files, e.path, &notEmpty)) {
            if (notEmpty)
              foldersLeft.push_back(e.path);
            else
              complete = false;
          }
        }
        break;
      }
      case EntryKind::kKeep: {
        if (e.other.empty()) {
          if (!RemoveFileIfThere(files, e.path)) complete = false;
          break;
        }
        const PathState copy = LookAt(files, e.other);
        if (copy == PathState::kMissing) break;  // never made whole, or put back already
        if (copy == PathState::kUnknown || !RemoveFileIfThere(files, e.path) ||
            !files.Rename(e.other, e.path))
          complete = false;
        break;
      }
      case EntryKind::kValue: {
        const ErrorCode code = e.hadValue
                                   ? WriteRegistryValue(registry, e.root, e.path, e.other, e.type, e.data)
                                   : DeleteRegistryValue(registry, e.root, e.path, e.other);
        if (code != error::kSuccess) complete = false;
        break;
      }
      case EntryKind::kKey:
        if (!RemoveMadeKey(registry, e.root, e.path)) complete = false;
        break;
    }
  }
  return complete;
}

// Deletes what a final install set aside; true when all of it is gone.
bool DeleteSetAside(FileSystem& files, const std::vector<JournalEntry>& entries) {
  const std::set<std::string> untouched = UntouchedPaths(entries);
  bool complete = true;
  for (const JournalEntry& entry : entries) {
    if (entry.kind != EntryKind::kAside || untouched.count(Normal(entry.other))) continue;
    if (!RemoveFileIfThere(files, entry.other)) complete = false;
  }
  return complete;
}

// Whether the journal says its install is final: a commit mark that no abort followed.
bool Committed(const std::vector<JournalEntry>& entries) {
  bool committed = false;
  for (const JournalEntry& entry : entries) {
    if (entry.kind == EntryKind::kCommit) committed = true;
    if (entry.kind == EntryKind::kAbort) committed = false;
  }
  return committed;
}

// Removes what a tidy value names, as far as it is the installer's own: the journal file and its
// folder, the folder made to hold them, the value, the keys made for it. A folder that is not the
// installer's own is left alone (foreign is set). True when the value is gone.
bool TidyUp(Context& context, const JournalAnchor& anchor, bool& foreign) {
  FileSystem& files = context.os.files;
  foreign = false;
  switch (LookAt(files, anchor.folder)) {
    case PathState::kUnknown:
      return false;
    case PathState::kMissing:
      break;
    case PathState::kFile:
      foreign = true;
      break;
    case PathState::kFolder:
      switch (LookAtJournalFolder(files, anchor)) {
        case Trust::kUnknown:
          return false;
        case Trust::kForeign:
          foreign = true;
          break;
        case Trust::kTrusted:
          if (!RemoveFileIfThere(files, anchor.JournalPath()) || !RemoveFolderIfThere(files, anchor.folder))
            return false;
          break;
      }
      break;
  }
  if (!anchor.madeParent.empty() && PlainPath(anchor.madeParent)) {
    // A folder that holds someone else's files by now stays theirs.
    bool notEmpty = false;
    if (!RemoveFolderIfThere(files, anchor.madeParent, &notEmpty) && !notEmpty) return false;
  }
  // The keys made for the value go, deepest first. The deepest is the product's own key, and it
  // takes the value with it: while the registry keeps that key, the value stays for the next start
  // to try again. A key that holds another program's keys by now stays theirs, without the value.
  for (auto key = anchor.madeKeys.rbegin(); key != anchor.madeKeys.rend(); ++key) {
    if (!Inside(product::kProductKey, *key)) continue;
    const bool holdsValue = EqualsIgnoringCase(*key, product::kProductKey);
    if (!RemoveMadeKey(context.os.registry, RegistryRoot::kLocalMachine, *key) && holdsValue) return false;
  }
  return DeleteAnchor(context.os.registry) == error::kSuccess;
}

// Undoes or completes the journal's install, then removes the copies it kept, turns the value
// tidy and removes the journal, its folder and the value; true when all is done. Whatever could
// not be done leaves the journal and its value, for the next start.
bool Finish(Context& context, const JournalAnchor& anchor, const std::vector<JournalEntry>& entries,
            bool committed) {
  FileSystem& files = context.os.files;
  std::vector<std::string> foldersLeft;
  bool complete = committed ? DeleteSetAside(files, entries) : UndoChanges(context, entries, foldersLeft);
  // The folders that held something when their turn came, once everything else is undone; one
  // that holds the journal itself goes after it, as the folder made to hold it does.
  std::string holdsJournal;
  for (const std::string& left : foldersLeft) {
    if (Inside(anchor.folder, left)) {
      holdsJournal = left;
      continue;
    }
    if (LookAt(files, left) != PathState::kMissing && !RemoveFolderIfThere(files, left)) complete = false;
  }
  if (!complete) return false;
  for (const JournalEntry& entry : entries) {
    if (entry.kind != EntryKind::kKeep || entry.other.empty()) continue;
    if (!RemoveFileIfThere(files, entry.other) || !RemoveFileIfThere(files, entry.other + ".part"))
      return false;
  }
  // What the undo put back in the registry is on the disk before the journal that covers it goes.
  if (!committed && FlushRegistry(context.os.registry) != error::kSuccess) return false;
  // From here on nothing of the journal is replayed; once final, the install keeps the folder and
  // the keys made for the journal.
  JournalAnchor tidy = anchor;
  tidy.stage = JournalAnchor::Stage::kTidy;
  tidy.ending = committed ? JournalAnchor::Ending::kCompleted : JournalAnchor::Ending::kUndone;
  tidy.places.clear();
  if (committed) {
    tidy.madeParent.clear();
    tidy.madeKeys.clear();
  } else if (tidy.madeParent.empty()) {
    tidy.madeParent = holdsJournal;
  }
  // The tidy value is on the disk before the journal it no longer trusts goes.
  if (WriteAnchor(context.os.registry, tidy) != error::kSuccess ||
      context.os.registry.Flush(RegistryRoot::kLocalMachine) != error::kSuccess)
    return false;
  bool foreign = false;
  return TidyUp(context, tidy, foreign);
}

// Reads the whole journal at path; nullopt (unknown true) when it cannot be read, (unknown false)
// when it is no journal of ours.
std::optional<std::vector<JournalEntry>> ReadJournal(FileSystem& files, const std::string& path,
                                                     bool& unknown) {
  unknown = false;
  ErrorCode opened = error::kSuccess;
  std::unique_ptr<File> file = files.Open(path, FileMode::kRead, &opened);
  if (!file) {
    unknown = opened != error::kFileNotFound && opened != error::kPathNotFound;
    return std::nullopt;
  }
  std::string text;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const IoResult read = file->Read(buffer.data(), buffer.size());
    if (!read.ok()) {
      unknown = true;
      return std::nullopt;
    }
    if (read.count == 0) break;
    text.append(buffer.data(), read.count);
  }
  return ParseJournal(text);
}

}  // namespace

Transaction::Transaction(Context& context, JournalAnchor anchor)
    : context_(context), anchor_(std::move(anchor)) {}

Transaction::~Transaction() {
  // A transaction left neither committed nor rolled back (an error escaped) is undone.
  if (!finished_) Rollback();
}

std::unique_ptr<Transaction> Transaction::Begin(Context& context, std::string_view folder,
                                                std::vector<std::string> places, TransactionStart& start) {
  FileSystem& files = context.os.files;
  Registry& registry = context.os.registry;
  const std::string parent = WithoutBackslash(folder);
  const std::string valueName = std::string(product::kProductKey) + "\\" + std::string(kJournalAnchorValue);
  auto refuse = [&start](ErrorCode code, std::string_view where, bool journal = false) {
    start = {{code, journal}, std::string(where)};
    return nullptr;
  };

  // A journal that the start of the installer could not finish stays until one can.
  std::optional<JournalAnchor> earlier;
  bool malformed = false;
  if (const ErrorCode read = ReadAnchor(registry, earlier, malformed); read != error::kSuccess)
    return refuse(read, valueName);
  if (earlier) return refuse(error::kAlreadyExists, valueName);

  // A link anywhere on the way could send the machine-wide journal anywhere a less trusted user
  // chose: it is never followed.
  std::string where;
  switch (FindLinkOnTheWay(files, parent, &where)) {
    case LinkCheck::kNoLink:
      break;
    case LinkCheck::kLink:
      return refuse(error::kAccessDenied, where);
    case LinkCheck::kUnknown:
      return refuse(files.LastError(), where);
  }
  const PathState parentState = LookAt(files, parent);
  if (parentState == PathState::kFile) return refuse(error::kAlreadyExists, parent);
  if (parentState == PathState::kUnknown) return refuse(files.LastError(), parent);
  // A data folder that a standard user made (or may change) could have the journal's folder
  // renamed away under the install: it gets the installer's permissions first.
  if (parentState == PathState::kFolder) {
    std::optional<ObjectSecurity> security = files.Inspect(parent);
    if (!security) return refuse(files.LastError(), parent);
    if (!security->ownedByAdministrators || security->othersMayChange) {
      if (!files.Secure(parent, FolderSecurity::kSharedData)) return refuse(files.LastError(), parent);
      security = files.Inspect(parent);
      if (!security) return refuse(files.LastError(), parent);
      if (!security->ownedByAdministrators || security->othersMayChange)
        return refuse(error::kAccessDenied, parent);
    }
  }
  for (std::size_t end = parent.rfind('\\'); end != std::string::npos && end > 2;
       end = parent.rfind('\\', end - 1)) {
    const std::string level = parent.substr(0, end);
    const std::optional<ObjectSecurity> security = files.Inspect(level);
    if (!security) return refuse(files.LastError(), level);
    if (!security->ownedByAdministrators || security->othersMayChange)
      return refuse(error::kAccessDenied, level);
  }

  JournalAnchor anchor;
  if (parentState == PathState::kMissing) anchor.madeParent = parent;
  if (const ErrorCode keys =
          MissingKeys(registry, RegistryRoot::kLocalMachine, product::kProductKey, anchor.madeKeys);
      keys != error::kSuccess)
    return refuse(keys, product::kProductKey);
  bool named = false;
  for (int attempt = 0; attempt < kNameAttempts && !named; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X", context.os.processes.RandomNumber());
    anchor.folder = parent + "\\" + std::string(kFolderPrefix) + name;
    named = LookAt(files, anchor.folder) == PathState::kMissing;
  }
  if (!named) return refuse(error::kAlreadyExists, anchor.folder);

  // The value names what is about to be made before any of it is, as tidy: a start after the
  // power went removes it (as far as it is the installer's own) and replays nothing.
  if (const ErrorCode code = WriteAnchor(registry, anchor); code != error::kSuccess) {
    // The keys the write made before it failed go again.
    for (auto key = anchor.madeKeys.rbegin(); key != anchor.madeKeys.rend(); ++key)
      registry.DeleteKey(RegistryRoot::kLocalMachine, *key);
    return refuse(code, valueName, true);
  }
  std::unique_ptr<Transaction> transaction(new Transaction(context, anchor));
  transaction->finished_ = true;  // nothing to undo until the journal is active
  auto fail = [&](ErrorCode code, std::string_view at) {
    start = {{code, true}, std::string(at)};
    transaction->journal_.reset();
    bool foreign = false;
    TidyUp(context, transaction->anchor_, foreign);
    return nullptr;
  };
  // The tidy value is on the disk before anything it names is made: the registry keeps a write
  // only once it is flushed.
  if (const ErrorCode flushed = registry.Flush(RegistryRoot::kLocalMachine); flushed != error::kSuccess)
    return fail(flushed, valueName);
  if (!anchor.madeParent.empty() && !files.MakeFolder(parent)) return fail(files.LastError(), parent);
  if (!files.MakePrivateFolder(anchor.folder, FolderAccess::kAdministrators))
    return fail(files.LastError(), anchor.folder);
  // The folder is verified as made before anything is put in it or the value names it active.
  const std::optional<ObjectSecurity> made = files.Inspect(anchor.folder);
  if (!made) return fail(files.LastError(), anchor.folder);
  transaction->anchor_.folderId = made->id;
  if (LookAtJournalFolder(files, transaction->anchor_) != Trust::kTrusted)
    return fail(error::kAccessDenied, anchor.folder);

  const std::string journalPath = anchor.JournalPath();
  ErrorCode code = error::kSuccess;
  transaction->journal_ = files.Open(journalPath, FileMode::kCreateNew, &code);
  if (!transaction->journal_) return fail(code, journalPath);
  const std::string header = std::string(kJournalHeader) + "\n";
  const IoResult written = transaction->journal_->Write(header.data(), header.size());
  if (!written.ok() || written.count != header.size())
    return fail(written.ok() ? error::kDiskFull : written.error, journalPath);
  if (const ErrorCode flushed = transaction->journal_->Flush(); flushed != error::kSuccess)
    return fail(flushed, journalPath);
  transaction->flushes_++;
  const std::optional<ObjectSecurity> file = files.Inspect(journalPath);
  if (!file) return fail(files.LastError(), journalPath);
  if (file->link || !file->ownedByAdministrators || file->othersMayChange)
    return fail(error::kAccessDenied, journalPath);

  transaction->anchor_.fileId = file->id;
  transaction->anchor_.stage = JournalAnchor::Stage::kActive;
  for (const std::string& place : places) {
    if (!place.empty()) transaction->anchor_.places.push_back(WithoutBackslash(place));
  }
  if (transaction->anchor_.places.empty()) transaction->anchor_.places.push_back(parent);
  // The active value is on the disk before any change it covers.
  ErrorCode active = WriteAnchor(registry, transaction->anchor_);
  if (active == error::kSuccess) active = registry.Flush(RegistryRoot::kLocalMachine);
  if (active != error::kSuccess) {
    transaction->anchor_.stage = JournalAnchor::Stage::kTidy;
    return fail(active, valueName);
  }
  transaction->finished_ = false;
  return transaction;
}

ChangeResult Transaction::Append(JournalEntry entry, bool durable) {
  const std::string line = entry.Line();
  {
    const std::lock_guard<std::mutex> lock(journalLock_);
    const IoResult written = journal_->Write(line.data(), line.size());
    if (!written.ok()) return {written.error, true};
    if (written.count != line.size()) return {error::kDiskFull, true};
    unflushed_ = true;
  }
  entries_.push_back(std::move(entry));
  changed_ = true;
  return durable ? MakeDurable() : ChangeResult{};
}

ChangeResult Transaction::MakeDurable() {
  const std::lock_guard<std::mutex> lock(journalLock_);
  if (!unflushed_ || !journal_) return {};
  if (const ErrorCode flushed = journal_->Flush(); flushed != error::kSuccess) return {flushed, true};
  unflushed_ = false;
  flushes_++;
  return {};
}

ChangeResult Transaction::FolderCreating(std::string_view folder) {
  return Append({EntryKind::kFolder, std::string(folder)});
}

// The line reaches the disk when the file's creator calls MakeDurable, with every line before it.
ChangeResult Transaction::FileCreating(std::string_view file) {
  return Append({EntryKind::kFile, std::string(file)}, false);
}

// Durable at once: a lost line would have the undo remove what was there all along.
ChangeResult Transaction::Untouched(std::string_view path) {
  return Append({EntryKind::kUntouched, std::string(path)});
}

namespace {

// The name a file goes aside under, and comes back under: its own, whatever case the caller
// spells it in. nullopt when the system would not say (LastError says why).
std::optional<std::string> OwnName(FileSystem& files, std::string_view path) {
  const std::optional<std::string> stored = files.StoredName(path);
  if (!stored) return std::nullopt;
  return std::string(path.substr(0, path.rfind('\\') + 1)) + *stored;
}

// A name beside own that nothing has yet, from attempt on; "" when there is none (code says why).
std::string FreeAsideName(FileSystem& files, const std::string& own, int& attempt, ErrorCode& code) {
  for (; attempt < kNameAttempts; ++attempt) {
    const std::string aside = own + std::string(kAsideSuffix) + std::to_string(attempt);
    const PathState state = LookAt(files, aside);
    if (state == PathState::kUnknown) {
      code = files.LastError();
      return {};
    }
    if (state == PathState::kMissing) return aside;
  }
  code = error::kAlreadyExists;
  return {};
}

bool NameTaken(ErrorCode code) { return code == error::kAlreadyExists || code == error::kFileExists; }

}  // namespace

ChangeResult Transaction::SetAside(std::string_view path) {
  FileSystem& files = context_.os.files;
  const std::optional<std::string> own = OwnName(files, path);
  if (!own) return {files.LastError(), false};
  ErrorCode code = error::kSuccess;
  for (int attempt = 0;; ++attempt) {
    const std::string aside = FreeAsideName(files, *own, attempt, code);
    if (aside.empty()) return {code, false};
    if (ChangeResult announced = Append({EntryKind::kAside, *own, aside}); !announced.ok()) return announced;
    if (files.Rename(*own, aside)) return {};
    if (code = files.LastError(); !NameTaken(code)) return {code, false};
    // Something took the name before the file could move there: the undo and the commit leave it.
    if (ChangeResult taken = Untouched(aside); !taken.ok()) return taken;
  }
}

// The line goes in now and reaches the disk with the others; until the move, the undo finds
// nothing aside and leaves the file where it is.
ChangeResult Transaction::AnnounceSetAside(std::string_view path) {
  FileSystem& files = context_.os.files;
  const std::optional<std::string> own = OwnName(files, path);
  if (!own) return {files.LastError(), false};
  ErrorCode code = error::kSuccess;
  int attempt = 0;
  const std::string aside = FreeAsideName(files, *own, attempt, code);
  if (aside.empty()) return {code, false};
  if (ChangeResult announced = Append({EntryKind::kAside, *own, aside}, false); !announced.ok())
    return announced;
  announcedAside_.emplace_back(*own, aside);
  return {};
}

ChangeResult Transaction::SetAsideAnnounced(std::string& failedPath) {
  failedPath.clear();
  if (announcedAside_.empty()) return {};
  if (ChangeResult durable = MakeDurable(); !durable.ok()) return durable;
  FileSystem& files = context_.os.files;
  const auto announced = std::exchange(announcedAside_, {});
  for (const auto& [own, aside] : announced) {
    if (files.Rename(own, aside)) continue;
    const ErrorCode code = files.LastError();
    failedPath = own;
    if (!NameTaken(code)) return {code, false};
    // A name taken since it was chosen: the file goes aside under another, announced on its own.
    if (ChangeResult taken = Untouched(aside); !taken.ok()) return taken;
    if (ChangeResult moved = SetAside(own); !moved.ok()) return moved;
    failedPath.clear();
  }
  return {};
}

ChangeResult Transaction::FileChanging(std::string_view path) {
  FileSystem& files = context_.os.files;
  switch (LookAt(files, path)) {
    case PathState::kMissing:
      return Append({EntryKind::kKeep, std::string(path), ""});
    case PathState::kFile:
      break;
    default:
      return {files.LastError() != error::kSuccess ? files.LastError() : error::kAccessDenied, false};
  }
  // The copy is whole and on the disk before it takes its name: an undo never puts a part of the
  // file back.
  const std::string copy = anchor_.folder + "\\kept." + std::to_string(keptCopies_++);
  const std::string partial = copy + ".part";
  if (ChangeResult announced = Append({EntryKind::kKeep, std::string(path), copy}); !announced.ok())
    return announced;
  if (const ErrorCode copied = CopyFile(files, path, partial); copied != error::kSuccess) {
    RemoveFileIfThere(files, partial);
    return {copied, false};
  }
  if (!files.Rename(partial, copy)) {
    const ErrorCode renamed = files.LastError();
    RemoveFileIfThere(files, partial);
    return {renamed, false};
  }
  return {};
}

ChangeResult Transaction::WriteValue(RegistryRoot root, std::string_view keyPath, std::string_view name,
                                     std::uint32_t type, std::string_view data) {
  Registry& registry = context_.os.registry;
  const std::string keyName =
      std::string(root == RegistryRoot::kLocalMachine ? "HKLM" : "HKCU") + "\\" + UpperAsciiLetters(keyPath);
  if (!knownKeys_.count(keyName)) {
    // Every key of the path that does not exist yet is made by the write: written down parent first.
    std::vector<std::string> missing;
    if (const ErrorCode read = MissingKeys(registry, root, keyPath, missing); read != error::kSuccess)
      return {read, false};
    for (const std::string& level : missing) {
      JournalEntry key{EntryKind::kKey, level};
      key.root = root;
      if (ChangeResult announced = Append(key, false); !announced.ok()) return announced;
    }
    knownKeys_.insert(keyName);
  }
  const std::string valueName = keyName + "\\" + UpperAsciiLetters(name);
  if (!knownValues_.count(valueName)) {
    StoredValue earlier;
    if (const ErrorCode read = ReadRegistryValue(registry, root, keyPath, name, earlier);
        read != error::kSuccess)
      return {read, false};
    JournalEntry value{EntryKind::kValue, std::string(keyPath), std::string(name)};
    value.root = root;
    value.hadValue = earlier.present;
    value.type = earlier.type;
    value.data.assign(earlier.data.begin(), earlier.data.end());
    if (ChangeResult announced = Append(value, false); !announced.ok()) return announced;
    knownValues_.insert(valueName);
  }
  if (ChangeResult durable = MakeDurable(); !durable.ok()) return durable;
  return {WriteRegistryValue(registry, root, keyPath, name, type, data), false};
}

ChangeResult Transaction::Move(std::string_view from, std::string_view to) {
  FileSystem& files = context_.os.files;
  // A move onto a file that is there would not happen, and an undo must never move that file.
  switch (LookAt(files, to)) {
    case PathState::kMissing:
      break;
    case PathState::kUnknown:
      return {files.LastError(), false};
    default:
      return {error::kAlreadyExists, false};
  }
  if (ChangeResult announced = Append({EntryKind::kMove, std::string(from), std::string(to)});
      !announced.ok())
    return announced;
  if (files.Rename(from, to)) return {};
  const ErrorCode code = files.LastError();
  if (NameTaken(code)) {
    // Made by someone else in the meantime: it stays theirs.
    if (ChangeResult taken = Untouched(to); !taken.ok()) return taken;
  }
  return {code, false};
}

CommitResult Transaction::Commit() {
  if (finished_) return CommitResult::kCommitted;
  // The registry's changes reach the disk before the mark that makes them final.
  if (const ErrorCode flushed = FlushRegistry(context_.os.registry); flushed != error::kSuccess) {
    commitError_ = flushed;
    return CommitResult::kNotCommitted;
  }
  const ChangeResult marked = Append({EntryKind::kCommit}, true);
  const ErrorCode closed = journal_->Close();
  journal_.reset();
  // Without a mark that surely reached the disk, the install is not final: the caller undoes it,
  // and the undo first revokes a mark that may be there.
  if (!marked.ok() || closed != error::kSuccess) {
    commitError_ = !marked.ok() ? marked.error : closed;
    markUncertain_ = !entries_.empty() && entries_.back().kind == EntryKind::kCommit;
    return CommitResult::kNotCommitted;
  }
  finished_ = true;
  return Finish(context_, anchor_, entries_, true) ? CommitResult::kCommitted
                                                   : CommitResult::kCommittedWithLeftovers;
}

bool Transaction::Rollback() {
  finished_ = true;
  if (journal_) {
    journal_->Close();
    journal_.reset();
  }
  // A mark that may be on the disk is revoked on the disk before anything is undone; when it
  // cannot be, nothing is undone here and the next start finds the journal as it is.
  if (markUncertain_ && !RevokeMark()) return false;
  FileSystem& files = context_.os.files;
  if (CheckJournal(files, anchor_, entries_) != Trust::kTrusted) return false;
  return Finish(context_, anchor_, entries_, false);
}

bool Transaction::RevokeMark() {
  FileSystem& files = context_.os.files;
  // Written durably to the same journal file: an abort after the mark, or else the whole journal
  // again without it.
  auto write = [&](FileMode mode, const std::string& text) {
    std::unique_ptr<File> journal = files.Open(anchor_.JournalPath(), mode);
    if (!journal) return false;
    const IoResult written = journal->Write(text.data(), text.size());
    if (!written.ok() || written.count != text.size() || journal->Flush() != error::kSuccess) return false;
    flushes_++;
    return journal->Close() == error::kSuccess;
  };
  std::string whole = std::string(kJournalHeader) + "\n";
  for (const JournalEntry& entry : entries_) {
    if (entry.kind != EntryKind::kCommit) whole += entry.Line();
  }
  if (!write(FileMode::kAppend, JournalEntry{EntryKind::kAbort}.Line()) &&
      !write(FileMode::kCreateAlways, whole))
    return false;
  markUncertain_ = false;
  return true;
}

RecoveryOutcome RecoverInterruptedInstall(Context& context) {
  FileSystem& files = context.os.files;
  std::optional<JournalAnchor> named;
  bool malformed = false;
  if (ReadAnchor(context.os.registry, named, malformed) != error::kSuccess)
    return RecoveryOutcome::kIncomplete;
  if (!named) return RecoveryOutcome::kNothing;
  auto refuse = [&context]() {
    DeleteAnchor(context.os.registry);
    return RecoveryOutcome::kRefused;
  };
  if (malformed) return refuse();
  const JournalAnchor& anchor = *named;
  if (!PlainPath(anchor.folder)) return refuse();

  if (anchor.stage == JournalAnchor::Stage::kTidy) {
    bool foreign = false;
    if (!TidyUp(context, anchor, foreign)) return RecoveryOutcome::kIncomplete;
    if (foreign) return RecoveryOutcome::kRefused;
    return anchor.ending == JournalAnchor::Ending::kCompleted ? RecoveryOutcome::kCompleted
                                                              : RecoveryOutcome::kUndone;
  }

  // Nothing of the journal is read before its folder and file are known to be the very ones the
  // install made, and nothing of it is done before all of it is known to be the product's own.
  Trust trust = LookAtJournalFolder(files, anchor);
  if (trust == Trust::kTrusted) trust = LookAtOwnObject(files, anchor.JournalPath(), anchor.fileId, false);
  if (trust == Trust::kUnknown) return RecoveryOutcome::kIncomplete;
  if (trust == Trust::kForeign) return refuse();
  bool unknown = false;
  const std::optional<std::vector<JournalEntry>> entries = ReadJournal(files, anchor.JournalPath(), unknown);
  if (!entries) return unknown ? RecoveryOutcome::kIncomplete : refuse();
  trust = CheckJournal(files, anchor, *entries);
  if (trust == Trust::kUnknown) return RecoveryOutcome::kIncomplete;
  if (trust == Trust::kForeign) return refuse();
  const bool committed = Committed(*entries);
  if (!Finish(context, anchor, *entries, committed)) return RecoveryOutcome::kIncomplete;
  return committed ? RecoveryOutcome::kCompleted : RecoveryOutcome::kUndone;
}

}  // namespace kavrin
