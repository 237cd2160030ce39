// The uninstall log: UInstall.uif in the all-users folder, one record per line, "TAG" filled with
// spaces to ten characters, one space, the path, CR LF. The product's uninstaller reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <memory>

#include "package/ChangeJournal.h"
#include "platform/seam/Files.h"

namespace kavrin {

inline constexpr std::string_view kFolderTag = "DIR:";
inline constexpr std::string_view kFileTag = "FIL:";
// A record line with its line end has room for 255 characters.
inline constexpr std::size_t kMaxRecordLine = 255;

// count characters of source from the 1-based position; a count of 0 or less, or a position
// outside the text, gives what lies inside it (possibly nothing). At most 499 characters.
std::string CopySubstring(std::string_view source, int position, int count);

// True when path can be opened for reading.
bool FileIsReadable(FileSystem& files, std::string_view path);

// The reader takes at most this many characters at a time.
inline constexpr std::size_t kLogReadChars = 254;
// No limit: whole lines, however long.
inline constexpr std::size_t kWholeLines = static_cast<std::size_t>(-1);

// Reads a log file line by line in text mode (CR LF read as LF).
class LogLineReader {
 public:
  explicit LogLineReader(File& file);
  // The next line of at most maxChars characters, its LF kept; false when no character was left.
  // Like fgets, a read that meets the end of the file sets AtEnd and still delivers what it got.
  bool ReadRawLine(std::string& line, std::size_t maxChars = kLogReadChars);
  // True once a read has met the end of the file (or a read error).
  bool AtEnd() const;
  // True when the file could not be read to its end.
  bool Failed() const { return failed_; }

 private:
  bool Fill();

  File& file_;
  std::string buffer_;
  std::size_t next_ = 0;
  bool exhausted_ = false;
  bool atEnd_ = false;
  bool failed_ = false;
  bool pendingCr_ = false;
};

// The next significant line: comment lines ('/') and empty lines are skipped. False (and line
// left as it was) at the end of the file; a last line without its line end is not delivered.
bool ReadLogLine(LogLineReader& reader, std::string& line, std::size_t maxChars = kLogReadChars);

// The record line for tag and path as it stands in memory: the tag filled with spaces to ten
// characters, one space, the path, LF. nullopt when it would not fit a log line.
std::optional<std::string> FormatRecordLine(std::string_view tag, std::string_view path);

// What became of a record. Values never change; new ones go at the end.
enum class AppendResult : std::uint8_t {
  kAppended = 0,
  kAlreadyPresent = 1,
  kNoLog = 2,          // the log is not open
  kPathTooLong = 3,    // the record would not fit a log line: refused, never written cut short
  kWriteFailed = 4,    // the system took the record only in part, or not at all
  kFolderUnknown = 5,  // no longer given: the install resolves the log's folder once, before it opens the log
  kInvalidPath = 6,    // a control character (a line break) in the path would break the log's lines
};

// One install's hold on the uninstall log: the records it has, read once, and one handle through
// which every new record goes to the end of the file as soon as it is made.
class UninstallLog {
 public:
  UninstallLog() = default;
  UninstallLog(const UninstallLog&) = delete;
  UninstallLog& operator=(const UninstallLog&) = delete;

  // Reads the log at path (a missing log has no records) and opens it for appending; a missing one
  // is created new (kFileExists when another appears meanwhile). kSuccess, or the system's code when it can
  // be neither read whole nor opened.
  ErrorCode Open(FileSystem& files, std::string path);
  // Makes the records durable (flushes them) and closes the handle; the system's answer to the
  // first of the two that failed.
  ErrorCode Close();
  bool is_open() const { return appender_ != nullptr; }
  const std::string& path() const { return path_; }
  // The system's code of the latest append that failed.
  ErrorCode lastError() const { return lastError_; }

 private:
  friend AppendResult AppendUninstallRecord(UninstallLog& log, std::string_view tag, std::string_view path);

  std::string path_;
  // The significant lines, upper-cased and without their line ends, each by the first 128 bits of
  // its SHA-256: a log of 20,000 records costs a sixteenth of their text, and two lines share a
  // key with a chance of about one in 2^100.
  struct RecordKey {
    std::uint64_t high = 0, low = 0;
    bool operator==(const RecordKey&) const = default;
  };
  struct RecordKeyHash {
    std::size_t operator()(const RecordKey& key) const { return static_cast<std::size_t>(key.low); }
  };
  static RecordKey KeyOf(std::string_view line);
  std::unordered_set<RecordKey, RecordKeyHash> records_;
  std::string unfinishedLine_;  // a last line that lacks its line end
  std::unique_ptr<File> appender_;
  ErrorCode lastError_ = error::kSuccess;
};

// Appends "tag path" to the log unless a line equal to it, letter case ignored, is there.
AppendResult AppendUninstallRecord(UninstallLog& log, std::string_view tag, std::string_view path);

// What the carry-over did. ok() false: the install must stop (failure says why, path where).
struct CarryOverResult {
  ChangeResult failure;
  std::string path;
  std::size_t tariffsSetAside = 0;
  // The earlier log was not the installer's own (a link, another user's file, or one another user
  // may change): it went aside whole and none of its records was carried over.
  bool logDistrusted = false;
  bool ok() const { return failure.ok(); }
};

// Rewrites an earlier install's log at logPath (the caller has had the journal keep it) before
// this install writes anything: the files of its "FIL:" records that end in KVC, lie inside
// installFolder and are reached without a link on the way are set aside (so a failed install gets
// them back) and their lines dropped, with every comment or empty line; every other record stays,
// and so do the files it names. The new log is created new as UInstall.bak beside it (one that is
// there already goes aside first) and takes the log's name only once it is whole. No readable log:
// nothing to do.
CarryOverResult CarryOverUninstallLog(FileSystem& files, std::string_view logPath,
                                      std::string_view installFolder, ChangeJournal& journal);

// The uninstall log at logPath made ready for an install into installFolder: a log that only the
// installer can have written is kept by the journal and carried over; any other (a link, a file
// another user owns or may change) goes aside whole and none of its records counts. Either way the
// log that the install then opens is a file it creates (UninstallLog::Open).
CarryOverResult TakeOverUninstallLog(FileSystem& files, std::string_view logPath,
                                     std::string_view installFolder, ChangeJournal& journal);

}  // namespace kavrin
