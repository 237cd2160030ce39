// What the robot compares whole: the state of an install against a snapshot of it, a folder
// against the files it should hold, the temporary folder against leftovers, and the installer's
// staged files against another program's attempts to change them.
#include <windows.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FileDigest.h"
#include "MachineState.h"
#include "Robot.h"
#include "StagingTamper.h"
#include "SystemState.h"
#include "Text.h"

namespace robot {
namespace {

// Splits "A;B;C" into its non-empty parts.
std::vector<std::string> SplitList(const std::string& list) {
  // Walks from one ';' to the next. at may equal list.size() so the last part is taken, and empty
  // parts are skipped, e.g. "A;;B;" gives A and B.
  std::vector<std::string> parts;
  for (size_t at = 0; at <= list.size();) {
    const size_t end = std::min(list.find(';', at), list.size());
    if (end > at) parts.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// The files below root, by their path relative to it (lower case), without the folders.
std::vector<std::string> RelativeFiles(const std::string& root) {
  std::string prefix = LowerAscii(root);
  while (!prefix.empty() && prefix.back() == '\\') prefix.pop_back();
  prefix += "\\";
  std::vector<std::string> files;
  for (const auto& [path, stamp] : ListTree(root)) {
    // Entries ending in a backslash are folders and are left out.
    if (path.back() != '\\') files.push_back(path.substr(prefix.size()));
  }
  return files;
}

// The names a wildcard finds ("." and ".." left out).
std::vector<std::string> Matching(const std::string& pattern) {
  // Returns bare names, not paths, and folders get a trailing backslash; a missing folder or no
  // match gives an empty list.
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(Wide(pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = Utf8(found.cFileName);
    if (name == "." || name == "..") continue;
    names.push_back(name + ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "\\" : ""));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

// The temporary folder as GetTempPathW gives it, or empty if the call fails or the path needs more
// than MAX_PATH characters; callers append names directly to it.
std::string TemporaryFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  return length > 0 && length <= MAX_PATH ? Utf8(std::wstring_view(buffer, length)) : std::string();
}

}  // namespace

// Captures the ';'-separated items and keeps them with the item text under NAME, replacing an
// earlier snapshot of that name, so expect-state can capture the same items again.
void Robot::SnapshotState(const std::string& arguments) {
  std::string_view rest = arguments;
  const std::string name(FirstWord(rest));
  const std::string items(rest);
  MachineState state;
  std::string problem;
  if (!CaptureState(SplitList(items), state, problem)) throw StepFailed(problem);
  size_t files = 0, values = 0;
  for (const auto& [entry, description] : state) {
    // rfind at position 0 is a starts-with test; only keys beginning "file " or "value " are
    // counted for the note.
    files += entry.rfind("file ", 0) == 0 ? 1 : 0;
    values += entry.rfind("value ", 0) == 0 ? 1 : 0;
  }
  Note("  " + std::to_string(files) + " files and " + std::to_string(values) + " registry values");
  states_[name] = {items, std::move(state)};
}

void Robot::ExpectState(const std::string& name) {
  const auto found = states_.find(name);
  if (found == states_.end()) throw StepFailed("no snapshot " + name);
  MachineState now;
  std::string problem;
  // The stored item text is split again, so the new capture covers what the snapshot did, and
  // CompareStates gives one line per difference.
  if (!CaptureState(SplitList(found->second.first), now, problem)) throw StepFailed(problem);
  const std::vector<std::string> differences = CompareStates(found->second.second, now);
  for (const std::string& line : differences) Note("  " + line);
  Check(differences.empty(), std::to_string(differences.size()) + " difference(s) from snapshot " + name);
  Note("  " + std::to_string(now.size()) + " entries as they were");
}

void Robot::ExpectSameTree(const std::string& arguments) {
  const size_t bar = std::min(arguments.find(" | "), arguments.size());
  const std::string head = arguments.substr(0, bar);
  const size_t separator = head.find(" = ");
  if (separator == std::string::npos) throw StepFailed("expect-same-tree FOLDER = SOURCE [| FROM=TO ...]");
  const std::string folder = head.substr(0, separator);
  const std::string source = head.substr(separator + 3);
  std::map<std::string, std::string> renamed;  // source's relative path -> the folder's
  // With no " | ", bar is the length and at starts past the end, so no renamings are read.
  // Renamings need " | " between them, because a part is split only at its first '='.
  for (size_t at = bar + 3; at < arguments.size();) {
    const size_t end = std::min(arguments.find(" | ", at), arguments.size());
    const std::string pair = arguments.substr(at, end - at);
    const size_t equals = pair.find('=');
    if (equals == std::string::npos) throw StepFailed("a renaming is FROM=TO: " + pair);
    renamed[LowerAscii(pair.substr(0, equals))] = LowerAscii(pair.substr(equals + 1));
    at = end + 3;
  }
  const std::vector<std::string> expected = RelativeFiles(source);
  // An empty source fails here rather than letting an empty FOLDER pass.
  if (expected.empty()) throw StepFailed("no files in " + source);
  std::set<std::string> present;
  // Each expected file is erased from present when found, so whatever remains afterwards is not in
  // the source.
  for (const std::string& file : RelativeFiles(folder)) present.insert(file);
  std::vector<std::string> problems;
  for (const std::string& file : expected) {
    const auto rename = renamed.find(file);
    const std::string target = rename == renamed.end() ? file : rename->second;
    if (present.erase(target) == 0) {
      problems.push_back("missing: " + target);
      continue;
    }
    std::string want, got;
    // An unreadable source file stops the step, while an unreadable file in FOLDER counts as a
    // difference.
    if (!HashFile(source + "\\" + file, want)) throw StepFailed("cannot read " + source + "\\" + file);
    if (!HashFile(folder + "\\" + target, got) || got != want) problems.push_back("different: " + target);
  }
  for (const std::string& extra : present) problems.push_back("not in the source: " + extra);
  for (const std::string& problem : problems) Note("  " + problem);
  Check(problems.empty(),
        std::to_string(problems.size()) + " difference(s) between " + folder + " and " + source);
  Note("  " + std::to_string(expected.size()) + " files, byte for byte");
}

void Robot::ExpectNoFileMatching(const std::string& pattern) {
  const std::vector<std::string> names = Matching(pattern);
  for (const std::string& name : names) Note("  found: " + name);
  Check(names.empty(), std::to_string(names.size()) + " entries match " + pattern);
}

void Robot::ExpectFileMatching(const std::string& pattern) {
  const std::vector<std::string> names = Matching(pattern);
  for (const std::string& name : names) Note("  found: " + name);
  Check(!names.empty(), "nothing matches " + pattern);
}

void Robot::Remove(const std::string& path) {
  // Without * or ?, the path is removed as given. With a wildcard, each match is removed, and
  // matching nothing succeeds.
  if (path.find_first_of("*?") == std::string::npos) return Check(RemoveTree(path), "cannot remove " + path);
  // The folder part keeps its trailing backslash so it joins the bare names from Matching; a
  // pattern without a backslash gives an empty folder part.
  const std::string folder = path.substr(0, path.find_last_of('\\') + 1);
  for (const std::string& name : Matching(path)) {
    Note("  removing " + folder + name);
    Check(RemoveTree(folder + name), "cannot remove " + folder + name);
  }
}

void Robot::ShowFilesMatching(const std::string& pattern) {
  const std::string folder = pattern.substr(0, pattern.find_last_of('\\') + 1);
  const std::vector<std::string> names = Matching(pattern);
  Note("  " + std::to_string(names.size()) + " entries match " + pattern);
  for (const std::string& name : names) {
    Note("  | " + name);
    if (name.back() != '\\') continue;
    // Matched folders, marked by the trailing backslash, are listed one level deeper and no
    // further.
    for (const std::string& inner : Matching(folder + name + "*")) Note("  |   " + inner);
  }
}

void Robot::TamperStaging() {
  const std::string temporary = TemporaryFolder();
  if (temporary.empty()) throw StepFailed("no temporary folder");
  const TamperReport report = TamperWithStaging(temporary);
  for (const std::string& folder : report.folders) Note("  staging folder " + folder);
  for (const std::string& folder : report.empty)
    Note("  empty folder " + folder + " (not in use), left alone");
  // Both checks keep a run that found nothing to change from passing as if every attempt had been
  // refused.
  Check(!report.folders.empty(), "no folder " + temporary + "kavrin.* to tamper with");
  Check(!report.files.empty(), "no staged file in " + temporary + "kavrin.*\\");
  JudgeTamperAttempts(report.attempts);
}

void Robot::TamperFile(const std::string& path) {
  Check(PathExists(path) && !IsFolder(path), "no file " + path);
  const std::string temporary = TemporaryFolder();
  if (temporary.empty()) throw StepFailed("no temporary folder");
  JudgeTamperAttempts(TamperWithFile(temporary, path));
}

// Notes every attempt. Only one that succeeded though it had to fail counts against the step;
// allowed successes are shown with their whyTold text.
void Robot::JudgeTamperAttempts(const std::vector<TamperAttempt>& attempts) {
  int gotThrough = 0;
  for (const TamperAttempt& attempt : attempts) {
    std::string outcome;
    if (!attempt.succeeded) {
      outcome = "refused (error " + std::to_string(attempt.error) + ")";
    } else if (attempt.mustFail) {
      outcome = "SUCCEEDED";
      ++gotThrough;
    } else {
      outcome = "succeeded, told only: " + attempt.whyTold;
    }
    Note("  " + attempt.what + " " + attempt.path + ": " + outcome);
  }
  Check(gotThrough == 0,
        std::to_string(gotThrough) + " attempt(s) to change the installer's files got through");
}

}  // namespace robot
