// The log's text held before a file takes it: whatever its size, the file gets every line once, in
// the order said, whether the file is named early (WriteTo) or the text is saved at the end.
#include "app/InstallLogWriter.h"

#include <gtest/gtest.h>

#include <string>

#include "SimMachine.h"

namespace kavrin::test {
namespace {

struct HeldCase {
  const char* name;
  int lines;             // short lines said before the file is named
  std::size_t longLine;  // bytes of one line said among them (0: none)
  bool namedEarly;       // WriteTo before the rest is said; else SaveInto at the end
};

class HeldLogTest : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldLogTest, TheFileGetsEveryLineOnceInOrder) {
  const HeldCase& c = GetParam();
  SimMachine machine;
  machine.sim.processes.SetTickStep(0);  // every line stamped with the same time
  InstallLogWriter log(machine.context);
  std::string expected;
  auto say = [&](const std::string& text) {
    log.Line(text);
    expected += "[     0.000 s] " + text + "\r\n";
  };
  for (int i = 0; i < c.lines; ++i) {
    say("Wrote C:\\Program Files\\Kavrin\\Data\\file" + std::to_string(i) + ".kvc");
    if (c.longLine != 0 && i == c.lines / 2) say(std::string(c.longLine, 'x'));
  }
  std::string path = "C:\\ProgramData\\setup.log";
  if (c.namedEarly) {
    ASSERT_EQ(log.WriteTo(path), LogOpening::kOpened);
    say("after the file was named");
  } else {
    say("the last line");
    path = log.SaveInto("C:\\ProgramData\\", "setup.log");
    ASSERT_EQ(path, "C:\\ProgramData\\setup.log");
  }
  EXPECT_EQ(machine.sim.files.Content(path), expected);
}

INSTANTIATE_TEST_SUITE_P(, HeldLogTest,
                         ::testing::Values(HeldCase{"Nothing", 0, 0, false}, HeldCase{"Few", 3, 0, true},
                                           HeldCase{"ManyBlocksSaved", 5000, 0, false},
                                           HeldCase{"ManyBlocksNamed", 5000, 0, true},
                                           HeldCase{"LineLongerThanABlock", 2000, 200 * 1024, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrin::test
