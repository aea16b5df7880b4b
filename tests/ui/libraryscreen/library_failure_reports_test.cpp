// The Library's failure reports: the report-run step, report arrival, the end of
// preparation and the panel's actions, through the six presentation states, and the
// row's report state over the key sets.
#include <gtest/gtest.h>

#include "LibraryHome.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "reports/DiagnosticsFailureReportFactory.h"
#include "ui/library/LibraryFailureReports.h"

namespace kelmar::ui::testing_library {
namespace {

namespace Upload = reports::DiagnosticsFailureReportUploadState;
using history::LocalCompatibilityRunSession;

// Builds a session of a single record whose app, time and name are fixed, so only the exit code
// varies. Two calls with the same code give the same dedupe key, which tests that compare keys
// across calls depend on.
LocalCompatibilityRunSession session(int exitCode) {
  auto r = record(7, kNoon, "Crasher");
  r.exitCode = exitCode;
  return history::LocalCompatibilityRunSessionGrouper::session({r});
}

class LibraryReports : public ::testing::Test {
 protected:
  // The callbacks capture `this` and read the fields below when called, not when set up, so a test
  // can change `pending`, `resolveThrows` or `gatewayCloses` midway and the next call sees it.
  LibraryReports() {
    LibraryFailureReports::Environment environment;
    environment.mainThread = &main;
    environment.linkedLaunchSnapshots = [] { return std::map<std::string, launch::LaunchSnapshot>{}; };
    environment.resolvedDedupeKey = [this](const std::string& key) {
      // Stands for a key lookup that fails; otherwise the key resolves to itself, so what `keyOf`
      // computes is also what the state under test ends up using.
      if (resolveThrows) throw std::runtime_error("unreadable");
      return key;
    };
    environment.isReportable = [](const LocalCompatibilityRunSession& s) {
      return reports::DiagnosticsFailureReportFactory::isUserReportableCompatibilityFailure(s);
    };
    LibraryFailureReports::Gateway gateway;
    gateway.pendingFailureReport = [this] { return pending; };
    // Asking only counts. No report comes of it, so a test plays the gateway's part itself by
    // setting `pending` and then announcing the arrival.
    gateway.onReportRun = [this](const auto&, const auto&, const auto&) { ++asked; };
    gateway.onUpload = [this](const std::string& id) { uploads.push_back(id); };
    gateway.onDismiss = [this](const std::string&) { return gatewayCloses; };
    gateway.onFinish = [this](const std::string&) { return gatewayCloses; };
    reportsState.emplace(environment, gateway);
  }

  // The id is the same for every report made here; the dedupe key alone ties a report to a run.
  reports::DiagnosticsFailureReport reportFor(const std::string& key) {
    reports::DiagnosticsFailureReport r;
    r.id = "6F1C2B1E-0000-4000-8000-000000000001";
    r.dedupeKey = key;
    return r;
  }
  // `front()` needs at least one game, which holds because `session` always puts one record in.
  CompatibilityGameSummary game(const LocalCompatibilityRunSession& s) {
    return LocalCompatibilitySummarizer::games(s.records, {}, {}, {}).front();
  }
  // Computed without a launch snapshot, in line with the empty snapshot map given to the
  // environment.
  std::string keyOf(const LocalCompatibilityRunSession& s) { return LibraryReportKeys::dedupeKey(s, std::nullopt); }

  // Idle, turned away, preparing, presenting, shown, withheld.
  std::string stateOf(const std::string& key) {
    // The order of the checks matters. The active key is set in four of the states, so
    // "presenting" comes after the three that need something more: a report, a preparing key or an
    // unavailable key. A withheld key is both active and unavailable; once the active key is
    // cleared, the same key reads as "turned away".
    auto& r = *reportsState;
    if (r.activeReport() && r.activeReportDedupeKey() == key) return "shown";
    if (r.activeReportDedupeKey() == key && r.preparingReportDedupeKey() == key) return "preparing";
    if (r.activeReportDedupeKey() == key && r.unavailableKeys().contains(key)) return "withheld";
    if (r.activeReportDedupeKey() == key) return "presenting";
    if (r.unavailableKeys().contains(key)) return "turned away";
    return "idle";
  }

  // Work posted for a later turn waits here until a test calls `drain()`. Declared before
  // `reportsState`, which keeps a pointer to it, so it is destroyed after it.
  async::RunLoopMainThread main;
  // Optional because it can be built only once the constructor body has filled the environment and
  // the gateway.
  std::optional<LibraryFailureReports> reportsState;
  std::optional<reports::DiagnosticsFailureReport> pending;
  bool resolveThrows = false;
  bool gatewayCloses = true;
  int asked = 0;
  std::vector<std::string> uploads;
};

TEST_F(LibraryReports, AFailedRunIsPreparedThenPresentedThenShownWhenItsReportArrives) {
  const auto s = session(-1073741819);
  const auto key = keyOf(s);
  EXPECT_EQ(stateOf(key), "idle");
  reportsState->reportRun(s, game(s));
  EXPECT_EQ(stateOf(key), "preparing");
  EXPECT_EQ(asked, 1);
  // Set before the arrival is announced: `reportArrived` carries only a key, and the report itself
  // is fetched through `pendingFailureReport`.
  pending = reportFor(key);
  reportsState->reportArrived(key);
  EXPECT_EQ(stateOf(key), "presenting");  // shown only at a later turn
  main.drain();
  EXPECT_EQ(stateOf(key), "shown");
  reportsState->finishActiveReport();
  EXPECT_EQ(stateOf(key), "idle");
}

TEST_F(LibraryReports, AReportTheGatewayHoldsIsShownWithoutPreparing) {
  const auto s = session(-1073741819);
  // The report is there before the run is reported, so the preparing step is skipped and the
  // gateway is not asked.
  pending = reportFor(keyOf(s));
  reportsState->reportRun(s, game(s));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(stateOf(keyOf(s)), "presenting");
  main.drain();
  EXPECT_EQ(stateOf(keyOf(s)), "shown");
}

// Step 4: who is turned away without asking the gateway.
TEST_F(LibraryReports, UnreportableIgnoredAndUnavailableRunsAreTurnedAway) {
  struct Case {
    const char* name;
    int exitCode;
    bool ignored;
    bool pendingInStore;
    bool turnedAway;
  };
  const Case cases[] = {
      {"clean exit", 0, false, false, true},
      {"clean exit but a stored report", 0, false, true, false},
      {"crash", -1073741819, false, false, false},
      // Turned away from now on: the unavailable set is the page's own and stays.
      {"ignored crash", -1073741819, true, false, true},
      {"crash no longer ignored", -1073741819, false, false, true},
  };
  // In order: each case sees the unavailable set the earlier ones left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = session(c.exitCode);
    LibraryReportKeySets sets;
    if (c.ignored) sets.ignored = {keyOf(s)};
    if (c.pendingInStore) sets.pending = {keyOf(s)};
    // The plain crash row leaves its key active, and the ignored row after it has the same key.
    // Without this, `stateOf` could read the earlier row's presentation instead of the new answer.
    reportsState->clearActiveReportPresentation();
    reportsState->apply(sets);
    // The counter runs on through the table, so each row checks its own difference: `asked` goes
    // 0, 1, 2 over the first three rows and stays at 2 for the last two.
    const int before = asked;
    reportsState->reportRun(s, game(s));
    EXPECT_EQ(stateOf(keyOf(s)) == "turned away", c.turnedAway);
    EXPECT_EQ(asked - before, c.turnedAway ? 0 : 1);
  }
}

TEST_F(LibraryReports, APreparationEndingWithoutItsReportWithholdsTheRunUntilItIsPending) {
  const auto s = session(-1073741819);
  const auto key = keyOf(s);
  reportsState->reportRun(s, game(s));
  // A `Preparing` update does not end the preparation; only the later `Failed` one does.
  reportsState->uploadStateChanged(Upload::Preparing{});
  EXPECT_EQ(stateOf(key), "preparing");
  // A report is pending, but for another key, so it must not be taken for this run's report when
  // the preparation ends.
  pending = reportFor("compatibility:other");
  reportsState->uploadStateChanged(Upload::Failed{"no logs"});
  EXPECT_EQ(stateOf(key), "withheld");
  // Asked again: turned away while the key stays unavailable.
  reportsState->clearActiveReportPresentation();
  reportsState->reportRun(s, game(s));
  EXPECT_EQ(stateOf(key), "turned away");
  // Still the one request from the start of the test; the second attempt never reached the
  // gateway.
  EXPECT_EQ(asked, 1);
  // Once stored as pending it is asked for again.
  reportsState->apply({{key}, {}, {}, {}});
  // The key is in the first set, the pending one. That outweighs the earlier withholding, and the
  // key also leaves the unavailable set.
  reportsState->reportRun(s, game(s));
  EXPECT_EQ(stateOf(key), "preparing");
  EXPECT_FALSE(reportsState->unavailableKeys().contains(key));
}

TEST_F(LibraryReports, AReportArrivingAfterTheDetailClosedIsNotShown) {
  const auto s = session(-1073741819);
  reportsState->reportRun(s, game(s));
  reportsState->closeActiveReportPresentation();  // no report shown yet: clears
  pending = reportFor(keyOf(s));
  reportsState->reportArrived(keyOf(s));
  // Draining shows that the late arrival left no queued work that would still present the report.
  main.drain();
  EXPECT_EQ(stateOf(keyOf(s)), "idle");
  // A key change between the arrival and the turn: nothing shown either.
  reportsState->reportRun(s, game(s));
  // `pending` still holds this run's report, so the run is already presenting here. Clearing
  // before the drain means the queued turn has to notice that its key is no longer active.
  reportsState->reportArrived(keyOf(s));
  reportsState->clearActiveReportPresentation();
  main.drain();
  EXPECT_FALSE(reportsState->activeReport());
}

TEST_F(LibraryReports, LaterAndDoneClearOnlyWhenTheGatewayAgrees) {
  const auto s = session(-1073741819);
  pending = reportFor(keyOf(s));
  reportsState->reportRun(s, game(s));
  main.drain();
  // Refused only after the report is on screen, so both actions below have something to close and
  // must leave it shown.
  gatewayCloses = false;
  reportsState->closeActiveReportPresentation();
  reportsState->finishActiveReport();
  EXPECT_EQ(stateOf(keyOf(s)), "shown");
  gatewayCloses = true;
  reportsState->closeActiveReportPresentation();
  EXPECT_EQ(stateOf(keyOf(s)), "idle");
}

TEST_F(LibraryReports, AProtectedStartupBlockerIsNeverUploaded) {
  const auto s = session(-1073741819);
  auto report = reportFor(keyOf(s));
  pending = report;
  reportsState->reportRun(s, game(s));
  main.drain();
  reportsState->uploadActiveReport();
  EXPECT_EQ(uploads.size(), 1u);
  // `pending` holds a copy, so the changed report has to be assigned again and the presentation
  // restarted before the flag is seen.
  report.protectedStartupBlocker = true;
  pending = report;
  reportsState->clearActiveReportPresentation();
  reportsState->reportRun(s, game(s));
  main.drain();
  // Makes sure a report is on screen, so that the unchanged upload count below is due to the flag
  // and not to there being nothing to upload.
  ASSERT_TRUE(reportsState->activeReport());
  reportsState->uploadActiveReport();
  EXPECT_EQ(uploads.size(), 1u);
}

TEST_F(LibraryReports, AnUnresolvableKeyFallsBackToTheUnresolvedOne) {
  resolveThrows = true;
  const auto s = session(-1073741819);
  // The exception from the lookup must not escape this call; the run is prepared under the key
  // that was handed to the lookup.
  reportsState->reportRun(s, game(s));
  EXPECT_EQ(reportsState->preparingReportDedupeKey(), keyOf(s));
}

TEST_F(LibraryReports, TheRowShowsLogsReadyUploadedOrNothing) {
  struct Case {
    const char* name;
    int exitCode;
    // Filled by position in the table: pending, uploaded, ignored, superseded.
    LibraryReportKeySets sets;
    CompatibilityListReportState expected;
  };
  const auto crash = session(-1073741819);
  const auto clean = session(0);
  const std::string crashKey = keyOf(crash), cleanKey = keyOf(clean);
  const Case cases[] = {
      {"reportable crash", -1073741819, {}, CompatibilityListReportState::logsReady},
      {"uploaded crash", -1073741819, {{}, {crashKey}, {}, {}}, CompatibilityListReportState::uploaded},
      {"ignored crash", -1073741819, {{}, {}, {crashKey}, {}}, CompatibilityListReportState::none},
      {"superseded crash", -1073741819, {{}, {}, {}, {crashKey}}, CompatibilityListReportState::none},
      {"clean run", 0, {}, CompatibilityListReportState::none},
      {"clean run with a stored report", 0, {{cleanKey}, {}, {}, {}}, CompatibilityListReportState::logsReady},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No run is reported in this test, so the row's state follows from the sets and the exit code
    // alone, without a presentation in progress.
    reportsState->apply(c.sets);
    const auto s = c.exitCode == 0 ? clean : crash;
    EXPECT_EQ(reportsState->reportState(game(s), {}), c.expected);
  }
}

}  // namespace
}  // namespace kelmar::ui::testing_library

#include "ui/library/WebView2Confirmation.h"

namespace kelmar::ui::testing_library {
namespace {

using Transaction = webview2::WebView2InstallCoordinator::Transaction;
using Phase = webview2::WebView2InstallPhase;

// What the confirmation overlay draws and when it asks to be closed, per transaction.
TEST(WebView2ConfirmationOverlay, DrawsOnlyAResolvedOfferOfItsGameAndClosesOtherwise) {
  // Returns an optional so that its results and the `nullopt` row fit the same field of the table.
  const auto transaction = [](std::uint64_t app, Phase phase, bool resolved) {
    Transaction t;
    t.appID = app;
    t.phase = std::move(phase);
    t.confirmationResolved = resolved;
    return std::optional<Transaction>(t);
  };
  const Phase asking = Phase::AwaitingConfirmation{182'400'000, Phase::SteamSituation::steamRunning};
  struct Case {
    const char* name;
    std::optional<Transaction> transaction;
    // `drawn` and `closes` are not opposites: while the offer is not looked up yet, both are
    // false, and the overlay stays open with nothing to draw.
    bool drawn;
    bool closes;
  };
  const Case cases[] = {
      {"no transaction", std::nullopt, false, true},
      {"another game's", transaction(71, asking, true), false, true},
      {"asking, offer not looked up yet", transaction(70, asking, false), false, false},
      {"asking, offer resolved", transaction(70, asking, true), true, false},
      {"downloading", transaction(70, Phase::Downloading{}, true), false, true},
      {"installing", transaction(70, Phase::Installing{}, true), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The overlay belongs to game 70 in every row, so the transaction of game 71 neither draws a
    // card nor keeps it open.
    EXPECT_EQ(WebView2Confirmation::card(c.transaction, 70).has_value(), c.drawn);
    EXPECT_EQ(!WebView2Confirmation::isAsking(c.transaction, 70), c.closes);
  }
  // The remaining checks follow the values into the card: the 182'400'000 bytes and the Steam
  // situation come from the phase, the update flag from the transaction.
  auto update = transaction(70, asking, true);
  update->isUpdate = true;
  const auto card = WebView2Confirmation::card(update, 70);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->kind, CompatibilityRecipeAdvisory::Kind::webView2InstallRequired);
  EXPECT_EQ(card->downloadSizeBytes, std::optional<int64_t>(182'400'000));
  EXPECT_EQ(card->steamSituation, Phase::SteamSituation::steamRunning);
  EXPECT_TRUE(card->webView2IsUpdate);
  EXPECT_FALSE(card->takesEffectAtNextStart);
}

}  // namespace
}  // namespace kelmar::ui::testing_library
