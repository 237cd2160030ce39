// The journal's entries as the install writes them and the undo reads them: one typed entry per
// line, fields apart by a tab (a field's '%' and control characters written as %25, %09, ...).
//   folder  PATH              a folder about to be made
//   file    PATH              a file about to be made (it did not exist)
//   untouched PATH            a file or folder announced as made, which was there all along and stays
//   aside   PATH  ASIDE       an existing file about to be renamed to ASIDE
//   keep    PATH  COPY        a file about to be rewritten; COPY holds it as it was ("": none was there)
//   move    FROM  TO          a rename about to happen
//   key     ROOT  PATH        a registry key about to be made
//   value   ROOT  KEY  NAME  TYPE  HEX   a value about to be written, and what it held (TYPE "-": nothing)
//   commit                    every change is made and its data is on the disk; what was set aside may go
//   abort                     the commit before it was not made final: the install is undone
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/seam/Registry.h"

namespace kavrin {

// The first line of every journal.
inline constexpr std::string_view kJournalHeader = "kavrin-journal 2";

enum class EntryKind : std::uint8_t {
  kFolder,
  kFile,
  kUntouched,
  kAside,
  kKeep,
  kMove,
  kKey,
  kValue,
  kCommit,
  kAbort
};

struct JournalEntry {
  EntryKind kind = EntryKind::kCommit;
  std::string path{};   // the file, folder or key; a move's source
  std::string other{};  // aside: the name aside; keep: the copy ("" none); move: the target; value: its name
  RegistryRoot root = RegistryRoot::kLocalMachine;  // key, value
  bool hadValue = false;                            // value: it existed before the write
  std::uint32_t type = 0;                           // value: its earlier type
  std::string data{};                               // value: its earlier data

  // The entry as one journal line, ending in a line feed.
  std::string Line() const;
};

// Splits a tab-separated line into its fields, undoing the escapes.
std::vector<std::string> SplitFields(std::string_view line);
// Escapes one field for a line.
std::string EscapeField(std::string_view field);

// Reads a whole journal's text: its header, then one entry a line. A last line without its line
// feed was being written when the install stopped and is left out. nullopt when the header is not
// ours or any whole line is not an entry of a known kind and shape: such a journal is not acted on.
std::optional<std::vector<JournalEntry>> ParseJournal(std::string_view text);

}  // namespace kavrin
