/*
 * Checks a package the way the installer reads it and reports the first reason to refuse it.
 * WalkPackage inflates the file in 64 KiB pieces and runs a small state machine over them. Entry
 * headers are gathered across piece boundaries into a fixed buffer, and each header's data is then
 * counted down and passed to the visitor, however the pieces fall. Every header is decoded, and
 * its path is checked alone and against all earlier paths before the visitor sees it. Stream
 * faults become plain advice in DescribeStreamFault, which uses a peek at the first two bytes.
 */
#include "tools/PackageWalk.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <vector>

#include "package/Decompression.h"
#include "package/StoredPathSet.h"

namespace kavrin::host {

namespace {

// A header may start at offset 0x7FFFFFFF at most; a header at 0x80000000 is refused before any of
// its bytes are read.
constexpr std::uint64_t kLargestChainOffset = 0x7FFFFFFF;

// The start of a message about the entry at index (counted from 0) and offset.
std::string AtEntry(std::size_t index, std::uint64_t offset, std::string_view path) {
  // index is counted from 0 but shown from 1: index 0 and offset 0 give "entry 1 at archive offset
  // 0: ".
  std::string text = "entry " + std::to_string(index + 1) + " at archive offset " + std::to_string(offset);
  if (!path.empty()) text += " (" + std::string(path) + ")";
  return text + ": ";
}

// True when the first two bytes make a zlib header: deflate, and the check bits right.
bool BeginsAsPackage(File& file) {
  std::uint8_t head[2];
  if (!file.Seek(0)) return false;
  const IoResult read = file.Read(head, sizeof head);
  // The low four bits of the first byte must be 8, and the two bytes read as a big-endian number
  // must be a multiple of 31; for 0x78 0x9C, 30876 = 31 × 996.
  const bool zlib =
      read.ok() && read.count == 2 && (head[0] & 0x0F) == 8 && (head[0] * 256 + head[1]) % 31 == 0;
  // Rewinds to offset 0 before the decompression stream is built; a failed rewind also gives
  // false.
  return file.Seek(0) && zlib;
}

// Why the package's outer layer was refused, in the words of someone who only made or copied it.
std::string DescribeStreamFault(const PackageError& error, bool beginsAsPackage, std::uint64_t fileSize) {
  switch (error.fault()) {
    case PackageFault::kStreamCutShort:
      if (fileSize == 0) return "it is empty, not a package";
      return "it is cut short: the file ends before the package does (an interrupted copy or download?); "
             "copy it again, or pack the folder again";
    case PackageFault::kTrailingBytes:
      return "it has bytes after the end of the package (was something appended to the file?); pack the "
             "folder "
             "again";
    case PackageFault::kPayloadUnreadable:
      return "it cannot be read: " + std::generic_category().message(static_cast<int>(error.systemError()));
    case PackageFault::kOutOfMemory:
      return "there is not enough memory to read it";
    default:
      // For any other fault, the first two bytes decide between a file that is not a package and a
      // damaged one.
      if (!beginsAsPackage)
        return "it is not a package: it does not begin as one does (kvpack pack writes packages)";
      return "it is damaged: its compressed content is broken or does not match its checksum (was the file "
             "changed after it was packed?); pack the folder again";
  }
}

// True when text holds a byte below 32, which no Windows file name holds.
bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

PackageWalk WalkPackage(File& file, const PackageVisitor& visitor) {
  PackageWalk walk;
  const auto fail = [&](std::string message) {
    walk.ok = false;
    walk.message = std::move(message);
    return walk;
  };

  std::vector<std::uint8_t> chunk(1 << 16);
  std::uint8_t header[kEntryHeaderSize];
  std::size_t headerFill = 0;
  std::uint64_t dataLeft = 0;
  bool inData = false;
  std::uint64_t entryOffset = 0;
  std::string entryPath;
  StoredPathSet paths;
  std::vector<std::string> storedPaths;  // in the order added to paths
  const bool beginsAsPackage = BeginsAsPackage(file);
  const std::uint64_t fileSize = file.Size();

  try {
    DecompressionStream stream(file);
    for (;;) {
      const std::size_t count = stream.Read(chunk.data(), chunk.size());
      if (count == 0) break;
      std::size_t at = 0;
      while (at < count) {
        if (inData) {
          const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(dataLeft, count - at));
          if (take > 0 && visitor.data) {
            if (std::string stop = visitor.data(chunk.data() + at, take); !stop.empty()) return fail(stop);
          }
          at += take;
          dataLeft -= take;
          walk.archiveBytes += take;
          if (dataLeft == 0) {
            inData = false;
            ++walk.entries;
            if (visitor.entryEnd) {
              if (std::string stop = visitor.entryEnd(); !stop.empty()) return fail(stop);
            }
          }
          continue;
        }
        if (headerFill == 0) {
          // This is the first byte of a new header: its offset in the inflated archive is kept for
          // messages and checked against the limit once per entry.
          entryOffset = walk.archiveBytes;
          if (entryOffset > kLargestChainOffset)
            return fail(AtEntry(walk.entries, entryOffset, "") +
                        std::string(DescribeArchiveFault(ArchiveFault::kArchiveTooLarge)));
        }
        const std::size_t take = std::min(kEntryHeaderSize - headerFill, count - at);
        std::copy_n(chunk.data() + at, take, header + headerFill);
        headerFill += take;
        at += take;
        walk.archiveBytes += take;
        // A header split across two pieces waits here for the rest of its bytes.
        if (headerFill < kEntryHeaderSize) continue;
        headerFill = 0;

        ArchiveEntryHeader decoded;
        if (const ArchiveFault fault = DecodeEntryHeader(header, decoded); fault != ArchiveFault::kNone)
          return fail(AtEntry(walk.entries, entryOffset, "") + std::string(DescribeArchiveFault(fault)));
        entryPath = std::string(decoded.Path());
        if (const ArchiveFault fault = CheckStoredPath(entryPath); fault != ArchiveFault::kNone)
          return fail(AtEntry(walk.entries, entryOffset, entryPath) +
                      std::string(DescribeArchiveFault(fault)));
        if (HasControlCharacter(entryPath))
          return fail(AtEntry(walk.entries, entryOffset, "") + "the stored path holds a control character");
        if (const StoredPathClash clash = paths.Add(entryPath); clash.fault != ArchiveFault::kNone)
          return fail(AtEntry(walk.entries, entryOffset, entryPath) +
                      std::string(DescribeArchiveFault(clash.fault)) + " (the earlier entry " +
                      storedPaths[clash.earlier] + ")");
        storedPaths.push_back(entryPath);
        if (visitor.entry) {
          if (std::string stop = visitor.entry(ArchiveEntryInfo{entryOffset, decoded.DataLength, entryPath});
              !stop.empty())
            return fail(stop);
        }
        walk.dataBytes += decoded.DataLength;
        dataLeft = decoded.DataLength;
        inData = true;
        // An entry with no data ends at once, so the next byte begins the next header.
        if (dataLeft == 0) {
          inData = false;
          ++walk.entries;
          if (visitor.entryEnd) {
            if (std::string stop = visitor.entryEnd(); !stop.empty()) return fail(stop);
          }
        }
      }
    }
  } catch (const PackageError& error) {
    // Stream faults are not tied to an entry, so the message names none.
    return fail(DescribeStreamFault(error, beginsAsPackage, fileSize));
  }

  // The stream ended soundly but the chain did not: a partly read header, or data still owed,
  // means the archive is cut short.
  if (headerFill != 0)
    return fail(AtEntry(walk.entries, entryOffset, "") +
                std::string(DescribeArchiveFault(ArchiveFault::kHeaderCutShort)));
  if (inData)
    return fail(AtEntry(walk.entries, entryOffset, entryPath) +
                std::string(DescribeArchiveFault(ArchiveFault::kDataPastEnd)) + " (" +
                std::to_string(dataLeft) + " bytes missing)");
  // A sound stream that holds no entries is refused too.
  if (walk.entries == 0) return fail(std::string(DescribeArchiveFault(ArchiveFault::kEmpty)));
  walk.ok = true;
  return walk;
}

}  // namespace kavrin::host
