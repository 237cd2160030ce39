/*
 * Tests conversion between UTF-8 and the simulated code pages 1250 and 1252. It also checks that
 * the table converter agrees with the library converter for each byte from 0x20 up. Letters a code
 * page lacks, and a byte that is not UTF-8, are each expected to come out as one '?'. The last
 * tests cover the simulated locale's string table, whose texts follow SetLanguageId, SetText and
 * SetCodePage, and the resource package holder.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/sim/SimCodePages.h"
#include "platform/sim/SimulatedWindows.h"

namespace kavrin::sim {
namespace {

TEST(SimLocaleTest, CodePagesTakeTheLettersTheyHaveAndMarkTheRest) {
  struct Case {
    const char* utf8;
    int codePage;
    const char* bytes;
  };
  // Each literal is split after a hex escape that a hex letter follows, since an escape such as
  // \xF8e would otherwise swallow the e.
  const Case cases[] = {
      {"Instalátor", 1250, "Instal\xE1tor"},
      {"přerušena", 1250,
       "p\xF8"
       "eru\x9A"
       "ena"},
      {"Inštalátor", 1252, "In\x9Atal\xE1tor"},
      {"přerušena", 1252,
       "p?eru\x9A"
       "ena"},  // 1252 has no ř
      {"Prehľadávať", 1252, "Preh?ad\xE1va?"},
      {"\xFF"
       "ok",
       1252, "?ok"},  // not UTF-8 at all
  };
  for (const auto& c : cases) {
    // The streamed UTF-8 text names the case that failed.
    EXPECT_EQ(Utf8ToCodePage(c.utf8, c.codePage), c.bytes) << c.utf8;
  }
  EXPECT_EQ(CodePageToUtf8("p\xF8"
                           "eru\x9A"
                           "ena",
                           1250),
            "přerušena");
}

// The cross build converts by table; the table must say what the C library says, byte by byte.
TEST(SimLocaleTest, TablesAgreeWithTheConverterForEveryByte) {
  for (int codePage : {1250, 1252}) {
    // Bytes below 0x20 are left out. Each single byte is converted to UTF-8, then both directions
    // of the table are compared with the library converter.
    for (int byte = 0x20; byte < 0x100; ++byte) {
      const std::string one(1, static_cast<char>(byte));
      const std::string utf8 = CodePageToUtf8(one, codePage);
      EXPECT_EQ(TableCodePageToUtf8(one, codePage), utf8) << codePage << " " << byte;
      EXPECT_EQ(TableUtf8ToCodePage(utf8, codePage), Utf8ToCodePage(utf8, codePage))
          << codePage << " " << byte;
    }
  }
  // Covers what single bytes cannot: letters 1252 lacks, and a byte that is not UTF-8.
  EXPECT_EQ(TableUtf8ToCodePage("Prehľadávať \xFF", 1252), Utf8ToCodePage("Prehľadávať \xFF", 1252));
}

TEST(SimLocaleTest, TextsComeFromTheStringTableInTheLanguagesCodePage) {
  SimLocale locale;
  EXPECT_EQ(locale.UserLanguageId(), "0409");
  EXPECT_EQ(locale.LoadText(2103), "&Install!");
  locale.SetLanguageId("0405");
  EXPECT_EQ(locale.LoadText(104),
            "P\xF8"
            "e&ru\x9Ait");
  EXPECT_EQ(locale.LoadText(1999), std::nullopt);  // no such text
  locale.SetText(2103, "&Go");
  // Setting nullopt makes the text missing, just as an unknown id is.
  locale.SetText(2104, std::nullopt);
  EXPECT_EQ(locale.LoadText(2103), "&Go");
  EXPECT_EQ(locale.LoadText(2104), std::nullopt);
  locale.SetCodePage(1252);
  // Changing only the code page re-encodes the same 0405 text, and the letter 1252 lacks turns
  // into '?'.
  EXPECT_EQ(locale.LoadText(104), "P?e&ru\x9Ait");
  // After one UserLanguageId call and six LoadText calls, the simulation is expected to count a
  // single locale query.
  EXPECT_EQ(locale.LocaleQueries(), 1u);
}

TEST(SimResourcesTest, PackageIsWhatWasSet) {
  SimResources resources;
  EXPECT_FALSE(resources.Package().has_value());
  resources.SetPackage(std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_TRUE(resources.Package().has_value());
  EXPECT_EQ(resources.Package()->size(), 3u);
}

}  // namespace
}  // namespace kavrin::sim
