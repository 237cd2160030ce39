// The journal's lines, one per change, fields apart by a tab (a field's '%', tab, CR and LF
// written as %25, %09, %0D, %0A):
//   folder  PATH              a folder about to be made
//   file    PATH              a file about to be made (it did not exist)
//   untouched PATH            a file announced as made, which was there all along and stays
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

// Deletes the file at path even when it is read-only; true when it is gone.
bool DeleteFile(FileSystem& files, std::string_view path) {
  if (!Exists(files, path)) return true;
  files.SetAttributes(path, attribute::kNormal);
  return files.RemoveFile(path) || !Exists(files, path);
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

// Reads the whole journal at path; nullopt when it cannot be read or is not one of ours.
std::optional<std::vector<std::vector<std::string>>> ReadJournal(FileSystem& files, const std::string& path) {
  std::unique_ptr<File> file = files.Open(path, FileMode::kRead);
  if (!file) return std::nullopt;
  std::string text;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const IoResult read = file->Read(buffer.data(), buffer.size());
    if (!read.ok()) return std::nullopt;
    if (read.count == 0) break;
    text.append(buffer.data(), read.count);
  }
  std::vector<std::vector<std::string>> lines;
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // A last line without its end was being written when the install stopped: the change it
    // announces was never made.
    if (end == std::string::npos) break;
    const std::string_view line(text.data() + start, end - start);
    if (first) {
      if (line != kHeader) return std::nullopt;
      first = false;
    } else if (!line.empty()) {
      lines.push_back(Fields(line));
    }
    start = end + 1;
  }
  if (first) return std::nullopt;
  return lines;
}

// The journal's own value, and the keys it needed: they go last, once the journal is gone, so
// that the next start still finds a journal whose undo could not be finished.
bool IsJournalAnchor(const std::vector<std::string>& f) {
  if (f[1] != "HKLM") return false;
  if (f[0] == "value")
    return EqualsIgnoringCase(f[2], product::kProductKey) && EqualsIgnoringCase(f[3], kJournalAnchorValue);
  const std::string_view key = product::kProductKey;
  return f[0] == "key" && f[2].size() <= key.size() && EqualsIgnoringCase(f[2], key.substr(0, f[2].size())) &&
         (f[2].size() == key.size() || key[f[2].size()] == '\\');
}

std::uint32_t TypeOf(std::string_view text) {
  std::uint32_t type = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return regtype::kBinary;
    type = type * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return type;
}

// Undoes the journal's changes, the latest first; true when every one is undone.
bool UndoChanges(Context& context, const std::vector<std::vector<std::string>>& lines,
                 std::vector<std::string>& foldersLeft, std::vector<std::string>& keysLeft) {
  FileSystem& files = context.os.files;
  Registry& registry = context.os.registry;
  bool complete = true;
  std::set<std::string> restored;  // paths whose earlier file is back: made by nobody of ours
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::vector<std::string>& f = *it;
    const std::string& kind = f[0];
    if ((kind == "value" || kind == "key") && f.size() >= 3 && IsJournalAnchor(f)) {
      if (kind == "key") keysLeft.push_back(f[2]);
      continue;
    }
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

// Deletes what a finished install set aside and the copies it kept; true when all are gone.
bool DeleteLeftovers(FileSystem& files, const std::vector<std::vector<std::string>>& lines) {
  bool complete = true;
  for (const std::vector<std::string>& f : lines) {
    if ((f[0] == "aside" || f[0] == "keep") && f.size() == 3 && !f[2].empty()) {
      if (!DeleteFile(files, f[2])) complete = false;
    }
  }
  return complete;
}

// Removes the journal, its folder and the value that names it; true when all are gone.
bool RemoveJournal(Context& context, const std::string& folder) {
  FileSystem& files = context.os.files;
  const std::string journal = folder + "\\" + std::string(kJournalFileName);
  bool complete = DeleteFile(files, journal);
  if (Exists(files, folder) && !files.RemoveFolder(folder)) complete = false;
  if (!complete) return false;
  return DeleteValue(context.os.registry, RegistryRoot::kLocalMachine, product::kProductKey,
                     kJournalAnchorValue) == error::kSuccess;
}

// Undoes or completes the journal's install, then removes the journal; true when all is done.
bool Finish(Context& context, const std::string& folder, const std::vector<std::vector<std::string>>& lines,
            bool& committed) {
  committed = std::any_of(lines.begin(), lines.end(), [](const auto& f) { return f[0] == "commit"; });
  std::vector<std::string> foldersLeft, keysLeft;
  bool complete = committed ? DeleteLeftovers(context.os.files, lines)
                            : UndoChanges(context, lines, foldersLeft, keysLeft);
  if (!complete) return false;
  // The journal's folder may stand in a folder the install made: that one goes after it, and so
  // do the keys the journal's value needed (they were written down parent first).
  if (!RemoveJournal(context, folder)) return false;
  for (const std::string& left : foldersLeft) {
    if (Exists(context.os.files, left) && !context.os.files.RemoveFolder(left)) complete = false;
  }
  for (const std::string& key : keysLeft) context.os.registry.DeleteKey(RegistryRoot::kLocalMachine, key);
  return complete;
}

}  // namespace

Transaction::Transaction(Context& context, std::string folder)
    : context_(context), folder_(std::move(folder)) {}

Transaction::~Transaction() {
  // A transaction left neither committed nor rolled back (an error escaped) is undone.
  if (!finished_ && journal_) Rollback();
}

std::unique_ptr<Transaction> Transaction::Begin(Context& context, std::string_view folder,
                                                TransactionStart& start) {
  FileSystem& files = context.os.files;
  const std::string parent = WithoutBackslash(folder);
  const bool madeParent = !Exists(files, parent);
  if (madeParent && !files.MakeFolder(parent)) {
    start = {{files.LastError(), false}, parent};
    return nullptr;
  }
  const auto undoParent = [&]() {
    if (madeParent) files.RemoveFolder(parent);
  };
  std::string journalFolder;
  bool made = false;
  for (int attempt = 0; attempt < kNameAttempts && !made; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X", context.os.processes.RandomNumber());
    journalFolder = parent + "\\" + std::string(kFolderPrefix) + name;
    made = files.MakePrivateFolder(journalFolder, FolderAccess::kAdministrators);
    if (!made && files.LastError() != error::kAlreadyExists && files.LastError() != error::kFileExists) break;
  }
  if (!made) {
    start = {{files.LastError(), false}, journalFolder};
    undoParent();
    return nullptr;
  }
  std::unique_ptr<Transaction> transaction(new Transaction(context, journalFolder));
  ErrorCode opened = error::kSuccess;
  const std::string journalPath = journalFolder + "\\" + std::string(kJournalFileName);
  transaction->journal_ = files.Open(journalPath, FileMode::kCreateNew, &opened);
  if (!transaction->journal_) {
    start = {{opened, true}, journalPath};
    transaction->finished_ = true;
    files.RemoveFolder(journalFolder);
    undoParent();
    return nullptr;
  }
  ChangeResult written = transaction->Append({kHeader});
  if (written.ok() && madeParent) written = transaction->Append({"folder", parent});
  if (written.ok()) {
    written = transaction->WriteValue(RegistryRoot::kLocalMachine, product::kProductKey, kJournalAnchorValue,
                                      regtype::kSz, journalFolder);
  }
  if (!written.ok()) {
    start = {written, journalPath};
    transaction->Rollback();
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

ChangeResult Transaction::FileUntouched(std::string_view file) { return Append({"untouched", file}); }

ChangeResult Transaction::SetAside(std::string_view path) {
  FileSystem& files = context_.os.files;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string aside = std::string(path) + std::string(kAsideSuffix) + std::to_string(attempt);
    if (Exists(files, aside)) continue;
    if (ChangeResult announced = Append({"aside", path, aside}); !announced.ok()) return announced;
    if (files.Rename(path, aside)) return {};
    const ErrorCode code = files.LastError();
    if (code != error::kAlreadyExists && code != error::kFileExists) return {code, false};
  }
  return {error::kAlreadyExists, false};
}

ChangeResult Transaction::FileChanging(std::string_view path) {
  FileSystem& files = context_.os.files;
  if (!Exists(files, path)) return Append({"keep", path, ""});
  const std::string copy = folder_ + "\\kept." + std::to_string(keptCopies_++);
  if (ChangeResult announced = Append({"keep", path, copy}); !announced.ok()) return announced;
  return {CopyFile(files, path, copy), false};
}

ChangeResult Transaction::WriteValue(RegistryRoot root, std::string_view keyPath, std::string_view name,
                                     std::uint32_t type, std::string_view data) {
  Registry& registry = context_.os.registry;
  const std::string keyName = std::string(RootName(root)) + "\\" + UpperAsciiLetters(keyPath);
  if (!knownKeys_.count(keyName)) {
    // Every key of the path that does not exist yet is made by the write: written down parent first.
    std::size_t at = 0;
    while (at <= keyPath.size()) {
      std::size_t end = keyPath.find('\\', at);
      if (end == std::string_view::npos) end = keyPath.size();
      const std::string_view level = keyPath.substr(0, end);
      if (!KeyExists(registry, root, level)) {
        if (ChangeResult announced = Append({"key", RootName(root), level}); !announced.ok())
          return announced;
      }
      at = end + 1;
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

bool Transaction::Commit() {
  if (finished_) return true;
  const ChangeResult marked = Append({"commit"});
  const ErrorCode closed = journal_->Close();
  journal_.reset();
  finished_ = true;
  if (!marked.ok() || closed != error::kSuccess) {
    // Without the mark the journal would be undone by the next start: undo it now instead.
    finished_ = false;
    return false;
  }
  const std::optional<std::vector<std::vector<std::string>>> lines =
      ReadJournal(context_.os.files, folder_ + "\\" + std::string(kJournalFileName));
  if (!lines) return false;
  bool committed = false;
  return Finish(context_, folder_, *lines, committed);
}

bool Transaction::Rollback() {
  finished_ = true;
  if (journal_) {
    journal_->Close();
    journal_.reset();
  }
  const std::optional<std::vector<std::vector<std::string>>> lines =
      ReadJournal(context_.os.files, folder_ + "\\" + std::string(kJournalFileName));
  if (!lines) return false;
  std::vector<std::vector<std::string>> undo;
  for (const auto& line : *lines) {
    if (line[0] != "commit") undo.push_back(line);
  }
  bool committed = false;
  return Finish(context_, folder_, undo, committed);
}

RecoveryOutcome RecoverInterruptedInstall(Context& context) {
  const SettingLookup anchor = LookUpSetting(context, RegistryRoot::kLocalMachine, kJournalAnchorValue);
  if (anchor.state != SettingState::kPresent) return RecoveryOutcome::kNothing;
  const std::string folder = WithoutBackslash(anchor.text);
  const std::optional<std::vector<std::vector<std::string>>> lines =
      ReadJournal(context.os.files, folder + "\\" + std::string(kJournalFileName));
  if (!lines) {
    // The install stopped before its journal held anything, or after it was removed.
    if (!Exists(context.os.files, folder + "\\" + std::string(kJournalFileName)))
      return RemoveJournal(context, folder) ? RecoveryOutcome::kUndone : RecoveryOutcome::kIncomplete;
    return RecoveryOutcome::kIncomplete;
  }
  bool committed = false;
  if (!Finish(context, folder, *lines, committed)) return RecoveryOutcome::kIncomplete;
  return committed ? RecoveryOutcome::kCompleted : RecoveryOutcome::kUndone;
}

}  // namespace kavrin
