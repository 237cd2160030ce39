// The journal's lines, one per change, fields apart by a tab (a field's '%', tab, CR and LF
// written as %25, %09, %0D, %0A):
//   folder  PATH              a folder about to be made
//   file    PATH              a file about to be made (it did not exist)
//   untouched PATH            a file or folder announced as made, which was there all along and stays
//   aside   PATH  ASIDE       an existing file about to be renamed to ASIDE
//   keep    PATH  COPY        a file about to be rewritten; COPY holds it as it was ("": none was there)
//   move    FROM  TO          a rename about to happen
//   key     ROOT  PATH        a registry key about to be made
//   value   ROOT  KEY  NAME  TYPE  HEX   a value about to be written, and what it held ("-": nothing)
//   commit                    every change is made; what was set aside may go
#include "engine/Transaction.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/FileQueries.h"
#include "platform/Settings.h"
#include "platform/base/Ascii.h"
#include "platform/base/ProductNames.h"

namespace kavrin {
namespace {

constexpr std::string_view kHeader = "kavrin-journal 1";
constexpr std::string_view kFolderPrefix = "Setup.";
constexpr std::string_view kAsideSuffix = ".~kv";
constexpr int kNameAttempts = 16;

std::string Escape(std::string_view field) {
  std::string out;
  for (char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '%') {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", byte);
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '%' && i + 2 < field.size() && HexDigit(field[i + 1]) >= 0 &&
        HexDigit(field[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(field[i + 1]) * 16 + HexDigit(field[i + 2]));
      i += 2;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::string Hex(const std::vector<std::uint8_t>& data) {
  std::string out;
  for (std::uint8_t byte : data) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", byte);
    out += pair;
  }
  return out;
}

std::string Bytes(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1])));
  return out;
}

std::string_view RootName(RegistryRoot root) { return root == RegistryRoot::kLocalMachine ? "HKLM" : "HKCU"; }
RegistryRoot RootOf(std::string_view name) {
  return name == "HKCU" ? RegistryRoot::kCurrentUser : RegistryRoot::kLocalMachine;
}

std::string WithoutBackslash(std::string_view folder) {
  std::string out(folder);
  while (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
}

bool Exists(FileSystem& files, std::string_view path) {
  return files.Attributes(path) != attribute::kInvalid;
}

// Deletes the file at path even when it is read-only; true when it is gone (or was never there).
bool DeleteFile(FileSystem& files, std::string_view path) {
  files.SetAttributes(path, attribute::kNormal);
  if (files.RemoveFile(path)) return true;
  const ErrorCode why = files.LastError();
  return why == error::kFileNotFound || why == error::kPathNotFound;
}

// A registry value as it stands: its type and data, or nothing.
struct StoredValue {
  bool present = false;
  std::uint32_t type = regtype::kNone;
  std::vector<std::uint8_t> data;
};

// Reads the value name under keyPath. The registry's code when it refused for another reason
// than "there is none".
ErrorCode ReadValue(Registry& registry, RegistryRoot root, std::string_view keyPath, std::string_view name,
                    StoredValue& value) {
  value = StoredValue{};
  RegistryKey key(registry);
  if (const ErrorCode opened = key.Open(root, keyPath, regaccess::kQueryValue); opened != error::kSuccess)
    return opened == error::kFileNotFound ? error::kSuccess : opened;
  std::uint32_t size = 256;
  for (int attempt = 0; attempt < 4; ++attempt) {
    value.data.resize(size);
    std::uint32_t got = size;
    const ErrorCode queried = registry.QueryValue(key.id(), name, &value.type, value.data.data(), got);
    if (queried == error::kFileNotFound) {
      value = StoredValue{};
      return error::kSuccess;
    }
    if (queried == error::kMoreData) {
      size = std::max(got, size * 4);
      continue;
    }
    if (queried != error::kSuccess) return queried;
    value.data.resize(got);
    value.present = true;
    return error::kSuccess;
  }
  return error::kMoreData;
}

bool KeyExists(Registry& registry, RegistryRoot root, std::string_view path) {
  RegistryKey key(registry);
  return key.Open(root, path, regaccess::kQueryValue) == error::kSuccess;
}

ErrorCode DeleteValue(Registry& registry, RegistryRoot root, std::string_view keyPath,
                      std::string_view name) {
  RegistryKey key(registry);
  const ErrorCode opened = key.Open(root, keyPath, regaccess::kAllAccess);
  if (opened == error::kFileNotFound) return error::kSuccess;
  if (opened != error::kSuccess) return opened;
  const ErrorCode deleted = registry.DeleteValue(key.id(), name);
  return deleted == error::kFileNotFound ? error::kSuccess : deleted;
}

// Copies the file at from to the new file to; the system's code of the first failure.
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
  return target->Close();
}

// Splits a journal line into its fields.
std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(Unescape(line.substr(start, tab == std::string_view::npos ? line.npos : tab - start)));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

using JournalLines = std::vector<std::vector<std::string>>;

// Which lines a reading of the journal keeps.
enum class JournalPart : std::uint8_t {
  kAll,        // every line: an undo, or a start that does not know yet how the install ended
  kLeftovers,  // what a commit still deletes ("aside", "keep") and the mark: the rest is final
};

// Reads the journal at path, a piece at a time. A journal that is not there, or whose first line
// was still being written, holds no change yet; nullopt when it cannot be read or is not one of
// ours.
std::optional<JournalLines> ReadJournal(FileSystem& files, const std::string& path,
                                        JournalPart part = JournalPart::kAll) {
  ErrorCode opened = error::kSuccess;
  std::unique_ptr<File> file = files.Open(path, FileMode::kRead, &opened);
  if (!file) {
    if (opened == error::kFileNotFound || opened == error::kPathNotFound) return JournalLines{};
    return std::nullopt;
  }
  const std::string header = std::string(kHeader) + "\n";
  JournalLines lines;
  std::string pending;  // the bytes after the last line end read so far
  bool headerSeen = false;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const IoResult read = file->Read(buffer.data(), buffer.size());
    if (!read.ok()) return std::nullopt;
    if (read.count == 0) break;
    pending.append(buffer.data(), read.count);
    std::size_t start = 0;
    if (!headerSeen) {
      if (pending.size() < header.size()) continue;
      if (!pending.starts_with(header)) return std::nullopt;
      headerSeen = true;
      start = header.size();
    }
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string_view line(pending.data() + start, end - start);
      if (line.empty()) continue;
      if (part == JournalPart::kLeftovers && !line.starts_with("aside\t") && !line.starts_with("keep\t") &&
          line != "commit")
        continue;
      lines.push_back(Fields(line));
    }
    pending.erase(0, start);
  }
  // A last line without its end was being written when the install stopped: the change it
  // announces was never made.
  if (!headerSeen && !header.starts_with(pending)) return std::nullopt;
  return lines;
}

std::uint32_t TypeOf(std::string_view text) {
  std::uint32_t type = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return regtype::kBinary;
    type = type * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return type;
}

std::string AnchorText(const JournalAnchor& anchor) {
  std::string text = Escape(anchor.folder);
  text += '\t';
  text += Escape(anchor.madeParent);
  for (const std::string& key : anchor.madeKeys) {
    text += '\t';
    text += Escape(key);
  }
  return text;
}

// Undoes the journal's changes, the latest first; true when every one is undone. Folders that
// still hold something (the journal's own folder, say) are left in foldersLeft for later.
bool UndoChanges(Context& context, const JournalLines& lines, std::vector<std::string>& foldersLeft) {
  FileSystem& files = context.os.files;
  Registry& registry = context.os.registry;
  bool complete = true;
  std::set<std::string> restored;  // paths whose earlier file is back: made by nobody of ours
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::vector<std::string>& f = *it;
    const std::string& kind = f[0];
    if (kind == "move" && f.size() == 3) {
      if (Exists(files, f[2]) && !Exists(files, f[1]) && !files.Rename(f[2], f[1])) complete = false;
    } else if (kind == "aside" && f.size() == 3) {
      // Whether or not the rename happened, the file at the path before it is the earlier one.
      restored.insert(UpperAsciiLetters(f[1]));
      if (!Exists(files, f[2])) continue;
      if (!DeleteFile(files, f[1]) || !files.Rename(f[2], f[1])) complete = false;
    } else if (kind == "untouched" && f.size() == 2) {
      restored.insert(UpperAsciiLetters(f[1]));
    } else if (kind == "file" && f.size() == 2) {
      if (restored.count(UpperAsciiLetters(f[1]))) continue;
      if (!DeleteFile(files, f[1])) complete = false;
    } else if (kind == "folder" && f.size() == 2) {
      if (restored.count(UpperAsciiLetters(f[1]))) continue;
      if (Exists(files, f[1]) && !files.RemoveFolder(f[1])) foldersLeft.push_back(f[1]);
    } else if (kind == "keep" && f.size() == 3) {
      if (f[2].empty()) {
        if (!DeleteFile(files, f[1])) complete = false;
      } else if (Exists(files, f[2])) {
        if (!DeleteFile(files, f[1]) || !files.Rename(f[2], f[1])) complete = false;
      }
    } else if (kind == "value" && f.size() == 6) {
      const RegistryRoot root = RootOf(f[1]);
      const ErrorCode code = f[4] == "-"
                                 ? DeleteValue(registry, root, f[2], f[3])
                                 : WriteRegistryValue(registry, root, f[2], f[3], TypeOf(f[4]), Bytes(f[5]));
      if (code != error::kSuccess) complete = false;
    } else if (kind == "key" && f.size() == 3) {
      // A key the registry will not delete holds keys of someone else's by now: it stays theirs.
      registry.DeleteKey(RootOf(f[1]), f[2]);
    }
  }
  return complete;
}

// Deletes what a finished install set aside; true when all of it is gone.
bool DeleteSetAside(FileSystem& files, const JournalLines& lines) {
  bool complete = true;
  for (const std::vector<std::string>& f : lines) {
    if (f[0] == "aside" && f.size() == 3 && !DeleteFile(files, f[2])) complete = false;
  }
  return complete;
}

// Removes the folder at path when it is there; false when it is there and stays.
bool RemoveFolderIfThere(FileSystem& files, std::string_view path) {
  if (files.RemoveFolder(path)) return true;
  const ErrorCode why = files.LastError();
  return why == error::kFileNotFound || why == error::kPathNotFound;
}

// Removes the journal: the copies it kept (whole or half made), the journal, its folder, and, when
// the install was undone, the folder it made to hold them. True when all of that is gone.
bool RemoveJournal(FileSystem& files, const JournalAnchor& anchor, const JournalLines& lines, bool undone) {
  bool complete = true;
  for (const std::vector<std::string>& f : lines) {
    if (f[0] != "keep" || f.size() != 3 || f[2].empty()) continue;
    if (!DeleteFile(files, f[2]) || !DeleteFile(files, f[2] + ".part")) complete = false;
  }
  // The journal goes only after every copy it names: the next start still finds what is left.
  if (!complete || !DeleteFile(files, anchor.folder + "\\" + std::string(kJournalFileName)) ||
      !RemoveFolderIfThere(files, anchor.folder))
    return false;
  // A folder that holds someone else's files by now stays theirs.
  if (undone && !anchor.madeParent.empty()) files.RemoveFolder(anchor.madeParent);
  return true;
}

// Deletes the value that names the journal, and, when the install was undone, the keys made to
// hold it, the deepest first. True when the value is gone.
bool RemoveAnchor(Registry& registry, const JournalAnchor& anchor, bool undone) {
  if (DeleteValue(registry, RegistryRoot::kLocalMachine, product::kProductKey, kJournalAnchorValue) !=
      error::kSuccess)
    return false;
  if (undone) {
    for (auto key = anchor.madeKeys.rbegin(); key != anchor.madeKeys.rend(); ++key)
      registry.DeleteKey(RegistryRoot::kLocalMachine, *key);
  }
  return true;
}

// Undoes or completes the journal's install, then removes the journal and the value that names
// it; true when all is done. Whatever could not be done leaves the value, for the next start.
bool Finish(Context& context, const JournalAnchor& anchor, const JournalLines& lines, bool& committed) {
  committed = std::any_of(lines.begin(), lines.end(), [](const auto& f) { return f[0] == "commit"; });
  // Once final, the install keeps the folder and the keys made for the journal: the value stops
  // naming them before the journal, which says the install is final, goes.
  if (committed && (!anchor.madeParent.empty() || !anchor.madeKeys.empty())) {
    const JournalAnchor bare{anchor.folder, {}, {}};
    if (WriteRegistryValue(context.os.registry, RegistryRoot::kLocalMachine, product::kProductKey,
                           kJournalAnchorValue, regtype::kSz, AnchorText(bare)) != error::kSuccess)
      return false;
  }
  std::vector<std::string> foldersLeft;
  const bool done =
      committed ? DeleteSetAside(context.os.files, lines) : UndoChanges(context, lines, foldersLeft);
  if (!done || !RemoveJournal(context.os.files, anchor, lines, !committed)) return false;
  bool complete = true;
  for (const std::string& left : foldersLeft) {
    if (!RemoveFolderIfThere(context.os.files, left)) complete = false;
  }
  return complete && RemoveAnchor(context.os.registry, anchor, !committed);
}

// The keys of path, parent first, that do not exist yet.
std::vector<std::string> MissingKeys(Registry& registry, RegistryRoot root, std::string_view path) {
  std::vector<std::string> missing;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('\\', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view level = path.substr(0, end);
    if (!KeyExists(registry, root, level)) missing.emplace_back(level);
    at = end + 1;
  }
  return missing;
}

// Reads the value that names a journal: nullopt when there is none, an error code when it cannot
// be read.
ErrorCode ReadAnchor(Registry& registry, std::optional<JournalAnchor>& anchor);

JournalAnchor AnchorFrom(std::string_view text) {
  const std::vector<std::string> fields = Fields(text);
  JournalAnchor anchor;
  anchor.folder = WithoutBackslash(fields[0]);
  if (fields.size() > 1) anchor.madeParent = fields[1];
  anchor.madeKeys.assign(fields.begin() + std::min<std::size_t>(fields.size(), 2), fields.end());
  return anchor;
}

ErrorCode ReadAnchor(Registry& registry, std::optional<JournalAnchor>& anchor) {
  anchor.reset();
  StoredValue value;
  const ErrorCode read =
      ReadValue(registry, RegistryRoot::kLocalMachine, product::kProductKey, kJournalAnchorValue, value);
  if (read != error::kSuccess || !value.present) return read;
  std::string_view text(reinterpret_cast<const char*>(value.data.data()), value.data.size());
  text = text.substr(0, text.find('\0'));
  anchor = AnchorFrom(text);
  return error::kSuccess;
}

}  // namespace

Transaction::Transaction(Context& context, JournalAnchor anchor)
    : context_(context), anchor_(std::move(anchor)) {}

Transaction::~Transaction() {
  // A transaction left neither committed nor rolled back (an error escaped) is undone.
  if (!finished_) Rollback();
}

std::unique_ptr<Transaction> Transaction::Begin(Context& context, std::string_view folder,
                                                TransactionStart& start) {
  FileSystem& files = context.os.files;
  Registry& registry = context.os.registry;
  const std::string parent = WithoutBackslash(folder);

  // A journal that the start of the installer could not finish stays until one can.
  std::optional<JournalAnchor> earlier;
  const ErrorCode read = ReadAnchor(registry, earlier);
  if (read != error::kSuccess || earlier) {
    start = {{read != error::kSuccess ? read : error::kAlreadyExists, false},
             std::string(product::kProductKey) + "\\" + std::string(kJournalAnchorValue)};
    return nullptr;
  }
  const PathState parentState = LookAt(files, parent);
  if (parentState == PathState::kFile || parentState == PathState::kUnknown) {
    start = {{parentState == PathState::kFile ? error::kAlreadyExists : files.LastError(), false}, parent};
    return nullptr;
  }
  // A link or junction where the data folder should be could send the machine-wide journal and
  // logs anywhere a less trusted user chose: it is never followed.
  if (parentState == PathState::kFolder && (files.Attributes(parent) & attribute::kReparsePoint) != 0) {
    start = {{error::kAccessDenied, false}, parent};
    return nullptr;
  }

  // The value that names the journal is written before anything of it is made: a start after the
  // power went anywhere from here on finds everything there is to remove.
  JournalAnchor anchor;
  if (parentState == PathState::kMissing) anchor.madeParent = parent;
  anchor.madeKeys = MissingKeys(registry, RegistryRoot::kLocalMachine, product::kProductKey);
  std::unique_ptr<Transaction> transaction;
  for (int attempt = 0; attempt < kNameAttempts && !transaction; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X", context.os.processes.RandomNumber());
    anchor.folder = parent + "\\" + std::string(kFolderPrefix) + name;
    if (LookAt(files, anchor.folder) != PathState::kMissing) continue;
    transaction.reset(new Transaction(context, anchor));
  }
  if (!transaction) {
    start = {{error::kAlreadyExists, false}, anchor.folder};
    return nullptr;
  }
  const std::string journalPath = anchor.folder + "\\" + std::string(kJournalFileName);
  std::string where = std::string(product::kProductKey) + "\\" + std::string(kJournalAnchorValue);
  ErrorCode code = WriteRegistryValue(registry, RegistryRoot::kLocalMachine, product::kProductKey,
                                      kJournalAnchorValue, regtype::kSz, AnchorText(anchor));
  if (code == error::kSuccess && !anchor.madeParent.empty() && !files.MakeFolder(parent)) {
    code = files.LastError();
    where = parent;
  }
  if (code == error::kSuccess && !files.MakePrivateFolder(anchor.folder, FolderAccess::kAdministrators)) {
    code = files.LastError();
    where = anchor.folder;
  }
  if (code == error::kSuccess) {
    where = journalPath;
    transaction->journal_ = files.Open(journalPath, FileMode::kCreateNew, &code);
  }
  if (code == error::kSuccess) code = transaction->Append({kHeader}).error;
  if (code != error::kSuccess) {
    start = {{code, true}, where};
    // Whatever of the journal was made goes again; the value that names it goes last.
    transaction->journal_.reset();
    transaction->finished_ = true;
    if (RemoveJournal(files, anchor, {}, true)) RemoveAnchor(registry, anchor, true);
    return nullptr;
  }
  transaction->changed_ = false;  // the journal itself is no change of the install's
  return transaction;
}

ChangeResult Transaction::Append(std::initializer_list<std::string_view> fields) {
  std::string line;
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) line += '\t';
    first = false;
    line += Escape(field);
  }
  line += '\n';
  const IoResult written = journal_->Write(line.data(), line.size());
  if (!written.ok()) return {written.error, true};
  if (written.count != line.size()) return {error::kDiskFull, true};
  changed_ = true;
  return {};
}

ChangeResult Transaction::FolderCreating(std::string_view folder) { return Append({"folder", folder}); }

ChangeResult Transaction::FileCreating(std::string_view file) { return Append({"file", file}); }

ChangeResult Transaction::Untouched(std::string_view path) { return Append({"untouched", path}); }

ChangeResult Transaction::SetAside(std::string_view path) {
  FileSystem& files = context_.os.files;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string aside = std::string(path) + std::string(kAsideSuffix) + std::to_string(attempt);
    if (LookAt(files, aside) != PathState::kMissing) continue;
    if (ChangeResult announced = Append({"aside", path, aside}); !announced.ok()) return announced;
    if (files.Rename(path, aside)) return {};
    const ErrorCode code = files.LastError();
    if (code != error::kAlreadyExists && code != error::kFileExists) return {code, false};
  }
  return {error::kAlreadyExists, false};
}

ChangeResult Transaction::FileChanging(std::string_view path) {
  FileSystem& files = context_.os.files;
  switch (LookAt(files, path)) {
    case PathState::kMissing:
      return Append({"keep", path, ""});
    case PathState::kFile:
      break;
    default:
      return {files.LastError() != error::kSuccess ? files.LastError() : error::kAccessDenied, false};
  }
  // The copy is whole before it takes its name: an undo never puts a part of the file back.
  const std::string copy = anchor_.folder + "\\kept." + std::to_string(keptCopies_++);
  const std::string partial = copy + ".part";
  if (ChangeResult announced = Append({"keep", path, copy}); !announced.ok()) return announced;
  if (const ErrorCode copied = CopyFile(files, path, partial); copied != error::kSuccess) {
    DeleteFile(files, partial);
    return {copied, false};
  }
  if (!files.Rename(partial, copy)) {
    const ErrorCode renamed = files.LastError();
    DeleteFile(files, partial);
    return {renamed, false};
  }
  return {};
}

ChangeResult Transaction::WriteValue(RegistryRoot root, std::string_view keyPath, std::string_view name,
                                     std::uint32_t type, std::string_view data) {
  Registry& registry = context_.os.registry;
  const std::string keyName = std::string(RootName(root)) + "\\" + UpperAsciiLetters(keyPath);
  if (!knownKeys_.count(keyName)) {
    // Every key of the path that does not exist yet is made by the write: written down parent first.
    for (const std::string& level : MissingKeys(registry, root, keyPath)) {
      if (ChangeResult announced = Append({"key", RootName(root), level}); !announced.ok()) return announced;
    }
    knownKeys_.insert(keyName);
  }
  const std::string valueName = keyName + "\\" + UpperAsciiLetters(name);
  if (!knownValues_.count(valueName)) {
    StoredValue earlier;
    if (const ErrorCode read = ReadValue(registry, root, keyPath, name, earlier); read != error::kSuccess)
      return {read, false};
    const ChangeResult announced = earlier.present
                                       ? Append({"value", RootName(root), keyPath, name,
                                                 std::to_string(earlier.type), Hex(earlier.data)})
                                       : Append({"value", RootName(root), keyPath, name, "-", ""});
    if (!announced.ok()) return announced;
    knownValues_.insert(valueName);
  }
  return {WriteRegistryValue(registry, root, keyPath, name, type, data), false};
}

ChangeResult Transaction::Move(std::string_view from, std::string_view to) {
  if (ChangeResult announced = Append({"move", from, to}); !announced.ok()) return announced;
  FileSystem& files = context_.os.files;
  return {files.Rename(from, to) ? error::kSuccess : files.LastError(), false};
}

CommitResult Transaction::Commit() {
  if (finished_) return CommitResult::kCommitted;
  const ChangeResult marked = Append({"commit"});
  const ErrorCode closed = journal_->Close();
  journal_.reset();
  // Without a mark that surely reached the journal, the next start would undo the install: it is
  // not final, and the caller undoes it now.
  if (!marked.ok() || closed != error::kSuccess) return CommitResult::kNotCommitted;
  finished_ = true;
  const std::optional<JournalLines> lines = ReadJournal(
      context_.os.files, anchor_.folder + "\\" + std::string(kJournalFileName), JournalPart::kLeftovers);
  bool committed = false;
  if (!lines || !Finish(context_, anchor_, *lines, committed)) return CommitResult::kCommittedWithLeftovers;
  return CommitResult::kCommitted;
}

bool Transaction::Rollback() {
  finished_ = true;
  if (journal_) {
    journal_->Close();
    journal_.reset();
  }
  const std::optional<JournalLines> lines =
      ReadJournal(context_.os.files, anchor_.folder + "\\" + std::string(kJournalFileName));
  if (!lines) return false;
  JournalLines undo;
  for (const auto& line : *lines) {
    if (line[0] != "commit") undo.push_back(line);
  }
  bool committed = false;
  return Finish(context_, anchor_, undo, committed);
}

RecoveryOutcome RecoverInterruptedInstall(Context& context) {
  std::optional<JournalAnchor> named;
  if (ReadAnchor(context.os.registry, named) != error::kSuccess) return RecoveryOutcome::kIncomplete;
  if (!named) return RecoveryOutcome::kNothing;
  const JournalAnchor& anchor = *named;
  const std::optional<JournalLines> lines =
      ReadJournal(context.os.files, anchor.folder + "\\" + std::string(kJournalFileName));
  if (!lines) return RecoveryOutcome::kIncomplete;
  bool committed = false;
  if (!Finish(context, anchor, *lines, committed)) return RecoveryOutcome::kIncomplete;
  return committed ? RecoveryOutcome::kCompleted : RecoveryOutcome::kUndone;
}

}  // namespace kavrin
