// The command line as an administrator's script or a double click gives it: the dialog, extract
// mode, and the switches of an unattended install, with blanks, quotes, letter case and the
// switches the installer does not know.
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kavrin {
namespace {

struct LineCase {
  const char* name;
  std::vector<std::string> arguments;  // as the runtime splits them
  std::string rawTail;                 // as the system gives the line after the program's name
  RunMode mode;
  std::optional<std::string> folder = std::nullopt;
  std::optional<std::string> logFile = std::nullopt;
  std::string extractPath = {};
  std::string offending = {};
  bool silent = false;
};

class CommandLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineTest, IsReadAsAnInstallerShouldReadIt) {
  const LineCase& c = GetParam();
  const CommandLine line = ParseCommandLine(c.arguments, c.rawTail);
  EXPECT_EQ(line.mode, c.mode);
  EXPECT_EQ(line.folder, c.folder);
  EXPECT_EQ(line.logFile, c.logFile);
  EXPECT_EQ(line.extractPath, c.extractPath);
  EXPECT_EQ(line.offending, c.offending);
  EXPECT_EQ(line.silent, c.silent);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTest,
    ::testing::Values(
        LineCase{"Nothing", {}, "", RunMode::kInstall},
        LineCase{"ExtractTarget", {"C:\\out.kvz"}, "C:\\out.kvz", RunMode::kExtract, {}, {}, "C:\\out.kvz"},
        LineCase{"ExtractTargetOnADriveWithoutFolder",
                 {"D:out.kvz", "/S"},
                 "D:out.kvz /S",
                 RunMode::kExtract,
                 {},
                 {},
                 "D:out.kvz"},
        LineCase{"Silent", {"/S"}, "/S", RunMode::kUnattended, {}, {}, {}, {}, true},
        LineCase{"SilentInLowerCase", {"/s"}, "/s", RunMode::kUnattended, {}, {}, {}, {}, true},
        LineCase{"FolderWithBlanksUnquoted",
                 {"/S", "/D=C:\\Program", "Files\\Kavrin"},
                 "/S /D=C:\\Program Files\\Kavrin",
                 RunMode::kUnattended,
                 "C:\\Program Files\\Kavrin",
                 {},
                 {},
                 {},
                 true},
        // The folder is taken from the line as the system gave it: two blanks stay two.
        LineCase{"FolderWithTwoBlanks",
                 {"/S", "/D=C:\\Fleet", "Test"},
                 "/S /D=C:\\Fleet  Test",
                 RunMode::kUnattended,
                 "C:\\Fleet  Test",
                 {},
                 {},
                 {},
                 true},
        // Without the system's line (a caller that has only the arguments) they give the folder.
        LineCase{"FolderWithoutTheRawLine",
                 {"/S", "/D=C:\\Fleet", "Test"},
                 "",
                 RunMode::kUnattended,
                 "C:\\Fleet Test",
                 {},
                 {},
                 {},
                 true},
        LineCase{"FolderQuotedWhole",
                 {"/S", "/D=C:\\Program Files\\Kavrin"},
                 "/S \"/D=C:\\Program Files\\Kavrin\"",
                 RunMode::kUnattended,
                 "C:\\Program Files\\Kavrin",
                 {},
                 {},
                 {},
                 true},
        LineCase{"FolderSwitchInLowerCaseWithTrailingBlanks",
                 {"/S", "/d=D:\\Apps"},
                 "/S /d=D:\\Apps  ",
                 RunMode::kUnattended,
                 "D:\\Apps",
                 {},
                 {},
                 {},
                 true},
        // /D= takes the rest of the line: a switch after it is part of the folder's name.
        LineCase{"FolderNotLastTakesTheRest",
                 {"/D=C:\\K", "/S"},
                 "/D=C:\\K /S",
                 RunMode::kInstall,
                 "C:\\K /S",
                 {},
                 {},
                 {},
                 true},
        LineCase{"EmptyFolder", {"/S", "/D="}, "/S /D=", RunMode::kUnattended, "", {}, {}, {}, true},
        LineCase{"LogAndFolder",
                 {"/LOG=C:\\setup.log", "/S", "/D=C:\\K"},
                 "/LOG=C:\\setup.log /S /D=C:\\K",
                 RunMode::kUnattended,
                 "C:\\K",
                 "C:\\setup.log",
                 {},
                 {},
                 true},
        LineCase{"LogWithoutAFileIsUnknown",
                 {"/S", "/LOG="},
                 "/S /LOG=",
                 RunMode::kInvalid,
                 {},
                 {},
                 {},
                 "/LOG=",
                 true},
        LineCase{"UnknownSwitch", {"/X"}, "/X", RunMode::kInvalid, {}, {}, {}, "/X"},
        // A switch typed with a dash is no file name for the package.
        LineCase{"DashedSwitchIsNoFileName", {"-S"}, "-S", RunMode::kInvalid, {}, {}, {}, "-S"},
        LineCase{"DashedNameBeforeAFolder",
                 {"-out.kvz", "/D=C:\\K"},
                 "-out.kvz /D=C:\\K",
                 RunMode::kInvalid,
                 {},
                 {},
                 {},
                 "-out.kvz"},
        LineCase{
            "UnknownSwitchBesideSilent", {"/S", "/Q"}, "/S /Q", RunMode::kInvalid, {}, {}, {}, "/Q", true},
        LineCase{"SilentTwice", {"/S", "/S"}, "/S /S", RunMode::kInvalid, {}, {}, {}, "/S", true},
        LineCase{"FolderSwitchMisspelt",
                 {"/S", "/Dir=C:\\K"},
                 "/S /Dir=C:\\K",
                 RunMode::kInvalid,
                 {},
                 {},
                 {},
                 "/Dir=C:\\K",
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrin
