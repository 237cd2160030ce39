/*
 * Turns journal entries into lines and back. Each kind has one row in kKinds with its name and
 * exact field count. Line writes fields through EscapeField. ParseJournal checks the header,
 * splits each finished line with SplitFields and passes it to ParseEntry, which refuses any line
 * whose kind, field count or field contents do not fit. Registry data is written as hex so that
 * any bytes fit in a line.
 */
#include "engine/JournalEntries.h"

#include <cstdio>

namespace kavrin {
namespace {

struct KindName {
  EntryKind kind;
  std::string_view name;
  std::size_t fields;  // the line's fields, its kind included
};

// The counts include the kind's own name: a value line holds the kind, root, key, name, type and
// hex.
constexpr KindName kKinds[] = {
    {EntryKind::kFolder, "folder", 2},
    {EntryKind::kFile, "file", 2},
    {EntryKind::kUntouched, "untouched", 2},
    {EntryKind::kAside, "aside", 3},
    {EntryKind::kKeep, "keep", 3},
    {EntryKind::kMove, "move", 3},
    {EntryKind::kKey, "key", 3},
    {EntryKind::kValue, "value", 6},
    {EntryKind::kCommit, "commit", 1},
    {EntryKind::kAbort, "abort", 1},
};

// Lowercase digits are accepted on reading, though Hex and EscapeField write only uppercase.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Hex(std::string_view data) {
  std::string out;
  for (char c : data) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
    out += pair;
  }
  return out;
}

std::optional<std::string> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

std::string_view RootName(RegistryRoot root) { return root == RegistryRoot::kLocalMachine ? "HKLM" : "HKCU"; }

std::optional<RegistryRoot> RootOf(std::string_view name) {
  if (name == "HKLM") return RegistryRoot::kLocalMachine;
  if (name == "HKCU") return RegistryRoot::kCurrentUser;
  return std::nullopt;
}

std::optional<std::uint32_t> Number(std::string_view text) {
  // At most nine digits, so the largest value is 999999999, which fits in 32 bits.
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// The entry of one whole line; nullopt when it is no entry.
std::optional<JournalEntry> ParseEntry(std::string_view line) {
  // SplitFields gives at least one field, even for an empty text, so f[0] is always there.
  const std::vector<std::string> f = SplitFields(line);
  for (const KindName& known : kKinds) {
    if (f[0] != known.name) continue;
    if (f.size() != known.fields) return std::nullopt;
    JournalEntry entry;
    entry.kind = known.kind;
    switch (known.kind) {
      case EntryKind::kCommit:
      case EntryKind::kAbort:
        return entry;
      case EntryKind::kKey:
      case EntryKind::kValue: {
        const std::optional<RegistryRoot> root = RootOf(f[1]);
        if (!root || f[2].empty()) return std::nullopt;
        entry.root = *root;
        entry.path = f[2];
        if (known.kind == EntryKind::kKey) return entry;
        entry.other = f[3];
        // A "-" type means the value did not exist; its hex field must then be empty, as Line
        // writes it.
        if (f[4] == "-") return f[5].empty() ? std::optional(entry) : std::nullopt;
        const std::optional<std::uint32_t> type = Number(f[4]);
        const std::optional<std::string> data = FromHex(f[5]);
        if (!type || !data) return std::nullopt;
        entry.hadValue = true;
        entry.type = *type;
        entry.data = *data;
        return entry;
      }
      default:
        if (f[1].empty()) return std::nullopt;
        entry.path = f[1];
        if (known.fields == 3) {
          entry.other = f[2];
          // Aside and move need their second path; keep accepts "" to mean no copy.
          if (entry.other.empty() && known.kind != EntryKind::kKeep) return std::nullopt;
        }
        return entry;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string EscapeField(std::string_view field) {
  std::string out;
  for (char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    // Every control byte, including the tab and the line feed, and '%' itself become %XX, so no
    // field can split a line or a field. Example: "a<tab>b%" becomes "a%09b%25".
    if (byte < 0x20 || c == '%') {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", byte);
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> SplitFields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    const std::string_view field =
        line.substr(start, tab == std::string_view::npos ? line.npos : tab - start);
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
      // A '%' without two hex digits after it is kept as it is.
      if (field[i] == '%' && i + 2 < field.size() && HexDigit(field[i + 1]) >= 0 &&
          HexDigit(field[i + 2]) >= 0) {
        out += static_cast<char>(HexDigit(field[i + 1]) * 16 + HexDigit(field[i + 2]));
        i += 2;
      } else {
        out += field[i];
      }
    }
    fields.push_back(std::move(out));
    // A line ending in a tab yields a last empty field; this is how a value entry with no earlier
    // data keeps its six fields.
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

std::string JournalEntry::Line() const {
  std::string name;
  for (const KindName& known : kKinds) {
    if (known.kind == kind) name = known.name;
  }
  std::string line = name;
  auto add = [&line](std::string_view field) {
    line += '\t';
    line += EscapeField(field);
  };
  switch (kind) {
    case EntryKind::kCommit:
    case EntryKind::kAbort:
      break;
    case EntryKind::kKey:
      add(RootName(root));
      add(path);
      break;
    case EntryKind::kValue:
      add(RootName(root));
      add(path);
      add(other);
      add(hadValue ? std::to_string(type) : "-");
      add(hadValue ? Hex(data) : "");
      break;
    case EntryKind::kFolder:
    case EntryKind::kFile:
    case EntryKind::kUntouched:
      add(path);
      break;
    default:
      add(path);
      add(other);
      break;
  }
  return line + '\n';
}

std::optional<std::vector<JournalEntry>> ParseJournal(std::string_view text) {
  const std::string header = std::string(kJournalHeader) + "\n";
  // A journal whose header was still being written holds no change yet.
  if (text.size() < header.size()) {
    // Empty text counts as such a start too; a short text that differs from the header's start is
    // refused.
    if (std::string_view(header).starts_with(text)) return std::vector<JournalEntry>{};
    return std::nullopt;
  }
  if (!text.starts_with(header)) return std::nullopt;
  std::vector<JournalEntry> entries;
  std::size_t start = header.size();
  // The loop stops at the last line feed, which is how an unfinished last line is left out.
  for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    const std::string_view line = text.substr(start, end - start);
    if (line.empty()) continue;
    std::optional<JournalEntry> entry = ParseEntry(line);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace kavrin
