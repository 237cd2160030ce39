// What the robot checks and prepares outside the windows: registry values, files, the uninstall
// log, changes on the disk, test packages and installers built around them.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Links.h"
#include "Packages.h"
#include "Robot.h"
#include "SystemState.h"
#include "Text.h"

namespace robot {

// The arguments are four words: KEY, NAME, the type and the rest as VALUE. A type other than dword
// or sz writes nothing, leaves written false and fails the step.
void Robot::RegistrySet(const std::string& arguments) {
  std::string_view rest = arguments;
  const std::string key(FirstWord(rest));
  const std::string name(FirstWord(rest));
  const std::string type(FirstWord(rest));
  const std::string value(rest);
  bool written = false;
  if (type == "dword") {
    // strtoll with base 0 reads a 0x prefix as hex and a leading 0 as octal, so "0x10" gives 16.
    // The cast to 32 bits wraps negatives: "-1" becomes 0xFFFFFFFF.
    written =
        WriteRegistryDword(key, name, static_cast<std::uint32_t>(std::strtoll(value.c_str(), nullptr, 0)));
  } else if (type == "sz") {
    written = WriteRegistryString(key, name, value);
  }
  Check(written, "cannot write " + key + " " + name);
}

// Everything after NAME is the expected text, spaces included. It is compared with the value's
// text form as ReadRegistryValue gives it, so the type is only noted, not checked.
void Robot::ExpectRegistry(const std::string& arguments) {
  std::string_view rest = arguments;
  const std::string key(FirstWord(rest));
  const std::string name(FirstWord(rest));
  const std::string expected(rest);
  const std::optional<RegistryValue> value = ReadRegistryValue(key, name);
  // A missing value fails before anything is noted. A present one is written to the transcript
  // before the comparison, so a mismatch still shows what was read.
  if (!value) throw StepFailed("no value " + key + " " + name);
  Note("  " + name + " = " + value->type + " \"" + value->text + "\"");
  if (value->text != expected)
    throw StepFailed(name + " is \"" + value->text + "\", expected \"" + expected + "\"");
}

// Only reports and never fails, so a scenario can look at a value before deciding what to expect.
void Robot::ShowRegistry(const std::string& arguments) {
  std::string_view rest = arguments;
  const std::string key(FirstWord(rest));
  const std::string name(FirstWord(rest));
  const std::optional<RegistryValue> value = ReadRegistryValue(key, name);
  Note("  " + key + " " + name + (value ? " = " + value->type + " \"" + value->text + "\"" : " is not set"));
}

void Robot::ExpectNoRegistry(const std::string& arguments) {
  std::string_view rest = arguments;
  const std::string key(FirstWord(rest));
  const std::string name(FirstWord(rest));
  // Without a NAME the whole key must be gone. With one, only that value must be gone, and the key
  // itself may stay.
  if (name.empty()) {
    Check(!RegistryKeyExists(key), "the key is still there: " + key);
  } else if (const auto value = ReadRegistryValue(key, name)) {
    throw StepFailed("still there: " + key + " " + name + " = \"" + value->text + "\"");
  }
}

void Robot::WriteFileCommand(const std::string& arguments) {
  std::string_view rest = arguments;
  const std::string path(FirstWord(rest));
  // The text after PATH goes through Unescape, so a scenario line can hold line breaks and tabs
  // that the file then contains.
  Check(WriteWholeFile(path, Unescape(rest)), "cannot write " + path);
}

// The FILE part is everything before the first " = ", so a path may hold spaces but not that
// sequence.
void Robot::AppendLine(const std::string& arguments) {
  const size_t separator = arguments.find(" = ");
  if (separator == std::string::npos) throw StepFailed("append-line FILE = TEXT");
  const std::string path = arguments.substr(0, separator);
  // A file that cannot be read counts as empty, so append-line creates a missing file with just
  // this one line.
  std::string bytes = ReadWholeFile(path).value_or(std::string());
  // The text's bytes are added as the scenario line gives them, followed by CR LF.
  bytes += arguments.substr(separator + 3) + "\r\n";
  Check(WriteWholeFile(path, bytes), "cannot write " + path);
}

bool Robot::IsWritable(const std::string& path) {
  // A path that does not exist yields INVALID_FILE_ATTRIBUTES and so counts as not writable.
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

void Robot::HoldOpen(const std::string& path) {
  // Share mode 0 keeps any other opener out for as long as the handle lives. OPEN_ALWAYS creates
  // the file when it is missing, so a path can be held before the installer writes it.
  const HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw StepFailed("cannot open " + path);
  // emplace does not replace an existing key, so an earlier entry for the path is erased first.
  // Erasing it closes that handle.
  heldFiles_.erase(path);
  heldFiles_.emplace(path, OwnedHandle(file));
}

void Robot::Release(const std::string& path) {
  const auto found = heldFiles_.find(path);
  if (found == heldFiles_.end()) throw StepFailed("not held: " + path);
  heldFiles_.erase(found);  // closes the file
}

void Robot::ExpectSameFile(const std::string& arguments) {
  const size_t separator = arguments.find(" = ");
  if (separator == std::string::npos) throw StepFailed("expect-same-file FILE = FILE");
  const std::string first = arguments.substr(0, separator);
  const std::string second = arguments.substr(separator + 3);
  // Both files are read before either is judged, and their sizes are noted first, so a failed
  // comparison still shows in the transcript how the files differ in length.
  const auto a = ReadWholeFile(first);
  const auto b = ReadWholeFile(second);
  if (!a) throw StepFailed("cannot read " + first);
  if (!b) throw StepFailed("cannot read " + second);
  Note("  " + std::to_string(a->size()) + " and " + std::to_string(b->size()) + " bytes");
  Check(*a == *b, "the files differ");
}

std::vector<std::string> Robot::Lines(const std::string& path) {
  const auto bytes = ReadWholeFile(path);
  if (!bytes) throw StepFailed("cannot read " + path);
  std::vector<std::string> lines;
  std::istringstream stream(*bytes);
  std::string line;
  // getline splits at LF, and one trailing CR is then dropped, so files ending lines in CR LF and
  // in LF read alike. A final line without an ending is still kept, and a final line end adds no
  // empty line.
  while (std::getline(stream, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string Robot::AnsiToUtf8(const std::string& bytes) {
  // The first call only measures the UTF-16 length and the second fills the buffer. An empty input
  // returns at once, before either call.
  if (bytes.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), size);
  return Utf8(wide);
}

void Robot::ExpectLine(const std::string& arguments) {
  const size_t separator = arguments.find(" = ");
  if (separator == std::string::npos) throw StepFailed("expect-line FILE = TEXT");
  const std::string path = arguments.substr(0, separator);
  const std::string expected = arguments.substr(separator + 3);
  int count = 0;
  // Each line is converted from the code page before the comparison and the matches are counted.
  // Zero matches and two or more both fail, since the step demands exactly one.
  for (const std::string& line : Lines(path)) count += AnsiToUtf8(line) == expected ? 1 : 0;
  if (count != 1) {
    // The file is written into the transcript before the throw, so the failure report shows what
    // the file actually held.
    ShowFile(path);
    throw StepFailed("the line \"" + expected + "\" stands " + std::to_string(count) + " time(s) in " + path);
  }
}

void Robot::ExpectLineContaining(const std::string& arguments) {
  const size_t separator = arguments.find(" = ");
  if (separator == std::string::npos) throw StepFailed("expect-line-containing FILE = TEXT");
  const std::string path = arguments.substr(0, separator);
  // Both the text and each converted line go through LowerAscii, so the search ignores letter
  // case. The original spelling is kept for the failure message.
  const std::string text = LowerAscii(arguments.substr(separator + 3));
  for (const std::string& line : Lines(path)) {
    if (LowerAscii(AnsiToUtf8(line)).find(text) != std::string::npos) {
      // Only the first matching line is noted; the search stops there.
      Note("  " + AnsiToUtf8(line));
      return;
    }
  }
  ShowFile(path);
  throw StepFailed("no line of " + path + " contains \"" + arguments.substr(separator + 3) + "\"");
}

void Robot::ExpectNoLineContaining(const std::string& arguments) {
  const size_t separator = arguments.find(" = ");
  if (separator == std::string::npos) throw StepFailed("expect-no-line-containing FILE = TEXT");
  const std::string path = arguments.substr(0, separator);
  const std::string text = LowerAscii(arguments.substr(separator + 3));
  for (const std::string& line : Lines(path)) {
    if (LowerAscii(AnsiToUtf8(line)).find(text) != std::string::npos) {
      // The first matching line fails the step at once, so only that one line appears in the
      // message.
      throw StepFailed("the log still has \"" + AnsiToUtf8(line) + "\"");
    }
  }
}

void Robot::ExpectNoDuplicateLines(const std::string& path) {
  std::set<std::string> seen;
  for (const std::string& line : Lines(path)) {
    // Lines are compared as raw bytes after LowerAscii, without conversion; AnsiToUtf8 is applied
    // only for the message. insert's second member is false when an equal line was already seen.
    if (!seen.insert(LowerAscii(line)).second) throw StepFailed("a line stands twice: " + AnsiToUtf8(line));
  }
}

void Robot::ShowFile(const std::string& path) {
  const std::vector<std::string> lines = Lines(path);
  Note("  " + path + ", " + std::to_string(lines.size()) + " line(s):");
  for (const std::string& line : lines) Note("  | " + AnsiToUtf8(line));
}

void Robot::SnapshotFiles(const std::string& arguments) {
  std::string_view rest = arguments;
  const std::string name(FirstWord(rest));
  // The root is stored with the tree so that expect-changes-only-in can list the same root again.
  // Reusing a NAME replaces the earlier snapshot.
  trees_[name] = {std::string(rest), ListTree(std::string(rest))};
  Note("  " + std::to_string(trees_[name].second.size()) + " files and folders");
}

void Robot::ExpectChangesOnlyIn(const std::string& arguments) {
  std::string_view rest = arguments;
  const std::string name(FirstWord(rest));
  const auto found = trees_.find(name);
  if (found == trees_.end()) throw StepFailed("no snapshot " + name);
  std::vector<std::string> allowed;
  std::string list(rest);
  // The list is split at ';' and empty pieces are skipped. For "a;;b" the loop keeps "a", skips
  // the empty piece at 2, keeps "b", then at reaches 5 and stops. An empty list yields no
  // prefixes, so any change at all fails the step.
  for (size_t at = 0; at <= list.size();) {
    const size_t end = std::min(list.find(';', at), list.size());
    if (end > at) allowed.push_back(LowerAscii(list.substr(at, end - at)));
    at = end + 1;
  }
  const FileTree& before = found->second.second;
  const FileTree after = ListTree(found->second.first);
  // A path is allowed when it begins with one of the prefixes. The prefixes were lowered, but the
  // comparison itself is byte for byte.
  auto isAllowed = [&](const std::string& path) {
    for (const std::string& prefix : allowed) {
      if (path.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  };
  std::vector<std::string> outside;
  for (const auto& [path, stamp] : after) {
    const auto old = before.find(path);
    // An entry counts as changed when it is new or its size or write time differs. A rewrite that
    // keeps both the same is not seen.
    const bool changed =
        old == before.end() || old->second.size != stamp.size || old->second.written != stamp.written;
    if (changed && !isAllowed(path)) outside.push_back((old == before.end() ? "new: " : "changed: ") + path);
  }
  // Entries of the snapshot that are gone now are reported as removed, unless they lie under an
  // allowed prefix.
  for (const auto& [path, stamp] : before) {
    if (after.count(path) == 0 && !isAllowed(path)) outside.push_back("removed: " + path);
  }
  for (const std::string& line : outside) Note("  " + line);
  // All changes found outside the allowed prefixes are noted before the check, so a failure lists
  // every one of them, not just the first.
  Check(outside.empty(), std::to_string(outside.size()) + " change(s) outside the allowed folders");
}

namespace {

// Splits "HEAD | PATH=DATA | PATH=DATA ..." into its head and the entries, their data made.
std::vector<PackageEntry> ParseEntries(const std::string& arguments, std::string& head) {
  // The input is split at " | ". For "p none | a=*5 | b=~3" the parts are "p none", "a=*5" and
  // "b=~3". The last piece ends at the string's end, so at passes the size and the loop stops. An
  // empty input still yields one empty head.
  std::vector<std::string> parts;
  for (size_t at = 0; at <= arguments.size();) {
    const size_t end = std::min(arguments.find(" | ", at), arguments.size());
    parts.push_back(arguments.substr(at, end - at));
    at = end + 3;
  }
  head = parts[0];
  std::vector<PackageEntry> entries;
  for (size_t i = 1; i < parts.size(); ++i) {
    // The split is at the first '=', so the stored PATH cannot contain '=' while the DATA may.
    const size_t equals = parts[i].find('=');
    if (equals == std::string::npos) throw StepFailed("an entry is PATH=DATA: " + parts[i]);
    const std::string path = parts[i].substr(0, equals);
    const std::string data = parts[i].substr(equals + 1);
    // A lone "@" has size 1 and so is not taken as a folder; it goes to EntryData like any other
    // data.
    if (data.size() > 1 && data[0] == '@') {
      if (!FolderEntries(path, data.substr(1), entries))
        throw StepFailed("cannot read the files of " + data.substr(1));
    } else {
      entries.push_back({path, EntryData(data)});
    }
  }
  return entries;
}

}  // namespace

void Robot::MakePackage(const std::string& arguments) {
  std::string headText;
  const std::vector<PackageEntry> entries = ParseEntries(arguments, headText);
  std::string_view head = headText;
  const std::string path(FirstWord(head));
  const std::string flawName(FirstWord(head));
  // The flaw word is looked up by exact text, so any other spelling, an empty one included, fails
  // the step.
  static const std::map<std::string, PackageFlaw> kFlaws = {{"none", PackageFlaw::None},
                                                            {"cut", PackageFlaw::CutShort},
                                                            {"bad-checksum", PackageFlaw::WrongChecksum},
                                                            {"trailing", PackageFlaw::TrailingBytes}};
  const auto flaw = kFlaws.find(flawName);
  if (flaw == kFlaws.end()) throw StepFailed("unknown flaw " + flawName);
  const std::string package = PackageBytes(entries, flaw->second);
  Check(WriteWholeFile(path, package), "cannot write " + path);
  // A sound package gets its manifest beside it, as kvpack pack writes one; a damaged one none.
  const std::string manifest = ManifestPathOf(path);
  if (flaw->second == PackageFlaw::None) {
    Check(WriteWholeFile(manifest, kavrin::test::BuildManifest(entries)), "cannot write " + manifest);
  } else {
    ::DeleteFileW(Wide(manifest).c_str());
  }
  // The size is noted only above 1 MiB (1048576 bytes), so large packages show their size without
  // crowding the transcript with small ones.
  if (package.size() > 1024 * 1024) Note("  " + std::to_string(package.size()) + " bytes");
}

void Robot::WriteEntries(const std::string& arguments) {
  std::string folder;
  const std::vector<PackageEntry> entries = ParseEntries(arguments, folder);
  for (const PackageEntry& entry : entries) {
    // The head is joined to each stored path with no separator added, and the folders up to the
    // last backslash are made before the write.
    const std::string path = folder + entry.storedPath;
    MakeFolders(path.substr(0, path.find_last_of('\\')));
    Check(WriteWholeFile(path, entry.data), "cannot write " + path);
  }
}

void Robot::WaitFile(const std::string& arguments) {
  std::string_view rest = arguments;
  const std::string path(FirstWord(rest));
  // An empty or missing BYTES reads as 0, so then the file only needs to exist.
  const std::uint64_t wanted = std::strtoull(std::string(rest).c_str(), nullptr, 10);
  StartedProcess& process = Current();
  const DWORD deadline = ::GetTickCount() + static_cast<DWORD>(timeoutMs_);
  for (;;) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) {
      const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      if (size >= wanted) {
        Note("  " + path + " holds " + std::to_string(size) + " bytes");
        return;
      }
    }
    if (HasEnded(process))
      throw StepFailed(current_ + " ended before " + path + " held " + std::string(rest));
    // Taking the difference as a signed int keeps the deadline check correct even when
    // GetTickCount wraps between start and now.
    if (static_cast<int>(::GetTickCount() - deadline) > 0)
      throw StepFailed(path + " did not reach " + std::string(rest) + " bytes");
    // Polling every 2 ms keeps the wait short, so a file can be caught while it is still being
    // written.
    Pump(2);
  }
}

void Robot::MakeInstaller(const std::string& arguments) {
  // Without " | " the choice key is empty and selects kNew. With it, the text after the bar must
  // be exactly digest=none or digest=kept.
  const size_t bar = std::min(arguments.find(" | "), arguments.size());
  std::string_view rest = std::string_view(arguments).substr(0, bar);
  const std::string output(FirstWord(rest));
  const std::string from(FirstWord(rest));
  const std::string package(rest);
  static const std::map<std::string, DigestChoice> kChoices = {
      {"", DigestChoice::kNew}, {"digest=none", DigestChoice::kNone}, {"digest=kept", DigestChoice::kKept}};
  const auto choice = kChoices.find(bar < arguments.size() ? arguments.substr(bar + 3) : std::string());
  if (choice == kChoices.end())
    throw StepFailed("make-installer OUT.exe FROM.exe PACKAGE [| digest=none|kept]");
  const std::string problem = WriteInstallerWithPackage(from, package, output, choice->second);
  // WriteInstallerWithPackage reports failure as text; an empty text means success.
  Check(problem.empty(), problem);
}

void Robot::SetVariable(const std::string& arguments) {
  std::string_view rest = arguments;
  // The value is the rest of the line after NAME, so it may contain spaces.
  const std::string name(FirstWord(rest));
  ::SetEnvironmentVariableW(Wide(name).c_str(), Wide(rest).c_str());
}

void Robot::SetMatch(const std::string& arguments) {
  std::string_view rest = arguments;
  const std::string name(FirstWord(rest));
  const std::string pattern(rest);
  if (name.empty() || pattern.empty()) throw StepFailed("set-match NAME PATTERN");
  // FindFirstFileW returns bare names, so the pattern's folder, up to and including its last
  // backslash, is put back in front. A pattern without a backslash gives an empty folder.
  const std::string folder = pattern.substr(0, pattern.find_last_of('\\') + 1);
  std::vector<std::string> found;
  WIN32_FIND_DATAW entry;
  const HANDLE search = ::FindFirstFileW(Wide(pattern).c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string entryName = Utf8(entry.cFileName);
      // "." and ".." are skipped, since a pattern like "dir\*" also matches them.
      if (entryName != "." && entryName != "..") found.push_back(folder + entryName);
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
  }
  // Zero matches and several matches both fail, so the variable is only ever set to a single
  // entry. Check throws before front() is read on an empty list.
  Check(found.size() == 1, std::to_string(found.size()) + " entries match " + pattern + ", expected one");
  Note("  %" + name + "% = " + found.front());
  ::SetEnvironmentVariableW(Wide(name).c_str(), Wide(found.front()).c_str());
}

void Robot::MakeLinkCommand(const std::string& arguments) {
  const size_t separator = arguments.find(" = ");
  if (separator == std::string::npos) throw StepFailed("make-link LINK = TARGET");
  const std::string link = arguments.substr(0, separator);
  const std::string target = arguments.substr(separator + 3);
  std::string problem;
  const bool made = MakeLink(link, target, problem);
  Check(made, "cannot make the link " + link + ": " + problem);
  // The link is remembered only after it was made, so that the robot's end removes only links that
  // actually exist.
  links_.push_back(link);
  // The note records whether the link is seen as a reparse point or as the target itself, so the
  // transcript shows how the link appears on disk.
  Note(std::string("  ") + (SeenAsLink(link) ? "seen as a reparse point" : "seen as the file itself"));
}

void Robot::RemoveLinkCommand(const std::string& link) {
  Check(RemoveLink(link), "cannot remove the link " + link);
  // The erase-remove idiom drops every copy of the name, so a link made twice under one name is
  // not removed again later.
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

void Robot::Move(const std::string& arguments) {
  const size_t separator = arguments.find(" = ");
  if (separator == std::string::npos) throw StepFailed("move FROM = TO");
  const std::string from = arguments.substr(0, separator);
  const std::string to = arguments.substr(separator + 3);
  // With no flags, MoveFileExW fails when TO exists and will not copy across volumes.
  const bool moved = ::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0) != FALSE;
  // The error is read right after the call, before building the message could change the last
  // error.
  const DWORD error = moved ? 0 : ::GetLastError();
  Check(moved, "cannot move " + from + " to " + to + " (error " + std::to_string(error) + ")");
}

}  // namespace robot
