// The uninstall log: UInstall.uif in the all-users folder, one record per line, "TAG" filled with
// spaces to ten characters, one space, the path, CR LF. The product's uninstaller reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Context.h"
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
bool FileIsReadable(Context& context, std::string_view path);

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
  kNoLog = 2,        // the log can be neither opened nor created (no all-users folder yet)
  kPathTooLong = 3,  // the record would not fit a log line: refused, never written cut short
  kWriteFailed = 4,
  kFolderUnknown = 5,  // the all-users folder could not be resolved, or resolved to no text
  kInvalidPath = 6,    // a control character (a line break) in the path would break the log's lines
};

// Appends "tag path" to the log unless a line equal to it, letter case ignored, is there.
AppendResult AppendUninstallRecord(Context& context, std::string_view tag, std::string_view path);

// Rewrites an earlier install's log before this install writes anything: deletes the existing
// files whose "FIL:" records end in KVC and drops those lines and every comment or empty line.
// When the rewritten log cannot be written whole, the old log stays as it was.
void CarryOverUninstallLog(Context& context);

}  // namespace kavrin
