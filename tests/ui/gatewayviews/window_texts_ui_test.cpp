// The signed-in window in every language and both appearances at its smallest size
// (1180 by 760): on each section's page, with the sidebar's status card, no text is cut
// where the design does not allow it, none is painted outside its parent, and every
// character has a glyph; and so where people look most: the Library with games of every
// status in the grid and the list under each filter, Home's recently played row and its
// three-step setup, and Updates with releases; and in the window's dialogs over the
// Library. The window is loaded once per language, since texts are looked up when their
// bindings are made; each scene is set on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QVariant>

#include "history/LocalCompatibilityRunRecord.h"
#include "ui/home/HomeScenes.h"
#include "localization/KelmarLanguagePreference.h"
#include "platform/UserDefaults.h"
#include "support/BottleFixture.h"
#include "support/RecordingReleaseNotes.h"
#include "support/RunRecordFixtures.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "GatewayHomeInputs.h"
#include "ReleaseCards.h"
#include "ui/TextAudit.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/design/KelmarDesign.h"
#include "ui/gateway/SteamGatewayViewState.h"
#include "ui/library/CompatibilityLibraryModel.h"
#include "ui/presentation/SteamGatewayModels.h"

namespace kelmar::testing {
namespace {
namespace window_texts_ui_test {

using history::LocalCompatibilityRunRecord;

// A Steam library as people have it: long names, and every status a game takes (never
// run, run cleanly once and five times, a short clean run, a crash, a run whose log
// could not tell whether a window showed), so that the counted texts show their
// singular and their plural.
struct GamesOfEveryStatus {
  library::fixture::Bottle bottle;
  std::filesystem::path results = bottle.temp / "local-results.json";
  std::vector<LocalCompatibilityRunRecord> records;
  // The store's jobs post their answers to the main thread: the test waits for the last
  // one before the harness goes.
  std::shared_ptr<std::atomic<int>> jobs = std::make_shared<std::atomic<int>>(0);
  static constexpr std::size_t kGames = 7;

  GamesOfEveryStatus() {
    const auto at = [](int hoursAgo) { return kRunNoon - std::chrono::hours(hoursAgo); };
    const auto runs = [&](std::uint64_t app, const std::string& name, int count, int hoursAgo) {
      for (int k = 0; k < count; ++k) records.push_back(finishedRun(app, at(hoursAgo + 30 * k), name));
    };
    const std::pair<std::uint64_t, const char*> installed[] = {
        {489830, "The Elder Scrolls V: Skyrim Special Edition Anniversary Upgrade"},
        {632470, "Disco Elysium – The Final Cut Collector's Bundle"},
        {1086940, "Baldur's Gate 3: Digital Deluxe Multiplayer Edition"},
        {56400, "Warhammer 40,000: Dawn of War II – Chaos Rising Retribution"},
        {620, "Portal 2"},
        {504230, "Celeste"},
        {1030300, "Hollow Knight: Silksong – Voidheart Collector's Edition"},
    };
    for (const auto& [app, name] : installed) bottle.game(app, name);
    runs(632470, installed[1].second, 5, 2);  // playable, five runs
    runs(56400, installed[3].second, 1, 30);  // playable, one run
    auto crash = finishedRun(1086940, at(5), installed[2].second);
    crash.endedAt = crash.startedAt + std::chrono::seconds(4);
    crash.durationSeconds = 4;
    crash.exitCode = -1073741819;
    records.push_back(crash);  // needs attention
    auto brief = finishedRun(620, at(50), installed[4].second);
    brief.endedAt = brief.startedAt + std::chrono::seconds(90);
    brief.durationSeconds = 90;
    records.push_back(brief);  // tested, not yet playable
    // One attempt of two processes: the log of one saw no window, the other's said
    // nothing, so the window is partly unknown.
    auto seen = finishedRun(1030300, at(70), installed[6].second);
    seen.logEvidence = history::SteamGameLogEvidence{};
    seen.logEvidence->showedWindow = false;
    auto unseen = finishedRun(1030300, at(70) + std::chrono::minutes(1), installed[6].second);
    unseen.processID = 101;
    unseen.id += "-101";
    records.push_back(seen);
    records.push_back(unseen);  // warning
    history::LocalCompatibilityStore::save(records, results, kRunNoon);
  }

  std::unique_ptr<ui::CompatibilityLibraryModel> model() {
    using Model = ui::CompatibilityLibraryModel;
    Model::Environment::Locations locations;
    locations.steamBottle = bottle.root;
    locations.resultsURL = results;
    locations.plansURL = bottle.temp / "backend-plans.json";
    locations.observedBackendsURL = bottle.temp / "observed-backends.json";
    locations.launchSnapshotsURL = bottle.temp / "launch-snapshots.json";
    locations.artworkDir = bottle.temp / "artwork";
    auto environment = Model::Environment::files(async::mainThread(), locations,
                                                  [saved = records](const auto&) { return saved; });
    environment.runInBackground = [run = environment.runInBackground, jobs = jobs](std::string_view kind,
                                                                                   std::function<void()> job) {
      ++*jobs;
      run(kind, [jobs, job = std::move(job)] {
        job();
        --*jobs;
      });
    };
    environment.dates = {[] { return kRunNoon + std::chrono::hours(1); }, "UTC"};
    return std::make_unique<Model>(std::move(environment));
  }
};

std::string sectionName(ui::SteamGatewaySection section) {
  switch (section) {
    case ui::SteamGatewaySection::steam: return "home";
    case ui::SteamGatewaySection::compatibility: return "library";
    case ui::SteamGatewaySection::updates: return "updates";
    case ui::SteamGatewaySection::diagnostics: return "diagnostics";
    case ui::SteamGatewaySection::settings: return "settings";
  }
  return "section";
}

// The Library's filter row, every control of it, ends at or before the right edge of the
// grid's cards (the window at its smallest size holds four columns): long filter titles
// make the search field and the sort button give way rather than push the view toggle
// and the refresh button off the page.
// The languages whose dates and never-run texts run longest on the Library's cards and
// rows and Home's recent cards: those scenes are pictured in them too (beside the
// gallery's languages), in both appearances.
void pictureWhereDatesRunLong(QQuickWindow& window, const std::string& language, const std::string& picture) {
  const std::set<std::string> languages = {"ru", "uk", "id", "pl"};
  if (!languages.count(language) || isGalleryLanguage(language)) return;
  auto& environment = ui::DesignEnvironment::instance();
  for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
    environment.setAppearance(appearance);
    const std::string file =
        picture + "-" + language + "-" + (appearance == ui::Appearance::dark ? "dark" : "light") + ".png";
    EXPECT_FALSE(grabToPng(window, binaryDir() / "ui-gallery" / file).isNull()) << file;
  }
  environment.setAppearance(ui::Appearance::light);
}

void expectFilterRowWithinTheCards(QQuickWindow& window, const std::string& language) {
  QQuickItem* controls = findItem(window.contentItem(), [](QQuickItem* item) {
    return item->objectName() == QLatin1String("libraryControls") && item->isVisible();
  });
  QQuickItem* grid = findItem(window.contentItem(), [](QQuickItem* item) {
    return item->objectName() == QLatin1String("libraryGridCards") && item->isVisible();
  });
  ASSERT_NE(controls, nullptr) << language;
  ASSERT_NE(grid, nullptr) << language;
  auto* cards = grid->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(cards, nullptr) << language;
  qreal cardsRight = -1;
  for (QQuickItem* card : cards->childItems())
    if (card->isVisible() && card->width() > 0) cardsRight = std::max(cardsRight, card->mapToScene({card->width(), 0}).x());
  ASSERT_GT(cardsRight, 0) << language << " no card in the grid";
  ASSERT_FALSE(controls->childItems().isEmpty()) << language;
  QQuickItem* row = controls->childItems().front();
  ASSERT_GE(row->childItems().size(), 3) << language << " the filters and the trailing controls";
  // The row's items and theirs: a group of controls may stand in the row as one item.
  for (QQuickItem* item : row->childItems()) {
    QList<QQuickItem*> controls{item};
    controls += item->childItems();
    for (QQuickItem* control : controls) {
      if (!control->isVisible() || control->width() <= 0) continue;
      const qreal right = control->mapToScene({control->width(), 0}).x();
      EXPECT_LE(right, cardsRight + 0.5) << language << " a control of the filter row (" << control->width()
                                         << " wide) ends " << right - cardsRight << " px right of the cards";
    }
  }
}

class WindowTexts : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { platform::UserDefaults::setStandardForTesting(&defaults_); }
  void TearDown() override { platform::UserDefaults::setStandardForTesting(nullptr); }

  TempDir temp_;
  platform::UserDefaults defaults_{temp_ / "defaults.json"};
};

TEST_P(WindowTexts, EveryPageInBothAppearancesShowsItsTextsWhole) {
  QmlHarness harness;
  auto& environment = ui::DesignEnvironment::instance();
  environment.setReduceMotion(true);
  auto notes = std::make_shared<RecordingReleaseNotes>();

  ui::SteamGatewayViewInputs settingUp = readyInputs();
  settingUp.steamBaselineRuntime.reset();
  settingUp.runtimeOperation = ui::SteamGatewayRuntimeOperation::preparing({2, 5, "Installing Steam runtime"});
  ui::SteamGatewayViewInputs running = readyInputs();
  running.steamState = core::SteamGatewaySteamState::running;
  running.hasPendingSessionScopedReport = true;
  ui::SteamGatewayViewInputs reportReady = readyInputs();
  reportReady.hasPendingSessionScopedReport = true;
  const std::pair<const char*, ui::SteamGatewayViewInputs> scenes[] = {
      {"setting-up", settingUp}, {"running", running}, {"report-ready", reportReady}};

  TextAuditOptions options;
  options.mayElide = {
      {QStringLiteral("cardName"), "a game's long name is cut on its card; the card's accessible name is whole"},
      {QStringLiteral("rowName"), "a game's long name is cut on its row; the row's accessible name is whole"},
      {QStringLiteral("recentGameName"), "a game's long name is cut on its card; the card's accessible name is whole"},
      {QStringLiteral("sortTitle"), "gives way to long filter titles; whole as the sort button's description"}};
  const std::string language = GetParam();
  defaults_.set("kelmar.language", language);
  GamesOfEveryStatus games;
  ui::SteamGatewayViewState state(notes);
  state.library().setLibraryModel(games.model());
  state.home().setRecentGamesModel(recentGamesOver(games.records));
  updateWindow(state, scenes[0].second);
  QObject* page = harness.load(
      QUrl::fromLocalFile(QString::fromStdString((sourceDir() / "tests/ui/gallery/GatewayWindow.qml").string())),
      {{"view", QVariant::fromValue<QObject*>(&state)}});
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page);
  ASSERT_NE(window, nullptr);
  // The language list, open over the Settings page: its rows, every name drawn, in the
  // window's appearance.
  {
    state.select(ui::SteamGatewaySection::settings);
    harness.processEventsFor(std::chrono::milliseconds(30));
    QQuickItem* picker = findItem(window->contentItem(), [](QQuickItem* item) {
      return item->objectName() == QLatin1String("languagePicker") && item->isVisible();
    });
    ASSERT_NE(picker, nullptr);
    auto* popup = picker->property("popup").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
      environment.setAppearance(appearance);
      QMetaObject::invokeMethod(popup, "open");
      ASSERT_TRUE(harness.waitFor([&] { return popup->property("opened").toBool(); }));
      harness.processEventsFor(std::chrono::milliseconds(30));
      auto* background = popup->property("background").value<QQuickItem*>();
      ASSERT_NE(background, nullptr);
      const ui::Rgba surface = ui::KelmarDesign::surface().resolve(appearance);
      const QColor drawn = background->property("color").value<QColor>();
      EXPECT_NEAR(drawn.redF(), surface.red, 0.01) << language << " the list follows the appearance";
      EXPECT_NEAR(drawn.blueF(), surface.blue, 0.01) << language << " the list follows the appearance";
      auto* list = popup->property("contentItem").value<QQuickItem*>();
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->property("count").toInt(),
                int(localization::KelmarLanguagePreference::supportedLanguages().size()) + 1)
          << "one row per language and the system's, none blank";
      for (const auto& fault : auditTexts(window->contentItem(), options)) {
        ADD_FAILURE() << language << " language list: " << fault;
      }
      if (isGalleryLanguage(language)) {
        EXPECT_FALSE(grabToPng(*window, binaryDir() / "ui-gallery" /
                                            ("window-" + language + "-language-list-" +
                                             (appearance == ui::Appearance::dark ? "dark" : "light") + ".png"))
                         .isNull());
      }
      QMetaObject::invokeMethod(popup, "close");
      ASSERT_TRUE(harness.waitFor([&] { return !popup->property("visible").toBool(); }));
    }
  }
  for (const auto& [scene, inputs] : scenes) {
    updateWindow(state, inputs);
    for (const auto section : ui::SteamGatewaySections::kAll) {
      state.select(section);
      for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
        environment.setAppearance(appearance);
        harness.processEventsFor(std::chrono::milliseconds(30));
        // A page just shown lays its rows out over more than one turn under load.
        EXPECT_TRUE(harness.waitUntilIdle(*window)) << language << " " << scene << " never came to rest";
        if (isGalleryLanguage(language)) {
          const std::string file = "window-" + language + "-" + scene + "-" + sectionName(section) + "-" +
                                   (appearance == ui::Appearance::dark ? "dark" : "light") + ".png";
          EXPECT_FALSE(grabToPng(*window, binaryDir() / "ui-gallery" / file).isNull()) << file;
        }
        for (const auto& fault : auditTexts(window->contentItem(), options)) {
          ADD_FAILURE() << language << " " << scene << " " << sectionName(section) << " "
                        << (appearance == ui::Appearance::dark ? "dark" : "light") << ": " << fault;
        }
      }
    }
  }
  const auto find = [&](const QString& name) {
    return findItem(window->contentItem(), [&](QQuickItem* item) { return item->objectName() == name && item->isVisible(); });
  };
  // Where people look: the Library with its games in the grid and the list, under each
  // filter; Home's recently played row and its three-step setup; Updates with releases.
  {
    updateWindow(state, reportReady);
    state.select(ui::SteamGatewaySection::compatibility);
    auto* library = state.library().libraryModel();
    ASSERT_TRUE(harness.waitFor(
        [&] {
          return library->hasLoadedInventory() && !library->isRefreshing() &&
                 library->gameSummaries().size() == GamesOfEveryStatus::kGames;
        },
        std::chrono::seconds(20)))
        << language << " the library's games";
    std::set<ui::CompatibilityStatus> statuses;
    for (const auto& game : library->gameSummaries()) statuses.insert(game.status());
    EXPECT_EQ(statuses.size(), ui::CompatibilityStatuses::kAll.size()) << "a game of every status";
    for (const char* layout : {"grid", "list"}) {
      for (const auto filter : ui::CompatibilityFilters::kAll) {
        state.library().setLayout(QString::fromLatin1(layout));
        state.library().setFilter(QString::fromLatin1(ui::CompatibilityFilters::rawValue(filter)));
        const std::string scene =
            std::string("library-") + layout + "-" + std::string(ui::CompatibilityFilters::rawValue(filter));
        auditInBothAppearances(harness, *window, language, scene, options,
                               filter == ui::CompatibilityFilter::all ? "window-" + scene : std::string());
        if (filter == ui::CompatibilityFilter::all) pictureWhereDatesRunLong(*window, language, "window-" + scene);
        if (std::string(layout) == "grid" && filter == ui::CompatibilityFilter::all)
          expectFilterRowWithinTheCards(*window, language);
      }
    }
    state.select(ui::SteamGatewaySection::steam);
    ASSERT_TRUE(harness.waitFor([&] { return !state.home().recentGames().isEmpty(); })) << language;
    ASSERT_TRUE(harness.waitFor([&] { return find(QStringLiteral("recentGamesRow")) != nullptr; }))
        << language << " Home's recently played row";
    auditInBothAppearances(harness, *window, language, "home-recently-played", options, "window-home-recent");
    pictureWhereDatesRunLong(*window, language, "window-home-recent");
    auto setup = homeInputsOf(state, {host::AppleGraphicsSupportCase::ImportAvailable{"3.0", {}}});
    setup.scenario = ui::SteamGatewayScenario::rosettaMissing;
    setup.primaryAction = ui::SteamGatewayPrimaryAction::of(ui::SteamGatewayPrimaryAction::Kind::installRosetta);
    state.home().setInputs(setup);
    ASSERT_TRUE(harness.waitFor([&] { return find(QStringLiteral("setupStepper")) != nullptr; }))
        << language << " Home's three-step setup";
    auditInBothAppearances(harness, *window, language, "home-three-step-setup", options, "window-home-setup");
    notes->published.releases = {
        releaseCard("r3", "1.5.0.212", ui::ReleaseStanding::available, "https://updates.example/k.zip"),
        releaseCard("r2", "1.4.0.200", ui::ReleaseStanding::installed),
        releaseCard("r1", "1.3.0.150", ui::ReleaseStanding::previous)};
    state.releaseNotesChanged();
    state.select(ui::SteamGatewaySection::updates);
    ASSERT_TRUE(harness.waitFor([&] { return find(QStringLiteral("releaseCard-r1")) != nullptr; }))
        << language << " the releases";
    auditInBothAppearances(harness, *window, language, "updates-releases", options, "window-updates-releases");
  }
  // The window's dialogs over the ready Library: the fix release dialog, the high
  // resolution dialog asking and blocked, and the WebView2 confirmation.
  std::optional<uint64_t> awaited;
  ui::SteamGatewayViewActions actions;
  actions.webView2AwaitsConfirmation = [&](uint64_t appID) { return awaited == appID; };
  actions.onDeclineWebView2Install = [&] { awaited.reset(); };
  actions.webView2ConfirmationCard = [&](uint64_t appID) -> std::optional<ui::CompatibilityRecipeAdvisory> {
    if (awaited != appID) return std::nullopt;
    ui::CompatibilityRecipeAdvisory card;
    card.kind = ui::CompatibilityRecipeAdvisory::Kind::webView2InstallRequired;
    card.appID = appID;
    return card;
  };
  ui::SteamGatewayViewInputs steamOpen = readyInputs();
  steamOpen.steamState = core::SteamGatewaySteamState::running;
  state.update(steamOpen, actions);
  state.home().setInputs(homeInputsOf(state));
  state.select(ui::SteamGatewaySection::compatibility);
  const auto auditDialog = [&](const char* dialog, const QString& shown) {
    harness.processEventsFor(std::chrono::milliseconds(200));  // the dialog's arrival settles
    ASSERT_NE(find(shown), nullptr) << dialog;
    auditInBothAppearances(harness, *window, language, dialog, options, std::string("window-dialog-") + dialog);
  };
  state.requestFixRelease([] {});
  auditDialog("fix-release", QStringLiteral("gatewayDialog-fixRelease"));
  state.cancelFixRelease();
  using Request = ui::HighResolutionDialogRequest;
  const std::pair<const char*, Request> requests[] = {
      {"high-resolution-on", Request{"r1", Request::Kind::confirm, Request::Setting::highResolution, true, true, {}, [] {}}},
      {"msync-off", Request{"r2", Request::Kind::confirm, Request::Setting::msync, false, true, {}, [] {}}},
      {"high-resolution-blocked", Request{"r3", Request::Kind::blocked, Request::Setting::highResolution, true, true,
                                          "steamUnverified", {}}},
  };
  for (const auto& [name, request] : requests) {
    state.presentHighResolutionDialog(request);
    auditDialog(name, QStringLiteral("gatewayDialog-highResolution"));
    state.cancelHighResolution();
  }
  awaited = 70;
  state.requestWebView2Confirmation(70);
  auditDialog("webview2-confirmation", QStringLiteral("webView2ConfirmationCard"));
  state.declineWebView2();
  environment.setAppearance(ui::Appearance::light);
  EXPECT_TRUE(harness.waitFor([&] { return *games.jobs == 0; }, std::chrono::seconds(20))) << "the store's last job";
  harness.processEventsFor(std::chrono::milliseconds(0));
}

// Home's "Report ready" strip, the card's last band, takes the card's rounded bottom
// corners: its tint stays off the page beside the card's corner.
TEST(HomeReportStrip, TakesTheCardsRoundedCorners) {
  TempDir temp;
  platform::UserDefaults defaults(temp / "defaults.json");
  platform::UserDefaults::setStandardForTesting(&defaults);
  QmlHarness harness;
  auto& environment = ui::DesignEnvironment::instance();
  environment.setReduceMotion(true);
  environment.setAppearance(ui::Appearance::dark);  // the page dark, so the tint would show on it
  ui::SteamGatewayViewState state(std::make_shared<RecordingReleaseNotes>());
  ui::SteamGatewayViewInputs reportReady = readyInputs();
  reportReady.hasPendingSessionScopedReport = true;
  updateWindow(state, reportReady);
  QObject* page = harness.load(
      QUrl::fromLocalFile(QString::fromStdString((sourceDir() / "tests/ui/gallery/GatewayWindow.qml").string())),
      {{"view", QVariant::fromValue<QObject*>(&state)}});
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page);
  ASSERT_NE(window, nullptr);
  harness.processEventsFor(std::chrono::milliseconds(50));
  QQuickItem* strip = findItem(window->contentItem(), [](QQuickItem* item) {
    return item->objectName() == QLatin1String("reportStrip") && item->isVisible();
  });
  ASSERT_NE(strip, nullptr);
  // The window with the strip's tint, then without it: the tint shows inside the strip
  // and leaves the spot just inside the card's rounded corner as it was.
  const QImage with = grab(*window);
  QQuickItem* tint = strip->childItems().value(0);
  ASSERT_NE(tint, nullptr);
  tint->setVisible(false);
  harness.processEventsFor(std::chrono::milliseconds(30));
  const QImage without = grab(*window);
  const QPoint corner = strip->mapToScene(QPointF(2, strip->height() - 2)).toPoint();
  const QPoint inside = strip->mapToScene(QPointF(strip->width() / 2, strip->height() - 4)).toPoint();
  const auto distance = [](QColor x, QColor y) {
    return std::abs(x.red() - y.red()) + std::abs(x.green() - y.green()) + std::abs(x.blue() - y.blue());
  };
  EXPECT_GT(distance(with.pixelColor(inside), without.pixelColor(inside)), 6) << "the strip shows its tint";
  EXPECT_LE(distance(with.pixelColor(corner), without.pixelColor(corner)), 4)
      << "the tint reaches past the card's rounded corner: " << with.pixelColor(corner).name().toStdString()
      << " against " << without.pixelColor(corner).name().toStdString();
  environment.setAppearance(ui::Appearance::light);
  platform::UserDefaults::setStandardForTesting(nullptr);
}

std::vector<std::string> languageIDs() {
  std::vector<std::string> ids;
  for (const auto& language : localization::KelmarLanguagePreference::supportedLanguages()) ids.push_back(language.id);
  return ids;
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, WindowTexts, ::testing::ValuesIn(languageIDs()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace window_texts_ui_test
}  // namespace
}  // namespace kelmar::testing
