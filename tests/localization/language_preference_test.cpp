/*
 * Checks how a stored preference and the system's languages lead to one supported language, and
 * how texts are then looked up in that language's tables. The fixture replaces the process-wide
 * defaults, system languages and main bundle, and puts them back after each test. Tests that need
 * their own tables build a bundle in a temporary folder; the others read the bundle of the build
 * tree. Later tests cover plural forms, what is cached and what isn't, and a second thread that
 * must see each change.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "localization/KelmarLanguagePreference.h"
#include "localization/L10n.h"
#include "platform/Bundle.h"
#include "platform/PreferredLanguages.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

namespace kelmar::localization {
namespace {

namespace Pref = KelmarLanguagePreference;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

// Stored preference and system languages under the test's control.
class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::UserDefaults::setStandardForTesting(&defaults_); }
  // These overrides are global and would carry over into the next test. The pointer to `defaults_`
  // has to go before that member is destroyed, and the cache has to be emptied because its bundles
  // may point into this test's temporary folder.
  void TearDown() override {
    platform::UserDefaults::setStandardForTesting(nullptr);
    platform::PreferredLanguages::setForTesting(std::nullopt);
    platform::Bundle::setMainForTesting(std::nullopt);
    Pref::clearCacheForTesting();
  }
  void setPreference(const std::string& value) { defaults_.set("kelmar.language", value); }
  void setSystem(std::vector<std::string> languages) { platform::PreferredLanguages::setForTesting(std::move(languages)); }

  // A bundle of our own in a temporary folder, so a test decides which language
  // folders exist.
  std::filesystem::path makeBundle() {
    auto path = temp_ / "Kelmar.app";
    writeFile(path / "Contents" / "Info.json", R"({"CFBundleIdentifier": "app.kelmar.Kelmar"})");
    std::filesystem::create_directories(path / "Contents" / "Resources");
    platform::Bundle::setMainForTesting(path);
    return path / "Contents" / "Resources";
  }

  // Must stay above `defaults_`, whose path is built from it. Members are destroyed in reverse
  // order, so the folder also outlives the store that uses it.
  TempDir temp_;
  platform::UserDefaults defaults_{temp_ / "defaults.json"};
};

TEST_F(LanguageTest, SystemLanguagesMapOntoSupportedIdentifiers) {
  struct Case {
    std::vector<std::string> system;
    std::string expected;
  };
  // Each list is in order of preference. {"nb-NO", "de-AT"} gives "de" because Norwegian has no
  // table and the next entry does; when no entry fits, or the list is empty, the answer is "en".
  // For Chinese the region decides if no script is named: HK and MO give "zh-Hant", SG gives
  // "zh-Hans".
  const Case cases[] = {
      {{"zh-Hant-TW"}, "zh-Hant"},
      {{"zh-HK"}, "zh-Hant"},
      {{"zh_MO"}, "zh-Hant"},
      {{"zh_Hant_TW"}, "zh-Hant"},
      {{"zh-Hans-CN"}, "zh-Hans"},
      {{"zh-SG"}, "zh-Hans"},
      {{"ZH-HANS"}, "zh-Hans"},
      {{"pt"}, "pt-BR"},
      {{"pt-PT"}, "pt-BR"},
      {{"pt_BR"}, "pt-BR"},
      {{"en-GB"}, "en"},
      {{"en_US"}, "en"},
      {{"fr-CA"}, "fr"},
      {{"DE"}, "de"},
      {{"sv-FI"}, "sv"},
      {{"nb-NO", "de-AT"}, "de"},
      {{"nb-NO"}, "en"},
      {{"nb-NO", "", "xx"}, "en"},
      {{}, "en"},
  };
  for (const auto& c : cases) {
    setSystem(c.system);
    std::string shown;
    for (auto& s : c.system) shown += s + " ";
    EXPECT_EQ(Pref::resolvedIdentifier("system"), c.expected) << "system languages: " << shown;
  }
}

TEST_F(LanguageTest, OnlyAnExactIdentifierOverridesTheSystem) {
  // Japanese is none of the preferences tried below, so "ja" in a result shows that the system's
  // language was used.
  setSystem({"ja-JP"});
  EXPECT_EQ(Pref::resolvedIdentifier("fr"), "fr");
  EXPECT_EQ(Pref::resolvedIdentifier("zh-Hant"), "zh-Hant");
  // Not exactly an identifier: resolved like "system", though it names a language.
  EXPECT_EQ(Pref::resolvedIdentifier("FR"), "ja");
  EXPECT_EQ(Pref::resolvedIdentifier("fr-CA"), "ja");
  EXPECT_EQ(Pref::resolvedIdentifier(""), "ja");
}

TEST_F(LanguageTest, NormalizedPicksThePickerRow) {
  // More lenient than resolvedIdentifier(): "FR" and "pt_PT" find their row here. What matches no
  // language selects the "system" row.
  const std::pair<std::string, std::string> cases[] = {
      {"system", "system"}, {"FR", "fr"}, {"fr", "fr"}, {"pt_PT", "pt-BR"}, {"zh-TW", "zh-Hant"},
      {"nb", "system"},     {"", "system"}, {"SYSTEM", "system"},
  };
  for (const auto& [preference, expected] : cases) EXPECT_EQ(Pref::normalized(preference), expected) << preference;
}

TEST_F(LanguageTest, RefreshIDJoinsRowAndResolvedLanguage) {
  setSystem({"de-DE", "en-US"});
  EXPECT_EQ(Pref::refreshID("system"), "system:de");
  EXPECT_EQ(Pref::refreshID("fr"), "fr:fr");
  // The two halves follow different rules: the row is normalized to "fr", but "FR" is no exact
  // identifier, so the language in use is still the system's German.
  EXPECT_EQ(Pref::refreshID("FR"), "fr:de");
}

TEST_F(LanguageTest, LocaleFollowsResolvedIdentifier) {
  // Portugal's Portuguese resolves to "pt-BR", which is why the locale's country is BR and not the
  // PT that was set.
  setSystem({"pt-PT"});
  icu::Locale system = Pref::locale("system");
  EXPECT_STREQ(system.getLanguage(), "pt");
  EXPECT_STREQ(system.getCountry(), "BR");
  icu::Locale hant = Pref::locale("zh-Hant");
  EXPECT_STREQ(hant.getLanguage(), "zh");
  EXPECT_STREQ(hant.getScript(), "Hant");
}

TEST_F(LanguageTest, PickerOffersSystemFirstInTheCurrentLanguage) {
  setPreference("de");  // the build tree's bundle has the German table
  auto options = Pref::pickerOptions();
  // The 20 supported languages and the "system" row in front of them.
  ASSERT_EQ(options.size(), 21u);
  EXPECT_EQ(options[0].id, "system");
  EXPECT_EQ(options[0].displayName, "Systemsprache verwenden");
  const auto& table = Pref::supportedLanguages();
  ASSERT_EQ(table.size(), 20u);
  EXPECT_EQ(std::vector<KelmarLanguage>(options.begin() + 1, options.end()), table);
  EXPECT_EQ(table.front(), (KelmarLanguage{"en", "English"}));
  EXPECT_EQ(table.back(), (KelmarLanguage{"id", "Bahasa Indonesia"}));
}

TEST_F(LanguageTest, TrTakesTheChosenLanguageFromTheShippedBundle) {
  setPreference("ja");
  EXPECT_EQ(L10n::tr("Use system language"), "システムの言語を使用");
  setPreference("system");
  // Dutch as spoken in Belgium has no table of its own and resolves to "nl".
  setSystem({"nl-BE"});
  EXPECT_EQ(L10n::tr("Use system language"), "Systeemtaal gebruiken");
  EXPECT_EQ(L10n::tr("A text no table has"), "A text no table has");
}

TEST_F(LanguageTest, AbsentPreferenceMeansSystem) {
  setSystem({"ko-KR"});
  EXPECT_EQ(Pref::storedPreference(), "system");
  EXPECT_EQ(L10n::tr("Use system language"), "시스템 언어 사용");
}

TEST_F(LanguageTest, TablesOfOneFolderAreMerged) {
  auto resources = makeBundle();
  writeFile(resources / "de.lproj" / "core.json", R"({"Open": "Öffnen"})");
  // "Count" has a number for its value and is no translation, so the lookup gives back the key.
  // "Sign In" beside it must still work.
  writeFile(resources / "de.lproj" / "account.json", R"({"Sign In": "Anmelden", "Count": 3})");
  // A damaged table costs only its own entries.
  writeFile(resources / "de.lproj" / "broken.json", R"({"Close": )");
  // Holds a good translation of "Close" under another extension. If it were read, the last check
  // would see "Schließen" and not the key.
  writeFile(resources / "de.lproj" / "notes.txt", R"({"Close": "Schließen"})");
  setPreference("de");
  EXPECT_EQ(L10n::tr("Open"), "Öffnen");
  EXPECT_EQ(L10n::tr("Sign In"), "Anmelden");
  EXPECT_EQ(L10n::tr("Count"), "Count");
  EXPECT_EQ(L10n::tr("Close"), "Close");
}

TEST_F(LanguageTest, PluralFormsFollowTheLanguagesRulesForTheLastCount) {
  auto resources = makeBundle();
  writeFile(resources / "ru.lproj" / "core.json", R"json({
    "%d runs": {"one": "%d запуск", "few": "%d запуска", "many": "%d запусков", "other": "%d запуска"},
    "%1$d of %2$d done": {"one": "%1$d из %2$d (one)", "other": "%1$d из %2$d (other)"},
    "Only other": {"other": "всегда"},
    "No other": {"one": "один"},
    "Not texts": {"one": 1, "other": "x"}
  })json");
  setPreference("ru");
  // The Russian rules look at the last digits: 21 ends in 1 and takes "one", but 11 is an
  // exception and takes "many"; 22 takes "few", 0 takes "many". A negative count goes by its
  // absolute value, so -1 takes "one".
  const std::vector<std::pair<long long, std::string>> runs = {
      {1, "1 запуск"}, {2, "2 запуска"}, {5, "5 запусков"}, {11, "11 запусков"}, {21, "21 запуск"},
      {22, "22 запуска"}, {0, "0 запусков"}, {-1, "-1 запуск"}};
  for (const auto& [count, expected] : runs) EXPECT_EQ(L10n::format("%d runs", {count}), expected) << count;
  // The noun goes with the total, the last count.
  EXPECT_EQ(L10n::format("%1$d of %2$d done", {5, 21}), "5 из 21 (one)");
  // The last count, 5, is "many" in Russian, which this entry lacks, so "other" is used. Had the
  // first count, 1, decided, the text would end in "(one)".
  EXPECT_EQ(L10n::format("%1$d of %2$d done", {1, 5}), "1 из 5 (other)");
  // No count, or a category the table leaves out: the "other" form; tr() shows it too.
  EXPECT_EQ(L10n::format("%d runs", {"x"}), "x запуска");
  EXPECT_EQ(L10n::format("Only other", {1}), "всегда");
  EXPECT_EQ(L10n::tr("%d runs"), "%d запуска");
  // Forms without "other", or with a value that is no text, are no translation.
  EXPECT_EQ(L10n::format("No other", {1}), "No other");
  EXPECT_EQ(L10n::tr("Not texts"), "Not texts");
}

TEST_F(LanguageTest, MissingLanguageFolderFallsBackToKeyAndIsNotCached) {
  auto resources = makeBundle();
  setPreference("fr");
  auto bundle = Pref::localizedBundle("fr");
  EXPECT_TRUE(bundle->isMainBundle());
  EXPECT_EQ(L10n::tr("Open"), "Open");

  // No cache is cleared between the miss above and this lookup, so finding the new table shows
  // that the fallback wasn't kept.
  writeFile(resources / "fr.lproj" / "core.json", R"({"Open": "Ouvrir"})");
  EXPECT_FALSE(Pref::localizedBundle("fr")->isMainBundle());
  EXPECT_EQ(L10n::tr("Open"), "Ouvrir");
}

TEST_F(LanguageTest, BundleIsCachedUnderThePreferenceText) {
  auto resources = makeBundle();
  writeFile(resources / "de.lproj" / "core.json", R"({"Open": "Öffnen"})");
  writeFile(resources / "fr.lproj" / "core.json", R"({"Open": "Ouvrir"})");
  setSystem({"de-DE"});
  auto first = Pref::localizedBundle("system");
  EXPECT_EQ(first->path(), resources / "de.lproj");

  // "system" stays with the language it first resolved to; "fr" is its own entry.
  setSystem({"fr-FR"});
  // Compares the bundles themselves, not their contents: the same object must come back although
  // the system now prefers French.
  EXPECT_EQ(Pref::localizedBundle("system"), first);
  EXPECT_EQ(Pref::localizedBundle("fr")->path(), resources / "fr.lproj");
  EXPECT_EQ(Pref::localizedBundle("de"), first) << "one folder's tables are loaded once";

  // Tables are read at the first lookup and kept.
  EXPECT_EQ(first->lookup("Open"), "Öffnen");
  // The file changes on disk after the first lookup, and the old text must remain until the cache
  // is emptied.
  writeFile(resources / "de.lproj" / "core.json", R"({"Open": "Aufmachen"})");
  EXPECT_EQ(first->lookup("Open"), "Öffnen");
}

TEST_F(LanguageTest, EveryThreadFollowsEachChangeOfTheCurrentLanguage) {
  auto resources = makeBundle();
  writeFile(resources / "de.lproj" / "core.json", R"({"Open": "Öffnen"})");
  writeFile(resources / "fr.lproj" / "core.json", R"({"Open": "Ouvrir"})");
  setSystem({"de-DE"});
  // Each step changes what the current language is, then every thread reads "Open".
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* expected;
  };
  // The steps build on each other and must run in this order. After the choice is removed, for
  // instance, the text is "Aufmachen" because the system is still German and the German table was
  // rewritten one step before.
  const std::vector<Step> steps = {
      {"system, resolved to German", [] {}, "Öffnen"},
      {"French chosen", [&] { setPreference("fr"); }, "Ouvrir"},
      {"German chosen", [&] { setPreference("de"); }, "Öffnen"},
      {"the folder's table rewritten, the cache emptied",
       [&] {
         writeFile(resources / "de.lproj" / "core.json", R"({"Open": "Aufmachen"})");
         Pref::clearCacheForTesting();
       },
       "Aufmachen"},
      {"the choice removed: the system's language again", [&] { defaults_.remove("kelmar.language"); }, "Aufmachen"},
      {"a language with no folder", [&] { setPreference("ja"); }, "Open"},
      {"its folder added", [&] { writeFile(resources / "ja.lproj" / "core.json", R"({"Open": "開く"})"); }, "開く"},
  };
  // A worker that has read the texts before, as one that formats a message does.
  std::mutex mutex;
  // Serves both directions, for the question and for the answer, so each wait has its own
  // condition, which also covers spurious wake-ups. The mutex guards the counters, the text and
  // the stop flag.
  std::condition_variable wake;
  int asked = 0;
  int answered = 0;
  std::string workerText;
  bool stop = false;
  // One thread lives through all steps, so anything it remembers from an earlier lookup would show
  // up as an outdated text. A new thread for each step couldn't reveal that.
  std::thread worker([&] {
    std::unique_lock lock(mutex);
    for (int seen = 0;;) {
      wake.wait(lock, [&] { return stop || asked > seen; });
      if (stop) return;
      seen = asked;
      // The lookup runs without the lock, so the test's own mutex doesn't order it against other
      // work in the program.
      lock.unlock();
      std::string text = L10n::tr("Open");
      lock.lock();
      workerText = std::move(text);
      answered = seen;
      wake.notify_all();
    }
  });
  for (const auto& step : steps) {
    step.change();
    // EXPECT and not ASSERT: an early return would destroy a thread that hasn't been joined, which
    // ends the whole process.
    EXPECT_EQ(L10n::tr("Open"), step.expected) << step.what;
    std::unique_lock lock(mutex);
    const int question = ++asked;
    wake.notify_all();
    // Waiting for the answer to this very question keeps the worker idle while the next step
    // changes files and settings.
    wake.wait(lock, [&] { return answered == question; });
    EXPECT_EQ(workerText, step.expected) << step.what << ", on another thread";
  }
  {
    // Set under the lock so that the worker can't miss it between testing its condition and going
    // to sleep, which would leave join() waiting forever.
    std::lock_guard lock(mutex);
    stop = true;
  }
  wake.notify_all();
  worker.join();
}

}  // namespace
}  // namespace kelmar::localization
