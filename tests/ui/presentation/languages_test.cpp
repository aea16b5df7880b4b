// Every text of the presentation rules, in every string table: each scenario's texts
// rendered in English, Japanese and German, switched at run time, against the tables
// themselves (a missing key or a broken positional format shows there), and every key
// the rules look up present in all 20 tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "localization/KelmarLanguagePreference.h"
#include "localization/LocalizedByteCounts.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/presentation/GamePlayPresentation.h"
#include "ui/presentation/LibraryPresentation.h"
#include "ui/presentation/LocalCompatibilitySummarizer.h"
#include "ui/presentation/SteamGatewayModels.h"
#include "ui/presentation/WebView2InstallPresentation.h"

namespace kelmar::ui {
namespace {

namespace fs = std::filesystem;
using Table = std::map<std::string, std::string>;

// All tables of one language folder in the source tree, merged as the loader merges them.
Table table(const std::string& language) {
  // A key should read the same in each file of the folder that holds it: the last file read wins,
  // and directory_iterator promises no order.
  Table merged;
  // Throws if the folder does not exist, so a language without tables fails the test instead of
  // passing with an empty one.
  for (const auto& entry : fs::directory_iterator(kelmar::testing::sourceDir() / "resources/l10n" / (language + ".lproj"))) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    // Malformed JSON throws here and fails the test as well.
    const auto document = nlohmann::json::parse(in);
    // A counted text as its "other" form, the one the counts here take.
    for (const auto& [key, value] : document.items()) {
      // A counted text is an object with one entry per plural form. at() throws if "other" is
      // absent, so each such object has to have it.
      merged[key] = value.is_object() ? value.at("other").get<std::string>() : value.get<std::string>();
    }
  }
  return merged;
}

std::string replaced(std::string text, const std::string& placeholder, const std::string& value) {
  // Replaces the first occurrence, which is enough for formats with one placeholder.
  const auto at = text.find(placeholder);
  return at == std::string::npos ? text : text.replace(at, placeholder.size(), value);
}

using webview2::WebView2InstallAction;
using W = webview2::WebView2InstallPhase;

// Every plain text the rules give (no formatted ones), in the current language.
std::vector<std::string> plainTexts() {
  // The order of the calls below matters: the caller pairs the lists of two languages by index, so
  // the same rules must be asked in the same order whatever the language is.
  std::vector<std::string> texts;
  auto add = [&](std::string text) {
    // Empty texts are dropped. A translation that came out empty would make its list shorter than
    // the English one, which the size check in the test reports.
    if (!text.empty()) texts.push_back(std::move(text));
  };
  for (auto scenario : SteamGatewayScenarios::kAll) {
    add(SteamGatewayScenarios::sidebarStatusTitle(scenario));
    add(SteamGatewayScenarios::breadcrumb(scenario));
    add(SteamGatewayScenarios::headline(scenario));
    add(SteamGatewayScenarios::subhead(scenario));
  }
  for (auto section : SteamGatewaySections::kAll) add(SteamGatewaySections::title(section));
  using K = SteamGatewayPrimaryAction::Kind;
  // The waiting action is left out because its title comes from the caller, not from the rules.
  for (auto kind : {K::installRosetta, K::setUpApple, K::prepare, K::launch, K::stop, K::retry}) {
    add(SteamGatewayPrimaryAction::of(kind).title());
  }
  for (auto phase : steam::SteamLaunchPhases::kAll) add(cardDetail(phase));
  for (auto status : CompatibilityStatuses::kAll) add(CompatibilityStatuses::title(status));
  for (auto filter : CompatibilityFilters::kAll) add(CompatibilityFilters::title(filter));
  using core::SteamGatewaySteamState;
  // Listed by hand, unlike the groups above that walk a kAll; a new Steam state has to be added
  // here to have its label checked.
  for (auto state : {SteamGatewaySteamState::stopped, SteamGatewaySteamState::launching, SteamGatewaySteamState::running,
                     SteamGatewaySteamState::stopping, SteamGatewaySteamState::unverified}) {
    add(label(state));
  }
  // Both presenters hand out this type, so one helper takes the status, body and button labels of
  // either. A phase that shows nothing gives an empty optional and adds nothing.
  auto addLaunchArea = [&](const std::optional<GameLaunchPresentation>& p) {
    if (!p) return;
    if (p->statusLabel) add(*p->statusLabel);
    if (p->body) add(*p->body);
    if (p->primary) add(p->primary->label);
    for (const auto& action : p->secondary) add(action.label);
  };
  using Phase = GamePlayPhase::Case;
  using Failure = GamePlayPhase::Failure;
  for (auto phase : {Phase::idle, Phase::startingSteam, Phase::sending, Phase::requested, Phase::running}) {
    // Each phase is asked with Steam stopped and with Steam launching. Texts that come out the
    // same are kept twice, which does no harm because they repeat at the same places in each
    // language.
    for (auto steam : {SteamGatewaySteamState::stopped, SteamGatewaySteamState::launching}) {
      addLaunchArea(GameLaunchPresenter::presentation(GamePlayPhase::of(phase), steam, std::nullopt));
    }
  }
  // Failures are a separate list because they carry a reason, and each reason can have its own
  // text.
  for (auto failure : {Failure::runtimeNotReady, Failure::steamFailed, Failure::requestFailed, Failure::inputSourceFailed,
                       Failure::gameNotInstalled, Failure::gameFilesMissing, Failure::gameNotFullyInstalled}) {
    addLaunchArea(GameLaunchPresenter::presentation(GamePlayPhase::failed(failure), SteamGatewaySteamState::stopped,
                                                    std::nullopt));
  }
  const std::vector<WebView2InstallAction> everyAction = {WebView2InstallAction::cancel, WebView2InstallAction::cancelLaunch,
                                                          WebView2InstallAction::retry, WebView2InstallAction::notNow,
                                                          WebView2InstallAction::openDiagnostics};
  // These phases are built without a game name or download sizes, so that no text here has a
  // placeholder filled in and each can be looked up as a key. InsufficientSpace is missing for
  // that reason: its text contains a byte count, and the test checks it as a format.
  for (const W& phase : std::vector<W>{W::Downloading{1, std::nullopt, std::nullopt}, W::WaitingForOtherGames{},
                                       W::DownloadFailed{W::DownloadFailure::hash}, W::DownloadFailed{W::DownloadFailure::network},
                                       W::Verifying{}, W::StoppingSteam{}, W::Installing{}, W::StartingSteam{},
                                       W::SteamStopFailed{}, W::InstallFailed{}}) {
    addLaunchArea(WebView2InstallPresenter::presentation(phase, {}, false));
    // The second pass offers all the actions in the list, which brings in the button labels that
    // the first pass, with none, cannot show.
    addLaunchArea(WebView2InstallPresenter::presentation(phase, everyAction, true));
  }
  return texts;
}

// The keys whose English text the rules hand out untranslated (views look them up), and
// the formats.
std::vector<std::string> otherKeys() {
  // Formats stand here with their placeholders, as the tables store them; the rules return them
  // already filled in.
  std::vector<std::string> keys = {"Not run", "In progress", "Today", "Yesterday", "%d runs", "%@ is still running.",
                                   "WebView2 needs %@ of free space. Free up space, then try again."};
  for (auto order : LibrarySortOrders::kAll) keys.emplace_back(LibrarySortOrders::title(order));
  return keys;
}

// Gives each test its own user defaults in a temporary folder, so the language can be switched
// without reading or changing the real setting.
class PresentationLanguages : public ::testing::Test {
 protected:
  void SetUp() override { platform::UserDefaults::setStandardForTesting(&defaults_); }
  // Runs before the members are destroyed, so the process-wide pointer is cleared while defaults_
  // still exists and never dangles.
  void TearDown() override { platform::UserDefaults::setStandardForTesting(nullptr); }
  // The rules read the preference at each lookup, so texts asked for after this call come out in
  // the new language; those already returned keep the old one.
  void use(const std::string& language) { defaults_.set("kelmar.language", language); }

  // Must be declared before defaults_, whose path is built from it; it is also destroyed after
  // defaults_.
  kelmar::testing::TempDir temp_;
  platform::UserDefaults defaults_{temp_ / "defaults.json"};
};

TEST_F(PresentationLanguages, TextsReadInEnglishJapaneseAndGerman) {
  use("en");
  // The tables are keyed by the English text, so this list serves as the keys for the other
  // languages.
  const std::vector<std::string> english = plainTexts();
  // Guards against a loop that passes because there was next to nothing to compare.
  ASSERT_GT(english.size(), 80u);
  // A function rather than a value: the byte count is formatted in the language in use when it is
  // called, so it must be called after use().
  const auto size = [] { return localization::LocalizedByteCounts::fileStyle(180'000'000); };
  const std::string englishConfirmation =
      *WebView2InstallPresenter::confirmationMessage(180'000'000, W::SteamSituation::steamStopped);
  const Date noon = std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + std::chrono::hours(12);
  // A clock that stands still at noon and a fixed zone, so "Today" and "Yesterday" do not depend
  // on when or where the test runs.
  const RunDateEnvironment zone{[noon] { return noon; }, "UTC"};

  // English comes last to show that switching back from another language works too.
  for (const std::string language : {"ja", "de", "en"}) {
    SCOPED_TRACE(language);
    use(language);
    const Table strings = table(language);
    const std::vector<std::string> shown = plainTexts();
    // Must hold before the loop, which reads both lists with one index.
    ASSERT_EQ(shown.size(), english.size());
    for (size_t i = 0; i < shown.size(); ++i) {
      // Stops at a missing key, naming it, where at() on the next line would throw without saying
      // which text it was.
      ASSERT_TRUE(strings.contains(english[i])) << "missing key: " << english[i];
      EXPECT_EQ(shown[i], strings.at(english[i])) << english[i];
      // Japanese never reads like the English (German "Updates" does).
      if (language == "ja") { EXPECT_NE(shown[i], english[i]) << "left in English"; }
    }
    // Formats: the positional placeholders filled in the language's own sentence.
    EXPECT_EQ(WebView2InstallPresenter::confirmationMessage(180'000'000, W::SteamSituation::steamStopped),
              replaced(strings.at("Kelmar will download about %@ from Microsoft. When the download finishes, Kelmar "
                                  "installs the component, then starts Steam and this game."),
                       "%@", size()));
    EXPECT_EQ(WebView2InstallPresenter::presentation(W::InsufficientSpace{180'000'000}, {}, false)->body,
              replaced(strings.at("WebView2 needs %@ of free space. Free up space, then try again."), "%@", size()));
    EXPECT_EQ(WebView2InstallPresenter::presentation(W::WaitingForOtherGames{"Portal"}, {}, false)->body,
              replaced(strings.at("%@ is still running."), "%@", "Portal"));
    // An installed game with no recorded runs, so its count is 0 and the summary must be the
    // language's "%d runs" with 0 filled in.
    const auto games = LocalCompatibilitySummarizer::games({}, {[] {
                                                              library::SteamInstalledGame game;
                                                              game.appID = 1;
                                                              return game;
                                                            }()},
                                                           {}, {}, zone);
    EXPECT_EQ(games.front().runCountSummary(), replaced(strings.at("%d runs"), "%d", "0"));
    // One hour before noon is 11:00 on the same day; below, 24 hours before is 12:00 on the day
    // before.
    EXPECT_EQ(LocalCompatibilitySummarizer::relativeRunDateLabel(noon - std::chrono::hours(1), zone),
              strings.at("Today") + " 11:00");
    EXPECT_EQ(LocalCompatibilitySummarizer::relativeRunDateLabel(noon - std::chrono::hours(24), zone),
              strings.at("Yesterday") + " 12:00");
    // The comparison with the table would also pass if the table held the English sentence; this
    // one would not.
    if (language != "en") {
      EXPECT_NE(WebView2InstallPresenter::confirmationMessage(180'000'000, W::SteamSituation::steamStopped),
                englishConfirmation);
    }
  }
}

TEST_F(PresentationLanguages, EveryKeyIsInEveryTable) {
  use("en");
  // A set, because plainTexts repeats texts that several phases share.
  std::set<std::string> keys;
  for (auto& text : plainTexts()) keys.insert(text);
  for (auto& key : otherKeys()) keys.insert(key);
  // confirmationMessage returns these with the size filled in, so the stored formats are spelled
  // out here and must match the keys letter for letter. The third is the one used when Steam is
  // stopped.
  for (const char* format :
       {"Kelmar will download about %@ from Microsoft. When the download finishes, Kelmar stops Steam, installs the "
        "component, then restarts Steam and continues starting this game.",
        "Kelmar will download about %@ from Microsoft. When the download finishes, Kelmar waits for the running game "
        "to quit, stops Steam, installs the component, then restarts Steam and continues starting this game.",
        "Kelmar will download about %@ from Microsoft. When the download finishes, Kelmar installs the component, then "
        "starts Steam and this game."}) {
    keys.insert(format);
  }
  keys.erase("");
  // The language's id is also the name of its folder, so a language added to the supported list
  // needs a folder with the complete set of keys.
  for (const auto& language : localization::KelmarLanguagePreference::supportedLanguages()) {
    const Table strings = table(language.id);
    // An expectation, not an assertion, so that one run lists each missing key in each language.
    for (const auto& key : keys) EXPECT_TRUE(strings.contains(key)) << language.id << " lacks: " << key;
  }
}

}  // namespace
}  // namespace kelmar::ui
