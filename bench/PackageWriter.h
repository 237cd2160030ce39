// Packages written by the benchmarks: deflated at the packaging tool's level straight into a
// host file, entry by entry, never holding an entry whole.
#pragma once

#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tools/PosixFiles.h"

namespace kavrin {

// Deflates what it is given at the package's level and writes it to a host file as it goes.
class StreamingPackageWriter {
 public:
  explicit StreamingPackageWriter(const std::string& path)
      : file_(host::OpenHostFile(path, FileMode::kCreateAlways)) {
    if (!file_ || deflateInit(&zlib_, 1) != Z_OK) std::abort();
  }
  ~StreamingPackageWriter() { deflateEnd(&zlib_); }
  void Add(const void* bytes, std::size_t count) { Pump(bytes, count, Z_NO_FLUSH); }
  void Finish() {
    Pump(nullptr, 0, Z_FINISH);
    file_->Close();
  }

 private:
  void Pump(const void* bytes, std::size_t count, int flush) {
    zlib_.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
    zlib_.avail_in = static_cast<uInt>(count);
    int result = Z_OK;
    do {
      zlib_.next_out = out_.data();
      zlib_.avail_out = static_cast<uInt>(out_.size());
      result = deflate(&zlib_, flush);
      const std::size_t made = out_.size() - zlib_.avail_out;
      if (file_->Write(out_.data(), made).count != made) std::abort();
    } while (zlib_.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  }

  std::unique_ptr<File> file_;
  z_stream zlib_{};
  std::vector<Bytef> out_ = std::vector<Bytef>(1 << 16);
};

}  // namespace kavrin
