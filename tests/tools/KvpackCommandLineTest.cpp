// kvpack's command line as a release engineer meets it: help, the options each command takes,
// what --exclude leaves out, one code-page rule for every command, unpack's care for a folder
// that holds files, and progress lines in a log.
#include <gtest/gtest.h>
#include <zlib.h>

#include <set>

#include "package/ArchiveFormat.h"
#include "KvpackFixture.h"

namespace kavrin::host {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::WriteAll;

// Adds one reader of list's output, so the exclude cases can compare whole sets of stored paths
// instead of searching the text.
class KvpackCommandLineTest : public testing::KvpackFixture {
 protected:
  // The stored paths of a package, as list shows them.
  std::set<std::string> Listed(const fs::path& package) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void; if list fails, the set comes back empty or partial and the caller's comparison fails
    // as well.
    EXPECT_EQ(Run({"list", package.string()}), 0) << errors;
    std::set<std::string> paths;
    std::istringstream lines(output);
    // An entry row of list puts two right-aligned number columns before the path, so the path
    // starts at column 22: in "         0      70004 \Pictures\Logo.bmp" the ten-wide offset, a
    // space, the ten-wide length and a space take 22 characters. Rows whose column 22 is not a
    // backslash, such as the totals or manifest lines, are skipped.
    for (std::string line; std::getline(lines, line);)
      if (line.size() > 22 && line[22] == '\\') paths.insert(line.substr(22));
    return paths;
  }
};

// Every spelling of help, even after a command or its arguments, must print the full usage to
// standard output and exit 0; the last case shows -h is honoured even beside installer arguments
// that name no real folder.
TEST_F(KvpackCommandLineTest, HelpGoesToStandardOutputWithExitCodeZero) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"help"}, {"pack", "--help"}, {"installer", "a", "b", "-h"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(Run(args), 0);
    EXPECT_NE(output.find("usage: kvpack installer FOLDER OUT.exe"), std::string::npos) << output;
    EXPECT_NE(output.find("--exclude GLOB"), std::string::npos) << output;
    EXPECT_EQ(errors, "");
  }
  // With no arguments at all the usage becomes a complaint: it goes to standard error, standard
  // output stays empty, and exit code 2 marks wrong usage.
  EXPECT_EQ(Run({}), 2);
  EXPECT_EQ(output, "");
  EXPECT_NE(errors.find("usage: kvpack"), std::string::npos) << errors;
}

// Exit code 2 also covers an option the command does not take, --exclude without its value, and a
// pattern with a backslash, which the message asks to be written with / instead.
TEST_F(KvpackCommandLineTest, OptionsACommandDoesNotTakeAreWrongUsage) {
  EXPECT_EQ(Run({"list", "p.kvz", "--stub", "s.exe"}), 2);
  EXPECT_NE(errors.find("kvpack: list takes no --stub"), std::string::npos) << errors;
  EXPECT_EQ(Run({"verify", "p.kvz", "--force"}), 2);
  EXPECT_EQ(Run({"pack", "in", "p.kvz", "--force"}), 2);
  EXPECT_EQ(Run({"unpack", "p.kvz", "out", "--exclude", "*.txt"}), 2);
  EXPECT_EQ(Run({"pack", "in", "p.kvz", "--exclude"}), 2);
  EXPECT_EQ(Run({"pack", "in", "p.kvz", "--exclude", "Docs\\*.txt"}), 2);
  EXPECT_NE(errors.find("write / between folder names"), std::string::npos) << errors;
}

// Patterns and the stored paths that stay in the package.
struct ExcludeCase {
  // Becomes the test's name through the lambda at the end of INSTANTIATE_TEST_SUITE_P, so it must
  // be a valid gtest name of letters, digits and underscores.
  const char* name;
  // Each pattern is passed as its own --exclude, in order.
  std::vector<std::string> patterns;
  // Stored paths as list prints them, beginning with a backslash; compared as a set, so the order
  // does not matter.
  std::set<std::string> kept;
};

class ExcludeTest : public KvpackCommandLineTest, public ::testing::WithParamInterface<ExcludeCase> {};

TEST_P(ExcludeTest, LeavesOutWhatThePatternsMatch) {
  const fs::path in = root / "in";
  for (const char* file : {"ReadMe.txt", "Setup.pdb", "Sub/Debug.PDB", "Sub/keep.txt", "Sub/obj",
                           "Docs/a.txt", "Docs/Inner/b.txt", "obj/x.o"})
    WriteAll(in / file, file);
  std::vector<std::string> args{"pack", in.string(), (root / "p.kvz").string()};
  for (const std::string& pattern : GetParam().patterns) args.insert(args.end(), {"--exclude", pattern});
  ASSERT_EQ(Run(args), 0) << errors;
  EXPECT_EQ(Listed(root / "p.kvz"), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, ExcludeTest,
    ::testing::Values(ExcludeCase{"NameAtAnyDepthIgnoringCase",
                                  {"*.pdb"},
                                  {"\\Docs\\Inner\\b.txt", "\\Docs\\a.txt", "\\Sub\\keep.txt", "\\Sub\\obj",
                                   "\\obj\\x.o", "\\ReadMe.txt"}},
                      ExcludeCase{"PathFromTheTopStarStopsAtSlash",
                                  {"Docs/*.txt"},
                                  {"\\Docs\\Inner\\b.txt", "\\Sub\\Debug.PDB", "\\Sub\\keep.txt",
                                   "\\Sub\\obj", "\\obj\\x.o", "\\ReadMe.txt", "\\Setup.pdb"}},
                      ExcludeCase{"LeadingSlashOnlyAtTheTop",
                                  {"/*.txt", "/*.pdb"},
                                  {"\\Docs\\Inner\\b.txt", "\\Docs\\a.txt", "\\Sub\\Debug.PDB",
                                   "\\Sub\\keep.txt", "\\Sub\\obj", "\\obj\\x.o"}},
                      ExcludeCase{"TrailingSlashFoldersOnly",
                                  {"obj/"},
                                  {"\\Docs\\Inner\\b.txt", "\\Docs\\a.txt", "\\Sub\\Debug.PDB",
                                   "\\Sub\\keep.txt", "\\Sub\\obj", "\\ReadMe.txt", "\\Setup.pdb"}},
                      ExcludeCase{
                          "AFolderWhole", {"docs", "sub"}, {"\\obj\\x.o", "\\ReadMe.txt", "\\Setup.pdb"}}),
    [](const ::testing::TestParamInfo<ExcludeCase>& info) { return std::string(info.param.name); });

// 932 and 65001 take more than one byte for some characters, and 1249 sits just below the accepted
// 1250 to 1258, so all three are refused. All five commands must give one identical message and
// exit code 1, not the usage code 2.
TEST_F(KvpackCommandLineTest, EveryCommandRefusesTheSameUnknownCodePage) {
  // None of these files exist, and errors must equal the message alone, so the code page is
  // refused before any file is opened.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"pack", "in", "p.kvz"},
                                             {"installer", "in", "o.exe"},
                                             {"list", "p.kvz"},
                                             {"verify", "p.kvz"},
                                             {"unpack", "p.kvz", "out"}}) {
    for (const char* codePage : {"932", "65001", "1249"}) {
      SCOPED_TRACE(args[0] + " --codepage " + codePage);
      std::vector<std::string> withCodePage = args;
      withCodePage.insert(withCodePage.end(), {"--codepage", codePage});
      EXPECT_EQ(Run(withCodePage), 1);
      EXPECT_EQ(errors,
                std::string("kvpack: code page ") + codePage +
                    " is not known: --codepage takes a Windows code page of one byte a character, 874 or "
                    "1250 to 1258\n");
    }
  }
}

// Builds by hand a package whose second name holds a byte that code page 1250, the default, cannot
// decode; pack itself could never write such a name.
TEST_F(KvpackCommandLineTest, EveryReaderRefusesANameThatIsNotTextInTheCodePage) {
  // 0x81 has no character in code page 1250; in 1251 it is the letter GJE.
  std::string archive;
  for (const std::string& path : {std::string("\\ReadMe.txt"), std::string("\\Name\x81.txt")}) {
    std::string header(kEntryHeaderSize, '\0');
    // Data length 1, matching the single x appended after each header.
    EncodeEntryHeader(1, path, reinterpret_cast<std::uint8_t*>(header.data()));
    archive += header + "x";
  }
  // zlib's one-call compress at level 1, into a buffer of compressBound size that is then trimmed
  // to the size it reports.
  uLongf size = compressBound(static_cast<uLong>(archive.size()));
  std::string package(size, '\0');
  compress2(reinterpret_cast<Bytef*>(package.data()), &size, reinterpret_cast<const Bytef*>(archive.data()),
            static_cast<uLong>(archive.size()), 1);
  package.resize(size);
  const std::string path = PackageFile(package);
  // The offending byte appears in the message as the four characters \x81, not as the raw byte.
  const std::string refusal = "entry 2 (\\Name\\x81.txt): its name is not text in code page 1250";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list", path}, {"verify", path}, {"unpack", path, (root / "out").string()}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(Run(args), 1);
    EXPECT_NE(errors.find(refusal), std::string::npos) << errors;
  }
  // Every name is checked before unpack creates its output folder, so a refused package leaves no
  // folder behind.
  EXPECT_FALSE(fs::exists(root / "out"));
  // Under code page 1251 the same byte is a letter, so list and unpack both succeed and give the
  // name in UTF-8, in the printed path and in the unpacked file name.
  EXPECT_EQ(Run({"list", path, "--codepage", "1251"}), 0) << errors;
  EXPECT_NE(output.find("\\Name\xD0\x83.txt"), std::string::npos) << output;
  EXPECT_EQ(Run({"unpack", path, (root / "out").string(), "--codepage", "1251"}), 0) << errors;
  EXPECT_TRUE(fs::exists(root / "out" / "Name\xD0\x83.txt"));
}

// Without --force, unpack into a folder that holds files exits 1 before writing anything: the old
// ReadMe.txt survives and Sub is not created. With --force, it overwrites the files the package
// holds and leaves other files, such as Mine.txt, alone.
TEST_F(KvpackCommandLineTest, UnpackWritesIntoAFolderThatHoldsFilesOnlyWhenForced) {
  WriteAll(root / "in" / "ReadMe.txt", "new");
  WriteAll(root / "in" / "Sub" / "a.txt", "a");
  ASSERT_EQ(Run({"pack", (root / "in").string(), (root / "p.kvz").string()}), 0) << errors;
  WriteAll(root / "out" / "ReadMe.txt", "old");
  WriteAll(root / "out" / "Mine.txt", "mine");

  EXPECT_EQ(Run({"unpack", (root / "p.kvz").string(), (root / "out").string()}), 1);
  EXPECT_NE(errors.find("already holds files; give an empty or new folder, or --force"), std::string::npos)
      << errors;
  EXPECT_EQ(ReadAll(root / "out" / "ReadMe.txt"), "old");
  EXPECT_FALSE(fs::exists(root / "out" / "Sub"));

  EXPECT_EQ(Run({"unpack", (root / "p.kvz").string(), (root / "out").string(), "--force"}), 0) << errors;
  EXPECT_EQ(ReadAll(root / "out" / "ReadMe.txt"), "new");
  EXPECT_EQ(ReadAll(root / "out" / "Sub" / "a.txt"), "a");
  EXPECT_EQ(ReadAll(root / "out" / "Mine.txt"), "mine");

  // An empty folder that already exists needs no --force, but a target that is a file is refused
  // even with it.
  fs::create_directories(root / "empty");
  EXPECT_EQ(Run({"unpack", (root / "p.kvz").string(), (root / "empty").string()}), 0) << errors;
  EXPECT_EQ(Run({"unpack", (root / "p.kvz").string(), (root / "p.kvz").string(), "--force"}), 1);
  EXPECT_NE(errors.find("is a file; give a folder"), std::string::npos) << errors;
}

// The second pack fails on a name Windows forbids. The earlier package and manifest must keep
// their bytes, and Names shows that no temporary or partial file was left in root.
TEST_F(KvpackCommandLineTest, AFailedPackLeavesTheEarlierPackageAsItWas) {
  WriteAll(root / "in" / "a.txt", "a");
  ASSERT_EQ(Run({"pack", (root / "in").string(), (root / "p.kvz").string()}), 0) << errors;
  const std::string earlier = ReadAll(root / "p.kvz");
  const std::string earlierManifest = ReadAll(root / "p.kvm");
  WriteAll(root / "in" / "what?.txt", "x");
  EXPECT_EQ(Run({"pack", (root / "in").string(), (root / "p.kvz").string()}), 1);
  EXPECT_EQ(ReadAll(root / "p.kvz"), earlier);
  EXPECT_EQ(ReadAll(root / "p.kvm"), earlierManifest);
  EXPECT_EQ(Names(root), (std::vector<std::string>{"in", "p.kvm", "p.kvz"}));
}

TEST_F(KvpackCommandLineTest, ProgressIsALineAtATimeInALogAndOneLineOnATerminal) {
  for (int i = 0; i < 3; ++i) WriteAll(root / "in" / ("file" + std::to_string(i)), std::string(1000, 'x'));
  // An interval of zero makes every step report, so progress lines appear however quickly the pack
  // runs.
  KvpackSettings log;
  log.progressInterval = std::chrono::milliseconds(0);
  ASSERT_EQ(Run({"pack", (root / "in").string(), (root / "p.kvz").string()}, log), 0) << errors;
  // In a log each report is its own line ending in a newline, starting at 0/3 before any file is
  // packed, and no carriage return is ever written.
  EXPECT_NE(output.find("kvpack: packed 0/3 files, 0.0 MiB of 0.0 MiB\nkvpack: packed 1/3 files"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find('\r'), std::string::npos);

  KvpackSettings terminal = log;
  // On a terminal each report begins with a carriage return so it overwrites the one before, and
  // the final summary starts on a fresh line.
  terminal.outputIsTerminal = true;
  ASSERT_EQ(Run({"pack", (root / "in").string(), (root / "q.kvz").string()}, terminal), 0) << errors;
  EXPECT_NE(output.find("\rkvpack: packed 2/3 files"), std::string::npos) << output;
  EXPECT_NE(output.find("\n" + (root / "q.kvz").string() + ": 3 entries"), std::string::npos) << output;

  // Quick work shows no progress at the usual interval.
  ASSERT_EQ(Run({"pack", (root / "in").string(), (root / "r.kvz").string()}), 0) << errors;
  EXPECT_EQ(output.find("kvpack: packed"), std::string::npos) << output;
}

}  // namespace
}  // namespace kavrin::host
