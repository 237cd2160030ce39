// The string tables as a user of each language gets them: run under Wine with LC_ALL set to a
// Czech, a Slovak and a plain C locale, one ctest test each (they pick their case by filter).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/base/Ascii.h"
#include "platform/Context.h"
#include "platform/Texts.h"
#include "platform/win32/Win32Platform.h"

namespace kavrin {
namespace {

struct LocaleCase {
  const char* name;
  const char* languageId;  // as GetLocaleInfoA writes it, compared without regard to case
  unsigned codePage;
  std::string installerName;  // text 101 in that code page
  std::string offerStart;     // text 303, for its line feeds
};

void PrintTo(const LocaleCase& locale, std::ostream* out) { *out << locale.name; }

class UnderUserLocale : public ::testing::TestWithParam<LocaleCase> {
 protected:
  win32::Win32Platform windows_;
  Context context_{windows_.platform()};
};

TEST_P(UnderUserLocale, LoadsTextsInTheUserLanguageAndCodePage) {
  const LocaleCase& expected = GetParam();
  EXPECT_EQ(::GetACP(), expected.codePage);
  const std::string languageId = context_.os.locale.UserLanguageId();
  EXPECT_TRUE(EqualsIgnoringCase(languageId, expected.languageId)) << languageId;

  EXPECT_EQ(LoadLocalizedText(context_, msg::kInstallerName), expected.installerName);
  const std::string offer = LoadLocalizedText(context_, msg::kOfferStart);
  EXPECT_EQ(offer.substr(0, expected.offerStart.size()), expected.offerStart);
  EXPECT_EQ(offer.find('\r'), std::string::npos);
}

TEST_P(UnderUserLocale, KeepsQuotesAndLineFeedsOfTheLongTexts) {
  const std::string warning = LoadLocalizedText(context_, msg::kDriverWarning);
  EXPECT_NE(warning.find("!\n\n"), std::string::npos) << warning;
  EXPECT_NE(warning.find("\"AS IS\""), std::string::npos) << warning;
  EXPECT_LE(warning.size(), 1023u);
}

TEST_P(UnderUserLocale, GivesNothingForAnIdWithoutText) {
  EXPECT_EQ(context_.os.locale.LoadText(1), std::nullopt);
  EXPECT_EQ(LoadLocalizedText(context_, 999), "");
}

INSTANTIATE_TEST_SUITE_P(Locale, UnderUserLocale,
                         ::testing::Values(
                             // Code page 1250: á E1, ř F8, š 9A.
                             LocaleCase{"Czech", "0405", 1250, "Kavrin - Instal\xE1tor",
                                        "P\xF8"
                                        "ejete si spustit program Kavrin Monitor"},
                             LocaleCase{"Slovak", "041B", 1250, "Kavrin - In\x9Atal\xE1tor",
                                        "\x8E"
                                        "el\xE1te si teraz spustit program"},
                             LocaleCase{"English", "0409", 1252, "Kavrin - Installer",
                                        "Do you wish to start Kavrin Monitor now?\n\n"}),
                         [](const ::testing::TestParamInfo<LocaleCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kavrin
