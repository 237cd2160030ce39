// Packages written by a deflate implementation that shares no code with zlib (libdeflate, which
// the system's image libraries bring), at every one of its levels: kvpack and the installer's
// stream must read them all.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "package/ArchiveFormat.h"
#include "tools/Kvpack.h"

namespace fs = std::filesystem;

namespace kavrin::host {
namespace {

// libdeflate's zlib-format compressor, loaded at run time; absent when the library is not there.
class LibDeflate {
 public:
  // Loads the library by its versioned soname with RTLD_NOW, so every symbol is bound at load. A
  // missing library leaves library_ null and all four pointers null.
  LibDeflate() : library_(dlopen("libdeflate.so.0", RTLD_NOW)) {
    if (library_ == nullptr) return;
    alloc_ = reinterpret_cast<Alloc>(dlsym(library_, "libdeflate_alloc_compressor"));
    compress_ = reinterpret_cast<Compress>(dlsym(library_, "libdeflate_zlib_compress"));
    bound_ = reinterpret_cast<Bound>(dlsym(library_, "libdeflate_zlib_compress_bound"));
    free_ = reinterpret_cast<Free>(dlsym(library_, "libdeflate_free_compressor"));
  }
  ~LibDeflate() {
    // Only a handle that dlopen returned is closed. After this the function pointers dangle, so
    // compressing must end before the object goes.
    if (library_ != nullptr) dlclose(library_);
  }
  // All four symbols must resolve. A library that loads but lacks one counts as absent, and the
  // test skips.
  bool available() const { return alloc_ && compress_ && bound_ && free_; }

  // Allocates a compressor for each call at the given level and sizes the output by the library's
  // bound, then shrinks it to what was written. A failed allocation gives an empty string, and so
  // does a compression that returns 0; the test rejects both.
  std::string ZlibCompress(std::string_view data, int level) const {
    void* compressor = alloc_(level);
    if (compressor == nullptr) return {};
    std::string out(bound_(compressor, data.size()), '\0');
    out.resize(compress_(compressor, data.data(), data.size(), out.data(), out.size()));
    free_(compressor);
    return out;
  }

 private:
  using Alloc = void* (*)(int);
  using Compress = std::size_t (*)(void*, const void*, std::size_t, void*, std::size_t);
  using Bound = std::size_t (*)(void*, std::size_t);
  using Free = void (*)(void*);
  void* library_;
  Alloc alloc_ = nullptr;
  Compress compress_ = nullptr;
  Bound bound_ = nullptr;
  Free free_ = nullptr;
};

// One archive entry: a header of kEntryHeaderSize bytes that encodes the data's size and path,
// then the data itself, so entries join straight into an archive.
std::string Entry(std::string_view path, std::string_view data) {
  std::string header(kEntryHeaderSize, '\0');
  EncodeEntryHeader(static_cast<std::uint32_t>(data.size()), path,
                    reinterpret_cast<std::uint8_t*>(header.data()));
  return header + std::string(data);
}

TEST(OtherDeflate, PackagesOfEveryLevelVerifyAndUnpack) {
  const LibDeflate libdeflate;
  if (!libdeflate.available()) GTEST_SKIP() << "libdeflate.so.0 is not installed";

  std::string text;
  // 20000 CRLF lines with only 397 distinct numbers, so the text repeats heavily and gives the
  // compressor many matches.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 397) + " of the tariff\r\n";
  std::string noise;
  // One byte per step from a linear congruential generator's top bits: 150000 bytes that barely
  // compress.
  for (std::uint32_t i = 0, x = 1; i < 150000; ++i)
    noise.push_back(static_cast<char>((x = x * 1103515245u + 12345u) >> 24));
  // An empty entry and a tiny one sit beside the large ones, so zero-length and short data are
  // read back too.
  const std::string archive = Entry("\\Pictures\\Noise.bin", noise) + Entry("\\Tariffs\\Text.KVC", text) +
                              Entry("\\empty.txt", "") + Entry("\\ReadMe.txt", "read me");

  // The process id keeps parallel runs out of each other's directory.
  const fs::path root = fs::temp_directory_path() / ("other-deflate-" + std::to_string(::getpid()));
  fs::create_directories(root);
  // Levels 0 through 12 cover libdeflate's whole range.
  for (int level = 0; level <= 12; ++level) {
    SCOPED_TRACE("libdeflate level " + std::to_string(level));
    const std::string package = libdeflate.ZlibCompress(archive, level);
    ASSERT_FALSE(package.empty());
    const fs::path path = root / "p.kvz";
    std::ofstream(path, std::ios::binary).write(package.data(), static_cast<std::streamsize>(package.size()));
    // The output folder is cleared each round, so files unpacked at an earlier level cannot pass
    // this level's checks.
    fs::remove_all(root / "out");

    std::ostringstream out, err;
    // verify must pass before unpack runs. ASSERT stops at the first failing level and prints
    // kvpack's error text.
    ASSERT_EQ(RunKvpack({"verify", path.string()}, out, err), 0) << err.str();
    ASSERT_EQ(RunKvpack({"unpack", path.string(), (root / "out").string()}, out, err), 0) << err.str();
    std::ifstream unpacked(root / "out" / "Tariffs" / "Text.KVC", std::ios::binary);
    // The stream is binary, so reading the whole file back compares byte for byte, CRLFs included.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(unpacked), {}), text);
    std::ifstream binary(root / "out" / "Pictures" / "Noise.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(binary), {}), noise);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace kavrin::host
