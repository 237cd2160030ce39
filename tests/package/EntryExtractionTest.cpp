// Entry extraction on the simulated Windows: the folder walk and its records, replaced files,
// a second install, an archive shaped like the shipped one, and archives that must not install.
#include "package/EntryExtraction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/ProductNames.h"
#include "package/ArchiveFormat.h"
#include "package/UninstallLog.h"
#include "platform/sim/ForwardingFileSystem.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin {
namespace {

using ::testing::HasSubstr;

constexpr const char* kInstallFolder = "C:\\Program files\\Kavrin\\";
constexpr const char* kArchive = "C:\\users\\user\\Temp\\kavrin.tmp";
constexpr const char* kLog = "C:\\ProgramData\\Kavrin\\UInstall.uif";
constexpr WindowHandle kProgressBar = 0x5000;

struct Entry {
  std::string storedPath;
  std::string data;
};

// The archive's bytes: each entry's header followed by its data.
std::string BuildArchive(const std::vector<Entry>& entries) {
  std::string bytes;
  for (const Entry& entry : entries) {
    std::uint8_t header[kEntryHeaderSize];
    EncodeEntryHeader(static_cast<std::uint32_t>(entry.data.size()), entry.storedPath, header);
    bytes.append(reinterpret_cast<const char*>(header), sizeof header);
    bytes += entry.data;
  }
  return bytes;
}

std::string OnDisk(std::string_view tag, std::string_view path) {
  std::string line(tag);
  line.append(10 - tag.size(), ' ');
  return line + " " + std::string(path) + "\r\n";
}

class ExtractionTest : public ::testing::Test {
 protected:
  ExtractionTest() {
    sim.registry.PutText(RegistryRoot::kLocalMachine, product::kProductKey, product::kCurrentDirAllUsers,
                         "C:\\ProgramData\\Kavrin\\");
    sim.files.AddFolder("C:\\ProgramData\\Kavrin\\");
    context.mainWindow = 0x4000;
    context.progressBar = kProgressBar;
  }

  void SetArchive(const std::vector<Entry>& entries) { sim.files.AddFile(kArchive, BuildArchive(entries)); }

  // Extracts from offset 0 as the install sequence does; every value returned, in order.
  std::vector<std::int32_t> Install(std::string_view installFolder = kInstallFolder) {
    std::vector<std::int32_t> returned;
    std::int32_t offset = 0;
    while (offset >= 0) {
      offset = ExtractEntry(context, installFolder, kArchive, offset);
      returned.push_back(offset);
    }
    return returned;
  }
  std::string Log() const { return sim.files.Content(kLog).value_or(""); }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : sim.ui.MessageBoxes()) texts.push_back(box.text);
    return texts;
  }

  sim::SimulatedWindows sim;
  Context context{sim.platform()};
};

TEST_F(ExtractionTest, FirstInstallCreatesAndRecordsTheFoldersInOrder) {
  SetArchive({{"\\Tariffs\\cz.kvc", "tariff"}, {"\\ReadMe.txt", "read me"}});
  std::vector<std::int32_t> returned;
  sim.ui.RunModalDialog("MAINDIALOG",
                        [&](WindowHandle dialog, std::uint32_t message, std::uintptr_t, std::intptr_t) {
                          if (message != wm::kInitDialog) return std::intptr_t{0};
                          context.mainWindow = dialog;
                          returned = Install();
                          sim.ui.EndModalDialog(dialog, 1);
                          return std::intptr_t{1};
                        });
  EXPECT_EQ(returned, (std::vector<std::int32_t>{265, -1}));

  EXPECT_EQ(Log(), OnDisk(kFolderTag, "C:\\Program files") + OnDisk(kFolderTag, "C:\\Program files\\Kavrin") +
                       OnDisk(kFolderTag, "C:\\Program files\\Kavrin\\\\Tariffs") +
                       OnDisk(kFileTag, "C:\\Program files\\Kavrin\\\\Tariffs\\cz.kvc") +
                       OnDisk(kFileTag, "C:\\Program files\\Kavrin\\\\ReadMe.txt"));
  EXPECT_EQ(sim.files.Content("C:\\Program files\\Kavrin\\Tariffs\\cz.kvc"), "tariff");
  EXPECT_EQ(sim.files.Content("C:\\Program files\\Kavrin\\ReadMe.txt"), "read me");
  // The status line shows each target with its doubled backslash.
  std::vector<std::string> status;
  for (const auto& write : sim.ui.ItemTextWrites()) {
    if (write.id == 103) status.push_back(write.text);
  }
  EXPECT_EQ(status, (std::vector<std::string>{"C:\\Program files\\Kavrin\\\\Tariffs\\cz.kvc",
                                              "C:\\Program files\\Kavrin\\\\ReadMe.txt"}));
  EXPECT_TRUE(MessageTexts().empty());
}

TEST_F(ExtractionTest, SecondInstallIntoTheCompleteFolderAddsNoRecord) {
  SetArchive({{"\\Tariffs\\cz.kvc", "tariff"}, {"\\ReadMe.txt", "read me"}});
  Install();
  const std::string afterFirst = Log();
  context.uninstallLog.reset();  // a new run of the installer
  sim.files.ClearChanges();
  EXPECT_EQ(Install(), (std::vector<std::int32_t>{265, -1}));
  EXPECT_EQ(Log(), afterFirst);
  for (const std::string& change : sim.files.Changes())
    EXPECT_THAT(change, ::testing::Not(HasSubstr("MakeFolder")));
}

TEST_F(ExtractionTest, ReadOnlyFileOfTheSameNameIsReplaced) {
  sim.files.AddFile("C:\\Program files\\Kavrin\\ReadMe.txt", "old text", attribute::kReadOnly);
  SetArchive({{"\\ReadMe.txt", "new"}});
  EXPECT_EQ(Install(), std::vector<std::int32_t>{-1});
  EXPECT_EQ(sim.files.Content("C:\\Program files\\Kavrin\\ReadMe.txt"), "new");
  EXPECT_THAT(sim.files.Changes(), ::testing::Contains(HasSubstr("SetAttributes")));
  EXPECT_TRUE(MessageTexts().empty());
}

TEST_F(ExtractionTest, ExistingFileIsMadeWritableThenDeletedBeforeTheTargetIsCreated) {
  // The simulated file system notes paths without the doubled backslash.
  const std::string target = "C:\\Program files\\Kavrin\\ReadMe.txt";
  sim.files.AddFile("C:\\Program files\\Kavrin\\ReadMe.txt", "old text",
                    attribute::kReadOnly | attribute::kHidden | attribute::kSystem);
  SetArchive({{"\\ReadMe.txt", "new"}});
  sim.files.ClearChanges();
  EXPECT_EQ(Install(), std::vector<std::int32_t>{-1});
  std::vector<std::string> targetChanges;
  for (const std::string& change : sim.files.Changes())
    if (change.find("ReadMe.txt") != std::string::npos) targetChanges.push_back(change);
  EXPECT_EQ(targetChanges, (std::vector<std::string>{"SetAttributes " + target + " 0", "RemoveFile " + target,
                                                     "Create " + target}));
}

TEST_F(ExtractionTest, FolderThatCannotBeCreatedIsRecordedAndTheTargetIsReported) {
  // Each missing folder is recorded whether or not it could be made; the install folder itself,
  // met with its final backslash, is not. The open of the target then fails.
  sim.files.FailMakeFolder(error::kAccessDenied);
  SetArchive({{"\\Tariffs\\a.kvc", "tariff"}});
  EXPECT_EQ(Install(), std::vector<std::int32_t>{kExtractionFailed});
  EXPECT_EQ(Log(), OnDisk(kFolderTag, "C:\\Program files") + OnDisk(kFolderTag, "C:\\Program files\\Kavrin") +
                       OnDisk(kFolderTag, "C:\\Program files\\Kavrin\\\\Tariffs"));
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{
                "Kavrin - Installer can't open file C:\\Program files\\Kavrin\\\\Tariffs\\a.kvc"});
  EXPECT_EQ(sim.ui.MessageBoxes()[0].flags, mb::kIconHand);
}

TEST_F(ExtractionTest, EmptyEntryCreatesAnEmptyFileAndRecordsIt) {
  SetArchive({{"\\empty.dat", ""}, {"\\ReadMe.txt", "x"}});
  EXPECT_EQ(Install(), (std::vector<std::int32_t>{259, -1}));
  EXPECT_EQ(sim.files.Content("C:\\Program files\\Kavrin\\empty.dat"), "");
  EXPECT_THAT(Log(), HasSubstr(OnDisk(kFileTag, "C:\\Program files\\Kavrin\\\\empty.dat")));
}

TEST_F(ExtractionTest, ArchiveShapedLikeTheShippedOneEndsAfter186Entries) {
  std::vector<Entry> entries;
  for (int i = 0; i < 7; ++i)
    entries.push_back({"\\Images\\picture" + std::to_string(i) + ".bmp", std::string(900 + i, 'i')});
  for (int i = 0; i < 174; ++i) {
    entries.push_back(
        {"\\Tariffs\\tariff" + std::to_string(i) + ".kvc", std::string(i % 3 == 0 ? 61 : 49, 't')});
  }
  for (const char* name : {"\\ReadMe.txt", "\\Kavrin.hlp", "\\WinPcap.exe", "\\Licence.txt"}) {
    entries.push_back({name, std::string(3000, 'r')});
  }
  entries.push_back({"\\kavrin_.exe", std::string(20000, 'k')});
  SetArchive(entries);

  const std::vector<std::int32_t> returned = Install();
  ASSERT_EQ(returned.size(), 186u);
  EXPECT_EQ(returned.front(), 0 + 900 + 259);
  EXPECT_EQ(returned.back(), -1);
  std::int64_t offset = 0;
  std::vector<std::uintptr_t> positions;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    positions.push_back(static_cast<std::uintptr_t>(offset / 1024));
    offset += 259 + entries[i].data.size();
    if (i + 1 < entries.size()) {
      EXPECT_EQ(returned[i], offset) << i;
    }
  }
  std::vector<std::uintptr_t> sent;
  for (const sim::SentMessage& m : sim.ui.Sent()) {
    if (m.window == kProgressBar && m.message == wm::kPbmSetPos) sent.push_back(m.wParam);
  }
  EXPECT_EQ(sent, positions);
  EXPECT_EQ(sim.files.Content("C:\\Program files\\Kavrin\\kavrin_.exe"), std::string(20000, 'k'));
  EXPECT_EQ(sim.files.Content("C:\\Program files\\Kavrin\\Tariffs\\tariff173.kvc"), std::string(49, 't'));
}

TEST_F(ExtractionTest, DamagedArchiveInstallsNothing) {
  const std::string good = BuildArchive({{"\\ReadMe.txt", "read me"}, {"\\Tariffs\\a.kvc", "tariff"}});
  auto withPath = [&](std::string path) {
    std::string bytes = good;
    std::fill(bytes.begin() + 4, bytes.begin() + 259, '\0');
    std::copy(path.begin(), path.end(), bytes.begin() + 4);
    return bytes;
  };
  std::string unterminated = good;
  std::fill(unterminated.begin() + 4, unterminated.begin() + 259, 'a');
  std::string pastEnd = good;
  pastEnd[0] = static_cast<char>(0xFF);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"header cut short", good.substr(0, 200)},
      {"last entry's data cut short", good.substr(0, good.size() - 1)},
      {"bytes after the last entry", good + "x"},
      {"path without terminator", unterminated},
      {"data length past the end", pastEnd},
      {"parent folder", withPath("\\..\\..\\Windows\\evil.dll")},
      {"dot component", withPath("\\.\\ReadMe.txt")},
      {"drive", withPath("\\C:\\evil.dll")},
      {"no leading backslash", withPath("ReadMe.txt")},
      {"forward slash", withPath("\\a/b.txt")},
      {"empty component", withPath("\\a\\\\b.txt")},
      {"trailing backslash", withPath("\\a\\")},
      {"line break", withPath("\\a\r\nFIL:       C:\\Windows\\x.dll")},
  };
  for (const auto& [name, bytes] : cases) {
    sim::SimulatedWindows world;
    world.files.AddFile(kArchive, bytes);
    world.files.ClearChanges();
    Context run(world.platform());
    EXPECT_EQ(ExtractEntry(run, kInstallFolder, kArchive, 0), kExtractionFailed) << name;
    EXPECT_TRUE(world.files.Changes().empty()) << name;
    ASSERT_EQ(world.ui.MessageBoxes().size(), 1u) << name;
    EXPECT_EQ(world.ui.MessageBoxes()[0].text, "The installation package is damaged or incomplete.") << name;
    EXPECT_EQ(world.ui.MessageBoxes()[0].flags, mb::kIconHand) << name;
  }
}

TEST_F(ExtractionTest, EntryDamagedAfterTheFirstCheckIsNotWritten) {
  SetArchive({{"\\ReadMe.txt", "read me"}, {"\\b.txt", "b"}});
  const std::int32_t next = ExtractEntry(context, kInstallFolder, kArchive, 0);
  ASSERT_EQ(next, 266);
  // The archive changes under the installer: the next header now leads outside the folder.
  SetArchive({{"\\ReadMe.txt", "read me"}, {"\\..\\b.txt", "b"}});
  sim.files.ClearChanges();
  EXPECT_EQ(ExtractEntry(context, kInstallFolder, kArchive, next), kExtractionFailed);
  EXPECT_TRUE(sim.files.Changes().empty());
  // An offset inside an entry's data is refused the same way.
  EXPECT_EQ(ExtractEntry(context, kInstallFolder, kArchive, 100), kExtractionFailed);
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::string>(2, "The installation package is damaged or incomplete.")));
}

TEST_F(ExtractionTest, MissingArchiveFailsWithoutMessage) {
  EXPECT_EQ(ExtractEntry(context, kInstallFolder, kArchive, 0), kExtractionFailed);
  EXPECT_TRUE(sim.ui.MessageBoxes().empty());
}

TEST_F(ExtractionTest, TargetThatCannotBeWrittenWholeIsReportedWithItsPath) {
  const std::string target = "D:\\Kavrin\\\\ReadMe.txt";
  struct Fault {
    const char* name;
    std::function<void(sim::SimFileSystem&)> inject;
    bool recorded;  // the FIL: record stays for a file that was opened
  };
  const std::vector<Fault> faults = {
      {"folder of the target's name", [&](sim::SimFileSystem& f) { f.AddFolder("D:\\Kavrin\\ReadMe.txt"); },
       false},
      {"folder on the path is a file", [&](sim::SimFileSystem& f) { f.AddFile("D:\\Kavrin", "x"); }, false},
      {"full disk", [](sim::SimFileSystem& f) { f.SetCapacity('D', 1000); }, true},
      // The headers can be read and checked; the first entry's data breaks off.
      {"archive unreadable in the data",
       [](sim::SimFileSystem& f) { f.FailReadsAfter(kArchive, 2 * kEntryHeaderSize + 100, 23); }, true},
  };
  for (const Fault& fault : faults) {
    sim::SimulatedWindows world;
    world.registry.PutText(RegistryRoot::kLocalMachine, product::kProductKey, product::kCurrentDirAllUsers,
                           "C:\\ProgramData\\Kavrin\\");
    world.files.AddFolder("C:\\ProgramData\\Kavrin\\");
    world.files.AddDrive('D');
    world.files.AddFile(kArchive, BuildArchive({{"\\ReadMe.txt", std::string(4000, 'r')}}));
    Context run(world.platform());
    fault.inject(world.files);
    EXPECT_EQ(ExtractEntry(run, "D:\\Kavrin\\", kArchive, 0), kExtractionFailed) << fault.name;
    ASSERT_EQ(world.ui.MessageBoxes().size(), 1u) << fault.name;
    EXPECT_EQ(world.ui.MessageBoxes()[0].text, "Kavrin - Installer can't open file " + target) << fault.name;
    EXPECT_EQ(world.ui.MessageBoxes()[0].flags, mb::kIconHand);
    const std::string log = world.files.Content(kLog).value_or("");
    EXPECT_EQ(log.find(OnDisk(kFileTag, target)) != std::string::npos, fault.recorded) << fault.name;
    if (fault.recorded) {
      EXPECT_FALSE(world.files.Exists("D:\\Kavrin\\ReadMe.txt"))
          << fault.name << ": no file cut short is left";
    }
  }
}

TEST_F(ExtractionTest, TargetTooLongForTheSystemOrTheLogIsRefused) {
  // 259 characters are the system's limit; a log record holds paths of at most 243.
  for (std::size_t folderLength : {std::size_t{240}, std::size_t{250}, std::size_t{300}}) {
    sim::SimulatedWindows world;
    world.registry.PutText(RegistryRoot::kLocalMachine, product::kProductKey, product::kCurrentDirAllUsers,
                           "C:\\ProgramData\\Kavrin\\");
    world.files.AddFolder("C:\\ProgramData\\Kavrin\\");
    world.files.AddFile(kArchive, BuildArchive({{"\\ReadMe.txt", "x"}}));
    world.files.ClearChanges();
    Context run(world.platform());
    const std::string folder = "C:\\" + std::string(folderLength - 4, 'f') + "\\";
    EXPECT_EQ(ExtractEntry(run, folder, kArchive, 0), kExtractionFailed) << folderLength;
    ASSERT_EQ(world.ui.MessageBoxes().size(), 1u);
    EXPECT_EQ(world.ui.MessageBoxes()[0].text,
              "Kavrin - Installer can't open file " + folder + "\\ReadMe.txt");
    EXPECT_TRUE(world.files.Changes().empty()) << folderLength;
  }
}

// A file system that passes every call on and remembers the largest single read and write.
class MeasuringFileSystem final : public sim::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::size_t largestRead = 0;
  std::size_t largestWrite = 0;
  std::vector<std::string> probed;  // every path whose attributes were asked for

  std::unique_ptr<File> Open(std::string_view path, FileMode mode, ErrorCode* error) override {
    std::unique_ptr<File> file = inner().Open(path, mode, error);
    if (!file) return nullptr;
    return std::make_unique<MeasuredFile>(std::move(file), *this);
  }
  std::uint32_t Attributes(std::string_view path) override {
    probed.emplace_back(path);
    return inner().Attributes(path);
  }

 private:
  class MeasuredFile final : public sim::ForwardingFile {
   public:
    MeasuredFile(std::unique_ptr<File> inner, MeasuringFileSystem& owner)
        : ForwardingFile(std::move(inner)), owner_(owner) {}
    IoResult Read(void* buffer, std::size_t count) override {
      owner_.largestRead = std::max(owner_.largestRead, count);
      return ForwardingFile::Read(buffer, count);
    }
    IoResult Write(const void* buffer, std::size_t count) override {
      owner_.largestWrite = std::max(owner_.largestWrite, count);
      return ForwardingFile::Write(buffer, count);
    }

   private:
    MeasuringFileSystem& owner_;
  };
};

TEST_F(ExtractionTest, LargeEntryIsCopiedInBoundedChunks) {
  const std::string big(5 * 1024 * 1024 + 17, 'b');
  SetArchive({{"\\kavrin_.exe", big}});
  MeasuringFileSystem measuring(sim.files);
  Platform platform{measuring, sim.registry,  sim.shell,  sim.ui,
                    sim.sound, sim.processes, sim.locale, sim.resources};
  Context run(platform);
  EXPECT_EQ(ExtractEntry(run, kInstallFolder, kArchive, 0), kLastEntryWritten);
  EXPECT_EQ(sim.files.Content("C:\\Program files\\Kavrin\\kavrin_.exe"), big);
  EXPECT_LE(measuring.largestRead, 256u * 1024);
  EXPECT_LE(measuring.largestWrite, 256u * 1024);
}

TEST_F(ExtractionTest, FoldersKnownInThisPassAreNotProbedAgain) {
  SetArchive({{"\\Tariffs\\a.kvc", "a"},
              {"\\Tariffs\\b.kvc", "b"},
              {"\\Tariffs\\c.kvc", "c"},
              {"\\ReadMe.txt", "r"}});
  MeasuringFileSystem measuring(sim.files);
  Platform platform{measuring, sim.registry,  sim.shell,  sim.ui,
                    sim.sound, sim.processes, sim.locale, sim.resources};
  Context run(platform);
  auto installAndCountProbes = [&](std::string_view folder) {
    measuring.probed.clear();
    std::int32_t offset = 0;
    while (offset >= 0) offset = ExtractEntry(run, kInstallFolder, kArchive, offset);
    EXPECT_EQ(offset, kLastEntryWritten);
    return std::count(measuring.probed.begin(), measuring.probed.end(), folder);
  };
  EXPECT_EQ(installAndCountProbes("C:\\Program files\\Kavrin\\\\Tariffs"), 1);

  // A new pass begins at offset 0 and trusts nothing that the last one found.
  for (const char* file : {"a", "b", "c"})
    sim.files.RemoveFile("C:\\Program files\\Kavrin\\Tariffs\\" + std::string(file) + ".kvc");
  sim.files.RemoveFolder("C:\\Program files\\Kavrin\\Tariffs");
  EXPECT_EQ(installAndCountProbes("C:\\Program files"), 1);
  EXPECT_EQ(sim.files.Content("C:\\Program files\\Kavrin\\Tariffs\\c.kvc"), "c");
}

}  // namespace
}  // namespace kavrin
