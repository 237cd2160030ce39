// The journal's text: every kind of entry goes through a line and back unchanged, and a journal
// with any line that is not an entry is no journal at all.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/JournalEntries.h"

namespace kavrin {
namespace {

// Two entries match only when all seven fields agree, so a line format that drops or alters any
// field fails the round trip, even a field that the entry's kind leaves empty.
bool Same(const JournalEntry& a, const JournalEntry& b) {
  return a.kind == b.kind && a.path == b.path && a.other == b.other && a.root == b.root &&
         a.hadValue == b.hadValue && a.type == b.type && a.data == b.data;
}

TEST(JournalEntriesTest, EveryKindGoesThroughItsLineUnchanged) {
  JournalEntry value{EntryKind::kValue, "SOFTWARE\\Mirel\\Kavrin", "Name\twith tab"};
  value.root = RegistryRoot::kCurrentUser;
  value.hadValue = true;
  value.type = 3;
  // The string is built with an explicit length of 5 because it holds a NUL byte. The NUL, a
  // control byte, '%', a tab and a newline must all survive the line format unchanged.
  value.data = std::string("\0\x01%\t\n", 5);
  // The entry keeps hadValue false and empty data, which is the case of a value that did not exist
  // before.
  JournalEntry none{EntryKind::kValue, "SOFTWARE\\Mirel\\Kavrin", "Gone"};
  JournalEntry key{EntryKind::kKey, "SOFTWARE\\Mirel"};
  const std::vector<JournalEntry> entries = {
      {EntryKind::kFolder, "C:\\Apps\\New%25"},
      {EntryKind::kFile, "C:\\Apps\\\\a\r\n.txt"},
      {EntryKind::kUntouched, "C:\\Apps"},
      {EntryKind::kAside, "C:\\Apps\\d1.DAT", "C:\\Apps\\d1.DAT.~kv0"},
      {EntryKind::kKeep, "C:\\Apps\\log", ""},
      {EntryKind::kKeep, "C:\\Apps\\log", "C:\\J\\kept.0"},
      {EntryKind::kMove, "C:\\Apps\\a_", "C:\\Apps\\a"},
      key,
      value,
      none,
      {EntryKind::kCommit},
      {EntryKind::kAbort},
  };
  // Each Line() is appended right after the previous one, so each line must end itself. A final
  // line without its newline would be read as a partial write and dropped, and the size check
  // below would then fail.
  std::string text = std::string(kJournalHeader) + "\n";
  for (const JournalEntry& entry : entries) text += entry.Line();
  const auto parsed = ParseJournal(text);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), entries.size());
  // Streaming i names the index of the entry that failed.
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_TRUE(Same((*parsed)[i], entries[i])) << i;
}

TEST(JournalEntriesTest, ReadsOnlyWholeJournalsOfOurs) {
  const std::string header = std::string(kJournalHeader) + "\n";
  const struct {
    std::string text;
    // A number is how many entries the text must yield.
    std::optional<std::size_t> entries;  // nullopt: no journal of ours
  } cases[] = {
      {"", 0},
      {header.substr(0, 5), 0},  // the header was being written
      {header, 0},
      {header + "file\tC:\\a\n" + "file\tC:\\b", 1},  // the last line was being written
      {"kavrin-journal 1\nfile\tC:\\a\n", std::nullopt},
      {header + "delete\tC:\\a\n", std::nullopt},
      {header + "file\n", std::nullopt},
      {header + "file\t\n", std::nullopt},
      {header + "aside\tC:\\a\t\n", std::nullopt},
      {header + "move\tC:\\a\tC:\\b\tC:\\c\n", std::nullopt},
      {header + "value\tHKLM\tK\tN\t1\t4G\n", std::nullopt},
      {header + "value\tHKCR\tK\tN\t-\t\n", std::nullopt},
      {header + "value\tHKLM\tK\tN\t-\t00\n", std::nullopt},
      {header + "key\tHKLM\t\n", std::nullopt},
      {header + "commit\textra\n", std::nullopt},
  };
  // A text cut short is accepted with what came before the cut: a partial header gives 0 entries,
  // and header + "file\tC:\\a\n" + "file\tC:\\b" gives 1. A complete line with a wrong header,
  // unknown kind, missing or extra field or bad value rejects the whole text.
  for (const auto& c : cases) {
    const auto parsed = ParseJournal(c.text);
    // ASSERT stops the test before *c.entries is read when presence differs.
    ASSERT_EQ(parsed.has_value(), c.entries.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->size(), *c.entries) << c.text;
    }
  }
}

}  // namespace
}  // namespace kavrin
