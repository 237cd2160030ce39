/*
 * Tests the localized-text and dialog helpers: picking a string-table offset from the locale's
 * language id, loading messages in that table's single-byte code page, the contents of the
 * installer's string table, the sound and owner of message boxes, and window centering. The
 * fixture tests run on a simulated Windows whose locale, sound and UI parts record what the
 * helpers do, reached through a Context. Table ids hold one block of 1000 per language, at offsets
 * 0, 1000 and 2000, so a message's id plus its language offset names its entry.
 */
#include "platform/Texts.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/SimulatedWindows.h"
#include "resources/StringTable.h"

namespace kavrin {
namespace {

class TextsTest : public ::testing::Test {
 protected:
  sim::SimulatedWindows windows;
  Context context{windows.platform()};
};

// Characters of a UTF-8 text, as the single-byte text loaded from the table will have them.
std::size_t CharacterCount(std::string_view utf8) {
  std::size_t count = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx); "á" is two bytes but
  // counts once, as its first byte is the only one counted.
  for (char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

struct LanguageCase {
  std::string languageId;
  int offset;
  std::string caption;  // text 101, UTF-8
  int codePage;
};

class LanguageChoiceTest : public TextsTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageChoiceTest, LocaleChoosesTheTable) {
  const LanguageCase& c = GetParam();
  // The language id alone picks the offset: 0405 gives 0, 041B in either letter case gives 1000,
  // and the other ids shown, the empty one included, give 2000.
  EXPECT_EQ(LanguageOffset(c.languageId), c.offset);
  windows.locale.SetLanguageId(c.languageId);
  // The expected caption is the UTF-8 text converted to the table's code page, 1250 for the first
  // two tables and 1252 for the third.
  EXPECT_EQ(LoadLocalizedText(context, msg::kInstallerName), sim::Utf8ToCodePage(c.caption, c.codePage));
}

INSTANTIATE_TEST_SUITE_P(Locales, LanguageChoiceTest,
                         ::testing::Values(LanguageCase{"0405", 0, "Kavrin - Instalátor", 1250},
                                           LanguageCase{"041B", 1000, "Kavrin - Inštalátor", 1250},
                                           // The system writes the digits in lower case.
                                           LanguageCase{"041b", 1000, "Kavrin - Inštalátor", 1250},
                                           LanguageCase{"0409", 2000, "Kavrin - Installer", 1252},
                                           LanguageCase{"0407", 2000, "Kavrin - Installer", 1252},
                                           LanguageCase{"", 2000, "Kavrin - Installer", 1252}));

TEST_F(TextsTest, EveryLoadFollowsTheLocaleOfThatMoment) {
  windows.locale.SetLanguageId("0405");
  const std::string czech = LoadLocalizedText(context, msg::kInstallationAborted);
  windows.locale.SetLanguageId("0409");
  const std::string english = LoadLocalizedText(context, msg::kInstallationAborted);
  EXPECT_EQ(sim::CodePageToUtf8(czech, 1250), "Instalace byla přerušena");
  EXPECT_EQ(english, "Instalation aborted");
  // Two loads made two locale queries, so nothing is cached between loads and a locale change
  // takes effect on the very next one.
  EXPECT_EQ(windows.locale.LocaleQueries(), 2u);
}

TEST_F(TextsTest, MissingTextLoadsAsEmpty) {
  // Clears the entry at the 2000 offset; both a cleared entry and an id with no entry, such as
  // 999, load as empty strings.
  windows.locale.SetText(2000 + msg::kOfferStart, std::nullopt);
  EXPECT_EQ(LoadLocalizedText(context, msg::kOfferStart), "");
  EXPECT_EQ(LoadLocalizedText(context, 999), "");
}

TEST_F(TextsTest, SlovakUserGetsTheDriverAndOpenFailureTexts) {
  windows.locale.SetLanguageId("041b");
  EXPECT_EQ(sim::CodePageToUtf8(LoadLocalizedText(context, msg::kDriverPresent), 1250),
            "WinPCap je už nainštalovaný. Nie je potrebné inštalovať ho znova.");
  EXPECT_EQ(sim::CodePageToUtf8(LoadLocalizedText(context, msg::kCannotOpenFile), 1250),
            "Kavrin - Inštalátor nemôže otvoriť súbor %s.");
}

TEST(StringTableTest, EveryMessageHasItsTextInAllThreeLanguages) {
  std::map<int, std::set<int>> languagesById;
  for (const StringTableEntry& entry : InstallerStringTable()) {
    // An entry id splits into message id % 1000 and language id / 1000, so 1300 is message 300 in
    // language 1; insert fails on a repeated pair.
    EXPECT_TRUE(languagesById[entry.id % 1000].insert(entry.id / 1000).second) << "twice: " << entry.id;
    // Characters are counted as in the loaded single-byte text, so a letter that takes several
    // UTF-8 bytes counts once toward the 1023 limit.
    EXPECT_LE(CharacterCount(entry.utf8), 1023u) << entry.id;
    EXPECT_FALSE(entry.utf8.empty()) << entry.id;
    EXPECT_EQ(entry.utf8.find('\r'), std::string_view::npos) << entry.id;
  }
  const std::vector<MessageId> shown = {msg::kInstallerName,
                                        msg::kDialogInformation,
                                        msg::kInstallButton,
                                        msg::kAbortButton,
                                        msg::kBrowseButton,
                                        msg::kCannotWritePayload,
                                        msg::kCannotClosePayload,
                                        msg::kBrowseTitle,
                                        msg::kInstallationAborted,
                                        msg::kCannotOpenFile,
                                        msg::kPackageDamaged,
                                        msg::kInvalidFolder,
                                        msg::kDataFolderTooLong,
                                        msg::kDriverWarning,
                                        msg::kOfferDriver,
                                        msg::kOfferRestart,
                                        msg::kOfferStart,
                                        msg::kDriverPresent,
                                        msg::kAnotherInstallRunning,
                                        msg::kNotEnoughSpace,
                                        msg::kAccessDenied,
                                        msg::kFileInUse,
                                        msg::kOutOfMemory,
                                        msg::kInterruptedInstallUndone,
                                        msg::kKeepWaitingForDriver,
                                        msg::kCannotWriteSetting,
                                        msg::kUnknownSwitch,
                                        msg::kUndoIncomplete,
                                        msg::kCannotReadSetting,
                                        msg::kJournalRefused,
                                        msg::kPackageLacksProgram,
                                        msg::kReleaseStub};
  // Every listed message is in the table, the size check allows no others, and the loop below
  // requires exactly languages 0, 1 and 2 for each.
  for (MessageId id : shown) EXPECT_TRUE(languagesById.contains(id)) << id;
  EXPECT_EQ(languagesById.size(), shown.size());
  for (const auto& [id, languages] : languagesById) {
    EXPECT_EQ(languages, (std::set<int>{0, 1, 2})) << id;
  }
}

TEST(StringTableTest, DriverWarningEndsWithTheQuestionInEachLanguage) {
  std::map<int, std::string_view> texts;
  for (const StringTableEntry& entry : InstallerStringTable()) texts[entry.id] = entry.utf8;
  // Message 300 in each language must open with its warning word and a blank line, close with its
  // question, and contain the rights notice; operator[] yields an empty view for a missing id,
  // which fails these checks.
  EXPECT_TRUE(texts[300].starts_with("Upozornění!\n\n") && texts[300].ends_with("\n\nPokračovat?"));
  EXPECT_TRUE(texts[1300].starts_with("Upozornenie!\n\n") && texts[1300].ends_with("\n\nPokračovať?"));
  EXPECT_TRUE(texts[2300].starts_with("Warning!\n\n") && texts[2300].ends_with("\n\nContinue?"));
  for (int id : {300, 1300, 2300})
    EXPECT_NE(texts[id].find("All rights reserved."), std::string_view::npos) << id;
}

struct SoundCase {
  std::uint32_t flags;
  std::vector<std::string> events;
};

class MessageBoxSoundTest : public TextsTest, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(MessageBoxSoundTest, StopsThenPlaysTheIconsSound) {
  // Each box first stops any sound that is playing, then plays the system sound chosen by the icon
  // bits in its flags.
  ShowMessageBox(context, "text", GetParam().flags);
  EXPECT_EQ(windows.sound.events, GetParam().events);
  ASSERT_EQ(windows.ui.MessageBoxes().size(), 1u);
  EXPECT_EQ(windows.ui.MessageBoxes()[0].flags, GetParam().flags);
}

// Flags without icon bits play SystemDefault; 0x50 plays no named sound and is logged as a Beep
// with 80, the same value in decimal.
INSTANTIATE_TEST_SUITE_P(
    IconBits, MessageBoxSoundTest,
    ::testing::Values(SoundCase{0x00, {"Stop", "Play SystemDefault 1"}},
                      SoundCase{mb::kOk | mb::kIconHand, {"Stop", "Play SystemHand 1"}},
                      SoundCase{mb::kIconQuestion, {"Stop", "Play SystemQuestion 1"}},
                      SoundCase{mb::kOk | mb::kIconExclamation, {"Stop", "Play SystemExclamation 1"}},
                      SoundCase{mb::kYesNo | mb::kIconAsterisk, {"Stop", "Play SystemAsterisk 1"}},
                      SoundCase{0x50, {"Stop", "Beep 80"}}));

TEST_F(TextsTest, MessageBoxHasTheInstallersCaptionAndTheMainWindowAsOwner) {
  windows.locale.SetLanguageId("0405");
  windows.ui.QueueAnswers({mb::kIdNo, mb::kIdYes});
  // Answers come back in the order queued; before mainWindow is set the box has owner 0.
  EXPECT_EQ(ShowMessageBox(context, "before", mb::kYesNo | mb::kIconAsterisk), mb::kIdNo);
  context.mainWindow = windows.ui.AddWindow({0, 0, 350, 240});
  EXPECT_EQ(ShowMessageBox(context, "after", mb::kYesNo | mb::kIconAsterisk), mb::kIdYes);

  const auto& boxes = windows.ui.MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].owner, 0u);
  EXPECT_EQ(boxes[0].text, "before");
  // After mainWindow is set, the box is owned by that window; both captions are the 0405 installer
  // name in code page 1250.
  EXPECT_EQ(boxes[1].owner, context.mainWindow);
  for (const auto& box : boxes) EXPECT_EQ(sim::CodePageToUtf8(box.caption, 1250), "Kavrin - Instalátor");
}

struct CenterCase {
  WindowRect bounds;
  int x, y;
};

class CenterWindowTest : public TextsTest, public ::testing::WithParamInterface<CenterCase> {};

TEST_P(CenterWindowTest, PlacesTheWindowInTheMiddleKeepingSizeAndOrder) {
  const WindowHandle window = windows.ui.AddWindow(GetParam().bounds);
  // Only the position changes: cx and cy stay 0 and the flags keep the size and the z-order.
  EXPECT_TRUE(CenterWindow(context, window));
  ASSERT_EQ(windows.ui.Placements().size(), 1u);
  const auto& placed = windows.ui.Placements()[0];
  EXPECT_EQ(placed.window, window);
  // The position is (screen size - window size) / 2 with truncating division: (1024 - 300) / 2 =
  // 362 and (768 - 200) / 2 = 284; the window's current position plays no part.
  EXPECT_EQ(placed.x, GetParam().x);
  EXPECT_EQ(placed.y, GetParam().y);
  EXPECT_EQ(placed.cx, 0);
  EXPECT_EQ(placed.cy, 0);
  EXPECT_EQ(placed.flags, swp::kNoSize | swp::kNoZOrder);
}

// The screen is 1024 x 768.
INSTANTIATE_TEST_SUITE_P(Sizes, CenterWindowTest,
                         ::testing::Values(CenterCase{{0, 0, 300, 200}, 362, 284},
                                           CenterCase{{500, 400, 800, 600}, 362, 284},
                                           CenterCase{{0, 0, 1025, 769}, 0, 0},     // -1 / 2 truncates to 0
                                           CenterCase{{0, 0, 1027, 200}, -1, 284},  // -3 / 2 truncates to -1
                                           CenterCase{{0, 0, 1024, 768}, 0, 0}));

TEST_F(TextsTest, WindowWithoutBoundsIsNotMoved) {
  // 0x7777 was never added to the simulated UI, so it has no bounds; CenterWindow returns false
  // and places nothing.
  EXPECT_FALSE(CenterWindow(context, 0x7777));
  EXPECT_TRUE(windows.ui.Placements().empty());
}

}  // namespace
}  // namespace kavrin
