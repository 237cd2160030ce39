// The uninstall log. Each install reads the log once into an index that ignores letter case, and
// every new record goes to the end of the file as soon as it is made, so a crash loses none.
#include "package/UninstallLog.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/ProductNames.h"
#include "platform/Ascii.h"
#include "platform/Settings.h"

namespace kavrin {

// What this install knows of the log at logPath: its significant complete lines (upper-cased,
// without their line end), its length and whether its last line is complete.
struct UninstallLogIndex {
  std::string logPath;
  std::unordered_set<std::string> records;
  std::uint64_t size = 0;
  // The last line when it lacks its line end; it joins the records once the line end is written.
  std::string unfinishedLine;
};

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kMaxCopiedChars = 499;
constexpr std::string_view kLineEndOnDisk = "\r\n";

bool IsSignificant(std::string_view line) { return !line.empty() && line[0] != '/' && line[0] != '\n'; }

// The key of a line in the index: upper-cased, without its line end.
std::string IndexKey(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return UpperAsciiLetters(line);
}

// A line as text mode writes it: its LF becomes CR LF.
void AppendAsWritten(std::string& out, std::string_view line) {
  if (!line.empty() && line.back() == '\n') {
    out.append(line.substr(0, line.size() - 1));
    out.append(kLineEndOnDisk);
  } else {
    out.append(line);
  }
}

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Writes all of bytes and closes file; false when a byte did not reach the file.
bool WriteAllAndClose(File& file, std::string_view bytes) {
  IoResult written = file.Write(bytes.data(), bytes.size());
  ErrorCode closed = file.Close();
  return written.ok() && written.count == bytes.size() && closed == error::kSuccess;
}

// Reads the whole log at logPath. An absent log gives an empty index; null when the log is
// there but cannot be read to its end.
std::shared_ptr<UninstallLogIndex> LoadIndex(Context& context, const std::string& logPath) {
  auto index = std::make_shared<UninstallLogIndex>();
  index->logPath = logPath;
  std::unique_ptr<File> log = context.os.files.Open(logPath, FileMode::kRead);
  if (!log) {
    if (context.os.files.Attributes(logPath) == attribute::kInvalid) return index;  // no log yet
    return nullptr;
  }
  index->size = log->Size();
  LogLineReader reader(*log);
  std::string line;
  while (reader.ReadRawLine(line, kWholeLines)) {
    if (line.back() != '\n') {
      index->unfinishedLine = line;
      break;
    }
    if (IsSignificant(line)) index->records.insert(IndexKey(line));
  }
  if (reader.Failed()) return nullptr;
  return index;
}

// The index of the log at logPath, read now unless this install has it already.
std::shared_ptr<UninstallLogIndex> IndexFor(Context& context, const std::string& logPath) {
  if (!context.uninstallLog || !EqualsIgnoringCase(context.uninstallLog->logPath, logPath)) {
    context.uninstallLog = LoadIndex(context, logPath);
  }
  return context.uninstallLog;
}

// A "FIL:" line of a tariff file (name ending in KVC, letter case ignored) that exists as a file.
bool IsExistingTariffRecord(Context& context, std::string_view line, std::string& path) {
  const int length = static_cast<int>(line.size());
  if (LowerAsciiLetters(CopySubstring(line, 1, 10)).find(LowerAsciiLetters(kFileTag)) == std::string::npos) {
    return false;
  }
  if (LowerAsciiLetters(CopySubstring(line, length - 3, 3)) != LowerAsciiLetters(product::kTariffSuffix)) {
    return false;
  }
  // The whole path, however long: a path cut short must never name the file that is deleted.
  path = length > 12 ? std::string(line.substr(11, line.size() - 12)) : std::string();
  const std::uint32_t attributes = context.os.files.Attributes(path);
  return attributes != attribute::kInvalid && (attributes & attribute::kDirectory) == 0;
}

// The folder that holds the log. An empty folder text (no product key under
// HKEY_LOCAL_MACHINE) names no folder: the log would land in whatever the current folder is, and
// the carry-over would delete the files that some stray log there lists.
std::optional<std::string> LogFolder(Context& context) {
  std::optional<std::string> folder = ResolveAllUsersInstallFolder(context);
  if (!folder || folder->empty()) return std::nullopt;
  return folder;
}

}  // namespace

std::string CopySubstring(std::string_view source, int position, int count) {
  if (count <= 0) return {};
  const long long size = static_cast<long long>(source.size());
  const long long first = std::max<long long>(position, 1);
  const long long last = std::min<long long>(static_cast<long long>(position) + count - 1, size);
  if (first > last) return {};
  const auto length = std::min<long long>(last - first + 1, kMaxCopiedChars);
  return std::string(source.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(length)));
}

bool FileIsReadable(Context& context, std::string_view path) {
  return context.os.files.Open(path, FileMode::kRead) != nullptr;
}

LogLineReader::LogLineReader(File& file) : file_(file) {}

bool LogLineReader::Fill() {
  if (next_ > 0) {
    buffer_.erase(0, next_);
    next_ = 0;
  }
  const std::size_t before = buffer_.size();
  std::string raw(kReadChunk, '\0');
  while (buffer_.size() == before && !exhausted_) {
    IoResult read = file_.Read(raw.data(), raw.size());
    if (!read.ok()) failed_ = true;
    if (!read.ok() || read.count < raw.size()) exhausted_ = true;
    for (std::size_t i = 0; i < read.count; ++i) {
      const char c = raw[i];
      if (pendingCr_) {
        pendingCr_ = false;
        if (c == '\n') {
          buffer_.push_back('\n');
          continue;
        }
        buffer_.push_back('\r');
      }
      if (c == '\r') {
        pendingCr_ = true;
      } else {
        buffer_.push_back(c);
      }
    }
    if (exhausted_ && pendingCr_) {
      pendingCr_ = false;
      buffer_.push_back('\r');
    }
  }
  return buffer_.size() > before;
}

bool LogLineReader::ReadRawLine(std::string& line, std::size_t maxChars) {
  if (atEnd_) return false;
  std::string out;
  while (out.size() < maxChars) {
    if (next_ >= buffer_.size() && !Fill()) {
      atEnd_ = true;
      break;
    }
    const std::size_t available = std::min(buffer_.size() - next_, maxChars - out.size());
    const char* start = buffer_.data() + next_;
    const void* lineEnd = std::memchr(start, '\n', available);
    const std::size_t taken = lineEnd ? static_cast<const char*>(lineEnd) - start + 1 : available;
    out.append(start, taken);
    next_ += taken;
    if (lineEnd) break;
  }
  if (out.empty()) return false;
  line = std::move(out);
  return true;
}

bool LogLineReader::AtEnd() const { return atEnd_; }

bool ReadLogLine(LogLineReader& reader, std::string& line, std::size_t maxChars) {
  std::string read;
  while (!reader.AtEnd()) {
    if (!reader.ReadRawLine(read, maxChars) || reader.AtEnd()) return false;
    if (IsSignificant(read)) {
      line = std::move(read);
      return true;
    }
  }
  return false;
}

std::optional<std::string> FormatRecordLine(std::string_view tag, std::string_view path) {
  std::string line(tag);
  line += CopySubstring("          ", 1, 10 - static_cast<int>(std::min<std::size_t>(tag.size(), 10)));
  line += ' ';
  line += path;
  line += '\n';
  if (line.size() > kMaxRecordLine) return std::nullopt;
  return line;
}

AppendResult AppendUninstallRecord(Context& context, std::string_view tag, std::string_view path) {
  if (HasControlCharacter(tag) || HasControlCharacter(path)) return AppendResult::kInvalidPath;
  const std::optional<std::string> record = FormatRecordLine(tag, path);
  if (!record) return AppendResult::kPathTooLong;
  const std::optional<std::string> folder = LogFolder(context);
  if (!folder) return AppendResult::kFolderUnknown;
  const std::string logPath = *folder + std::string(product::kUninstallLog);
  const std::string key = IndexKey(*record);

  std::shared_ptr<UninstallLogIndex> index = IndexFor(context, logPath);
  if (!index) return AppendResult::kNoLog;
  if (index->records.contains(key)) return AppendResult::kAlreadyPresent;

  std::unique_ptr<File> log = context.os.files.Open(logPath, FileMode::kAppend);
  if (!log) return AppendResult::kNoLog;
  if (log->Size() != index->size) {
    // Something else wrote the log since it was read: read it again before deciding.
    log.reset();
    context.uninstallLog = index = LoadIndex(context, logPath);
    if (!index) return AppendResult::kNoLog;
    if (index->records.contains(key)) return AppendResult::kAlreadyPresent;
    log = context.os.files.Open(logPath, FileMode::kAppend);
    if (!log) return AppendResult::kNoLog;
  }

  // A last line without its line end gets it first, so the two lines stay apart; when that line
  // is the record itself, the line end alone completes it.
  std::string bytes;
  if (!index->unfinishedLine.empty()) bytes.append(kLineEndOnDisk);
  if (index->unfinishedLine.empty() || IndexKey(index->unfinishedLine) != key)
    AppendAsWritten(bytes, *record);
  if (!WriteAllAndClose(*log, bytes)) {
    context.uninstallLog.reset();  // what reached the file is unknown: read it again next time
    return AppendResult::kWriteFailed;
  }
  if (!index->unfinishedLine.empty()) {
    if (IsSignificant(index->unfinishedLine)) index->records.insert(IndexKey(index->unfinishedLine));
    index->unfinishedLine.clear();
  }
  index->records.insert(key);
  index->size += bytes.size();
  return AppendResult::kAppended;
}

void CarryOverUninstallLog(Context& context) {
  const std::optional<std::string> folder = LogFolder(context);
  if (!folder) return;
  const std::string logPath = *folder + std::string(product::kUninstallLog);
  const std::string backupPath = *folder + std::string(product::kUninstallLogBackup);
  if (!FileIsReadable(context, logPath)) return;

  FileSystem& files = context.os.files;
  context.uninstallLog.reset();  // whatever happens here, the log is read afresh afterwards
  std::unique_ptr<File> log = files.Open(logPath, FileMode::kRead);
  if (!log) return;
  std::unique_ptr<File> backup = files.Open(backupPath, FileMode::kCreateAlways);
  if (!backup) return;

  auto index = std::make_shared<UninstallLogIndex>();
  index->logPath = logPath;
  std::string kept;
  LogLineReader reader(*log);
  std::string line;
  std::string tariffPath;
  while (ReadLogLine(reader, line, kWholeLines)) {
    // A stale tariff file goes, and its line with it; one that cannot be deleted keeps its line.
    if (IsExistingTariffRecord(context, line, tariffPath) && files.RemoveFile(tariffPath)) continue;
    AppendAsWritten(kept, line);
    index->records.insert(IndexKey(line));
  }
  const bool readWhole = !reader.Failed();
  log.reset();
  if (!readWhole || !WriteAllAndClose(*backup, kept)) {
    // The old log stays as it was: it still lists everything the earlier install wrote.
    backup.reset();
    files.RemoveFile(backupPath);
    return;
  }
  backup.reset();

  if (!files.RemoveFile(logPath)) {
    files.RemoveFile(backupPath);
    return;
  }
  if (!files.Rename(backupPath, logPath)) {
    // The log is gone and the backup cannot take its name: write the log from what was kept.
    std::unique_ptr<File> rewritten = files.Open(logPath, FileMode::kCreateAlways);
    if (!rewritten || !WriteAllAndClose(*rewritten, kept)) return;
    files.RemoveFile(backupPath);
  }
  index->size = kept.size();
  context.uninstallLog = std::move(index);
}

}  // namespace kavrin
