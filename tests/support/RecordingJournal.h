// A change journal for tests of the package's writers: it writes every announcement down in
// order ("folder C:\A", "file C:\A\b", "aside C:\A\b", "keep C:\A\log") and does what the real
// one does with the files (set aside by renaming to the path + ".aside"), without a transaction.
// failAfter makes the announcement that many calls on fail as a journal that cannot be written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "package/ChangeJournal.h"
#include "platform/seam/Files.h"

namespace kavrin::test {

class RecordingJournal final : public ChangeJournal {
 public:
  explicit RecordingJournal(FileSystem& files) : files_(files) {}

  ChangeResult FolderCreating(std::string_view folder) override { return Note("folder", folder); }
  ChangeResult FileCreating(std::string_view file) override { return Note("file", file); }
  ChangeResult Untouched(std::string_view path) override { return Note("untouched", path); }
  ChangeResult SetAside(std::string_view path) override {
    if (ChangeResult noted = Note("aside", path); !noted.ok()) return noted;
    if (files_.Rename(path, std::string(path) + ".aside")) return {};
    return {files_.LastError(), false};
  }
  ChangeResult FileChanging(std::string_view path) override { return Note("keep", path); }

  std::vector<std::string> calls;
  int failAfter = -1;  // the count of announcements that succeed before one fails; -1: none fails

 private:
  ChangeResult Note(std::string_view kind, std::string_view path) {
    if (failAfter == 0) return {error::kDiskFull, true};
    if (failAfter > 0) --failAfter;
    calls.push_back(std::string(kind) + " " + std::string(path));
    return {};
  }

  FileSystem& files_;
};

}  // namespace kavrin::test
