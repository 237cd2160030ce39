// Packages made in a test: the archive's bytes written here on their own terms (a 4-byte length,
// a 255-byte zero-filled path, the data), so that the installer's reader is checked against an
// independent writer, and deflated with zlib. Header-only: the host tests and the end-to-end
// robot (a Windows program) use the same builder.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::test {

struct PackageEntry {
  std::string storedPath;
  std::string data;
};

// The archive: each entry's 259-byte header followed by its data. A path longer than 254
// characters is cut to 254 (the field keeps its terminator).
inline std::string BuildArchive(const std::vector<PackageEntry>& entries) {
  std::string archive;
  for (const PackageEntry& entry : entries) {
    const auto length = static_cast<std::uint32_t>(entry.data.size());
    for (int shift = 0; shift < 32; shift += 8) archive += static_cast<char>((length >> shift) & 0xFF);
    std::string path = entry.storedPath.substr(0, 254);
    path.resize(255, '\0');
    archive += path;
    archive += entry.data;
  }
  return archive;
}

// The manifest of entries, written here on its own terms: "KVM1", the count, then for each entry
// its data length (4 bytes), its path's length (1 byte) and the path.
inline std::string BuildManifest(const std::vector<PackageEntry>& entries) {
  std::string manifest = "KVM1";
  const auto put32 = [&manifest](std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) manifest += static_cast<char>((value >> shift) & 0xFF);
  };
  put32(static_cast<std::uint32_t>(entries.size()));
  for (const PackageEntry& entry : entries) {
    put32(static_cast<std::uint32_t>(entry.data.size()));
    manifest += static_cast<char>(entry.storedPath.size());
    manifest += entry.storedPath;
  }
  return manifest;
}

// bytes as one zlib stream at level (the packaging tool uses the fastest).
inline std::string Compress(std::string_view bytes, int level = Z_BEST_COMPRESSION) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
            static_cast<uLong>(bytes.size()), level);
  out.resize(size);
  return out;
}

// bytes as one zlib stream made by deflate itself at level with strategy.
inline std::string Deflate(std::string_view bytes, int level = 1, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream zlib{};
  deflateInit2(&zlib, level, Z_DEFLATED, 15, 8, strategy);
  std::string out(deflateBound(&zlib, static_cast<uLong>(bytes.size())), '\0');
  zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zlib.avail_in = static_cast<uInt>(bytes.size());
  zlib.next_out = reinterpret_cast<Bytef*>(out.data());
  zlib.avail_out = static_cast<uInt>(out.size());
  deflate(&zlib, Z_FINISH);
  out.resize(zlib.total_out);
  deflateEnd(&zlib);
  return out;
}

// A package of size zero bytes, deflated a piece at a time so that no test holds the archive.
inline std::string DeflatedZeros(std::uint64_t size) {
  z_stream zlib{};
  deflateInit(&zlib, 9);
  const std::vector<Bytef> zeros(1 << 20, 0);
  std::string out;
  std::vector<Bytef> buffer(1 << 16);
  std::uint64_t left = size;
  do {
    const std::size_t take = static_cast<std::size_t>(left < zeros.size() ? left : zeros.size());
    zlib.next_in = const_cast<Bytef*>(zeros.data());
    zlib.avail_in = static_cast<uInt>(take);
    left -= take;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      zlib.next_out = buffer.data();
      zlib.avail_out = static_cast<uInt>(buffer.size());
      deflate(&zlib, flush);
      out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - zlib.avail_out);
    } while (zlib.avail_out == 0);
  } while (left > 0);
  deflateEnd(&zlib);
  return out;
}

// Bytes that deflate hardly shrinks, the same every run for a seed.
inline std::string Noise(std::size_t size, unsigned seed = 7) {
  std::uint32_t state = seed * 2654435761u + 1;
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state & 0xFF);
  }
  return bytes;
}

// The package of entries: their archive, deflated.
inline std::string BuildPackage(const std::vector<PackageEntry>& entries, int level = Z_BEST_COMPRESSION) {
  return Compress(BuildArchive(entries), level);
}

// A log record as it stands in the file: the tag filled to ten characters, a space, the path, CR LF.
inline std::string LogLine(std::string_view tag, std::string_view path) {
  std::string line(tag);
  line.append(10 - tag.size(), ' ');
  return line + " " + std::string(path) + "\r\n";
}

}  // namespace kavrin::test
