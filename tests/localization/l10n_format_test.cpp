/*
 * Checks how counted and numbered texts are built, from the bottom up. The first tests call the
 * printf-style formatter directly with an explicit locale and compare placeholder signatures
 * between texts. The later ones go through L10n and the byte counts, which find their language in
 * the user defaults or, when that says "system", in the preferred languages. Both sources are
 * process-wide, so a fixture replaces them for the length of a test. Most checks are tables with
 * one language, input and expected text per row.
 */
#include <gtest/gtest.h>

#include <limits>

#include "localization/KelmarLanguagePreference.h"
#include "localization/L10n.h"
#include "localization/LocalizedByteCounts.h"
#include "localization/PrintfFormat.h"
#include "platform/PreferredLanguages.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

namespace kelmar::localization {
namespace {

using L10n::Arg;

icu::Locale localeOf(const char* tag) {
  UErrorCode status = U_ZERO_ERROR;
  return icu::Locale::forLanguageTag(tag, status);
}

struct FormatCase {
  const char* locale;
  const char* format;
  std::vector<Arg> args;
  const char* expected;
};

TEST(PrintfFormat, AppliesArgumentsLikeThePlatform) {
  // Some rows rest on exact rules. -1 as %u wraps in 32 bits to 4294967295. 2.5 with no decimals
  // gives 2, as halves round to even. In %05d the sign counts towards the width, so -42 becomes
  // -0042. %.3s counts characters, not bytes: "héllo" gives "hél" although é takes two bytes in
  // UTF-8.
  const FormatCase cases[] = {
      {"en", "%@ of %@", {"a", "b"}, "a of b"},
      {"en", "%s and %@", {"x", "y"}, "x and y"},
      {"en", "%2$@ before %1$@", {"a", "b"}, "b before a"},
      {"en", "%1$@, %1$@ and %2$ld", {"x", 3}, "x, x and 3"},
      {"en", "%d%% done", {50}, "50% done"},
      {"en", "%i|%ld|%lld", {-7, 8L, 9000000000LL}, "-7|8|9000000000"},
      // The platform's %d does not group digits in any language.
      {"en", "%d", {1234567}, "1234567"},
      {"de", "%ld", {1234567L}, "1234567"},
      {"en", "%u", {-1}, "4294967295"},
      {"en", "%lu", {std::numeric_limits<unsigned long>::max()}, "18446744073709551615"},
      {"en", "%x %X %o %#x", {255, 255, 8, 255}, "ff FF 10 0xff"},
      {"en", "%f", {1.5}, "1.500000"},
      {"de", "%f", {1.5}, "1,500000"},
      {"de", "%.1f GB", {1.5}, "1,5 GB"},
      {"fr", "%.2f", {3.14159}, "3,14"},
      {"en", "%.0f", {2.5}, "2"},
      {"de", "%.1f", {2}, "2,0"},
      {"de", "%e", {1500.0}, "1,500000e+03"},
      {"en", "%5d|%-5d|%05d", {42, 42, -42}, "   42|42   |-0042"},
      {"en", "%+d %+d", {5, -5}, "+5 -5"},
      // Formatters are kept per locale and sign: neither leaks into the next number.
      {"en", "%d|%+d|%d", {5, 5, 5}, "5|+5|5"},
      {"de", "%@|%+d", {1.5, 5}, "1,5|+5"},
      {"en", "%.3s|%6@|%-4s|", {"héllo", "ab", "é"}, "hél|    ab|é   |"},
      {"en", "%c", {0x00E9}, "é"},
      // Numbers shown through the object placeholder take the locale too.
      {"de", "%@ / %@", {1.5, 12345}, "1,5 / 12345"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatString(c.format, c.args, localeOf(c.locale)),
              c.expected)
        << c.locale << " " << c.format;
  }
}

TEST(PrintfFormat, SurvivesWrongAndMissingArguments) {
  // Wrong input must still give text. A missing argument becomes empty, and text given to a number
  // placeholder is shown as it is. 2.9 as %d is cut to 2, and 1e300 is held at the largest signed
  // 64-bit value. An oversized width or precision is not a conversion, so it stays in the output.
  const FormatCase cases[] = {
      {"en", "%@ and %@", {"a"}, "a and "},
      {"en", "%3$@|%1$@", {"a"}, "|a"},
      {"en", "%d items", {}, " items"},
      {"en", "%d items", {"many"}, "many items"},
      {"en", "%.1f", {"n/a"}, "n/a"},
      {"en", "%d", {2.9}, "2"},
      {"en", "%d", {1e300}, "9223372036854775807"},
      {"en", "%c", {-5}, ""},
      {"en", "only text", {"unused", 1}, "only text"},
      // Text after a '%' that is no conversion stays as written.
      {"en", "100%", {}, "100%"},
      {"en", "50%q %0$@ %", {"x"}, "50%q %0$@ %"},
      {"en", "%999999999d", {1}, "%999999999d"},
      {"en", "%.999f", {1.0}, "%.999f"},
      {"en", "%ll", {1}, "%ll"},
      {"en", "", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatString(c.format, c.args, icu::Locale::getEnglish()), c.expected) << c.format;
  }
}

TEST(PrintfFormat, PlaceholderSignatureIgnoresOrderButNotTypes) {
  // Positions are resolved before comparing: in both texts argument 1 is an object and argument 2
  // a long, so a translation may reorder them.
  EXPECT_EQ(placeholderSignature("%@ has %ld items"), placeholderSignature("%2$ld Einträge in %1$@"));
  EXPECT_EQ(placeholderSignature("%@ of %@"), placeholderSignature("%2$@ / %1$@"));
  // Precision is not part of the signature, so a translation may show more or fewer decimals.
  EXPECT_EQ(placeholderSignature("%.1f GB"), placeholderSignature("%.2f Go"));
  EXPECT_EQ(placeholderSignature("100%% sure"), placeholderSignature("sicher"));
  // Without positions the order of the placeholders is the order of the arguments, so swapping
  // them changes which type each argument must have. %d and %ld also differ, by length.
  EXPECT_NE(placeholderSignature("%@ has %ld items"), placeholderSignature("%ld Einträge in %@"));
  EXPECT_NE(placeholderSignature("%d"), placeholderSignature("%ld"));
  EXPECT_NE(placeholderSignature("%@"), placeholderSignature("%@ %@"));
  EXPECT_NE(placeholderSignature("%@"), placeholderSignature("texte"));
}

class L10nFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::UserDefaults::setStandardForTesting(&defaults_); }
  // Both overrides outlive a single test unless they are reset. TearDown runs before the members
  // are destroyed, so the standard defaults never point at a defaults_ that is gone.
  void TearDown() override {
    platform::UserDefaults::setStandardForTesting(nullptr);
    platform::PreferredLanguages::setForTesting(std::nullopt);
  }
  // Must be declared before defaults_, whose initializer uses the folder; members are built in
  // this order and destroyed in reverse.
  kelmar::testing::TempDir temp_;
  platform::UserDefaults defaults_{temp_ / "defaults.json"};
};

TEST_F(L10nFormatTest, NumbersFollowTheChosenLanguage) {
  platform::PreferredLanguages::setForTesting(std::vector<std::string>{"en-US"});
  // The language chosen in the defaults wins over the preferred language en-US, hence the comma.
  // With "system" the preferred list decides again, and fr-CA brings the comma back.
  defaults_.set("kelmar.language", "de");
  EXPECT_EQ(L10n::format("%1$@: %2$.1f GB", {"Disk", 1.5}), "Disk: 1,5 GB");
  defaults_.set("kelmar.language", "system");
  EXPECT_EQ(L10n::format("%1$@: %2$.1f GB", {"Disk", 1.5}), "Disk: 1.5 GB");
  platform::PreferredLanguages::setForTesting(std::vector<std::string>{"fr-CA"});
  EXPECT_EQ(L10n::format("%.1f", {1.5}), "1,5");
}

// The German text has no placeholder, so the argument is dropped without a trace in the result.
TEST_F(L10nFormatTest, FormatUsesTheTranslationAsPattern) {
  defaults_.set("kelmar.language", "de");
  EXPECT_EQ(L10n::format("Use system language", {"ignored"}), "Systemsprache verwenden");
}

TEST_F(L10nFormatTest, ShippedCountedTextsTakeTheFormOfTheirCount) {
  struct Case {
    const char* language;
    const char* key;
    std::vector<Arg> args;
    const char* expected;
  };
  // The forms depend on more than one against many. French uses the singular for 0 and a form with
  // "de" for 1000000. Russian takes one form for 21, another for 3 and a third for 12. Japanese
  // has one form for all counts.
  const Case cases[] = {
      {"en", "%d runs", {1}, "1 run"},
      {"en", "%d runs", {0}, "0 runs"},
      {"en", "%1$d of %2$@ passed", {1, "1 check"}, "1 of 1 check passed"},
      {"de", "%d runs", {1}, "1 Start"},
      {"fr", "%d runs", {0}, "0 lancement"},
      {"fr", "%d runs", {1000000}, "1000000 de lancements"},
      {"ru", "%d runs", {21}, "21 запуск"},
      {"ru", "%d runs", {3}, "3 запуска"},
      {"ru", "%d runs", {12}, "12 запусков"},
      {"pl", "You can resend in %d seconds.", {22}, "Ponowne wysłanie za 22 sekundy."},
      {"pl", "You can resend in %d seconds.", {25}, "Ponowne wysłanie za 25 sekund."},
      {"cs", "%d identifiers removed", {3}, "3 odstraněné identifikátory"},
      {"uk", "Repeated %d times", {2}, "Повторено 2 рази"},
      {"ja", "%d runs", {1}, "1 回実行"},
  };
  for (const auto& c : cases) {
    // The language changes between calls with no reset in between, so each format call must take
    // the current setting.
    defaults_.set("kelmar.language", c.language);
    EXPECT_EQ(L10n::format(c.key, c.args), c.expected) << c.language << " " << c.key;
  }
}

// A count of bytes takes its language's plural form; larger units are symbols.
TEST_F(L10nFormatTest, ByteCountsTakeTheFormOfTheirCount) {
  struct Case {
    const char* language;
    int64_t count;
    const char* expected;
  };
  // The sign does not affect the form: -2 in Russian is written like 2. Units step by 1000, so
  // 2000 is 2 KB and 1500000 is 1,5 МБ with a decimal comma.
  const Case cases[] = {
      {"en", 1, "1 byte"},     {"en", 2, "2 bytes"},      {"en", 0, "0 bytes"},    {"pl", 1, "1 bajt"},
      {"pl", 2, "2 bajty"},    {"pl", 5, "5 bajtów"},     {"pl", 22, "22 bajty"},  {"ru", 2, "2 байта"},
      {"ru", 5, "5 байт"},     {"ru", 21, "21 байт"},     {"uk", 2, "2 байти"},    {"uk", 11, "11 байтів"},
      {"cs", 2, "2 bajty"},    {"cs", 5, "5 bajtů"},      {"cs", 1, "1 bajt"},     {"fr", 0, "0 octet"},
      {"fr", 2, "2 octets"},   {"de", 2, "2 Byte"},       {"ru", -2, "-2 байта"},  {"pl", 2000, "2 KB"},
      {"ru", 1500000, "1,5 МБ"},
  };
  for (const auto& c : cases) {
    defaults_.set("kelmar.language", c.language);
    EXPECT_EQ(LocalizedByteCounts::fileStyle(c.count), c.expected) << c.language << " " << c.count;
  }
}

// "n of m checks passed" is two texts, each with one count: the verb follows the passed
// count, the noun after "of" the total.
TEST_F(L10nFormatTest, PassedChecksAgreeWithEachCount) {
  struct Case {
    const char* language;
    int passed;
    int total;
    const char* expected;
  };
  const Case cases[] = {
      {"en", 1, 1, "1 of 1 check passed"},   {"en", 2, 3, "2 of 3 checks passed"},
      {"cs", 1, 2, "Prošla 1 z 2 kontrol"},  {"cs", 2, 3, "Prošly 2 z 3 kontrol"},
      {"cs", 5, 6, "Prošlo 5 z 6 kontrol"},  {"cs", 0, 1, "Prošlo 0 z 1 kontroly"},
      {"ru", 1, 21, "Пройдено 1 из 21 проверки"}, {"ru", 2, 5, "Пройдено 2 из 5 проверок"},
      {"pl", 1, 2, "Zaliczono 1 z 2 testów"}, {"de", 1, 1, "1 von 1 Prüfung bestanden"},
  };
  for (const auto& c : cases) {
    defaults_.set("kelmar.language", c.language);
    // The inner call forms the text for the total and the outer one inserts it as %2$@, so each
    // picks its form from its own count. In Czech, 1 of 2 gives "Prošla" from the 1 and "kontrol"
    // from the 2, while 0 of 1 gives "Prošlo" and "kontroly".
    EXPECT_EQ(L10n::format("%1$d of %2$@ passed", {c.passed, L10n::format("%d checks", {c.total})}), c.expected)
        << c.language << " " << c.passed << "/" << c.total;
  }
}

}  // namespace
}  // namespace kelmar::localization
