// The uninstall log. Each install reads the log once into a set of its records that ignores letter
// case, and every new record goes to the end of the file through one handle as soon as it is made,
// so a killed install leaves no file that the log does not list.
#include "package/UninstallLog.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "package/Sha256.h"
#include "platform/base/Ascii.h"
#include "platform/FileQueries.h"
#include "platform/base/ProductNames.h"

namespace kavrin {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kMaxCopiedChars = 499;
constexpr std::string_view kLineEndOnDisk = "\r\n";

bool IsSignificant(std::string_view line) { return !line.empty() && line[0] != '/' && line[0] != '\n'; }

// The text of a line the index keys: upper-cased, without its line end.
std::string IndexText(std::string_view line) {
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

// What the carry-over does with a line of the earlier log.
enum class LineAction : std::uint8_t {
  kKeep,       // the line goes into the new log
  kSetAside,   // a stale tariff file of the install folder: the file goes aside, the line goes
  kCannotTell  // the system would not say what stands at the path (files.LastError says why)
};

// A "FIL:" record of a tariff file (name ending in KVC, letter case ignored) is set aside when the
// file exists inside installFolder and is reached without a link on the way; every other line
// stays, and so does its file. path receives the record's path (or the level that could not be
// looked at).
LineAction ActionFor(FileSystem& files, std::string_view line, std::string_view installFolder,
                     std::string& path) {
  const int length = static_cast<int>(line.size());
  if (LowerAsciiLetters(CopySubstring(line, 1, 10)).find(LowerAsciiLetters(kFileTag)) == std::string::npos) {
    return LineAction::kKeep;
  }
  if (LowerAsciiLetters(CopySubstring(line, length - 3, 3)) != LowerAsciiLetters(product::kTariffSuffix)) {
    return LineAction::kKeep;
  }
  // The whole path, however long: a path cut short must never name the file that is set aside.
  path = length > 12 ? std::string(line.substr(11, line.size() - 12)) : std::string();
  if (path.empty() || !PathLiesInside(path, installFolder)) return LineAction::kKeep;
  switch (FindLinkOnTheWay(files, path, &path)) {
    case LinkCheck::kNoLink:
      break;
    case LinkCheck::kLink:
      return LineAction::kKeep;
    case LinkCheck::kUnknown:
      return LineAction::kCannotTell;
  }
  switch (LookAt(files, path)) {
    case PathState::kFile:
      return LineAction::kSetAside;
    case PathState::kUnknown:
      return LineAction::kCannotTell;
    default:
      return LineAction::kKeep;
  }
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

bool FileIsReadable(FileSystem& files, std::string_view path) {
  return files.Open(path, FileMode::kRead) != nullptr;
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

ErrorCode UninstallLog::Open(FileSystem& files, std::string path) {
  Close();
  path_ = std::move(path);
  records_.clear();
  unfinishedLine_.clear();
  lastError_ = error::kSuccess;
  ErrorCode opened = error::kSuccess;
  if (std::unique_ptr<File> log = files.Open(path_, FileMode::kRead, &opened)) {
    LogLineReader reader(*log);
    std::string line;
    while (reader.ReadRawLine(line, kWholeLines)) {
      if (line.back() != '\n') {
        unfinishedLine_ = line;
        break;
      }
      if (IsSignificant(line)) records_.insert(KeyOf(line));
    }
    if (reader.Failed()) return error::kReadFault;
  } else if (opened != error::kFileNotFound) {
    return opened;
  }
  // A log that is not there is created new, never opened as someone else made it meanwhile.
  appender_ =
      files.Open(path_, opened == error::kFileNotFound ? FileMode::kCreateNew : FileMode::kAppend, &opened);
  return appender_ ? error::kSuccess : opened;
}

UninstallLog::RecordKey UninstallLog::KeyOf(std::string_view line) {
  const std::string text = IndexText(line);
  const std::unique_ptr<Sha256> sha = StartSha256();
  sha->Add(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  const Sha256Digest digest = *sha->Finish();
  RecordKey key;
  for (int i = 0; i < 8; ++i) {
    key.high = key.high << 8 | digest[i];
    key.low = key.low << 8 | digest[8 + i];
  }
  return key;
}

ErrorCode UninstallLog::Close() {
  if (!appender_) return error::kSuccess;
  const ErrorCode flushed = appender_->Flush();
  const ErrorCode closed = appender_->Close();
  appender_.reset();
  return flushed != error::kSuccess ? flushed : closed;
}

AppendResult AppendUninstallRecord(UninstallLog& log, std::string_view tag, std::string_view path) {
  if (HasControlCharacter(tag) || HasControlCharacter(path)) return AppendResult::kInvalidPath;
  const std::optional<std::string> record = FormatRecordLine(tag, path);
  if (!record) return AppendResult::kPathTooLong;
  if (!log.appender_) return AppendResult::kNoLog;
  const UninstallLog::RecordKey key = UninstallLog::KeyOf(*record);
  if (log.records_.contains(key)) return AppendResult::kAlreadyPresent;

  // A last line without its line end gets it first, so the two lines stay apart; when that line
  // is the record itself, the line end alone completes it.
  std::string bytes;
  if (!log.unfinishedLine_.empty()) bytes.append(kLineEndOnDisk);
  if (log.unfinishedLine_.empty() || IndexText(log.unfinishedLine_) != IndexText(*record))
    AppendAsWritten(bytes, *record);
  const IoResult written = log.appender_->Write(bytes.data(), bytes.size());
  if (!written.ok() || written.count != bytes.size()) {
    log.lastError_ = written.ok() ? error::kDiskFull : written.error;
    return AppendResult::kWriteFailed;
  }
  if (!log.unfinishedLine_.empty()) {
    if (IsSignificant(log.unfinishedLine_)) log.records_.insert(UninstallLog::KeyOf(log.unfinishedLine_));
    log.unfinishedLine_.clear();
  }
  log.records_.insert(key);
  return AppendResult::kAppended;
}

CarryOverResult CarryOverUninstallLog(FileSystem& files, std::string_view logPath,
                                      std::string_view installFolder, ChangeJournal& journal) {
  CarryOverResult result;
  const auto fail = [&](ChangeResult failure, std::string_view path) {
    result.failure = failure;
    result.path = std::string(path);
    return result;
  };
  ErrorCode opened = error::kSuccess;
  std::unique_ptr<File> log = files.Open(logPath, FileMode::kRead, &opened);
  // No log: nothing to carry over. A log that is there but cannot be read stops the install.
  if (!log) {
    if (opened == error::kFileNotFound || opened == error::kPathNotFound) return result;
    return fail({opened, false}, logPath);
  }
  const std::string backupPath =
      std::string(logPath.substr(0, logPath.size() - product::kUninstallLog.size())) +
      std::string(product::kUninstallLogBackup);

  std::string kept;
  LogLineReader reader(*log);
  std::string line;
  std::string tariffPath;
  while (ReadLogLine(reader, line, kWholeLines)) {
    // A stale tariff file goes aside, and its line with it. One that cannot be looked at or moved
    // stops the install: the new tariffs would otherwise stand beside stale ones.
    switch (ActionFor(files, line, installFolder, tariffPath)) {
      case LineAction::kSetAside:
        if (const ChangeResult setAside = journal.SetAside(tariffPath); !setAside.ok())
          return fail(setAside, tariffPath);
        ++result.tariffsSetAside;
        continue;
      case LineAction::kCannotTell:
        return fail({files.LastError(), false}, tariffPath);
      case LineAction::kKeep:
        break;
    }
    AppendAsWritten(kept, line);
  }
  if (reader.Failed()) return fail({error::kReadFault, false}, logPath);
  log.reset();

  // The new log is written beside the old one first; the old one stays whole until the new one is.
  // It is a file this install creates: a backup that is there already goes aside, never written through.
  switch (LookAt(files, backupPath)) {
    case PathState::kMissing:
      break;
    case PathState::kUnknown:
      return fail({files.LastError(), false}, backupPath);
    default:
      if (const ChangeResult setAside = journal.SetAside(backupPath); !setAside.ok())
        return fail(setAside, backupPath);
  }
  if (const ChangeResult announced = journal.FileChanging(backupPath); !announced.ok())
    return fail(announced, backupPath);
  std::unique_ptr<File> backup = files.Open(backupPath, FileMode::kCreateNew, &opened);
  if (!backup) return fail({opened, false}, backupPath);
  const IoResult written = backup->Write(kept.data(), kept.size());
  const ErrorCode closed = backup->Close();
  backup.reset();
  const ErrorCode writeError = !written.ok()                  ? written.error
                               : written.count != kept.size() ? error::kDiskFull
                                                              : closed;
  if (writeError != error::kSuccess) {
    files.RemoveFile(backupPath);
    return fail({writeError, false}, backupPath);
  }
  if (!files.RemoveFile(logPath)) {
    const ErrorCode removed = files.LastError();
    files.RemoveFile(backupPath);
    return fail({removed, false}, logPath);
  }
  if (!files.Rename(backupPath, logPath)) return fail({files.LastError(), false}, logPath);
  return result;
}

CarryOverResult TakeOverUninstallLog(FileSystem& files, std::string_view logPath,
                                     std::string_view installFolder, ChangeJournal& journal) {
  CarryOverResult result;
  const auto fail = [&](ChangeResult failure) {
    result.failure = failure;
    result.path = std::string(logPath);
    return result;
  };
  const std::optional<ObjectSecurity> found = files.Inspect(logPath);
  if (!found) {
    const ErrorCode why = files.LastError();
    if (why != error::kFileNotFound && why != error::kPathNotFound) return fail({why, false});
  } else if (found->link || !found->ownedByAdministrators || found->othersMayChange) {
    // Another user could have written it: none of its records is acted on or carried over. It goes
    // aside whole, so that an undo puts back the very file that was there, still not trusted.
    if (const ChangeResult setAside = journal.SetAside(logPath); !setAside.ok()) return fail(setAside);
    result.logDistrusted = true;
  }
  // Kept, or (none there now) the log this install makes goes with an undo.
  if (const ChangeResult kept = journal.FileChanging(logPath); !kept.ok()) return fail(kept);
  if (result.logDistrusted) return result;
  return CarryOverUninstallLog(files, logPath, installFolder, journal);
}

}  // namespace kavrin
