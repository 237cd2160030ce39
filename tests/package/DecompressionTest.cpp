/*
 * Tests DecompressionStream, which inflates a zlib payload read from a File and hands the output
 * out through Read. Payloads are put on the simulated disk and read back to the end, and the
 * result is compared with the original bytes. One test fixes how many bytes each Read gives.
 * Another fixes when the progress hook runs relative to the refills of the input buffer. A
 * parameterised suite reads streams from zlib at every level and strategy and from hand-written
 * stored and fixed-Huffman encoders.
 */
#include "package/Decompression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "package/ArchiveFormat.h"
#include "IndependentDeflate.h"
#include "TestPackages.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin {
namespace {

constexpr std::string_view kTemp = "C:\\users\\user\\Temp\\";
const std::string kPayload = std::string(kTemp) + "kavrin.kvz";

using test::Deflate;
using test::Noise;

// Builds an uncompressed archive of seven entries: one noise entry of bigEntry bytes, five 49-byte
// tariffs T0–T4 and a short ReadMe. Each entry is a header from EncodeEntryHeader followed by its
// data.
std::string SampleArchive(std::size_t bigEntry) {
  std::string archive;
  const auto add = [&](std::string_view path, const std::string& data) {
    std::string header(kEntryHeaderSize, '\0');
    EncodeEntryHeader(static_cast<std::uint32_t>(data.size()), path,
                      reinterpret_cast<std::uint8_t*>(header.data()));
    archive += header + data;
  };
  add("\\Pictures\\Logo.bmp", Noise(bigEntry));
  for (char i = '0'; i < '5'; ++i) add(std::string("\\Tariffs\\T") + i + ".KVC", std::string(49, 'k'));
  add("\\ReadMe.txt", "Read me.\r\n");
  return archive;
}

// The stream on its own, over a payload on the simulated disk.
class DecompressionStreamTest : public ::testing::Test {
 protected:
  std::unique_ptr<File> Payload(const std::string& bytes) {
    sim.files.AddFile(kPayload, bytes);
    return sim.files.Open(kPayload, FileMode::kRead);
  }

  // Progress hook in the stream's callback form: context is the vector of positions given to
  // SetProgressHook, and the stream's output position at the call is appended to it.
  static void Record(void* context, DecompressionStream& sender) {
    static_cast<std::vector<std::uint64_t>*>(context)->push_back(sender.Position());
  }

  sim::SimulatedWindows sim;
};

// 10,500 bytes through a 1,000-byte buffer give ten full reads, then 500, then 0. A further Read
// after the end still returns 0. Position always equals the bytes handed out so far.
TEST_F(DecompressionStreamTest, ReadGivesCountWhileOutputRemainsThenTheRestThenZero) {
  const std::string data = Noise(10500);
  std::unique_ptr<File> payload = Payload(Deflate(data));
  DecompressionStream stream(*payload);
  std::string out;
  std::vector<std::size_t> counts;
  char buffer[1000];
  for (std::size_t n; (n = stream.Read(buffer, sizeof buffer)) != 0;) {
    counts.push_back(n);
    out.append(buffer, n);
    EXPECT_EQ(stream.Position(), out.size());
  }
  EXPECT_EQ(out, data);
  EXPECT_EQ(counts,
            (std::vector<std::size_t>{1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 500}));
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0u);
}

TEST_F(DecompressionStreamTest, HookFiresAfterEachRefillBeforeInflatingIt) {
  // Stored blocks make the package exactly two input buffers long: 2 + 5 + 65,535 + 5 + 65,521 + 4.
  const std::string data = Noise(65535 + 65521);
  const std::string package = testing::StoredZlib(data);
  // 2 + 5 + 65,535 + 5 + 65,521 + 4 = 131,072, exactly two input buffers, so the hook runs exactly
  // twice.
  ASSERT_EQ(package.size(), 2u * 65536);
  std::unique_ptr<File> payload = Payload(package);
  DecompressionStream stream(*payload);
  std::vector<std::uint64_t> positions;
  stream.SetProgressHook(Record, &positions);
  std::vector<std::uint8_t> buffer(65535);
  std::uint64_t total = 0;
  while (const std::size_t n = stream.Read(buffer.data(), buffer.size())) total += n;
  EXPECT_EQ(total, data.size());
  // Before the second refill the whole first buffer is inflated: its 65,536 bytes less the
  // stream's header and the first block's header.
  EXPECT_EQ(positions, (std::vector<std::uint64_t>{0, 65536 - 2 - 5}));
}

// Packages that other writers made: zlib at every level and strategy, and streams written by
// hand without zlib (stored blocks, fixed-Huffman blocks with runs).
struct Writer {
  // Shown in the test's name.
  std::string name;
  // Turns the raw archive into the zlib package that the stream must read back unchanged.
  std::function<std::string(std::string_view)> write;
};

class OtherWriterTest : public ::testing::TestWithParam<Writer> {};

TEST_P(OtherWriterTest, PackageIsRead) {
  // The 70,000-byte noise entry spans more than one input buffer. The 5,000 repeated bytes give
  // run-length writers long matches, and the noise adds hard-to-compress data after them.
  const std::string archive = SampleArchive(70000) + std::string(5000, 'r') + Noise(3000, 3);
  sim::SimulatedWindows sim;
  sim.files.AddFile(kPayload, GetParam().write(archive));
  std::unique_ptr<File> payload = sim.files.Open(kPayload, FileMode::kRead);
  DecompressionStream stream(*payload);
  std::string out;
  std::vector<char> buffer(65535);
  while (const std::size_t n = stream.Read(buffer.data(), buffer.size())) out.append(buffer.data(), n);
  EXPECT_EQ(out, archive);
}

std::vector<Writer> Writers() {
  std::vector<Writer> writers;
  // Names run ZlibLevel0 to ZlibLevel9. The digit is added as one character, which works because
  // levels stop at 9.
  for (int level = 0; level <= 9; ++level)
    writers.push_back({std::string("ZlibLevel").append(1, static_cast<char>('0' + level)),
                       [level](std::string_view d) { return Deflate(d, level); }});
  writers.push_back({"ZlibHuffmanOnly", [](std::string_view d) { return Deflate(d, 6, Z_HUFFMAN_ONLY); }});
  writers.push_back({"ZlibRunLength", [](std::string_view d) { return Deflate(d, 6, Z_RLE); }});
  writers.push_back({"ZlibFixed", [](std::string_view d) { return Deflate(d, 6, Z_FIXED); }});
  // Stored blocks of 1,000 bytes give many block boundaries within one input buffer.
  writers.push_back({"HandStoredBlocks", [](std::string_view d) { return testing::StoredZlib(d, 1000); }});
  writers.push_back({"HandFixedHuffman", [](std::string_view d) { return testing::FixedHuffmanZlib(d); }});
  return writers;
}

INSTANTIATE_TEST_SUITE_P(Writers, OtherWriterTest, ::testing::ValuesIn(Writers()),
                         [](const ::testing::TestParamInfo<Writer>& info) { return info.param.name; });

}  // namespace
}  // namespace kavrin
