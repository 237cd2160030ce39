// Fuzz target: the uninstall log, the input being an existing UInstall.uif on a simulated machine
// that holds a few tariff files (one held open by another program). Two runs, each checked
// against a plain model of the log's lines (CR LF read as LF, comments and empty lines not
// significant, a last line without its line end unfinished):
// - UninstallLog::Open, then AppendUninstallRecord of a few records (fixed ones, the log's own
//   first record and unfinished line, and the input's tail as a path): each answer and the file's
//   new bytes are the model's, and a second Open finds every record again (kAlreadyPresent)
//   without writing a byte.
// - CarryOverUninstallLog with a recording journal: the new log holds every significant complete
//   line in order but the tariff records whose files were set aside, each line ending in CR LF;
//   the journal and the files are the model's; then the Open and append run as above on it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Oracle.h"
#include "RecordingJournal.h"
#include "package/UninstallLog.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin::fuzz {
namespace {

constexpr const char* kLogPath = "C:\\ProgramData\\Kavrin\\UInstall.uif";
constexpr const char* kBackupPath = "C:\\ProgramData\\Kavrin\\UInstall.bak";
constexpr const char* kHeldTariff = "C:\\K\\Tariffs\\Old\\Tarif003.KVC";

// The machine: the log, tariff files of the last install (as the seed logs name them), one of them
// held open, and a folder whose name ends in KVC.
void SetUp(sim::SimFileSystem& files, std::string_view log) {
  files.AddFolder("C:\\ProgramData\\Kavrin");
  files.AddFile(kLogPath, log);
  files.AddFile("C:\\K\\Tariffs\\Tarif001.KVC", "tariff 1");
  files.AddFile("C:\\K\\Tariffs\\tarif002.kvc", "tariff 2");
  files.AddFile("C:\\K\\Tarif.KVC", "tariff");
  files.AddFile(kHeldTariff, "held tariff");
  files.HoldOpen(kHeldTariff);
  files.AddFolder("C:\\K\\Folder.KVC");
  files.AddFile("C:\\K\\ReadMe.txt", "read me");
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool HasControl(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20) return true;
  return false;
}

// The log's lines as a reader in text mode sees them.
struct LogLines {
  std::vector<std::string> complete;  // without their line ends
  std::string unfinished;             // after the last line end
};

LogLines SplitLog(std::string_view bytes) {
  LogLines lines;
  std::string current;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    if (bytes[i] == '\n') {
      lines.complete.push_back(std::move(current));
      current.clear();
    } else {
      current += bytes[i];
    }
  }
  lines.unfinished = std::move(current);
  return lines;
}

bool IsSignificant(std::string_view line) { return !line.empty() && line[0] != '/'; }

// "TAG" filled with spaces to ten characters, a space, the path.
std::string RecordText(std::string_view tag, std::string_view path) {
  std::string text(tag);
  text.resize(10, ' ');
  return text + " " + std::string(path);
}

struct Record {
  std::string tag, path;
};

// A record that line already is, when it has a record's form; else nothing.
void AddRecordOf(std::string_view line, std::vector<Record>& records) {
  if (line.size() < 11 || line.substr(4, 7) != "       ") return;
  const std::string tag = Upper(line.substr(0, 4));
  if (tag == "DIR:" || tag == "FIL:") records.push_back({tag, std::string(line.substr(11))});
}

// The records an install might append to this log.
std::vector<Record> RecordsFor(std::string_view log, const LogLines& lines) {
  std::vector<Record> records{
      {"DIR:", "C:\\K"}, {"FIL:", "C:\\K\\\\kavrin_.exe"}, {"FIL:", "C:\\K\\\\Tariffs\\Tarif001.KVC"}};
  for (const std::string& line : lines.complete) {
    if (!IsSignificant(line)) continue;
    AddRecordOf(line, records);
    break;
  }
  AddRecordOf(lines.unfinished, records);
  records.push_back({"FIL:", std::string(log.substr(log.size() - std::min<std::size_t>(log.size(), 40)))});
  records.push_back({"DIR:", std::string(log.substr(0, std::min<std::size_t>(log.size(), 40)))});
  return records;
}

// Opens the log at kLogPath as it now is, appends records and checks each answer and the bytes
// written against the model; then opens it again and finds every record there.
void CheckAppending(sim::SimFileSystem& files, const std::vector<Record>& records) {
  const std::string before = files.Content(kLogPath).value_or("");
  const LogLines lines = SplitLog(before);
  std::vector<std::string> keys;
  for (const std::string& line : lines.complete)
    if (IsSignificant(line)) keys.push_back(Upper(line));
  const auto known = [&](const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  std::string unfinished = lines.unfinished;
  std::string expected = before;

  UninstallLog log;
  Expect(log.Open(files, kLogPath) == error::kSuccess, "the log opens");
  std::vector<const Record*> kept;
  for (const Record& record : records) {
    const std::string text = RecordText(record.tag, record.path);
    const AppendResult result = AppendUninstallRecord(log, record.tag, record.path);
    const std::string about = " (" + Shown(text) + ")";
    if (HasControl(record.path)) {
      Expect(result == AppendResult::kInvalidPath, "a path with a control character is refused" + about);
      continue;
    }
    if (text.size() + 1 > kMaxRecordLine) {
      Expect(result == AppendResult::kPathTooLong, "a record longer than a log line is refused" + about);
      continue;
    }
    kept.push_back(&record);
    const std::string key = Upper(text);
    if (known(key)) {
      Expect(result == AppendResult::kAlreadyPresent, "a record the log holds is not written again" + about);
      continue;
    }
    Expect(result == AppendResult::kAppended, "a new record is appended" + about);
    // An unfinished last line gets its line end first; it may be the record itself.
    if (!unfinished.empty()) {
      expected += "\r\n";
      if (IsSignificant(unfinished)) keys.push_back(Upper(unfinished));
    }
    if (unfinished.empty() || Upper(unfinished) != key) expected += text + "\r\n";
    unfinished.clear();
    keys.push_back(key);
  }
  Expect(log.Close() == error::kSuccess, "the log closes");
  Expect(files.Content(kLogPath) == expected, "the log holds what it held and the new records' lines");

  UninstallLog again;
  Expect(again.Open(files, kLogPath) == error::kSuccess, "the log opens again");
  for (const Record* record : kept) {
    Expect(AppendUninstallRecord(again, record->tag, record->path) == AppendResult::kAlreadyPresent,
           "a record is found again in the next install: " + Shown(RecordText(record->tag, record->path)));
  }
  Expect(again.Close() == error::kSuccess, "the log closes again");
  Expect(files.Content(kLogPath) == expected, "records found again add nothing");
}

// A "FIL:" record of a tariff file (ending in KVC): the path it names, from the record's twelfth
// character; nothing when the line is no such record.
std::optional<std::string> TariffPath(std::string_view line) {
  if (Upper(line.substr(0, 10)).find("FIL:") == std::string::npos) return std::nullopt;
  if (line.size() < 3 || Upper(line.substr(line.size() - 3)) != "KVC") return std::nullopt;
  return line.size() > 11 ? std::string(line.substr(11)) : std::string();
}

// Whether path names something inside the install folder C:\K as the system reads it: below it,
// letters compared without case, a doubled backslash read as one (after the drive too), with no
// name the system could read otherwise (".", "..", a trailing dot or blank, a forward slash, a
// control character).
bool InsideInstallFolder(const std::string& path) {
  if (Upper(path.substr(0, 3)) != "C:\\") return false;
  std::vector<std::string> names;
  std::string name;
  for (std::size_t i = 3; i <= path.size(); ++i) {
    const char c = i < path.size() ? path[i] : '\\';
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
    if (c != '\\') {
      name += c;
      continue;
    }
    if (name.empty()) continue;  // a doubled backslash counts once
    if (name == "." || name == ".." || name.back() == '.' || name.back() == ' ') return false;
    names.push_back(Upper(name));
    name.clear();
  }
  return names.size() > 1 && names.front() == "K";
}

void CheckCarryOver(std::string_view log) {
  sim::SimFileSystem files, model;
  SetUp(files, log);
  SetUp(model, log);

  // The model: each existing tariff file named inside the install folder goes aside in turn, and
  // its line with it (one named elsewhere stays, and so does its record); one that
  // cannot go aside (held open), or that the system will not look at, stops the carry-over there,
  // before the log is rewritten. A path the system refuses as a name names no file.
  std::string expected;
  std::vector<std::string> calls;
  std::size_t setAside = 0;
  std::optional<std::string> stuck;
  for (const std::string& line : SplitLog(log).complete) {
    if (!IsSignificant(line)) continue;
    if (const std::optional<std::string> path = TariffPath(line); path && InsideInstallFolder(*path)) {
      const std::uint32_t attributes = model.Attributes(*path);
      const ErrorCode why = model.LastError();
      if (attributes == attribute::kInvalid && why != error::kFileNotFound && why != error::kPathNotFound &&
          why != error::kInvalidName && why != error::kFilenameExcedRange) {
        stuck = path;  // the system would not say whether the file is there
        break;
      }
      if (attributes != attribute::kInvalid && (attributes & attribute::kDirectory) == 0) {
        calls.push_back("aside " + *path);
        if (!model.Rename(*path, *path + ".aside")) {
          stuck = path;
          break;
        }
        ++setAside;
        continue;
      }
    }
    expected += line + "\r\n";
  }

  if (!stuck) calls.push_back(std::string("keep ") + kBackupPath);

  test::RecordingJournal journal(files);
  const CarryOverResult result = CarryOverUninstallLog(files, kLogPath, "C:\\K\\", journal);
  const auto joined = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "; ";
    return text;
  };
  Expect(journal.calls == calls, "the journal hears of each tariff file set aside, then of the log: heard " +
                                     Shown(joined(journal.calls)) + " for " + Shown(joined(calls)));
  if (stuck) {
    Expect(!result.ok() && result.path == *stuck, "a tariff file that cannot go aside stops the carry-over");
    Expect(files.Content(kLogPath) == std::string(log), "a stopped carry-over leaves the log as it was");
    return;
  }
  Expect(result.ok(), "the carry-over succeeds on a readable log: " + Shown(result.path));
  Expect(result.tariffsSetAside == setAside, "the carry-over counts the tariff files it set aside");
  Expect(files.Content(kLogPath) == expected,
         "the new log is every significant complete line in order, less the tariffs set aside");
  Expect(!files.Exists(kBackupPath), "no UInstall.bak is left");
  Expect(files.List() == model.List(), "the carry-over changes no other file");

  CheckAppending(files, RecordsFor(log, SplitLog(expected)));
}

}  // namespace
}  // namespace kavrin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace kavrin::fuzz;
  const std::string_view log(reinterpret_cast<const char*>(bytes), size);
  {
    kavrin::sim::SimFileSystem files;
    SetUp(files, log);
    CheckAppending(files, RecordsFor(log, SplitLog(log)));
  }
  CheckCarryOver(log);
  return 0;
}
