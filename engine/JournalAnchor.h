// The value under the machine-wide product key that names an install's journal. Only an
// administrator may write it, so what it says is what an install of ours made: the journal's
// folder and file with their identities, the places the install may change, and what was made
// to hold the journal. Recovery acts only on a journal whose folder and file are those objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/seam/Files.h"
#include "platform/seam/Registry.h"

namespace kavrin {

// The value that names the journal while an install runs (and after it was stopped).
inline constexpr std::string_view kJournalAnchorValue = "Setup_Journal";
// The journal's file in its folder.
inline constexpr std::string_view kJournalFileName = "journal";

struct JournalAnchor {
  // kActive: the journal is there, its folder and file are the ones named by identity; a start
  // replays it. kTidy: nothing of the journal is replayed (it is being made, or its work is done);
  // a start removes what is named, as far as it is the installer's own, and the value.
  enum class Stage : std::uint8_t { kTidy = 0, kActive = 1 };
  // What a tidy value says of the install it belonged to. Values never change.
  enum class Ending : std::uint8_t { kNone = 0, kUndone = 1, kCompleted = 2 };

  Stage stage = Stage::kTidy;
  Ending ending = Ending::kNone;
  std::string folder;                 // the journal's private folder, without a final backslash
  std::optional<FileId> folderId;     // its identity (kActive; kTidy when known)
  std::optional<FileId> fileId;       // the journal file's identity (kActive)
  std::string madeParent;             // the folder made to hold it ("" when it was there)
  std::vector<std::string> places;    // the folders the install may change (kActive)
  std::vector<std::string> madeKeys;  // the machine-wide keys made for the value, parent first

  std::string Text() const;
  // The anchor a value's text holds; nullopt when it is not one an install of ours writes.
  static std::optional<JournalAnchor> FromText(std::string_view text);
  std::string JournalPath() const { return folder + "\\" + std::string(kJournalFileName); }
};

// Reads the value: nullopt in anchor when there is none; the registry's code when it cannot be
// read. A value that is not an anchor of ours reads as present but unusable (malformed true).
ErrorCode ReadAnchor(Registry& registry, std::optional<JournalAnchor>& anchor, bool& malformed);
ErrorCode WriteAnchor(Registry& registry, const JournalAnchor& anchor);
// Deletes the value; success when it is gone or was never there.
ErrorCode DeleteAnchor(Registry& registry);

}  // namespace kavrin
