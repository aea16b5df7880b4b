// The settings page's rules: the language picker's width, the Japanese-only legal row,
// the version line, the legal links and the account card's verify button; the forced-update
// overlay's version line.
#include <gtest/gtest.h>

#include <map>

#include <QVariantMap>
#include <optional>
#include <string>
#include <vector>

#include "account/KelmarAccountProfile.h"
#include "account/KelmarServiceConfiguration.h"
#include "platform/PreferredLanguages.h"
#include "ui/settings/ForceUpdateRules.h"
#include "ui/settings/SettingsPageModel.h"
#include "ui/settings/SettingsPageRules.h"

namespace kelmar::ui {
namespace {

// The cases fit 8 points per character plus 68, held between 148 and 220: "Bahasa Indonesia" has
// 16 characters, so 16 * 8 + 68 = 196. "Tiếng Việt" must count as 10 characters and land exactly
// on 148; counting its UTF-8 bytes would widen it. An empty name still gets the minimum.
TEST(SettingsPageRules, LanguagePickerWidthGrowsEightPointsPerCharacterWithin148And220) {
  struct Case {
    const char* name;
    double width;
  } cases[] = {
      {"English", 148},          {"日本語", 148},  {"Bahasa Indonesia", 196}, {"Português do Brasil", 220},
      {"Use system language", 220}, {"Tiếng Việt", 148}, {"Nederlands", 148}, {"Bahasa Indonesia Extra", 220},
      {"", 148},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SettingsPageRules::languagePickerWidth(c.name), c.width);
  }
}

// The stored value is resolved in two ways. The picker needs an entry to select, so "ja-JP"
// selects "ja" and "klingon" falls back to "system". The legal row follows the language in effect,
// so a stored "ja-JP" over a German system shows no row although the picker says "ja".
TEST(SettingsPageRules, TheJapaneseLegalRowFollowsTheResolvedLanguage) {
  struct Case {
    const char* stored;
    // The system's languages in order of preference. The first supported one wins: French ahead of
    // Japanese hides the row, while the unknown "xx-YY" is passed over and Japanese is reached.
    std::vector<std::string> system;
    bool japanese;
    const char* selected;
  } cases[] = {
      {"ja", {"en-US"}, true, "ja"},
      {"en", {"ja-JP"}, false, "en"},
      {"system", {"ja-JP", "en-US"}, true, "system"},
      {"system", {"fr-FR", "ja-JP"}, false, "system"},
      {"system", {"xx-YY", "ja-JP"}, true, "system"},
      // Not exactly an identifier: the picker shows the match, the row follows the system.
      {"ja-JP", {"ja-JP"}, true, "ja"},
      {"ja-JP", {"de-DE"}, false, "ja"},
      {"klingon", {"en-US"}, false, "system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " over " + c.system.front());
    platform::PreferredLanguages::setForTesting(c.system);
    EXPECT_EQ(SettingsPageRules::showsJapaneseLegalDisclosure(c.stored), c.japanese);
    EXPECT_EQ(SettingsPageRules::selectedLanguageId(c.stored), c.selected);
    std::vector<std::string> ids;
    // The page list is built from the expected flag, not from the result above, so a wrong
    // language decision does not also fail the list check. The order of the ids matters as well as
    // their presence.
    for (const auto& page : SettingsPageRules::legalPages(c.japanese)) ids.push_back(page.id);
    const std::vector<std::string> expected =
        c.japanese ? std::vector<std::string>{"privacy", "terms", "specifiedCommercialTransactions", "thirdPartyNotices"}
                   : std::vector<std::string>{"privacy", "terms", "thirdPartyNotices"};
    EXPECT_EQ(ids, expected);
  }
  // The override is global to the process; without this reset later tests would run with the last
  // case's languages.
  platform::PreferredLanguages::setForTesting(std::nullopt);
}

TEST(SettingsPageRules, VersionLabelNamesTheFullBundleVersion) {
  struct Case {
    std::map<std::string, std::string> info;
    const char* version;
  } cases[] = {
      {{{"CFBundleShortVersionString", "1.4.2"}, {"CFBundleVersion", "210"}}, "1.4.2.210"},
      {{{"CFBundleShortVersionString", "1.4.2.210"}, {"CFBundleVersion", "210"}}, "1.4.2.210"},
      {{{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "4"}}, "1.4.4"},
      {{{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "  "}}, "1.4"},
      {{{"CFBundleVersion", "210"}}, "dev.210"},
      {{}, "dev"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(SettingsPageRules::versionLabel(c.info),
              std::string("Version ") + c.version + " · Debian 12 or newer · x86-64");
  }
}

// Both spellings of the base must give identical links, with one slash at the join and one at the
// end.
TEST(SettingsPageRules, LegalLinksLieUnderTheLegalSiteWithOrWithoutItsTrailingSlash) {
  for (const char* base : {"https://kelmar.example/site", "https://kelmar.example/site/"}) {
    SCOPED_TRACE(base);
    const account::KelmarServiceConfiguration configuration{
        "test", *net::URL::parse("https://api.kelmar.example"), *net::URL::parse(base), "", std::nullopt, std::nullopt};
    EXPECT_EQ(SettingsPageRules::legalPageURL(configuration, "privacy"), "https://kelmar.example/site/privacy/");
    EXPECT_EQ(SettingsPageRules::legalPageURL(configuration, "terms"), "https://kelmar.example/site/terms/");
    // The id is not the path: this page lies under legal/ and is spelled with hyphens, so the ids
    // need a mapping rather than plain joining.
    EXPECT_EQ(SettingsPageRules::legalPageURL(configuration, "specifiedCommercialTransactions"),
              "https://kelmar.example/site/legal/specified-commercial-transactions/");
    EXPECT_EQ(SettingsPageRules::legalPageURL(configuration, "thirdPartyNotices"),
              "https://kelmar.example/site/third-party-notices/");
    // An id outside the known pages gives no link instead of being joined to the base.
    EXPECT_EQ(SettingsPageRules::legalPageURL(configuration, "../etc"), std::nullopt);
  }
}

// The provider decides which input counts. An email account goes by the verified flag. An Apple
// account goes by whether it has an address at all, so an empty one shows the button even with
// verified set. The Google account here shows none although unverified.
TEST(SettingsPageRules, VerifyEmailShowsOnlyForAnAccountThatStillNeedsIt) {
  using account::KelmarAccountProvider;
  struct Case {
    KelmarAccountProvider provider;
    const char* email;
    bool verified;
    bool shown;
  } cases[] = {
      {KelmarAccountProvider::email, "ada@example.com", false, true},
      {KelmarAccountProvider::email, "ada@example.com", true, false},
      {KelmarAccountProvider::apple, "", true, true},
      {KelmarAccountProvider::apple, "ada@privaterelay.example", false, false},
      {KelmarAccountProvider::google, "ada@example.com", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(account::AccountProvider::rawValue(c.provider)) + " " + c.email);
    const account::KelmarAccountProfile profile("u1", "Ada Lovelace", c.email, c.provider, c.verified);
    EXPECT_EQ(SettingsPageRules::shouldShowEmailVerification(profile), c.shown);
  }
}

}  // namespace
}  // namespace kelmar::ui

namespace kelmar::ui {
namespace {

// The version and build join as in the settings page's label, with a blank version again read as
// "dev". Without a size the separator goes too, leaving no trailing dot.
TEST(ForceUpdateRules, VersionLineNamesTheReleaseAndItsSizeWhenGiven) {
  struct Case {
    std::optional<std::string> version;
    std::optional<std::string> build;
    const char* shown;
  } cases[] = {
      {"1.4.0", "212", "1.4.0.212"}, {"1.4.212", "212", "1.4.212"}, {"1.4", "4", "1.4.4"},
      {"1.4.0", std::nullopt, "1.4.0"}, {" ", "212", "dev.212"}, {std::nullopt, std::nullopt, "dev"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(ForceUpdateRules::detailLine(c.version, c.build, std::nullopt), std::string("Version ") + c.shown);
    // Sizes are decimal with one digit after the point: 48,300,000 / 1,000,000 = 48.3.
    EXPECT_EQ(ForceUpdateRules::detailLine(c.version, c.build, 48'300'000),
              std::string("Version ") + c.shown + " · 48.3 MB");
  }
  // Megabytes and gigabytes only.
  EXPECT_EQ(ForceUpdateRules::detailLine("1.4.0", "212", 2'500'000'000), "Version 1.4.0.212 · 2.5 GB");
  // Below one megabyte the unit stays MB: 0.512 is shown as 0.5.
  EXPECT_EQ(ForceUpdateRules::detailLine("1.4.0", "212", 512'000), "Version 1.4.0.212 · 0.5 MB");
}

// Names and addresses come from outside and may hold characters that reorder or break the line.
// The direction controls U+202E and U+2066 become U+FFFD, the newline inside the name becomes a
// space, and the line break ending the address disappears before the separator.
TEST(SettingsPageRules, TheAccountShowsItsNameAndEmailOnOneLineWithoutOverrides) {
  const account::KelmarAccountProfile profile("u1", "Ann \u202Eeil\nLee", "ann\u2066@example.com\r\n",
                                               account::KelmarAccountProvider::email, true);
  const QVariantMap shown = SettingsPageModel::profile(profile);
  EXPECT_EQ(shown.value("name").toString().toStdString(), "Ann \uFFFDeil Lee");
  EXPECT_TRUE(shown.value("identityDetail").toString().startsWith(QString::fromUtf8("ann\uFFFD@example.com \u00B7 ")))
      << shown.value("identityDetail").toString().toStdString();
  EXPECT_EQ(shown.value("initials").toString().toStdString(), "A\uFFFD");
}

}  // namespace
}  // namespace kelmar::ui
