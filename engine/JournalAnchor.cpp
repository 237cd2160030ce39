/*
 * Writes the journal anchor as one line of tab-separated, escaped fields and reads it back, and
 * keeps it as a string value under the machine-wide product key. FromText is the inverse of Text
 * and refuses any text not in exactly that shape; ReadAnchor turns such a text into an empty
 * anchor flagged malformed rather than into no anchor.
 */
#include "engine/JournalAnchor.h"

#include <algorithm>
#include <cstdio>

#include "engine/JournalEntries.h"
#include "platform/Settings.h"
#include "platform/base/ProductNames.h"

namespace kavrin {
namespace {

constexpr std::string_view kVersion = "kavrin-anchor 2";

// An identity is 8 hex digits of volume, a colon and 16 of index, 25 characters in all; "-" stands
// for none. Example: volume 0x1A2B, index 5 gives "00001A2B:0000000000000005".
std::string IdText(const std::optional<FileId>& id) {
  if (!id) return "-";
  char text[48];
  std::snprintf(text, sizeof text, "%08X:%016llX", id->volume, static_cast<unsigned long long>(id->index));
  return text;
}

// The outer nullopt means the text is unreadable, the inner empty optional means "-". Only
// uppercase digits are taken, as IdText writes them.
std::optional<std::optional<FileId>> IdFrom(std::string_view text) {
  if (text == "-") return std::optional<FileId>{};
  if (text.size() != 25 || text[8] != ':') return std::nullopt;
  FileId id;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8) continue;
    const char c = text[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    if (i < 8)
      id.volume = id.volume * 16 + static_cast<std::uint32_t>(digit);
    else
      id.index = id.index * 16 + static_cast<std::uint64_t>(digit);
  }
  return std::optional<FileId>(id);
}

}  // namespace

std::string JournalAnchor::Text() const {
  std::string text(kVersion);
  auto add = [&text](std::string_view field) {
    text += '\t';
    text += EscapeField(field);
  };
  add(stage == Stage::kActive ? "active" : "tidy");
  add(std::to_string(static_cast<int>(ending)));
  add(folder);
  add(IdText(folderId));
  add(IdText(fileId));
  add(madeParent);
  // The count lets FromText tell where the places end and the made keys, which run to the line's
  // end, begin.
  add(std::to_string(places.size()));
  for (const std::string& place : places) add(place);
  for (const std::string& key : madeKeys) add(key);
  return text;
}

std::optional<JournalAnchor> JournalAnchor::FromText(std::string_view text) {
  const std::vector<std::string> f = SplitFields(text);
  if (f.size() < 8 || f[0] != kVersion || (f[1] != "active" && f[1] != "tidy")) return std::nullopt;
  JournalAnchor anchor;
  anchor.stage = f[1] == "active" ? Stage::kActive : Stage::kTidy;
  if (f[2].size() != 1 || f[2][0] < '0' || f[2][0] > '2') return std::nullopt;
  anchor.ending = static_cast<Ending>(f[2][0] - '0');
  anchor.folder = f[3];
  const auto folderId = IdFrom(f[4]);
  const auto fileId = IdFrom(f[5]);
  if (!folderId || !fileId || anchor.folder.size() < 4) return std::nullopt;
  anchor.folderId = *folderId;
  anchor.fileId = *fileId;
  anchor.madeParent = f[6];
  std::size_t places = 0;
  for (char c : f[7]) {
    // Testing before each digit keeps the count at most 100 * 10 + 9 = 1009, so it cannot
    // overflow; the field-count test below then refuses a count the line does not hold.
    if (c < '0' || c > '9' || places > 100) return std::nullopt;
    places = places * 10 + static_cast<std::size_t>(c - '0');
  }
  if (f[7].empty() || f.size() < 8 + places) return std::nullopt;
  anchor.places.assign(f.begin() + 8, f.begin() + static_cast<std::ptrdiff_t>(8 + places));
  anchor.madeKeys.assign(f.begin() + static_cast<std::ptrdiff_t>(8 + places), f.end());
  // An active anchor is replayed, so it must name both identities and at least one place.
  if (anchor.stage == Stage::kActive && (!anchor.folderId || !anchor.fileId || anchor.places.empty()))
    return std::nullopt;
  return anchor;
}

ErrorCode ReadAnchor(Registry& registry, std::optional<JournalAnchor>& anchor, bool& malformed) {
  anchor.reset();
  malformed = false;
  StoredValue value;
  if (const ErrorCode read = ReadRegistryValue(registry, RegistryRoot::kLocalMachine, product::kProductKey,
                                               kJournalAnchorValue, value);
      read != error::kSuccess || !value.present)
    return read;
  std::string_view text(reinterpret_cast<const char*>(value.data.data()), value.data.size());
  // The stored string may carry its terminating null; only the text before the first null is
  // parsed.
  text = text.substr(0, text.find('\0'));
  anchor = JournalAnchor::FromText(text);
  if (!anchor) {
    malformed = true;
    // An empty tidy anchor with malformed set tells the caller that a value is present but names
    // nothing usable, unlike the nullopt of no value.
    anchor = JournalAnchor{};
  }
  return error::kSuccess;
}

ErrorCode WriteAnchor(Registry& registry, const JournalAnchor& anchor) {
  return WriteRegistryValue(registry, RegistryRoot::kLocalMachine, product::kProductKey, kJournalAnchorValue,
                            regtype::kSz, anchor.Text());
}

ErrorCode DeleteAnchor(Registry& registry) {
  return DeleteRegistryValue(registry, RegistryRoot::kLocalMachine, product::kProductKey,
                             kJournalAnchorValue);
}

}  // namespace kavrin
