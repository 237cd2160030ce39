// The package format as the fuzz oracles read it, written apart from the installer's code: zlib
// on the whole input at once for the outer layer, a plain walk over the archive's bytes, and the
// stored path rules as the format describes them. The targets compare the installer's readers
// and kvpack with these.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::fuzz {

// ---------------------------------------------------------------- the zlib layer

// How one zlib stream, given whole, ends.
enum class ZlibEnd {
  kSound,     // the stream ends exactly at the end of the input
  kDamaged,   // inflate refuses the data, the checksum or a preset dictionary
  kCutShort,  // the input ends before the stream does
  kTrailing,  // bytes follow the stream's end
  kTooLarge,  // more than the limit of output: not judged
};

struct Inflated {
  ZlibEnd end = ZlibEnd::kDamaged;
  std::string bytes;  // everything inflate gave, up to where it stopped
};

// Inflates package whole with zlib, giving up past limit bytes of output.
inline Inflated InflateWhole(std::string_view package, std::size_t limit) {
  Inflated result;
  z_stream zlib{};
  if (inflateInit(&zlib) != Z_OK) return result;
  zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(package.data()));
  zlib.avail_in = static_cast<uInt>(package.size());
  char chunk[16384];
  for (;;) {
    zlib.next_out = reinterpret_cast<Bytef*>(chunk);
    zlib.avail_out = sizeof chunk;
    const int status = inflate(&zlib, Z_NO_FLUSH);
    result.bytes.append(chunk, sizeof chunk - zlib.avail_out);
    if (result.bytes.size() > limit) {
      result.end = ZlibEnd::kTooLarge;
      break;
    }
    if (status == Z_STREAM_END) {
      result.end = zlib.avail_in == 0 ? ZlibEnd::kSound : ZlibEnd::kTrailing;
      break;
    }
    if (status == Z_OK) continue;
    // With the whole input given, a stall means the input ran out.
    result.end = status == Z_BUF_ERROR && zlib.avail_in == 0 ? ZlibEnd::kCutShort : ZlibEnd::kDamaged;
    break;
  }
  inflateEnd(&zlib);
  return result;
}

// bytes as one zlib stream at level.
inline std::string Deflated(std::string_view bytes, int level) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), level) != Z_OK)
    return std::string();
  out.resize(size);
  return out;
}

// ---------------------------------------------------------------- stored paths

inline char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string UpperAscii(std::string_view text) {
  std::string out;
  for (char c : text) out += UpperAscii(c);
  return out;
}

// A name the system takes for a device: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1 to COM9, LPT1 to
// LPT9, with anything after a first dot and spaces before it ignored.
inline bool NamesDevice(std::string_view name) {
  std::string base = UpperAscii(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (base == device) return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
         base[3] <= '9';
}

// The stored path rules: at most 254 characters; a backslash, then names separated by single
// backslashes; no name empty, "." or "..", ending in a dot or a space, naming a device, or
// holding a control character, a colon, a slash or one of < > " | ? *.
inline bool IsSoundStoredPath(std::string_view path) {
  if (path.empty() || path.size() > 254 || path[0] != '\\') return false;
  std::size_t start = 1;
  for (;;) {
    const std::size_t end = std::min(path.find('\\', start), path.size());
    const std::string_view name = path.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") return false;
    if (name.back() == '.' || name.back() == ' ') return false;
    for (char c : name) {
      if (static_cast<unsigned char>(c) < 0x20 ||
          std::string_view(":/<>\"|?*").find(c) != std::string_view::npos)
        return false;
    }
    if (NamesDevice(name)) return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

// ---------------------------------------------------------------- the archive

// Where a walk over the archive stopped.
enum class WalkStop {
  kSound,              // at the archive's end, after at least one entry
  kEmpty,              // no byte at all
  kHeaderCut,          // fewer than 259 bytes left for a header
  kPathNotTerminated,  // no zero in the 255 bytes of the path
  kBadPath,            // a stored path against the rules
  kDataPastEnd,        // the data runs past the archive's end
};

struct WalkedEntry {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::string path;
  std::string_view data;  // whole, or what there is of it (the last entry at kDataPastEnd)
  bool whole = true;
};

struct WalkedArchive {
  WalkStop stop = WalkStop::kSound;
  std::uint64_t stopOffset = 0;
  std::string stopPath;              // the path at kBadPath
  std::vector<WalkedEntry> entries;  // every header that passed, in order
  std::size_t headerFill = 0;        // path field bytes after a terminator that are not zero
};

// Walks archive: a 4-byte little-endian length, a 255-byte path field, the data; again to the end.
inline WalkedArchive WalkArchive(std::string_view archive) {
  WalkedArchive walk;
  constexpr std::size_t kHeader = 259;
  if (archive.empty()) {
    walk.stop = WalkStop::kEmpty;
    return walk;
  }
  std::uint64_t at = 0;
  while (at < archive.size()) {
    walk.stopOffset = at;
    if (archive.size() - at < kHeader) {
      walk.stop = WalkStop::kHeaderCut;
      return walk;
    }
    const auto byte = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(archive[at + i]));
    };
    const std::uint32_t length = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    const std::string_view field = archive.substr(at + 4, 255);
    const std::size_t zero = field.find('\0');
    if (zero == std::string_view::npos) {
      walk.stop = WalkStop::kPathNotTerminated;
      return walk;
    }
    const std::string path(field.substr(0, zero));
    if (!IsSoundStoredPath(path)) {
      walk.stop = WalkStop::kBadPath;
      walk.stopPath = path;
      return walk;
    }
    for (char c : field.substr(zero)) walk.headerFill += c != '\0';
    WalkedEntry entry{at, length, path, archive.substr(at + kHeader, length), true};
    if (archive.size() - at - kHeader < length) {
      entry.whole = false;
      walk.entries.push_back(entry);
      walk.stop = WalkStop::kDataPastEnd;
      return walk;
    }
    walk.entries.push_back(entry);
    at += kHeader + length;
  }
  return walk;
}

// The index of the first entry that names the same file as an earlier one (letters A to Z of
// either case taken as one), or entries.size().
inline std::size_t FirstDuplicate(const std::vector<WalkedEntry>& entries) {
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string key = UpperAscii(entries[i].path);
    for (const std::string& earlier : seen)
      if (earlier == key) return i;
    seen.push_back(key);
  }
  return entries.size();
}

// True when one entry's path is a folder on the path of another ("\A" and "\a\b"): the one file
// and the other's folder cannot both be made.
inline bool HasFileFolderClash(const std::vector<WalkedEntry>& entries) {
  for (const WalkedEntry& file : entries) {
    const std::string folder = UpperAscii(file.path) + "\\";
    for (const WalkedEntry& other : entries)
      if (UpperAscii(other.path).starts_with(folder)) return true;
  }
  return false;
}

// The index of the first entry whose file stands where an earlier entry needs a folder, or that
// needs a folder where an earlier entry's file stands; entries.size() when none does.
inline std::size_t FirstClash(const std::vector<WalkedEntry>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string path = UpperAscii(entries[i].path);
    for (std::size_t j = 0; j < i; ++j) {
      const std::string earlier = UpperAscii(entries[j].path);
      if (path.starts_with(earlier + "\\") || earlier.starts_with(path + "\\")) return i;
    }
  }
  return entries.size();
}

}  // namespace kavrin::fuzz
