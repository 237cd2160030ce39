// The simulated file system: a map from the folded path of every file and folder to its entry.
// Paths follow the system's rules: a drive, backslashes (a doubled one counts once), names
// compared with only A to Z folded, a trailing backslash that names a folder.
#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

#include "platform/base/Ascii.h"
#include "platform/sim/SimText.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin::sim {
namespace {

// System error codes used only in this file: Open, RemoveFile and Rename return the sharing one,
// Rename returns the device one when a folder would change drive, and RemoveFolder returns the
// last one when the path names a file.
constexpr ErrorCode kSharingViolation = 32;
constexpr ErrorCode kNotSameDevice = 17;
constexpr ErrorCode kDirectoryExpected = 267;  // ERROR_DIRECTORY

// Access and sharing bits of an open, as the system checks them against each other.
constexpr unsigned kAccessRead = 1;
// Each bit serves both as what a handle does and as what it lets other handles do, so
// SharingAllows can mask one set with the other.
constexpr unsigned kAccessWrite = 2;

// A path taken apart: the drive letter (upper case), the names in the caller's case and
// whether it ended in a backslash.
struct ParsedPath {
  char drive = 0;
  std::vector<std::string> names;
  bool trailingSlash = false;

  std::string Key() const {
    std::string key{drive, ':'};
    for (const auto& name : names) key.append("\\").append(UpperAsciiLetters(name));
    return key;
  }
  std::string Display() const {
    std::string text{drive, ':'};
    if (names.empty()) return text.append("\\");
    for (const auto& name : names) text.append("\\").append(name);
    return text;
  }
  // Of C:\a\b this gives C:\a, and of a bare drive it gives the drive itself. trailingSlash is set
  // because the parent is always meant as a folder.
  ParsedPath Parent() const {
    ParsedPath parent = *this;
    if (!parent.names.empty()) parent.names.pop_back();
    parent.trailingSlash = true;
    return parent;
  }
};

// Forward slashes count as separators just as backslashes do.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Rejects bytes below 32 and any of <>:"|?*. Bytes of 128 and up pass, so UTF-8 names are kept as
// they are.
bool IsValidNameCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 32) return false;
  return std::string_view("<>:\"|?*").find(c) == std::string_view::npos;
}

// Takes path apart by the system's rules; the system's error code when it cannot.
ErrorCode ParsePath(std::string_view path, std::size_t maxLength, ParsedPath& parsed) {
  // The length test comes first and looks at the raw text, before dots, doubled backslashes and ..
  // are removed.
  if (path.size() > maxLength) return error::kFilenameExcedRange;
  // Only drive-rooted paths are taken. C: alone, a relative path, or one without a separator after
  // the colon reports path not found.
  if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' ||
      !IsSeparator(path[2])) {
    return error::kPathNotFound;
  }
  parsed = ParsedPath{};
  parsed.drive = FoldUpper(path[0]);
  // Each pass takes one name up to the next separator. For c:\a\.\b\..\c.. the names go a, then b
  // (the . is skipped), then .. drops b, and c.. loses its dots, which gives C:\a\c.
  std::size_t at = 3;
  while (at < path.size()) {
    std::size_t end = at;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string_view name = path.substr(at, end - at);
    // A .. at the drive root is dropped instead of failing.
    if (name == "..") {
      if (!parsed.names.empty()) parsed.names.pop_back();
    } else if (name != ".") {
      // The system drops dots and spaces at the end of a name.
      while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
      // An empty name comes from a doubled separator or from a name made only of dots and spaces.
      // It is skipped, so C:\a\\b parses as C:\a\b.
      if (name.empty()) {
        at = end + 1;
        continue;
      }
      if (!std::all_of(name.begin(), name.end(), IsValidNameCharacter)) return error::kInvalidName;
      parsed.names.emplace_back(name);
    }
    at = end + 1;
  }
  parsed.trailingSlash = IsSeparator(path.back()) && !parsed.names.empty();
  return error::kSuccess;
}

// One file's data, shared by the entry and the handles open on it.
struct FileData {
  // Current contents. The drive's used count follows its size only because every size change goes
  // through Impl::Resize.
  std::string bytes;
  // The drive whose room the bytes take. Rename changes it when a file moves between drives.
  char drive = 0;
  int readers = 0;                                 // open handles with read access
  int writers = 0;                                 // open handles with write access
  unsigned sharedBy = kAccessRead | kAccessWrite;  // what every open handle lets others do
  // One element per open handle, removed by value on release. SharingAllows ANDs them all
  // together.
  std::vector<unsigned> shares;                    // the share bits of each open handle
  bool deleteOnClose = false;                      // opened kPrivate: gone with its last handle
  std::string durable;  // what a power cut leaves of bytes: what the latest flush saw
};

// One file or folder. Folders made here carry no FileData; a file owns one FileData that all
// handles opened on it share.
struct Entry {
  // The full path in the case each level was created with, as DisplayUnder builds it. Rename
  // rewrites it for everything that moves.
  std::string display;
  bool folder = false;
  // Set only by MakePrivateFolder. Such a folder passes no permissions to what is created inside
  // it, and Secure leaves its contents alone.
  bool privateFolder = false;
  std::uint64_t id = 0;          // given when first asked for; moves with the entry through renames
  SimSecurity security;          // who made it, and what other users may do with it
  std::uint32_t attributes = 0;  // as stored: kDirectory for folders, 0 for a plain file
  std::shared_ptr<FileData> data;
};

// The stored name of an entry called name inside folder, in the case each was created with.
std::string DisplayUnder(const Entry& folder, const std::string& name) {
  std::string display = folder.display;
  if (display.back() != '\\') display += '\\';
  return display + name;
}

// The read budget that FailReadsAfter sets for one path. Every handle on that key draws from it:
// after limit bytes in total, reads return code.
struct ReadLimit {
  std::uint64_t limit = 0;
  ErrorCode code = 0;
  // Bytes already handed out under the budget. FailReadsAfter resets it to 0.
  std::uint64_t readSoFar = 0;
};

}  // namespace

struct SimFileSystem::Impl {
  std::map<std::string, Entry> entries;  // folded path -> entry; a drive root is "C:"
  // The constructor and SetTempFolder create this folder, so TempFolder names a place that exists.
  std::string tempFolder = "C:\\users\\user\\Temp\\";
  // Per-drive limits set by SetCapacity. A drive without an entry here has unlimited room.
  std::map<char, std::uint64_t> capacity;
  // Bytes of file data on each drive, kept in step by Resize and by Rename across drives.
  std::map<char, std::uint64_t> used;
  // Keys marked by HoldOpen. Writing opens, RemoveFile and Rename on them fail with a sharing
  // violation; reading opens do not look at this set.
  std::set<std::string> held;
  // Keys whose opens fail with the mapped code before the entry is even looked up.
  std::map<std::string, ErrorCode> failOpen;
  // Keys whose Close returns the mapped code after the handle is already released.
  std::map<std::string, ErrorCode> failClose;
  std::map<std::string, ReadLimit> readLimits;
  // Forced errors, where 0 means none. Each one stays set until the test sets it back to 0.
  ErrorCode failMakeFolder = 0;
  ErrorCode failSecure = 0;
  ErrorCode failFlushVolume = 0;
  // The last id given out by Inspect. Ids start at 1, so 0 in an entry means it has none yet.
  std::uint64_t lastId = 0;
  std::size_t openHandles = 0, peakOpenHandles = 0, openCalls = 0, flushCalls = 0;
  // The change log in call order, one line per change, read by Changes and emptied by
  // ClearChanges.
  std::vector<std::string> changes;
  // Set by the calls that report through LastError. FlushVolume and the setup calls leave it as it
  // is.
  ErrorCode lastError = 0;

  // Fail and Succeed both record the outcome in lastError, so LastError describes the latest call,
  // and each returns the value the bool methods hand back.
  bool Fail(ErrorCode code) {
    lastError = code;
    return false;
  }
  bool Succeed() {
    lastError = error::kSuccess;
    return true;
  }

  // Looks the path up by its folded key, so the caller's case and a trailing backslash do not
  // matter.
  Entry* Find(const ParsedPath& path) {
    auto it = entries.find(path.Key());
    return it == entries.end() ? nullptr : &it->second;
  }
  // The folder that would hold path, or null when it is missing or a file.
  Entry* ParentFolder(const ParsedPath& path) {
    // A bare drive has no parent. A parent that is a file counts as missing, which is why callers
    // then report path not found.
    if (path.names.empty()) return nullptr;
    Entry* parent = Find(path.Parent());
    return parent != nullptr && parent->folder ? parent : nullptr;
  }
  bool HasOpenHandles(const Entry& entry) const {
    return entry.data && (entry.data->readers + entry.data->writers) > 0;
  }
  // Keeps used[drive] right by taking the old length off before resizing and adding the new one
  // after. It does not check room; Write does that itself.
  void Resize(FileData& data, std::size_t size) {
    used[data.drive] -= data.bytes.size();
    data.bytes.resize(size);
    used[data.drive] += data.bytes.size();
  }
  // Free bytes on a drive: UINT64_MAX when the drive has no capacity, and 0 when use meets or
  // passes the capacity. For capacity 100 with 70 used, this gives 30.
  std::uint64_t Room(char drive) const {
    auto cap = capacity.find(drive);
    if (cap == capacity.end()) return UINT64_MAX;
    auto use = used.find(drive);
    const std::uint64_t inUse = use == used.end() ? 0 : use->second;
    return cap->second > inUse ? cap->second - inUse : 0;
  }
  // What a file or folder that the installer creates in parent gets of its permissions: what the
  // parent passes on to its children (a private folder passes on nothing). The creator owns it.
  static SimSecurity Inherited(const Entry& parent, bool folder) {
    // A private parent gives the default SimSecurity, whatever its own permissions are.
    if (parent.privateFolder) return SimSecurity{};
    SimSecurity inherited;
    // Only folders inherit the right of others to add; a file never does.
    inherited.othersMayAdd = folder && parent.security.othersMayAdd;
    // The right to change is passed on only from a parent that no user owns.
    inherited.othersMayChange = parent.security.othersMayChange && !parent.security.userOwned;
    return inherited;
  }
  // Makes every missing folder of path, the last level included; for setting up the world.
  void MakeFolders(const ParsedPath& path) {
    // Drives are made only by AddDrive and the constructor. A missing drive is a setup error, so
    // this throws instead of failing.
    if (entries.find(std::string{path.drive, ':'}) == entries.end()) {
      throw std::invalid_argument(
          Concat({"the simulated machine has no drive ", std::string{path.drive, ':'}}));
    }
    // Walks down from the drive root, so each level's parent already exists when its display is
    // built from it.
    ParsedPath level{path.drive, {}, true};
    for (const auto& name : path.names) {
      level.names.push_back(name);
      auto [it, added] = entries.try_emplace(level.Key());
      // A level that already exists as a folder keeps its case and permissions.
      if (added) {
        it->second.display = DisplayUnder(entries.at(level.Parent().Key()), name);
        it->second.folder = true;
        it->second.attributes = attribute::kDirectory;
      } else if (!it->second.folder) {
        throw std::invalid_argument(Concat({"a file stands where a folder is wanted: ", level.Display()}));
      }
    }
  }
  // The sharing check of an open with access and share bits against the handles already open.
  static bool SharingAllows(const FileData& data, unsigned access, unsigned share) {
    // What the open handles do together: any reader sets the read bit and any writer sets the
    // write bit.
    const unsigned openAccess = (data.readers > 0 ? kAccessRead : 0) | (data.writers > 0 ? kAccessWrite : 0);
    unsigned openShare = kAccessRead | kAccessWrite;
    // What all open handles allow, as the AND of their shares. With no handle open, both bits are
    // allowed.
    for (unsigned s : data.shares) openShare &= s;
    // The new handle must not do what some open handle forbids, and must allow what the open
    // handles already do. Two kRead opens pass. With a kRead handle open, kCreateAlways (writing)
    // fails, because the read handle shares only read.
    return (access & ~openShare) == 0 && (openAccess & ~share) == 0;
  }
  // For test setup only: there is no length limit, and a bad path throws instead of returning an
  // error code.
  static ParsedPath MustParse(std::string_view path) {
    ParsedPath parsed;
    if (ParsePath(path, SIZE_MAX, parsed) != error::kSuccess) {
      throw std::invalid_argument(Concat({"not a path of the simulated machine: ", path}));
    }
    return parsed;
  }
};

namespace {

// What a handle of each mode may do, and what it lets other handles do.
unsigned AccessOf(FileMode mode) {
  // kPrivate both reads and writes; every other writing mode only writes.
  switch (mode) {
    case FileMode::kRead:
      return kAccessRead;
    case FileMode::kPrivate:
      return kAccessRead | kAccessWrite;
    default:
      return kAccessWrite;
  }
}
// kCreateAlways lets others write but not read; every other mode lets others only read.
unsigned ShareOf(FileMode mode) { return mode == FileMode::kCreateAlways ? kAccessWrite : kAccessRead; }

class SimFile final : public File {
 public:
  // Registers the handle on the shared data and in the system's counters. Release undoes exactly
  // these steps.
  SimFile(SimFileSystem::Impl& fs, std::shared_ptr<FileData> data, std::string key, FileMode mode)
      : fs_(&fs), data_(std::move(data)), key_(std::move(key)), mode_(mode) {
    access_ = AccessOf(mode);
    share_ = ShareOf(mode);
    if (access_ & kAccessRead) data_->readers++;
    if (access_ & kAccessWrite) data_->writers++;
    data_->shares.push_back(share_);
    fs_->openCalls++;
    fs_->openHandles++;
    fs_->peakOpenHandles = std::max(fs_->peakOpenHandles, fs_->openHandles);
  }
  // A handle dropped without Close still counts as closed, so the counters and delete-on-close
  // stay right.
  ~SimFile() override { Release(); }

  IoResult Read(void* buffer, std::size_t count) override {
    if (!open_) return {0, error::kInvalidHandle};
    if (!(access_ & kAccessRead)) return {0, error::kAccessDenied};
    // Reading at or past the end gives 0 bytes and success.
    std::size_t available = position_ < data_->bytes.size() ? data_->bytes.size() - position_ : 0;
    std::size_t take = std::min(count, available);
    ErrorCode code = error::kSuccess;
    auto limit = fs_->readLimits.find(key_);
    // The budget applies only to reads that would return bytes. With limit 100 and 90 read so far,
    // a read of 20 takes 10 and returns the rule's code; the next read takes 0 bytes and returns
    // the code again.
    if (limit != fs_->readLimits.end() && take > 0) {
      ReadLimit& rule = limit->second;
      const std::uint64_t left = rule.limit > rule.readSoFar ? rule.limit - rule.readSoFar : 0;
      if (take > left) {
        take = static_cast<std::size_t>(left);
        code = rule.code;
      }
      rule.readSoFar += take;
    }
    if (take > 0) std::copy_n(data_->bytes.data() + position_, take, static_cast<char*>(buffer));
    position_ += take;
    return {take, code};
  }

  IoResult Write(const void* buffer, std::size_t count) override {
    if (!open_) return {0, error::kInvalidHandle};
    if (!(access_ & kAccessWrite)) return {0, error::kAccessDenied};
    // kAppend always writes at the current end, wherever Seek left the position.
    if (mode_ == FileMode::kAppend) position_ = data_->bytes.size();
    const std::uint64_t size = data_->bytes.size();
    const std::uint64_t room = fs_->Room(data_->drive);
    // Bytes past the end (a gap left by Seek included) take room on the drive.
    std::uint64_t fits = count;
    // Worked case with size 10, position 12, count 5 and room 4. Growth is 7, so end is 14 and 2
    // bytes fit at offsets 12 and 13. The call returns 2 with disk full, and bytes 10 and 11
    // become zero.
    if (position_ + count > size) {
      const std::uint64_t growth = position_ + count - size;
      if (growth > room) {
        const std::uint64_t end = size + room;
        // If the position lies past what room can reach, fits is 0 and nothing is written.
        fits = end > position_ ? end - position_ : 0;
      }
    }
    if (fits > 0) {
      if (position_ + fits > size) fs_->Resize(*data_, static_cast<std::size_t>(position_ + fits));
      std::copy_n(static_cast<const char*>(buffer), fits, data_->bytes.data() + position_);
      position_ += fits;
    }
    return {static_cast<std::size_t>(fits), fits < count ? error::kDiskFull : error::kSuccess};
  }

  bool Seek(std::uint64_t offset) override {
    if (!open_) return false;
    // Any offset is accepted, past the end included. The gap is filled only when a write reaches
    // it.
    position_ = offset;
    return true;
  }
  std::uint64_t Tell() override { return open_ ? position_ : 0; }
  std::uint64_t Size() override { return open_ ? data_->bytes.size() : 0; }

  ErrorCode Flush() override {
    if (!open_) return error::kInvalidHandle;
    if (!(access_ & kAccessWrite)) return error::kAccessDenied;
    // Marks this file's current bytes as what LoseUnflushedData restores. Only a handle with write
    // access may flush.
    data_->durable = data_->bytes;
    fs_->flushCalls++;
    return error::kSuccess;
  }

  ErrorCode Close() override {
    // Closing a handle twice succeeds.
    if (!open_) return error::kSuccess;
    // Release runs first, so a forced close error still leaves the handle closed and the file's
    // counts updated.
    Release();
    auto fail = fs_->failClose.find(key_);
    return fail == fs_->failClose.end() ? error::kSuccess : fail->second;
  }

 private:
  void Release() {
    if (!open_) return;
    open_ = false;
    if (access_ & kAccessRead) data_->readers--;
    if (access_ & kAccessWrite) data_->writers--;
    // Shares with equal bits are interchangeable, so removing any one matching value keeps the AND
    // in SharingAllows right.
    auto share = std::find(data_->shares.begin(), data_->shares.end(), share_);
    if (share != data_->shares.end()) data_->shares.erase(share);
    fs_->openHandles--;
    // A kPrivate file goes away with its last handle. The data comparison keeps this from erasing
    // a different entry that now holds the same key.
    if (data_->deleteOnClose && data_->readers + data_->writers == 0) {
      auto entry = fs_->entries.find(key_);
      if (entry != fs_->entries.end() && entry->second.data == data_) {
        // Resizing to 0 first gives the drive's room back before the entry is dropped.
        fs_->Resize(*data_, 0);
        fs_->changes.push_back(Concat({"RemoveFile ", entry->second.display, " (closed)"}));
        fs_->entries.erase(entry);
      }
    }
  }

  SimFileSystem::Impl* fs_;
  std::shared_ptr<FileData> data_;
  std::string key_;
  FileMode mode_;
  unsigned access_ = 0, share_ = 0;
  std::uint64_t position_ = 0;
  // Cleared by Release. From then on, every call on the handle fails or returns 0.
  bool open_ = true;
};

}  // namespace

// A new machine has drive C and the default temp folder, so tests can write at once.
SimFileSystem::SimFileSystem() : impl_(std::make_unique<Impl>()) {
  AddDrive('C');
  AddFolder(impl_->tempFolder);
}

SimFileSystem::~SimFileSystem() = default;

std::unique_ptr<File> SimFileSystem::Open(std::string_view path, FileMode mode, ErrorCode* error) {
  Impl& fs = *impl_;
  // Every failure goes through here, which sets both lastError and the caller's code when one is
  // asked for.
  auto fail = [&](ErrorCode code) -> std::unique_ptr<File> {
    fs.lastError = code;
    if (error != nullptr) *error = code;
    return nullptr;
  };
  ParsedPath parsed;
  if (ErrorCode code = ParsePath(path, MaxPathLength(), parsed); code != error::kSuccess) return fail(code);
  const std::string key = parsed.Key();
  // A forced failure wins over every other check, whether the file exists or not.
  if (auto forced = fs.failOpen.find(key); forced != fs.failOpen.end()) return fail(forced->second);
  Entry* entry = fs.Find(parsed);
  // kCreateNew and kPrivate refuse any existing entry, a folder included. They give file exists
  // before the folder check is reached.
  const bool createNew = mode == FileMode::kCreateNew || mode == FileMode::kPrivate;
  if (entry != nullptr && createNew) return fail(error::kFileExists);
  if (entry != nullptr && entry->folder) return fail(error::kAccessDenied);
  Entry* parent = fs.ParentFolder(parsed);
  if (parent == nullptr) return fail(error::kPathNotFound);
  // A trailing backslash on a file name fails only after the parent is found, so a missing parent
  // reports path not found first.
  if (parsed.trailingSlash) return fail(error::kInvalidName);

  const bool writing = mode != FileMode::kRead;
  const unsigned access = AccessOf(mode);
  const unsigned share = ShareOf(mode);
  if (entry == nullptr) {
    // Only kRead fails on a missing file; every writing mode creates it.
    if (!writing) return fail(error::kFileNotFound);
    Entry created;
    created.display = DisplayUnder(*parent, parsed.names.back());
    created.data = std::make_shared<FileData>();
    created.data->drive = parsed.drive;
    created.data->deleteOnClose = mode == FileMode::kPrivate;
    // A new file keeps attributes 0, which Attributes reports as kNormal.
    created.security = Impl::Inherited(*parent, false);
    // std::map keeps element addresses stable, so entry stays valid while other keys are added.
    entry = &fs.entries.emplace(key, std::move(created)).first->second;
    fs.changes.push_back(Concat({"Create ", parsed.Display()}));
  } else if (writing) {
    // Read-only blocks every writing open, kAppend included; reading opens still pass.
    if (entry->attributes & attribute::kReadOnly) return fail(error::kAccessDenied);
    // Truncating a hidden or system file is refused, while the other writing modes may still open
    // it.
    if (mode == FileMode::kCreateAlways && (entry->attributes & (attribute::kHidden | attribute::kSystem))) {
      return fail(error::kAccessDenied);
    }
    // The held set blocks writing opens only. After it, sharing is checked against the handles
    // open right now.
    if (fs.held.count(key) || !Impl::SharingAllows(*entry->data, access, share))
      return fail(kSharingViolation);
    if (mode == FileMode::kCreateAlways) {
      // Truncation resets both the length and the attributes, the latter to kArchive, and is
      // logged as a fresh Create.
      fs.Resize(*entry->data, 0);
      entry->data->durable.clear();  // the new length is the file's metadata: it stays
      entry->attributes = attribute::kArchive;
      fs.changes.push_back(Concat({"Create ", parsed.Display()}));
    }
  } else if (!Impl::SharingAllows(*entry->data, access, share)) {
    return fail(kSharingViolation);
  }
  fs.lastError = error::kSuccess;
  if (error != nullptr) *error = error::kSuccess;
  // The handle shares entry->data, so other handles on the same key see its writes at once.
  return std::make_unique<SimFile>(fs, entry->data, key, mode);
}

std::uint32_t SimFileSystem::Attributes(std::string_view path) {
  ParsedPath parsed;
  if (ErrorCode code = ParsePath(path, MaxPathLength(), parsed); code != error::kSuccess) {
    impl_->lastError = code;
    return attribute::kInvalid;
  }
  const Entry* entry = impl_->Find(parsed);
  if (entry == nullptr) {
    // A missing entry reports file not found when its folder exists and path not found otherwise.
    // Every lookup in this file splits the two cases this way.
    impl_->lastError = impl_->ParentFolder(parsed) ? error::kFileNotFound : error::kPathNotFound;
    return attribute::kInvalid;
  }
  if (parsed.trailingSlash && !entry->folder) {
    impl_->lastError = error::kInvalidName;
    return attribute::kInvalid;
  }
  impl_->lastError = error::kSuccess;
  // Folders always carry kDirectory. A file stored with 0 reports kNormal; any other file reports
  // its stored bits.
  if (entry->folder) return entry->attributes | attribute::kDirectory;
  return entry->attributes == 0 ? attribute::kNormal : entry->attributes;
}

bool SimFileSystem::SetAttributes(std::string_view path, std::uint32_t attributes) {
  Impl& fs = *impl_;
  ParsedPath parsed;
  if (ErrorCode code = ParsePath(path, MaxPathLength(), parsed); code != error::kSuccess)
    return fs.Fail(code);
  Entry* entry = fs.Find(parsed);
  if (entry == nullptr) return fs.Fail(fs.ParentFolder(parsed) ? error::kFileNotFound : error::kPathNotFound);
  if (parsed.trailingSlash && !entry->folder) return fs.Fail(error::kInvalidName);
  // Only these four bits are kept, and they replace the stored set instead of adding to it;
  // folders keep kDirectory. Asking for hidden plus kNormal on a file stores only hidden.
  constexpr std::uint32_t kSettable =
      attribute::kReadOnly | attribute::kHidden | attribute::kSystem | attribute::kArchive;
  entry->attributes = (attributes & kSettable) | (entry->folder ? attribute::kDirectory : 0);
  // The log records the attributes as asked for, not as stored.
  fs.changes.push_back(Concat({"SetAttributes ", parsed.Display(), " ", std::to_string(attributes)}));
  return fs.Succeed();
}

bool SimFileSystem::MakeFolder(std::string_view path) {
  Impl& fs = *impl_;
  // A forced error fails every MakeFolder before the path is even parsed, until the test sets it
  // back to 0.
  if (fs.failMakeFolder != 0) return fs.Fail(fs.failMakeFolder);
  ParsedPath parsed;
  if (ErrorCode code = ParsePath(path, MaxPathLength(), parsed); code != error::kSuccess)
    return fs.Fail(code);
  // Any existing entry, file or folder, gives already exists.
  if (fs.Find(parsed) != nullptr) return fs.Fail(error::kAlreadyExists);
  Entry* parent = fs.ParentFolder(parsed);
  if (parent == nullptr) return fs.Fail(error::kPathNotFound);
  Entry folder;
  folder.display = DisplayUnder(*parent, parsed.names.back());
  folder.folder = true;
  folder.attributes = attribute::kDirectory;
  folder.security = Impl::Inherited(*parent, true);
  fs.entries.emplace(parsed.Key(), std::move(folder));
  fs.changes.push_back(Concat({"MakeFolder ", parsed.Display()}));
  return fs.Succeed();
}

bool SimFileSystem::MakePrivateFolder(std::string_view path, FolderAccess) {
  Impl& fs = *impl_;
  if (!MakeFolder(path)) return false;
  // MakeFolder has just parsed this same path and added it, so this parse cannot throw and the
  // entry exists.
  Entry* made = fs.Find(Impl::MustParse(path));
  made->privateFolder = true;
  // The new private folder drops what it inherited and takes the default permissions.
  made->security = SimSecurity{};
  // Rewrites MakeFolder's log line so the change appears once, as private.
  fs.changes.back() = Concat({"MakePrivateFolder ", Impl::MustParse(path).Display()});
  return true;
}

std::optional<VolumeSpace> SimFileSystem::FreeSpace(std::string_view path) {
  Impl& fs = *impl_;
  ParsedPath parsed;
  // Unlike the other calls, there is no length limit here.
  if (ErrorCode code = ParsePath(path, SIZE_MAX, parsed); code != error::kSuccess) {
    fs.lastError = code;
    return std::nullopt;
  }
  // Only the drive must exist; the rest of the path is not looked up.
  if (fs.entries.find(std::string{parsed.drive, ':'}) == fs.entries.end()) {
    fs.lastError = error::kPathNotFound;
    return std::nullopt;
  }
  fs.lastError = error::kSuccess;
  // A drive with no capacity reports 2^40 bytes free instead of UINT64_MAX. A drive with capacity
  // 100 and 30 used reports 70.
  constexpr std::uint64_t kUnlimited = std::uint64_t{1} << 40;
  return VolumeSpace{std::string{parsed.drive, ':', '\\'}, std::min(fs.Room(parsed.drive), kUnlimited)};
}

std::optional<ObjectSecurity> SimFileSystem::Inspect(std::string_view path) {
  Impl& fs = *impl_;
  ParsedPath parsed;
  if (ErrorCode code = ParsePath(path, MaxPathLength(), parsed); code != error::kSuccess) {
    fs.lastError = code;
    return std::nullopt;
  }
  Entry* entry = fs.Find(parsed);
  if (entry == nullptr) {
    fs.lastError = fs.ParentFolder(parsed) ? error::kFileNotFound : error::kPathNotFound;
    return std::nullopt;
  }
  // Ids are given on the first Inspect and stay with the entry, so C:\A and c:\a report the same
  // FileId.
  if (entry->id == 0) entry->id = ++fs.lastId;
  fs.lastError = error::kSuccess;
  ObjectSecurity security;
  security.id = FileId{static_cast<std::uint32_t>(parsed.drive), entry->id};
  security.link = (entry->attributes & attribute::kReparsePoint) != 0;
  // A user-owned entry is reported as one others may change and, if it is a folder, add to. Plain
  // files never report othersMayAdd.
  security.ownedByAdministrators = !entry->security.userOwned;
  security.othersMayAdd = entry->folder && (entry->security.othersMayAdd || entry->security.userOwned);
  security.othersMayChange = entry->security.othersMayChange || entry->security.userOwned;
  return security;
}

bool SimFileSystem::Secure(std::string_view path, FolderSecurity security) {
  Impl& fs = *impl_;
  ParsedPath parsed;
  if (ErrorCode code = ParsePath(path, MaxPathLength(), parsed); code != error::kSuccess)
    return fs.Fail(code);
  // The forced error is checked after parsing but before the lookup.
  if (auto forced = fs.failSecure; forced != error::kSuccess) return fs.Fail(forced);
  Entry* entry = fs.Find(parsed);
  if (entry == nullptr) return fs.Fail(fs.ParentFolder(parsed) ? error::kFileNotFound : error::kPathNotFound);
  // Only real folders can be secured. Files and linked folders give access denied.
  if (!entry->folder || (entry->attributes & attribute::kReparsePoint) != 0)
    return fs.Fail(error::kAccessDenied);
  const bool shared = security == FolderSecurity::kSharedData;
  entry->security = SimSecurity{false, shared, false};
  // What the folder holds inherits the new permissions; what a user owns stays theirs to change,
  // and a private folder (its permissions protected) passes on only its own.
  const std::string prefix = parsed.Key() + "\\";
  std::string privatePrefix = "\n";  // matches no key
  // lower_bound on the prefix reaches the first entry inside the folder. All keys with that prefix
  // sort together, so the loop ends at the first key without it.
  for (auto it = fs.entries.lower_bound(prefix); it != fs.entries.end() && it->first.starts_with(prefix);
       ++it) {
    Entry& inner = it->second;
    if (it->first.starts_with(privatePrefix)) continue;
    // A private folder keeps its own permissions, and its key becomes the prefix to skip, so
    // nothing under it changes either.
    if (inner.privateFolder) {
      privatePrefix = it->first + "\\";
      continue;
    }
    // User-owned entries keep their permissions.
    if (inner.security.userOwned) continue;
    // Only for folders inside does the new value depend on shared; files get the same value in
    // both modes.
    inner.security = SimSecurity{false, shared && inner.folder, false};
  }
  fs.changes.push_back(Concat({"Secure ", parsed.Display(), shared ? " shared" : " program"}));
  return fs.Succeed();
}

std::optional<std::string> SimFileSystem::StoredName(std::string_view path) {
  Impl& fs = *impl_;
  ParsedPath parsed;
  if (ErrorCode code = ParsePath(path, MaxPathLength(), parsed); code != error::kSuccess) {
    fs.lastError = code;
    return std::nullopt;
  }
  const Entry* entry = fs.Find(parsed);
  // A bare drive has no stored name and fails as a missing entry does.
  if (entry == nullptr || parsed.names.empty()) {
    fs.lastError = fs.ParentFolder(parsed) ? error::kFileNotFound : error::kPathNotFound;
    return std::nullopt;
  }
  fs.lastError = error::kSuccess;
  // Returns the last name in the case it was created with. If the file was made as C:\Program
  // Files\App, asking for c:\program files\app gives App.
  return entry->display.substr(entry->display.rfind('\\') + 1);
}

// For tests: replaces an entry's permissions outright, and throws when the path is missing.
void SimFileSystem::SetSecurity(std::string_view path, SimSecurity security) {
  Entry* entry = impl_->Find(Impl::MustParse(path));
  if (entry == nullptr) throw std::invalid_argument(Concat({"no such file or folder: ", path}));
  entry->security = security;
}

SimSecurity SimFileSystem::SecurityOf(std::string_view path) const {
  const Entry* entry = impl_->Find(Impl::MustParse(path));
  if (entry == nullptr) throw std::invalid_argument(Concat({"no such file or folder: ", path}));
  return entry->security;
}

void SimFileSystem::FailSecure(ErrorCode code) { impl_->failSecure = code; }

void SimFileSystem::FailFlushVolume(ErrorCode code) { impl_->failFlushVolume = code; }

ErrorCode SimFileSystem::FlushVolume(std::string_view path) {
  Impl& fs = *impl_;
  ParsedPath parsed;
  // Errors here are only returned; lastError keeps its value.
  if (ErrorCode code = ParsePath(path, MaxPathLength(), parsed); code != error::kSuccess) return code;
  if (parsed.drive == 0) return error::kNotSupported;  // a share: no volume of this machine's
  if (fs.failFlushVolume != error::kSuccess) return fs.failFlushVolume;
  // Every file on the drive becomes durable as it stands, open or not.
  for (auto& [key, entry] : fs.entries) {
    if (entry.data && entry.data->drive == parsed.drive) entry.data->durable = entry.data->bytes;
  }
  fs.flushCalls++;
  return error::kSuccess;
}

bool SimFileSystem::IsPrivateFolder(std::string_view path) const {
  ParsedPath parsed;
  if (ParsePath(path, SIZE_MAX, parsed) != error::kSuccess) return false;
  const Entry* entry = impl_->Find(parsed);
  return entry != nullptr && entry->privateFolder;
}

bool SimFileSystem::RemoveFolder(std::string_view path) {
  Impl& fs = *impl_;
  ParsedPath parsed;
  if (ErrorCode code = ParsePath(path, MaxPathLength(), parsed); code != error::kSuccess)
    return fs.Fail(code);
  // A drive root cannot be removed.
  if (parsed.names.empty()) return fs.Fail(error::kAccessDenied);
  const std::string key = parsed.Key();
  auto it = fs.entries.find(key);
  if (it == fs.entries.end())
    return fs.Fail(fs.ParentFolder(parsed) ? error::kFileNotFound : error::kPathNotFound);
  // A file named as a folder gives the directory error.
  if (!it->second.folder) return fs.Fail(kDirectoryExpected);
  if (it->second.attributes & attribute::kReadOnly) return fs.Fail(error::kAccessDenied);
  auto next = std::next(it);
  if (next != fs.entries.end() && next->first.starts_with(Concat({key, "\\"})))
    return fs.Fail(error::kDirNotEmpty);
  fs.entries.erase(it);
  fs.changes.push_back(Concat({"RemoveFolder ", parsed.Display()}));
  return fs.Succeed();
}

bool SimFileSystem::RemoveFile(std::string_view path) {
  Impl& fs = *impl_;
  ParsedPath parsed;
  if (ErrorCode code = ParsePath(path, MaxPathLength(), parsed); code != error::kSuccess)
    return fs.Fail(code);
  const std::string key = parsed.Key();
  auto it = fs.entries.find(key);
  if (it == fs.entries.end())
    return fs.Fail(fs.ParentFolder(parsed) ? error::kFileNotFound : error::kPathNotFound);
  Entry& entry = it->second;
  // A folder gives access denied here; RemoveFolder is the call that removes folders.
  if (entry.folder) return fs.Fail(error::kAccessDenied);
  if (parsed.trailingSlash) return fs.Fail(error::kInvalidName);
  if (entry.attributes & attribute::kReadOnly) return fs.Fail(error::kAccessDenied);
  // An open handle or a hold keeps the file in place.
  if (fs.held.count(key) || fs.HasOpenHandles(entry)) return fs.Fail(kSharingViolation);
  // Resizing to 0 returns the file's room to the drive before the entry is erased.
  fs.Resize(*entry.data, 0);
  fs.entries.erase(it);
  fs.changes.push_back(Concat({"RemoveFile ", parsed.Display()}));
  return fs.Succeed();
}

bool SimFileSystem::Rename(std::string_view from, std::string_view to) {
  Impl& fs = *impl_;
  ParsedPath source, target;
  if (ErrorCode code = ParsePath(from, MaxPathLength(), source); code != error::kSuccess)
    return fs.Fail(code);
  if (ErrorCode code = ParsePath(to, MaxPathLength(), target); code != error::kSuccess) return fs.Fail(code);
  const std::string sourceKey = source.Key(), targetKey = target.Key();
  auto it = fs.entries.find(sourceKey);
  if (it == fs.entries.end())
    return fs.Fail(fs.ParentFolder(source) ? error::kFileNotFound : error::kPathNotFound);
  // A drive root cannot be renamed. The lookup runs first, so a missing drive reports not found
  // instead.
  if (source.names.empty()) return fs.Fail(error::kAccessDenied);
  // A target that differs only in the case of A to Z has the same key. Renaming C:\app to C:\App
  // therefore passes and only rewrites the stored case.
  if (sourceKey != targetKey && fs.entries.count(targetKey)) return fs.Fail(error::kAlreadyExists);
  Entry* targetParent = fs.ParentFolder(target);
  if (targetParent == nullptr) return fs.Fail(error::kPathNotFound);
  const bool folder = it->second.folder;
  // Folders cannot move between drives; files can, and their bytes go with them.
  if (folder && source.drive != target.drive) return fs.Fail(kNotSameDevice);
  // Moving a folder into itself or below itself is refused.
  if (folder && targetKey.starts_with(Concat({sourceKey, "\\"}))) return fs.Fail(kSharingViolation);
  // Everything that moves: the entry itself and, for a folder, all it holds.
  std::vector<std::string> moving{sourceKey};
  for (auto inner = std::next(it);
       inner != fs.entries.end() && inner->first.starts_with(Concat({sourceKey, "\\"})); ++inner) {
    moving.push_back(inner->first);
  }
  // Every check runs before the first move, so a failed rename leaves the map untouched.
  for (const auto& key : moving) {
    if (fs.held.count(key) || fs.HasOpenHandles(fs.entries.at(key))) return fs.Fail(kSharingViolation);
  }
  const std::string targetDisplay = DisplayUnder(*targetParent, target.names.back());
  // Each moving display keeps the part after the source display. Renaming C:\a to C:\b turns
  // C:\a\x into C:\b\x.
  const std::size_t sourceLength = it->second.display.size();
  for (const auto& key : moving) {
    // extract lets the key change without copying the entry, so its FileData, durable bytes and id
    // move with it.
    auto node = fs.entries.extract(key);
    Entry& entry = node.mapped();
    entry.display = targetDisplay + entry.display.substr(sourceLength);
    // A file moving to another drive takes its bytes off the old drive's used count and adds them
    // to the new one. The new drive's room is not checked.
    if (entry.data && entry.data->drive != target.drive) {
      fs.used[entry.data->drive] -= entry.data->bytes.size();
      entry.data->drive = target.drive;
      fs.used[target.drive] += entry.data->bytes.size();
    }
    node.key() = targetKey + key.substr(sourceKey.size());
    fs.entries.insert(std::move(node));
  }
  fs.changes.push_back(Concat({"Rename ", source.Display(), " -> ", target.Display()}));
  return fs.Succeed();
}

std::string SimFileSystem::TempFolder() {
  // After SetTempFolder with an empty path, this reports invalid parameter along with the empty
  // string.
  impl_->lastError = impl_->tempFolder.empty() ? error::kInvalidParameter : error::kSuccess;
  return impl_->tempFolder;
}

// Adding a drive that already exists leaves it as it is.
void SimFileSystem::AddDrive(char letter) {
  const char drive = FoldUpper(letter);
  auto [it, added] = impl_->entries.try_emplace(std::string{drive, ':'});
  if (added) {
    it->second.display = std::string{drive, ':', '\\'};
    it->second.folder = true;
    it->second.attributes = attribute::kDirectory;
  }
}

void SimFileSystem::AddFolder(std::string_view path) { impl_->MakeFolders(Impl::MustParse(path)); }

// The path's own folder, whether just made or already there, is marked as a link. Inspect reports
// it, and Secure refuses it.
void SimFileSystem::AddLinkedFolder(std::string_view path) {
  const ParsedPath parsed = Impl::MustParse(path);
  impl_->MakeFolders(parsed);
  impl_->entries.at(parsed.Key()).attributes |= attribute::kReparsePoint;
}

void SimFileSystem::AddFile(std::string_view path, std::string_view content, std::uint32_t attributes) {
  const ParsedPath parsed = Impl::MustParse(path);
  if (parsed.names.empty() || parsed.trailingSlash) {
    throw std::invalid_argument(Concat({"not a file path: ", path}));
  }
  // Missing folders above the file are made, so a test can set up a deep path in one call.
  impl_->MakeFolders(parsed.Parent());
  auto [it, added] = impl_->entries.try_emplace(parsed.Key());
  Entry& entry = it->second;
  if (added) {
    entry.display = DisplayUnder(impl_->entries.at(parsed.Parent().Key()), parsed.names.back());
    entry.data = std::make_shared<FileData>();
    entry.data->drive = parsed.drive;
  } else if (entry.folder) {
    throw std::invalid_argument(Concat({"a folder stands where a file is wanted: ", parsed.Display()}));
  }
  // Overwriting an existing file releases its old size first, so used stays right.
  impl_->Resize(*entry.data, 0);
  impl_->Resize(*entry.data, content.size());
  std::copy(content.begin(), content.end(), entry.data->bytes.begin());
  // Setup content counts as flushed, so LoseUnflushedData keeps it.
  entry.data->durable = entry.data->bytes;
  // kNormal and kDirectory are never stored on a file. Passing only kNormal stores 0, which
  // Attributes reports back as kNormal.
  entry.attributes = attributes & ~(attribute::kNormal | attribute::kDirectory);
}

void SimFileSystem::SetTempFolder(std::string path) {
  impl_->tempFolder = std::move(path);
  // An empty path makes no folder, and TempFolder then fails.
  if (!impl_->tempFolder.empty()) AddFolder(impl_->tempFolder);
}

bool SimFileSystem::Exists(std::string_view path) const {
  ParsedPath parsed;
  if (ParsePath(path, SIZE_MAX, parsed) != error::kSuccess) return false;
  const Entry* entry = impl_->Find(parsed);
  // A file named with a trailing backslash does not count as existing.
  return entry != nullptr && (entry->folder || !parsed.trailingSlash);
}

bool SimFileSystem::IsFolder(std::string_view path) const {
  ParsedPath parsed;
  if (ParsePath(path, SIZE_MAX, parsed) != error::kSuccess) return false;
  const Entry* entry = impl_->Find(parsed);
  return entry != nullptr && entry->folder;
}

std::optional<std::string> SimFileSystem::Content(std::string_view path) const {
  ParsedPath parsed;
  if (ParsePath(path, SIZE_MAX, parsed) != error::kSuccess) return std::nullopt;
  const Entry* entry = impl_->Find(parsed);
  if (entry == nullptr || entry->folder || parsed.trailingSlash) return std::nullopt;
  return entry->data->bytes;
}

std::vector<std::string> SimFileSystem::List() const {
  std::vector<std::string> all;
  for (const auto& [key, entry] : impl_->entries) {
    // Keys of two characters, such as C:, are drive roots and are left out of the list.
    if (key.size() > 2) all.push_back(entry.display);
  }
  std::sort(all.begin(), all.end());
  return all;
}

void SimFileSystem::SetCapacity(char driveLetter, std::uint64_t bytes) {
  impl_->capacity[FoldUpper(driveLetter)] = bytes;
}

// Holding works by key, so every spelling of the path that folds the same way is held.
void SimFileSystem::HoldOpen(std::string_view path, bool held) {
  const std::string key = Impl::MustParse(path).Key();
  if (held) {
    impl_->held.insert(key);
  } else {
    impl_->held.erase(key);
  }
}

// Passing kSuccess removes the forced failure for that path.
void SimFileSystem::FailOpen(std::string_view path, ErrorCode code) {
  const std::string key = Impl::MustParse(path).Key();
  if (code == error::kSuccess) {
    impl_->failOpen.erase(key);
  } else {
    impl_->failOpen[key] = code;
  }
}

void SimFileSystem::FailClose(std::string_view path, ErrorCode code) {
  const std::string key = Impl::MustParse(path).Key();
  if (code == error::kSuccess) {
    impl_->failClose.erase(key);
  } else {
    impl_->failClose[key] = code;
  }
}

// Replaces any earlier rule for the path, so readSoFar starts again at 0.
void SimFileSystem::FailReadsAfter(std::string_view path, std::uint64_t limit, ErrorCode code) {
  impl_->readLimits[Impl::MustParse(path).Key()] = ReadLimit{limit, code, 0};
}

void SimFileSystem::FailMakeFolder(ErrorCode code) { impl_->failMakeFolder = code; }

// Rolls every file back to its last flushed bytes. After writing abc, flushing, then writing de,
// the file holds abc again. A file created and never flushed becomes empty but stays listed.
void SimFileSystem::LoseUnflushedData() {
  for (auto& [key, entry] : impl_->entries) {
    if (!entry.data) continue;
    const std::string durable = entry.data->durable;
    impl_->Resize(*entry.data, durable.size());
    std::copy(durable.begin(), durable.end(), entry.data->bytes.begin());
  }
}

std::size_t SimFileSystem::FlushCalls() const { return impl_->flushCalls; }

std::size_t SimFileSystem::OpenHandles() const { return impl_->openHandles; }
std::size_t SimFileSystem::PeakOpenHandles() const { return impl_->peakOpenHandles; }
std::size_t SimFileSystem::OpenCalls() const { return impl_->openCalls; }
const std::vector<std::string>& SimFileSystem::Changes() const { return impl_->changes; }
void SimFileSystem::ClearChanges() { impl_->changes.clear(); }
ErrorCode SimFileSystem::LastError() const { return impl_->lastError; }

}  // namespace kavrin::sim
