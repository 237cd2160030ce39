// Fuzz target: the archive's entries, the input being a raw (inflated) archive. The header and
// path checks are read three ways, CheckArchive over a file of the simulated Windows and the
// streaming ArchiveReader reading the data whole, in small pieces or skipping it, and all must
// agree with an independent walk of the bytes: the same verdict, the same entries and data, and
// an accepted archive written again with EncodeEntryHeader gives back the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "IndependentPackage.h"
#include "Oracle.h"
#include "package/ArchiveFormat.h"
#include "package/ArchiveReader.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin::fuzz {
namespace {

// How a reader run consumes each entry's data.
enum class DataUse { kWhole, kSmallPieces, kSkip };

struct ReaderRun {
  ArchiveFault fault = ArchiveFault::kNone;
  std::string faultPath;
  std::vector<ArchiveEntryInfo> entries;  // every header handed out
  std::vector<std::string> data;          // what was read of each (kSkip: nothing)
  std::uint64_t position = 0;
};

ReaderRun RunReader(std::string_view archive, DataUse use) {
  std::size_t at = 0;
  ArchiveReader reader([&](void* buffer, std::size_t count) {
    const std::size_t take = std::min(count, archive.size() - at);
    std::copy_n(archive.data() + at, take, static_cast<char*>(buffer));
    at += take;
    return take;
  });
  ReaderRun run;
  while (const std::optional<ArchiveEntryInfo> entry = reader.Next()) {
    Expect(entry->offset == reader.position() - kEntryHeaderSize,
           "the entry's offset is where its header began");
    run.entries.push_back(*entry);
    std::string data;
    if (use == DataUse::kSkip) {
      const bool skipped = reader.SkipData();
      Expect(skipped == (reader.fault() == ArchiveFault::kNone), "SkipData is false exactly at a fault");
      continue;
    }
    const std::size_t piece = use == DataUse::kWhole ? entry->dataLength + std::size_t{1} : 7;
    std::string buffer(std::min<std::size_t>(piece, 1 << 20), '\0');
    for (;;) {
      const std::size_t got = reader.ReadData(buffer.data(), buffer.size());
      if (got == 0) break;
      data.append(buffer.data(), got);
    }
    Expect(data.size() <= entry->dataLength, "no more data than the header's length");
    run.data.push_back(std::move(data));
  }
  run.fault = reader.fault();
  run.faultPath = reader.faultPath();
  run.position = reader.position();
  return run;
}

// The fault the installer's readers must give where the independent walk stopped.
ArchiveFault ExpectedFault(const WalkedArchive& walk) {
  switch (walk.stop) {
    case WalkStop::kSound:
      return ArchiveFault::kNone;
    case WalkStop::kEmpty:
      return ArchiveFault::kEmpty;
    case WalkStop::kHeaderCut:
      return ArchiveFault::kHeaderCutShort;
    case WalkStop::kPathNotTerminated:
      return ArchiveFault::kPathNotTerminated;
    case WalkStop::kBadPath:
      return CheckStoredPath(walk.stopPath);
    case WalkStop::kDataPastEnd:
      return ArchiveFault::kDataPastEnd;
  }
  return ArchiveFault::kReadFailed;
}

bool SameEntry(const ArchiveEntryInfo& entry, const WalkedEntry& walked) {
  return entry.offset == walked.offset && entry.dataLength == walked.length &&
         entry.storedPath == walked.path;
}

void CheckReaderRun(const ReaderRun& run, const WalkedArchive& walk, ArchiveFault expected, DataUse use) {
  Expect(run.fault == expected, "the streaming reader's fault is the independent walk's");
  if (walk.stop == WalkStop::kBadPath)
    Expect(run.faultPath == walk.stopPath, "the streaming reader names the refused path");
  Expect(run.entries.size() == walk.entries.size(),
         "the streaming reader hands out every header that passed");
  for (std::size_t i = 0; i < run.entries.size(); ++i) {
    Expect(SameEntry(run.entries[i], walk.entries[i]), "the streaming reader's entry is the walk's");
    if (use != DataUse::kSkip) Expect(run.data[i] == walk.entries[i].data, "the entry's data is the walk's");
  }
}

}  // namespace
}  // namespace kavrin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace kavrin;
  using namespace kavrin::fuzz;
  const std::string_view archive(reinterpret_cast<const char*>(bytes), size);
  const WalkedArchive walk = WalkArchive(archive);
  const ArchiveFault expected = ExpectedFault(walk);

  // Every path a header held, accepted or not, is judged alike by the installer and the rules.
  for (const WalkedEntry& entry : walk.entries)
    Expect(CheckStoredPath(entry.path) == ArchiveFault::kNone, "CheckStoredPath takes a path the rules take");
  if (walk.stop == WalkStop::kBadPath)
    Expect(expected != ArchiveFault::kNone,
           "CheckStoredPath refuses a path the rules refuse: " + Shown(walk.stopPath));

  // The seekable check over the archive as a file.
  sim::SimFileSystem files;
  files.AddFile("C:\\archive.bin", archive);
  std::unique_ptr<File> file = files.Open("C:\\archive.bin", FileMode::kRead);
  Expect(file != nullptr, "the simulated file opens");
  std::vector<ArchiveEntryInfo> visited;
  const ArchiveCheck check =
      CheckArchive(*file, [&](const ArchiveEntryInfo& entry) { visited.push_back(entry); });
  Expect(check.fault == expected, "CheckArchive's fault is the independent walk's");
  std::size_t wholeEntries = 0;
  std::uint64_t wholeData = 0;
  for (const WalkedEntry& entry : walk.entries) {
    if (!entry.whole) continue;
    ++wholeEntries;
    wholeData += entry.length;
  }
  Expect(check.entries == wholeEntries && visited.size() == wholeEntries,
         "CheckArchive counts and shows every whole entry");
  for (std::size_t i = 0; i < visited.size(); ++i)
    Expect(SameEntry(visited[i], walk.entries[i]), "CheckArchive's entry is the walk's");
  Expect(check.dataBytes == wholeData, "CheckArchive's data bytes are the walk's");
  if (walk.stop == WalkStop::kBadPath)
    Expect(check.faultPath == walk.stopPath, "CheckArchive names the refused path");
  if (check.ok())
    Expect(check.faultOffset == 0 && check.faultPath.empty(), "a sound archive has no fault's place");
  else if (walk.stop != WalkStop::kEmpty)
    Expect(check.faultOffset == walk.stopOffset, "CheckArchive places the fault where the walk stopped");

  // The streaming reader, three ways.
  for (const DataUse use : {DataUse::kWhole, DataUse::kSmallPieces, DataUse::kSkip}) {
    const ReaderRun run = RunReader(archive, use);
    CheckReaderRun(run, walk, expected, use);
    if (expected == ArchiveFault::kNone)
      Expect(run.position == archive.size(), "a sound archive is read to its end");
  }

  // An accepted archive written again is the input, but for what follows a path's terminator
  // (which the readers ignore and the writer fills with zeros).
  if (expected == ArchiveFault::kNone) {
    std::string written;
    std::string input(archive);
    for (const WalkedEntry& entry : walk.entries) {
      std::uint8_t header[kEntryHeaderSize];
      EncodeEntryHeader(entry.length, entry.path, header);
      written.append(reinterpret_cast<const char*>(header), sizeof header);
      written.append(entry.data);
      std::fill_n(input.begin() + static_cast<std::ptrdiff_t>(entry.offset + 4 + entry.path.size()),
                  kStoredPathField - entry.path.size(), '\0');
      ArchiveEntryHeader decoded;
      Expect(DecodeEntryHeader(header, decoded) == ArchiveFault::kNone && decoded.Path() == entry.path &&
                 decoded.DataLength == entry.length,
             "a written header reads back as it was written");
      for (char c : entry.path)
        Expect(static_cast<unsigned char>(c) >= 0x20, "no accepted path holds a control character");
    }
    Expect(written == input, "an accepted archive written again is the input");
  }
  return 0;
}
