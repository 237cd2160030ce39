// A package written as it is built: what it is given is deflated straight into the output file,
// never held whole, and summed on the way when a SHA-256 is given. kvpack and the benchmarks
// write their packages with it.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/seam/Digest.h"
#include "platform/seam/Files.h"

namespace kavrin::host {

class PackageWriter {
 public:
  // level: zlib's, 1 to 9. Throws std::runtime_error when zlib has no memory to begin.
  PackageWriter(File& out, int level, Sha256* sum = nullptr);
  ~PackageWriter();
  PackageWriter(const PackageWriter&) = delete;
  PackageWriter& operator=(const PackageWriter&) = delete;

  // Deflates the next bytes. Throws std::runtime_error, in the user's words, when the output
  // cannot take what was deflated.
  void Add(const void* bytes, std::size_t count);
  // Ends the stream; the output stays open.
  void Finish();

 private:
  void Pump(const void* bytes, std::size_t count, int flush);

  File& out_;
  Sha256* sum_;
  z_stream zlib_{};
  std::vector<std::uint8_t> buffer_;
};

}  // namespace kavrin::host
