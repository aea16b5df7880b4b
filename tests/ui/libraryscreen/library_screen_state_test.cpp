// The Library page's state: the keyed local-data task, the pending selection, going
// back to the list, the triggers, and the list page's filters, empty states and orders.
#include <gtest/gtest.h>

#include "LibraryHome.h"
#include "platform/UserDefaults.h"
#include "ui/library/CompatibilityScreenState.h"
#include "ui/library/LibraryFailureReports.h"

namespace kelmar::ui::testing_library {
namespace {

using std::chrono::hours;
using K = Model;
using core::SteamGatewaySteamState;

// Checks the Library page's state over the fixture's model, and the list rules and detail inputs
// that hang on it. The executor is turned by hand: a test can run single named jobs to stop a load
// between its steps, or run everything to let it finish. The page reads and clears the pending
// selection through two lambdas over a field of the test, and reports section changes through an
// action that records them. Later tests check the grid's column arithmetic without a page, and
// build pages of their own where they need other actions or a defaults store.
class LibraryScreen : public LibraryHome {
 protected:
  // Builds the page and its failure reports together on the first call, then returns the same
  // page. Helpers that use reports_ therefore depend on this having been called.
  CompatibilityScreenState& screen() {
    if (!screen_) {
      CompatibilityScreenState::Actions actions;
      actions.openSection = [this](SteamGatewaySection section) { sections.push_back(section); };
      screen_.emplace(model(), CompatibilityScreenState::PendingSelection{[this] { return pending; },
                                                                          [this](auto id) { pending = id; }},
                      actions, nullptr);
      LibraryFailureReports::Environment environment;
      environment.mainThread = &executor.main;
      environment.linkedLaunchSnapshots = [] { return std::map<std::string, launch::LaunchSnapshot>{}; };
      // Keys resolve to themselves and every run counts as reportable, so a test can open a report
      // for any run without preparing more data.
      environment.resolvedDedupeKey = [](const std::string& key) { return key; };
      environment.isReportable = [](const auto&) { return true; };
      LibraryFailureReports::Gateway gateway;
      gateway.pendingFailureReport = [] { return std::optional<reports::DiagnosticsFailureReport>(); };
      gateway.onReportRun = [](const auto&, const auto&, const auto&) {};
      reports_.emplace(std::move(environment), std::move(gateway));
      screen_->setFailureReports(&*reports_);
    }
    return *screen_;
  }
  // Asks for a report of the game's latest run: the page's report presentation is open
  // until the state closes it.
  void openReportPresentation(std::uint64_t app) {
    const auto& game = summary(app);
    // A failed assertion here returns from this helper only; the calling test goes on.
    ASSERT_FALSE(game.runs().empty());
    // Needs the page to exist already, because screen() is what fills reports_.
    reports_->reportRun(game.runs().front(), game);
    ASSERT_TRUE(reports_->activeReportDedupeKey());
  }
  bool reportPresentationOpen() const { return reports_ && reports_->activeReportDedupeKey().has_value(); }
  const CompatibilityGameSummary& summary(std::uint64_t app) {
    for (const auto& game : model().gameSummaries()) {
      if (game.steamAppID() == app) return game;
    }
    throw std::runtime_error("no summary");
  }
  // Appears and runs the first load up to its cached step.
  void appearAndLoad(CompatibilityScreenInputs inputs = {}) {
    // The three jobs must run in this order, as each step of the load leads to the next. Work
    // queued after the scan is left waiting, which is why tests that use this call runAll() before
    // they end or before they count anything.
    screen().appear(inputs);
    executor.run(K::kJobObservedLoad);
    executor.run(K::kJobSnapshot);
    executor.run(K::kJobScan);
  }

  // Plays the owner of the request outside the page: a test sets it, and the page clears it
  // through its setter once the request is dealt with.
  std::optional<std::uint64_t> pending;
  std::vector<SteamGatewaySection> sections;
  std::optional<CompatibilityScreenState> screen_;
  std::optional<LibraryFailureReports> reports_;
};

// The key is the counter, a bar and the runtime's root, or "no-runtime" without one. Of the four
// paths given here only the first enters it: 12 and /opt/runtime make "12|/opt/runtime".
TEST(LibraryScreenTaskID, NamesTheRefreshCounterAndTheRuntimeRoot) {
  EXPECT_EQ(CompatibilityScreenState::localDataRefreshTaskID(3, std::nullopt), "3|no-runtime");
  const baseline::SteamBaselineRuntime runtime("/opt/runtime", "/opt/runtime/bin/wine", "/opt/d3d", "/opt/gst");
  EXPECT_EQ(CompatibilityScreenState::localDataRefreshTaskID(12, runtime), "12|/opt/runtime");
}

// The pending selection: applied only once the cached data are loaded, dropped when
// missing only where asked.
TEST_F(LibraryScreen, APendingSelectionOpensItsGameOnceTheCachedDataAreLoaded) {
  // Game 7 has no record and is known only from the installed games, so it can't be opened before
  // the scan has answered. Game 8 has a record but isn't asked for.
  bottle.game(7, "Installed Never Run");
  saveRecords({record(8, kNoon, "Played")});
  nextRebuild = std::vector<LocalCompatibilityRunRecord>{record(8, kNoon, "Played")};
  pending = 7;
  screen().appear({});
  screen().pendingSelectionChanged();  // before any cached load: stays pending
  EXPECT_EQ(pending, std::optional<std::uint64_t>(7));
  executor.run(K::kJobObservedLoad);
  executor.run(K::kJobSnapshot);
  // Two of the three steps are done and the request still waits; opening or dropping it here would
  // lose a game that the scan is about to find.
  EXPECT_FALSE(screen().selectedGame());
  executor.run(K::kJobScan);
  EXPECT_TRUE(model().hasLoadedInventory());
  ASSERT_TRUE(screen().selectedGame());
  EXPECT_EQ(screen().selectedGame()->steamAppID(), 7u);
  EXPECT_FALSE(pending);
  executor.runAll();
}

TEST_F(LibraryScreen, AMissingGameIsDroppedOnlyWhenConsumeMissingIsAsked) {
  appearAndLoad();
  struct Case {
    bool consumeMissing;
    bool staysPending;
  };
  // No game has the ID 99. With false the request stays for a later load that may bring the game;
  // with true it is cleared. Neither opens anything.
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    pending = 99;
    screen().applyPendingSelection(c.consumeMissing);
    EXPECT_EQ(pending.has_value(), c.staysPending);
    EXPECT_FALSE(screen().selectedGame());
  }
  executor.runAll();
}

TEST_F(LibraryScreen, ARequestForTheOpenGameClearsItAndKeepsTheReportPanel) {
  saveRecords({record(8, kNoon, "Played")});
  appearAndLoad();
  screen().open(summary(8));
  openReportPresentation(8);
  // Game 8 is open already, so the request is only used up. Going through a close and a reopen
  // would lose the report presentation opened just before.
  pending = 8;
  screen().pendingSelectionChanged();
  EXPECT_FALSE(pending);
  EXPECT_TRUE(reportPresentationOpen());
  executor.runAll();
}

TEST_F(LibraryScreen, TheSelectedGameFallsBackToItsSnapshotWhenItLeavesTheSummaries) {
  saveRecords({record(8, kNoon, "Played")});
  appearAndLoad();
  screen().open(summary(8));
  // Three empty lists remove every summary while game 8 is open. The page must then answer from
  // the copy it kept, or the detail page would lose its game under the user.
  model().applyCompatibilityData({}, {}, {});
  ASSERT_TRUE(model().gameSummaries().empty());
  ASSERT_TRUE(screen().selectedGame());
  EXPECT_EQ(screen().selectedGame()->name(), "Played");
  executor.runAll();
}

TEST_F(LibraryScreen, TheRootCounterGoesBackToTheListOnlyWithoutAPendingSelection) {
  saveRecords({record(8, kNoon, "Played")});
  appearAndLoad();
  executor.runAll();
  // 123 matches no game, so in the first pass it merely stands as a pending request and keeps game
  // 8 open. In the second pass nothing is pending and the page goes back to the list.
  for (const bool withPending : {true, false}) {
    SCOPED_TRACE(withPending);
    screen().open(summary(8));
    pending = withPending ? std::optional<std::uint64_t>(123) : std::nullopt;
    CompatibilityScreenInputs inputs;
    // The value has to differ from the one seen before, since it is the change that asks for the
    // list: 1 in the first pass, then 2.
    inputs.rootRequestID = withPending ? 1 : 2;
    inputs.refreshRequestID = 0;
    screen().setInputs(inputs);
    EXPECT_EQ(screen().selectedGame().has_value(), withPending);
  }
}

TEST_F(LibraryScreen, ANewTaskKeyCancelsTheRunningLoadAndStartsAnother) {
  screen().appear({});
  executor.run(K::kJobObservedLoad);
  // Only the refresh counter differs from the inputs the page appeared with, which is enough to
  // make a new key while the first load is still halfway.
  CompatibilityScreenInputs inputs;
  inputs.refreshRequestID = 1;
  screen().setInputs(inputs);
  // The first load's snapshot answer is dropped; the second load runs to its end.
  executor.run(K::kJobSnapshot);
  EXPECT_FALSE(model().hasLoadedInventory());
  executor.runAll();
  EXPECT_TRUE(model().hasLoadedInventory());
  // One generation for the appearance and one for the new counter. The cancelled load keeps its
  // number, so a count of 2 shows that a second load was really started.
  EXPECT_EQ(model().cacheLoadGeneration(), 2);

  // A runtime that appears changes the key too.
  inputs.steamBaselineRuntime.emplace("/opt/runtime", "/opt/runtime/bin/wine", "/opt/d3d", "/opt/gst");
  screen().setInputs(inputs);
  // Checked before the executor runs: the generation goes up when the load starts, not when it
  // ends.
  EXPECT_EQ(model().cacheLoadGeneration(), 3);
  executor.runAll();
}

TEST_F(LibraryScreen, RunRecordsAreRefreshedOnceWhenSteamStops) {
  appearAndLoad();
  executor.runAll();
  writeLog(kNoon);
  // Taken after the first load is through, so that its own rebuilds don't count.
  const int before = rebuilds;
  CompatibilityScreenInputs inputs;
  for (const auto state : {SteamGatewaySteamState::running, SteamGatewaySteamState::stopping,
                           SteamGatewaySteamState::stopped}) {
    inputs.steamState = state;
    screen().setInputs(inputs);
    // Run after each state, so a rebuild wrongly started by running or stopping would be counted
    // as well. Over the three states the count may rise by one only.
    executor.runAll();
  }
  EXPECT_EQ(rebuilds, before + 1);
}

TEST_F(LibraryScreen, ClosingTheDetailClearsTheSelectionTheRequestAndTheAutoLaunch) {
  saveRecords({record(8, kNoon, "Played")});
  savePlans({plan(8)});
  appearAndLoad();
  executor.runAll();
  // Gives back an action and not a result: nothing is opened until it is called, and calling it
  // opens the game and notes its ID for the automatic Play.
  const auto play = screen().quickLaunch(summary(8));
  ASSERT_TRUE(play);
  (*play)();
  EXPECT_EQ(screen().autoLaunchAppID(), std::optional<std::uint64_t>(8));
  openReportPresentation(8);
  pending = 5;
  // Going to another section closes the detail first. The selection, the automatic Play, the
  // pending request for 5 and the report presentation all go, so none of them comes back when the
  // user returns to the Library.
  screen().openSection(SteamGatewaySection::diagnostics);
  EXPECT_FALSE(screen().selectedGame());
  EXPECT_FALSE(screen().autoLaunchAppID());
  EXPECT_FALSE(pending);
  EXPECT_EQ(sections, (std::vector<SteamGatewaySection>{SteamGatewaySection::diagnostics}));
  EXPECT_FALSE(reportPresentationOpen());
}

TEST_F(LibraryScreen, QuickPlayExistsOnlyForAGameWithAPlan) {
  saveRecords({record(8, kNoon, "Planned"), record(9, kNoon, "Unplanned")});
  savePlans({plan(8)});
  appearAndLoad();
  executor.runAll();
  EXPECT_TRUE(screen().quickLaunch(summary(8)));
  EXPECT_FALSE(screen().quickLaunch(summary(9)));
  // A game without a plan can still be opened the plain way, and that must not ask for an
  // automatic Play.
  screen().open(summary(9));
  EXPECT_EQ(screen().selectedGame()->steamAppID(), 9u);
  EXPECT_FALSE(screen().autoLaunchAppID());
}

TEST_F(LibraryScreen, TheAlertShowsTheNewestError) {
  screen().showError("first");
  // The second error replaces the first; they don't queue, so one dismissal is enough to close the
  // alert.
  screen().showError("The compatibility fix setting could not be saved.");
  EXPECT_TRUE(screen().errorMessagePresented());
  EXPECT_EQ(screen().errorMessage(), "The compatibility fix setting could not be saved.");
  screen().dismissError();
  EXPECT_FALSE(screen().errorMessagePresented());
}

// ---- the list page

TEST_F(LibraryScreen, TheEmptyPanelFollowsTheRefreshAndTheSearch) {
  EXPECT_EQ(screen().emptyState()->title, "No local runs yet");
  // The title changes as soon as the refresh is asked for and goes back when its jobs have run.
  // The message below stays the same in between.
  screen().refresh();
  EXPECT_EQ(screen().emptyState()->title, "Refreshing local records…");
  EXPECT_EQ(screen().emptyState()->message, "Launch a game from Steam. Kelmar will show it here.");
  executor.runAll();
  EXPECT_EQ(screen().emptyState()->title, "No local runs yet");

  model().applyCompatibilityData({record(8, kNoon, "Played")}, {}, {});
  EXPECT_FALSE(screen().emptyState());
  // There is a game now, so an empty list can only come from the search, and the panel has to say
  // so instead of claiming that nothing was run.
  screen().setSearchText("nothing like it");
  EXPECT_EQ(screen().emptyState(), (LibraryEmptyState{"No matching games", "Try a different search or status filter."}));
  executor.runAll();
}

TEST_F(LibraryScreen, VisibleFiltersCountTheSearchAndKeepTheSelectedOne) {
  // 1 and 2 ran cleanly (playable), 3 crashed (attention), 4 is only installed (untested).
  auto crashed = record(3, kNoon, "Crashing Game");
  crashed.exitCode = -1073741819;
  // The duration and the end are set to the same three seconds, so the record doesn't contradict
  // itself.
  crashed.durationSeconds = 3;
  crashed.endedAt = crashed.startedAt + std::chrono::seconds(3);
  library::SteamInstalledGame installed = bottle.game(4, "Installed Game");
  model().applyCompatibilityData({record(1, kNoon, "Alpha Game"), record(2, kNoon, "Beta Game"), crashed},
                                 {installed}, {});
  executor.runAll();
  const auto statusOf = [&](std::uint64_t app) { return CompatibilityStatuses::filter(summary(app).status()); };
  ASSERT_EQ(statusOf(4), CompatibilityFilter::untested);

  struct Case {
    const char* search;
    CompatibilityFilter selected;
    std::vector<CompatibilityFilterItem> expected;
  };
  const auto count = [&](CompatibilityFilter f) { return LibraryListRules::count(f, model().gameSummaries()); };
  // The expected filters without a search: "all" stays even at zero, and the others appear only
  // when they count a game. The counts come from the list rules, so this part checks which filters
  // are shown and not the numbers themselves.
  std::vector<CompatibilityFilterItem> all;
  for (const auto f : CompatibilityFilters::kAll) {
    if (f == CompatibilityFilter::all || count(f) > 0) all.push_back({f, count(f)});
  }
  const Case cases[] = {
      {"", CompatibilityFilter::all, all},
      {"   \n", CompatibilityFilter::all, all},
      {"zzz", CompatibilityFilter::all, {{CompatibilityFilter::all, 0}}},
      {"zzz", CompatibilityFilter::attention, {{CompatibilityFilter::all, 0}, {CompatibilityFilter::attention, 0}}},
      {"Installed", CompatibilityFilter::all, {{CompatibilityFilter::all, 1}, {CompatibilityFilter::untested, 1}}},
  };
  // Blank space alone counts as no search. "zzz" finds nothing, so only "all" and the selected
  // filter remain, both at 0; dropping the selected one would leave the list filtered by something
  // the user can't see. "Installed" finds game 4 alone, giving 1 for "all" and 1 for untested.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    screen().setSearchText(c.search);
    screen().setFilter(c.selected);
    EXPECT_EQ(screen().visibleFilters(), c.expected);
  }
  // An app ID or part of one finds the game.
  screen().setFilter(CompatibilityFilter::all);
  // None of the four names contains a 3, so the match can only come from the app ID.
  screen().setSearchText("3");
  ASSERT_EQ(screen().filteredGames().size(), 1u);
  EXPECT_EQ(screen().filteredGames().front().steamAppID(), 3u);
}

TEST_F(LibraryScreen, LayoutAndOrderAreKeptInTheUserDefaults) {
  testing::TempDir temp;
  platform::UserDefaults defaults(temp / "defaults.json");
  // Stored before the page is made, because the page reads its layout while it is constructed.
  defaults.set(std::string(LibraryLayouts::kDefaultsKey), std::string("list"));
  {
    // The inner scope ends this page before the next one is made, so the second page can know the
    // choices only through the defaults.
    CompatibilityScreenState state(model(), {[] { return std::nullopt; }, [](auto) {}}, {}, &defaults);
    EXPECT_EQ(state.layout(), LibraryLayout::list);
    state.setSortOrder(LibrarySortOrder::nameDescending);
    state.setLayout(LibraryLayout::grid);
  }
  CompatibilityScreenState again(model(), {[] { return std::nullopt; }, [](auto) {}}, {}, &defaults);
  EXPECT_EQ(again.layout(), LibraryLayout::grid);
  EXPECT_EQ(again.sortOrder(), LibrarySortOrder::nameDescending);
  // A value that names no layout must not break the page. "tiles" overwrites the stored grid, so
  // the grid seen below is the fallback and not a leftover.
  defaults.set(std::string(LibraryLayouts::kDefaultsKey), std::string("tiles"));
  CompatibilityScreenState unknown(model(), {[] { return std::nullopt; }, [](auto) {}}, {}, &defaults);
  EXPECT_EQ(unknown.layout(), LibraryLayout::grid);
}

}  // namespace
}  // namespace kelmar::ui::testing_library

namespace kelmar::ui::testing_library {
namespace {

// n columns need 186n + 16(n - 1) points, so two need 388 and 387 gives one, held at 260. At 800
// four fit: (800 - 48) / 4 = 188. At 2000 nine fit, since ten would need 2004; their eight gaps
// take 128 and leave 208 for each. Below 186 there is still one column, as wide as the room.
TEST(LibraryGrid, ColumnsAreBetween186And260PointsWide16Apart) {
  struct Case {
    double width;
    LibraryListRules::LibraryGridColumns expected;
  };
  const Case cases[] = {
      {100, {1, 100}},             // narrower than one column: the room
      {186, {1, 186}},
      {387, {1, 260}},             // two need 388
      {388, {2, 186}},
      {536, {2, 260}},             // exactly two of the widest
      {800, {4, 188}},
      {2000, {9, (2000 - 128) / 9.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const auto columns = LibraryListRules::gridColumns(c.width);
    EXPECT_EQ(columns.count, c.expected.count);
    EXPECT_DOUBLE_EQ(columns.width, c.expected.width);
  }
}

}  // namespace
}  // namespace kelmar::ui::testing_library

namespace kelmar::ui::testing_library {
namespace {

// Adds nothing to the base fixture. Its tests make the page themselves, because they need actions
// or failure reports set up differently from those of LibraryScreen.
class LibraryDetail : public LibraryHome {};

TEST_F(LibraryDetail, TheDetailPageGetsTheGamesValuesAndItsActionsReachThePage) {
  std::optional<std::uint64_t> pending;
  std::vector<SteamGatewaySection> sections;
  std::vector<std::uint64_t> webView2;
  CompatibilityScreenState::Actions actions;
  actions.openSection = [&](SteamGatewaySection s) { sections.push_back(s); };
  actions.requestWebView2Confirmation = [&](std::uint64_t id) { webView2.push_back(id); };
  // The lambdas refer to the locals above, which are declared first and so outlive the page.
  CompatibilityScreenState screen(model(), {[&] { return pending; }, [&](auto id) { pending = id; }}, actions, nullptr);
  // Two plans for the same app, told apart by name only, to show which of them the page picks.
  auto second = plan(8);
  second.gameName = "Second plan";
  model().applyCompatibilityData({record(8, kNoon, "Played")}, {}, {plan(8), second});
  executor.runAll();
  // A copy, so it stays usable whatever happens to the model's summaries later.
  const auto game = model().gameSummaries().front();
  (*screen.quickLaunch(game))();
  const auto in = screen.detailPage(game);
  // Taken once and used through all the closing and reopening below, so the callbacks must not
  // depend on the detail staying open.
  const auto on = screen.detailCallbacks(game);
  ASSERT_TRUE(in.backendPlan);
  EXPECT_EQ(in.backendPlan->gameName, "Game 8");  // the first plan of the game
  EXPECT_TRUE(in.autoLaunchRequested);
  EXPECT_FALSE(in.isApplyingBackend);
  EXPECT_FALSE(in.recipeEnabledTarget);
  // The store keeps no recipe or runtime-profile presentations: those rows stay away.
  EXPECT_FALSE(in.recipePresentation);
  EXPECT_FALSE(in.runtimeProfilePresentation);
  // The inputs fetched earlier are a snapshot and keep the old flag, so the page is asked again to
  // see that the request is used up.
  on.onConsumeAutoLaunch();
  EXPECT_FALSE(screen.detailPage(game).autoLaunchRequested);
  on.onRequestWebView2Confirmation(8);
  EXPECT_EQ(webView2, (std::vector<std::uint64_t>{8}));

  // The banner's navigation actions leave the page; the others stay with the view.
  struct Case {
    GameLaunchAction::Kind kind;
    std::optional<SteamGatewaySection> section;
  };
  const Case cases[] = {{GameLaunchAction::Kind::openHome, SteamGatewaySection::steam},
                        {GameLaunchAction::Kind::openDiagnostics, SteamGatewaySection::diagnostics},
                        {GameLaunchAction::Kind::play, std::nullopt},
                        {GameLaunchAction::Kind::dismiss, std::nullopt},
                        {GameLaunchAction::Kind::cancelLaunch, std::nullopt}};
  for (const auto& c : cases) {
    sections.clear();
    // Opened again in each pass, because a navigation action of the pass before has closed it.
    screen.open(game);
    on.onLaunchAction(c.kind);
    // With a section the page must report it and close the game; without one it must do neither.
    // For play, for example, no section is recorded and the game stays open.
    EXPECT_EQ(sections.empty(), !c.section);
    EXPECT_EQ(screen.selectedGame().has_value(), !c.section);
    if (c.section) { EXPECT_EQ(sections.front(), *c.section); }
  }
  screen.open(game);
  on.onOpenSettings();
  EXPECT_EQ(sections.back(), SteamGatewaySection::settings);
  screen.open(game);
  on.onClose();
  EXPECT_FALSE(screen.selectedGame());
  executor.runAll();
}


// The page reads the store's four key sets as its own: the superseded join the
// unavailable, so neither is offered for a report.
TEST_F(LibraryDetail, TheDetailPageGetsTheReportKeySetsWithTheSupersededAmongTheUnavailable) {
  std::optional<std::uint64_t> pending;
  CompatibilityScreenState screen(model(), {[&] { return pending; }, [&](auto id) { pending = id; }}, {}, nullptr);
  LibraryFailureReports::Environment environment;
  environment.mainThread = &executor.main;
  environment.linkedLaunchSnapshots = [] { return std::map<std::string, launch::LaunchSnapshot>{}; };
  environment.resolvedDedupeKey = [](const std::string& key) { return key; };
  environment.isReportable = [](const auto&) { return true; };
  LibraryFailureReports reports(environment, {});
  // Each set gets a key of its own, so two sets swapped on the way to the page would show in the
  // comparison.
  reports.apply({{"p"}, {"u"}, {"i"}, {"s"}});
  screen.setFailureReports(&reports);
  model().applyCompatibilityData({record(8, kNoon, "Played")}, {}, {});
  executor.runAll();
  const auto in = screen.detailPage(model().gameSummaries().front());
  EXPECT_EQ(in.reportDedupeKeys, (ReportDedupeKeys{{"p"}, {"u"}, {"i"}, {"s"}}));
  EXPECT_FALSE(in.preparingReportDedupeKey);
}
}  // namespace
}  // namespace kelmar::ui::testing_library
