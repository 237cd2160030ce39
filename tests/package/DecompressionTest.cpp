#include "package/Decompression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <exception>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "package/ArchiveFormat.h"
#include "platform/sim/SimulatedWindows.h"
#include "tests/tools/IndependentDeflate.h"

namespace kavrin {
namespace {

constexpr std::string_view kTemp = "C:\\users\\user\\Temp\\";
const std::string kPayload = std::string(kTemp) + "kavrin.kvz";
const std::string kArchive = std::string(kTemp) + "kavrin.tmp";

// Bytes that deflate hardly shrinks, the same every run.
std::string Noise(std::size_t size, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string Deflate(std::string_view data, int level = 1, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream zlib{};
  EXPECT_EQ(deflateInit2(&zlib, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
  std::string out(deflateBound(&zlib, data.size()), '\0');
  zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zlib.avail_in = static_cast<uInt>(data.size());
  zlib.next_out = reinterpret_cast<Bytef*>(out.data());
  zlib.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zlib, Z_FINISH), Z_STREAM_END);
  out.resize(zlib.total_out);
  deflateEnd(&zlib);
  return out;
}

// A package of size zero bytes, deflated a piece at a time so that no test holds the archive.
std::string DeflatedZeros(std::uint64_t size) {
  z_stream zlib{};
  EXPECT_EQ(deflateInit(&zlib, 9), Z_OK);
  const std::vector<Bytef> zeros(1 << 20, 0);
  std::string out;
  std::vector<Bytef> buffer(1 << 16);
  std::uint64_t left = size;
  int result = Z_OK;
  do {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    zlib.next_in = const_cast<Bytef*>(zeros.data());
    zlib.avail_in = static_cast<uInt>(take);
    left -= take;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      zlib.next_out = buffer.data();
      zlib.avail_out = static_cast<uInt>(buffer.size());
      result = deflate(&zlib, flush);
      out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - zlib.avail_out);
    } while (zlib.avail_out == 0);
  } while (left > 0);
  EXPECT_EQ(result, Z_STREAM_END);
  deflateEnd(&zlib);
  return out;
}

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

// The stage as the install sequence runs it: inside the dialog's procedure, with the progress
// bar made. Keeps the work record so a test can see that every stream was released.
class DecompressionStageTest : public ::testing::Test {
 protected:
  DecompressionStageTest() : context(sim.platform()) {
    context.temporaryFolder = std::string(kTemp);
    context.stagedPayloadPath = kPayload;
  }

  // Runs the stage; the error it raised, if any.
  std::optional<PackageError> Run() {
    std::optional<PackageError> raised;
    sim.ui.RunModalDialog(
        "MAINDIALOG",
        [&](WindowHandle dialog, std::uint32_t message, std::uintptr_t, std::intptr_t) -> std::intptr_t {
          if (message != wm::kInitDialog) return 0;
          context.mainWindow = dialog;
          context.progressBar = sim.ui.CreateProgressBar(dialog, 10, 200, 330, 16);
          sim.files.ClearChanges();
          auto work = std::make_unique<DecompressionWork>();
          try {
            DecompressPackage(context, *work);
          } catch (const PackageError& error) {
            raised = error;
          }
          released = !work->Source && !work->Destination && !work->Decompressor;
          sim.ui.EndModalDialog(dialog, 1);
          return 1;
        });
    return raised;
  }

  // The messages sent to the progress bar, in order.
  std::vector<sim::SentMessage> ProgressMessages() const {
    std::vector<sim::SentMessage> messages;
    for (const sim::SentMessage& m : sim.ui.Sent())
      if (m.window == context.progressBar) messages.push_back(m);
    return messages;
  }

  std::vector<std::uintptr_t> Positions() const {
    std::vector<std::uintptr_t> positions;
    for (const sim::SentMessage& m : ProgressMessages())
      if (m.message == wm::kPbmSetPos) positions.push_back(m.wParam);
    return positions;
  }

  std::vector<std::intptr_t> Ranges() const {
    std::vector<std::intptr_t> ranges;
    for (const sim::SentMessage& m : ProgressMessages())
      if (m.message == wm::kPbmSetRange) ranges.push_back(m.lParam);
    return ranges;
  }

  sim::SimulatedWindows sim;
  Context context;
  bool released = false;
};

TEST_F(DecompressionStageTest, InflatesThePackageIntoTheTemporaryArchive) {
  const std::string archive = SampleArchive(150000);
  const std::string package = Deflate(archive);
  ASSERT_GT(package.size(), 2 * DecompressionStream::kInputBufferSize);
  sim.files.AddFile(kPayload, package);

  ASSERT_FALSE(Run().has_value());

  EXPECT_EQ(sim.files.Content(kArchive), archive);
  EXPECT_EQ(sim.files.Content(kPayload), package);
  EXPECT_TRUE(released);
  EXPECT_EQ(sim.files.OpenHandles(), 0u);
  EXPECT_TRUE(sim.ui.MessageBoxes().empty());
  EXPECT_EQ(sim.ui.ItemTextOf(context.mainWindow, 103), "Decompresing archive ...");

  // Range 0..2048 and step 1; one position per 64 KiB of package, the first before anything is
  // inflated; then the range of the archive in KiB and step 1 again.
  const std::size_t refills = (package.size() + 65535) / 65536;
  const std::vector<sim::SentMessage> messages = ProgressMessages();
  ASSERT_EQ(messages.size(), 2 + refills + 2);
  EXPECT_EQ(messages[0].message, wm::kPbmSetRange);
  EXPECT_EQ(messages[0].wParam, 0u);
  EXPECT_EQ(messages[0].lParam, MakeLongParam(0, 2048));
  EXPECT_EQ(messages[1].message, wm::kPbmSetStep);
  EXPECT_EQ(messages[1].wParam, 1u);
  EXPECT_EQ(messages[1].lParam, 0);
  const std::vector<std::uintptr_t> positions = Positions();
  ASSERT_EQ(positions.size(), refills);
  EXPECT_EQ(positions.front(), 0u);
  for (std::size_t i = 1; i < positions.size(); ++i) EXPECT_GT(positions[i], positions[i - 1]);
  EXPECT_LE(positions.back(), archive.size() / 1024);
  for (std::size_t i = 2; i < 2 + refills; ++i) EXPECT_EQ(messages[i].lParam, 0);
  const sim::SentMessage& range = messages[2 + refills];
  EXPECT_EQ(range.message, wm::kPbmSetRange);
  EXPECT_EQ(range.lParam, MakeLongParam(0, static_cast<std::uint16_t>(archive.size() / 1024)));
  EXPECT_EQ(messages.back().message, wm::kPbmSetStep);
  EXPECT_EQ(messages.back().wParam, 1u);
}

TEST_F(DecompressionStageTest, ArchiveUnderOneKibibyteLeavesRangeZeroToZero) {
  sim.files.AddFile(kPayload, Deflate(std::string(1023, 'x')));
  ASSERT_FALSE(Run().has_value());
  EXPECT_EQ(Ranges(), (std::vector<std::intptr_t>{MakeLongParam(0, 2048), MakeLongParam(0, 0)}));
  EXPECT_EQ(Positions(), std::vector<std::uintptr_t>{0});
}

TEST_F(DecompressionStageTest, RangeOfALargeArchiveKeepsOnlyItsLow16Bits) {
  const std::uint64_t size = (64ull << 20) + 5 * 1024 + 100;  // 65,541 KiB
  sim.files.AddFile(kPayload, DeflatedZeros(size));
  ASSERT_FALSE(Run().has_value());
  EXPECT_EQ(Ranges(), (std::vector<std::intptr_t>{MakeLongParam(0, 2048), MakeLongParam(0, 5)}));
  EXPECT_EQ(sim.files.Content(kArchive)->size(), size);
}

TEST_F(DecompressionStageTest, EarlierTemporaryArchiveIsReplacedFromItsFirstByte) {
  sim.files.AddFile(kArchive, std::string(300000, '#'));
  sim.files.AddFile(kPayload, Deflate("short archive"));
  ASSERT_FALSE(Run().has_value());
  EXPECT_EQ(sim.files.Content(kArchive), "short archive");
  EXPECT_EQ(sim.files.Changes(), std::vector<std::string>{"Create " + kArchive});
}

// One way a package or the disk can be wrong, and what the stage must make of it.
struct StageFault {
  const char* name;
  std::function<void(sim::SimFileSystem&, const std::string& package)> arrange;
  PackageFault fault;
  ErrorCode systemError;
  bool archiveCreated;
};

class StageFaultTest : public DecompressionStageTest, public ::testing::WithParamInterface<StageFault> {};

TEST_P(StageFaultTest, RaisesItsOwnErrorAndReleasesEveryStream) {
  const std::string package = Deflate(SampleArchive(200000));
  GetParam().arrange(sim.files, package);

  const std::optional<PackageError> raised = Run();

  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->fault(), GetParam().fault) << raised->what();
  EXPECT_EQ(raised->systemError(), GetParam().systemError);
  EXPECT_TRUE(released);
  EXPECT_EQ(sim.files.OpenHandles(), 0u);
  EXPECT_TRUE(sim.ui.MessageBoxes().empty());
  // The range is left as the stage set it first: the archive's range is never announced.
  if (GetParam().archiveCreated) {
    EXPECT_EQ(Ranges(), std::vector<std::intptr_t>{MakeLongParam(0, 2048)});
    EXPECT_EQ(sim.files.Changes(), std::vector<std::string>{"Create " + kArchive});
  }
}

void Put(sim::SimFileSystem& files, const std::string& bytes) { files.AddFile(kPayload, bytes); }

INSTANTIATE_TEST_SUITE_P(Faults, StageFaultTest,
                         ::testing::Values(
                             StageFault{"CutShortInsideTheDeflateData",
                                        [](sim::SimFileSystem& f, const std::string& p) {
                                          Put(f, p.substr(0, p.size() / 2));
                                        },
                                        PackageFault::kStreamCutShort, 0, true},
                             StageFault{"CutShortBeforeTheChecksum",
                                        [](sim::SimFileSystem& f, const std::string& p) {
                                          Put(f, p.substr(0, p.size() - 4));
                                        },
                                        PackageFault::kStreamCutShort, 0, true},
                             StageFault{"EmptyPayload",
                                        [](sim::SimFileSystem& f, const std::string&) { Put(f, ""); },
                                        PackageFault::kStreamCutShort, 0, true},
                             StageFault{
                                 "TrailingBytes",
                                 [](sim::SimFileSystem& f, const std::string& p) { Put(f, p + "junk"); },
                                 PackageFault::kTrailingBytes, 0, true},
                             StageFault{"SecondStreamAfterTheFirst",
                                        [](sim::SimFileSystem& f, const std::string& p) {
                                          Put(f, p + Deflate("more"));
                                        },
                                        PackageFault::kTrailingBytes, 0, true},
                             StageFault{"WrongChecksum",
                                        [](sim::SimFileSystem& f, std::string p) {
                                          p.back() = static_cast<char>(p.back() ^ 1);
                                          Put(f, p);
                                        },
                                        PackageFault::kDataDamaged, 0, true},
                             StageFault{"DamagedDeflateData",
                                        [](sim::SimFileSystem& f, std::string p) {
                                          for (std::size_t i = 100; i < 120; ++i) p[i] = '\xFF';
                                          Put(f, p);
                                        },
                                        PackageFault::kDataDamaged, 0, true},
                             StageFault{"PresetDictionary",
                                        [](sim::SimFileSystem& f, std::string p) {
                                          p[1] = '\x3C';  // FDICT set; 0x783C is a multiple of 31
                                          Put(f, p);
                                        },
                                        PackageFault::kDataDamaged, 0, true},
                             StageFault{"ReadErrorOnThePayload",
                                        [](sim::SimFileSystem& f, const std::string& p) {
                                          Put(f, p);
                                          f.FailReadsAfter(kPayload, 70000, 23);
                                        },
                                        PackageFault::kPayloadUnreadable, 23, true},
                             StageFault{"DiskFull",
                                        [](sim::SimFileSystem& f, const std::string& p) {
                                          Put(f, p);
                                          f.SetCapacity('C', p.size() + 100000);
                                        },
                                        PackageFault::kWriteFailed, error::kDiskFull, true},
                             StageFault{"ArchiveCannotBeCreated",
                                        [](sim::SimFileSystem& f, const std::string& p) {
                                          Put(f, p);
                                          f.FailOpen(kArchive, error::kAccessDenied);
                                        },
                                        PackageFault::kArchiveNotCreated, error::kAccessDenied, false},
                             StageFault{"NoPayload", [](sim::SimFileSystem&, const std::string&) {},
                                        PackageFault::kPayloadUnreadable, error::kFileNotFound, false}),
                         [](const ::testing::TestParamInfo<StageFault>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(DecompressionStageTest, ArchiveThatCannotBeCreatedFollowsTheStatusText) {
  sim.files.AddFile(kPayload, Deflate("x"));
  sim.files.FailOpen(kArchive, error::kAccessDenied);
  ASSERT_TRUE(Run().has_value());
  EXPECT_EQ(Ranges(), std::vector<std::intptr_t>{MakeLongParam(0, 2048)});
  EXPECT_EQ(sim.ui.ItemTextOf(context.mainWindow, 103), "Decompresing archive ...");
}

TEST_F(DecompressionStageTest, MissingPayloadChangesNothing) {
  ASSERT_TRUE(Run().has_value());
  EXPECT_TRUE(ProgressMessages().empty());
  EXPECT_TRUE(sim.ui.ItemTextWrites().empty());
  EXPECT_TRUE(sim.files.Changes().empty());
  EXPECT_FALSE(sim.files.Exists(kArchive));
}

// The stream on its own, over a payload on the simulated disk.
class DecompressionStreamTest : public ::testing::Test {
 protected:
  std::unique_ptr<File> Payload(const std::string& bytes) {
    sim.files.AddFile(kPayload, bytes);
    return sim.files.Open(kPayload, FileMode::kRead);
  }

  static void Record(void* context, DecompressionStream& sender) {
    static_cast<std::vector<std::uint64_t>*>(context)->push_back(sender.Position());
  }

  sim::SimulatedWindows sim;
};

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
  std::string name;
  std::function<std::string(std::string_view)> write;
};

class OtherWriterTest : public ::testing::TestWithParam<Writer> {};

TEST_P(OtherWriterTest, PackageIsRead) {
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
  for (int level = 0; level <= 9; ++level)
    writers.push_back({std::string("ZlibLevel").append(1, static_cast<char>('0' + level)),
                       [level](std::string_view d) { return Deflate(d, level); }});
  writers.push_back({"ZlibHuffmanOnly", [](std::string_view d) { return Deflate(d, 6, Z_HUFFMAN_ONLY); }});
  writers.push_back({"ZlibRunLength", [](std::string_view d) { return Deflate(d, 6, Z_RLE); }});
  writers.push_back({"ZlibFixed", [](std::string_view d) { return Deflate(d, 6, Z_FIXED); }});
  writers.push_back({"HandStoredBlocks", [](std::string_view d) { return testing::StoredZlib(d, 1000); }});
  writers.push_back({"HandFixedHuffman", [](std::string_view d) { return testing::FixedHuffmanZlib(d); }});
  return writers;
}

INSTANTIATE_TEST_SUITE_P(Writers, OtherWriterTest, ::testing::ValuesIn(Writers()),
                         [](const ::testing::TestParamInfo<Writer>& info) { return info.param.name; });

}  // namespace
}  // namespace kavrin
