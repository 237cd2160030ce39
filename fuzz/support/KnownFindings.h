// Findings of the fuzz targets that are reported and not fixed yet; fuzz/findings/README.md tells
// each, and fuzz/findings/ keeps an input that shows it. A target lets a known finding pass, so
// that a run fails only on what is new; KAVRIN_FUZZ_STRICT=1 holds the code to it all the same
// (fuzz/run.sh --findings). When one is fixed, its entry goes and its check is plain again.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "Oracle.h"

namespace kavrin::fuzz {

enum class KnownFinding {
  // CheckPackage accepts a package in which one entry's file stands where another entry needs a
  // folder ("\A" and "\a\b"); the install then fails after it began to write.
  kFileFolderClashAccepted,
  // CheckPackage's message (the unattended log's words) names the entry after the damaged one when
  // its data runs past the archive's end or its name repeats an earlier one's, and then says
  // "no fault" for the repeated name.
  kDamagedEntryMisnamed,
  // kvpack list, verify and unpack accept a package that holds two entries of one name, which
  // the installer refuses as damaged.
  kKvpackAcceptsDuplicates,
  // kvpack pack takes a name whose code page form reads back as another name (code page 1258 and
  // a letter with a combining mark after it: glibc composes it on the way back), so unpack and
  // list give a name other than the one packed.
  kNameChangesInCodePage,
  // DecompressionStream calls some damaged streams cut short (kStreamCutShort where zlib reports
  // damaged data): with its input buffer empty it asks the source first and gives up when the
  // source has no more, without letting inflate use the bits it already holds.
  kDamagedDataToldCutShort,
};

inline bool StrictRun() {
  static const bool strict = [] {
    const char* value = std::getenv("KAVRIN_FUZZ_STRICT");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return strict;
}

// Expect, except that a failure already known as finding passes unless the run is strict.
// True when the property holds.
inline bool ExpectUnlessKnown(KnownFinding finding, bool holds, std::string_view what) {
  if (holds) return true;
  if (!StrictRun()) return false;
  Expect(false, std::string(what) + " [known finding " + std::to_string(static_cast<int>(finding) + 1) + "]");
  return false;
}

}  // namespace kavrin::fuzz
