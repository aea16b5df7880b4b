// The game detail page's rule tables: the run report states and keys, the backend row,
// the fix and runtime-profile rows, the page's sentences and the run rows' labels.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "history/LocalCompatibilityRunRecord.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "ui/detail/CompatibilityReportPresentation.h"
#include "ui/detail/GameDetailPageRules.h"
#include "ui/detail/GameDetailRowRules.h"
#include "ui/detail/GameGraphicsBackendRow.h"

namespace kelmar::ui {
namespace {

using namespace std::chrono;
using history::LocalCompatibilityRunRecord;
using history::LocalCompatibilityRunSession;
using Plan = graphics::plans::GraphicsBackendPlan;
using Time = system_clock::time_point;

// 2026-03-10 12:00:00 UTC.
const Time kNoon = Time{seconds{1773144000}};

// Builds a closed run of ten minutes that counts as clean: exit code 0 unless the caller passes
// another, and no failure category. The id joins the app and the start's tick count, so two
// records of one app with the same start share an id; a test that needs two distinct runs must
// give them different starts.
LocalCompatibilityRunRecord record(std::uint64_t app, Time startedAt, std::optional<std::int32_t> exitCode = 0) {
  LocalCompatibilityRunRecord r;
  r.steamAppID = app;
  r.processID = 100;
  r.id = std::to_string(app) + "-" + std::to_string(startedAt.time_since_epoch().count());
  r.executableName = "Game.exe";
  r.executablePath = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game\\Game.exe";
  r.startedAt = startedAt;
  r.endedAt = startedAt + minutes(10);
  r.durationSeconds = 600;
  r.exitCode = exitCode;
  return r;
}

// Wraps one record as a session and copies its app, times and duration. Session and record hold
// their own copies from then on: a test that resets the session's end leaves the record's end at
// ten minutes after the start.
LocalCompatibilityRunSession session(LocalCompatibilityRunRecord r, std::string id = "s1") {
  LocalCompatibilityRunSession s;
  s.id = std::move(id);
  s.steamAppID = r.steamAppID;
  s.startedAt = r.startedAt;
  s.endedAt = r.endedAt;
  s.durationSeconds = r.durationSeconds;
  // The record is moved away here, so this has to stay after the lines that read its fields.
  s.records.push_back(std::move(r));
  return s;
}

// A run that failed by its category alone: the exit code stays 0, so a report offered for it comes
// from the category and not from the code.
LocalCompatibilityRunSession failed(std::string id = "s1", Time at = kNoon) {
  auto r = record(7, at);
  r.failureCategory = history::DiagnosticsFailureCategory::graphicsBackendFailure;
  return session(r, std::move(id));
}

// The summary is fixed to app 7, the app the sessions here are recorded for. Plan and status are
// the parts a test varies; the other optional parts stay empty.
CompatibilityGameSummary game(std::vector<LocalCompatibilityRunSession> runs, CompatibilityStatus status = CompatibilityStatus::tested,
                              std::optional<Plan> plan = std::nullopt) {
  return CompatibilityGameSummary(7, "Game", status, "", "", std::nullopt, std::move(runs), std::nullopt, std::nullopt,
                                  std::move(plan));
}

// Sets just the id and the app, the two values the report key tests vary.
launch::LaunchSnapshot snapshot(std::string id, std::uint64_t app) {
  launch::LaunchSnapshot s;
  s.id = std::move(id);
  s.steamAppID = app;
  return s;
}

namespace R = CompatibilityReportPresentation;
using S = CompatibilityRunReportState;

// ---- report keys -------------------------------------------------------------------

TEST(RunReportKeys, LinkedLaunchKeysAreLowerCaseAndOtherGamesSnapshotsAreIgnored) {
  // This run belongs to app 7, which decides below whether a linked snapshot may name it.
  const auto s = failed();
  // The key a run has without a usable linked launch. It is taken from the grouper rather than
  // written out, so the test pins the fallback and not the key's format.
  const std::string sessionKey = history::LocalCompatibilityRunSessionGrouper::reportKey(s);
  EXPECT_EQ(R::dedupeKey(s, LinkedLaunchSnapshots{}), sessionKey);
  // The link is found under "s1", but its snapshot is of app 8 while the run is of app 7, so the
  // key falls back to the session's own.
  EXPECT_EQ(R::dedupeKey(s, LinkedLaunchSnapshots{{"s1", snapshot("AB12CD34-0000-4000-8000-00000000000F", 8)}}), sessionKey);
  // With the app matching, the snapshot's id is lower-cased and prefixed: "AB12CD34-…" becomes
  // "launch:ab12cd34-…". Keys are compared as text, so two spellings of one id would otherwise
  // count as two reports.
  EXPECT_EQ(R::dedupeKey(s, LinkedLaunchSnapshots{{"s1", snapshot("AB12CD34-0000-4000-8000-00000000000F", 7)}}),
            "launch:ab12cd34-0000-4000-8000-00000000000f");
  // Two runs linked to the same launch share its key.
  const auto other = failed("s2", kNoon - hours(1));
  // The sessions differ in id and start time, and each has its own link entry; only the launch id
  // is common to them.
  const LinkedLaunchSnapshots both{{"s1", snapshot("AB12CD34-0000-4000-8000-00000000000F", 7)},
                                   {"s2", snapshot("AB12CD34-0000-4000-8000-00000000000F", 7)}};
  EXPECT_EQ(R::dedupeKey(s, both), R::dedupeKey(other, both));
}

// ---- run row state, count, pill ----------------------------------------------------

TEST(RunReportStates, EachSetRanksAsItsRuleSays) {
  // One failed run meets each combination of key sets, so a differing result can only come from
  // the sets.
  const auto s = failed();
  // The key is made with no linked launches, and the calls below pass no links either. Both sides
  // must agree, or the key in the sets would not match the run and the cases would test nothing.
  const std::string key = R::dedupeKey(s, LinkedLaunchSnapshots{});
  const auto g = game({s});
  struct Case {
    const char* name;
    ReportDedupeKeys keys;
    std::optional<std::string> preparing;
    S row;
    int count;
    CompatibilityListReportState pill;
  };
  using L = CompatibilityListReportState;
  // The four sets are, in order, pending, uploaded, ignored and unavailable. Uploaded outranks
  // pending, and both preparing and pending outrank ignored in the row. The three answers need not
  // agree: a run both pending and ignored is ready in its row and counts as 1, yet the list shows
  // no pill. An uploaded run still counts as 1.
  const Case cases[] = {
      {"none of the sets, a failure", {}, std::nullopt, S::ready, 1, L::logsReady},
      {"uploaded and pending", {{key}, {key}, {}, {}}, std::nullopt, S::uploaded, 1, L::uploaded},
      {"preparing and ignored", {{}, {}, {key}, {}}, key, S::preparing, 0, L::none},
      {"pending and ignored", {{key}, {}, {key}, {}}, std::nullopt, S::ready, 1, L::none},
      {"ignored only", {{}, {}, {key}, {}}, std::nullopt, S::unavailable, 0, L::none},
      {"unavailable only", {{}, {}, {}, {key}}, std::nullopt, S::unavailable, 0, L::none},
      {"uploaded only", {{}, {key}, {}, {}}, std::nullopt, S::uploaded, 1, L::uploaded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The key being prepared goes to the row's state alone; the count and the pill take no such
    // argument. That is why "preparing and ignored" gives a preparing row but a count of 0 and no
    // pill.
    EXPECT_EQ(R::detailReportState(s, g, c.keys, c.preparing, {}), c.row);
    EXPECT_EQ(R::reportableSessionCount(g, c.keys, {}), c.count);
    EXPECT_EQ(R::listReportState(g, c.keys, {}), c.pill);
  }
}

// The code is read as a signed number with no upper limit: 65535 and 65536 are treated alike, and
// negative codes count as failures too. An absent code says nothing about how the run ended, so it
// offers no report, just like 0.
TEST(RunReportStates, ExitCodesMakeARunReportableUnlessZeroOrUnknown) {
  const std::pair<std::optional<std::int32_t>, bool> cases[] = {
      {0, false}, {std::nullopt, false}, {65535, true}, {65536, true}, {-1, true}, {-1073741819, true}};
  for (const auto& [code, reportable] : cases) {
    SCOPED_TRACE(code ? std::to_string(*code) : "absent");
    // No failure category is set here, so the exit code alone decides.
    const auto s = session(record(7, kNoon, code));
    const auto g = game({s});
    EXPECT_EQ(R::detailReportState(s, g, {}, std::nullopt, {}), reportable ? S::ready : S::unavailable);
    EXPECT_EQ(R::reportableSessionCount(g, {}, {}), reportable ? 1 : 0);
  }
}

// With no sessions the count is 0 and the pill is none, even though no key set rules anything out.
TEST(RunReportStates, AGameWithoutRunsHasNothingToReport) {
  EXPECT_EQ(R::reportableSessionCount(game({}), {}, {}), 0);
  EXPECT_EQ(R::listReportState(game({}), {}, {}), CompatibilityListReportState::none);
}

// The uploaded run is the newer one and stands first, yet the pill says logsReady because the run
// two hours older can still be reported. The pill weighs the game's runs together and does not
// simply follow the latest.
TEST(RunReportStates, AnUploadedFailureLosesToAnotherRunWithLogsReady) {
  const auto uploaded = failed("s1", kNoon);
  const auto fresh = failed("s2", kNoon - hours(2));
  const std::string key = R::dedupeKey(uploaded, LinkedLaunchSnapshots{});
  EXPECT_EQ(R::listReportState(game({uploaded, fresh}), {{}, {key}, {}, {}}, {}), CompatibilityListReportState::logsReady);
}

TEST(RunResultLabels, FollowFailureEndAndWarning) {
  // Open means that the session has no end; its record keeps the end that the helper gave it.
  auto running = session(record(7, kNoon));
  running.endedAt.reset();
  // Copied after the reset, so this session is open as well. What sets it apart is the boundary
  // added next.
  auto unknown = running;
  // The boundary must exist before its end can be set through it. A boundary that has ended on a
  // session without an end makes the run "Unknown", even while Steam is running.
  unknown.records[0].runBoundary = history::CompatibilityRunBoundary{};
  unknown.records[0].runBoundary->endedAt = kNoon + minutes(1);
  // An open run that failed reads "Error" with Steam running or stopped, so the failure is weighed
  // before the missing end.
  auto failedOpen = failed();
  failedOpen.endedAt.reset();
  auto warned = session(record(7, kNoon));
  warned.records[0].warningCategory = history::LocalCompatibilityWarningCategory::graphicsFallback;
  using Steam = core::SteamGatewaySteamState;
  struct Case {
    LocalCompatibilityRunSession session;
    Steam steam;
    const char* label;
  };
  // An open run reads "Running" only while Steam may still be running it: a run ended
  // with Steam (Stop Steam, a quit) has no end line and would otherwise read "Running"
  // until Steam's next start.
  const Case cases[] = {
      {running, Steam::running, "Running"},   {running, Steam::launching, "Running"},
      {running, Steam::stopping, "Running"},  {running, Steam::unverified, "Running"},
      {running, Steam::stopped, "Unknown"},   {unknown, Steam::running, "Unknown"},
      {unknown, Steam::stopped, "Unknown"},   {failed(), Steam::running, "Error"},
      {failedOpen, Steam::stopped, "Error"},  {failedOpen, Steam::running, "Error"},
      {warned, Steam::stopped, "Warning"},    {session(record(7, kNoon)), Steam::stopped, "Normal"},
      {session(record(7, kNoon)), Steam::running, "Normal"}};
  // Several cases share a label, so the Steam state is printed as a number to tell which one
  // failed.
  for (const auto& c : cases)
    EXPECT_EQ(R::runResultLabel(c.session, game({c.session}), c.steam), c.label) << int(c.steam);
}

// Walks the router through its two events. An arriving report is accepted only if its key is the
// active one, and that also ends the preparing state; a missing or foreign key is refused and
// leaves the state as it was.
TEST(FailureReportRouters, FollowTheActiveReport) {
  FailureReportRouter router{std::string("a"), std::string("a"), {}};
  EXPECT_FALSE(router.reportArrived(std::nullopt));
  EXPECT_FALSE(router.reportArrived(std::string("b")));
  EXPECT_EQ(router.preparingReportDedupeKey, "a");
  EXPECT_TRUE(router.reportArrived(std::string("a")));
  EXPECT_FALSE(router.preparingReportDedupeKey);

  // Nothing is active here while "p" is being prepared, so even the arrival of "p" is refused.
  // Finishing without a key still clears the preparing key, and with no active report there is
  // none to mark unavailable.
  FailureReportRouter idle{std::nullopt, std::string("p"), {}};
  EXPECT_FALSE(idle.reportArrived(std::string("p")));
  idle.finishedPreparing(std::nullopt);
  EXPECT_EQ(idle, (FailureReportRouter{std::nullopt, std::nullopt, {}}));

  // Preparation ended with the very report that was active, so nothing becomes unavailable.
  FailureReportRouter opened{std::string("a"), std::string("a"), {}};
  opened.finishedPreparing(std::string("a"));
  EXPECT_TRUE(opened.unavailableDedupeKeys.empty());
  // Preparation ended with another report's key, so the active "a" is marked unavailable. It also
  // stays active: finishing does not drop it.
  FailureReportRouter missing{std::string("a"), std::string("a"), {}};
  missing.finishedPreparing(std::string("other"));
  EXPECT_EQ(missing.unavailableDedupeKeys, std::set<std::string>{"a"});
  EXPECT_EQ(missing.activeReportDedupeKey, "a");
}

// ---- graphics backend row ----------------------------------------------------------

TEST(GraphicsBackendRowPresentation, FollowsTheTableInItsOrder) {
  namespace B = GameGraphicsBackendRow;
  using W = Plan::WithoutDXMT;
  using U = Plan::DXMTUnavailability;
  using C = B::Control;
  // The flag is passed on as the second argument of presentation and chooses between the relaunch
  // notice and the backend's description, as the DXMT cases with true and false show.
  struct Case {
    C control;
    bool hint;
    B::Presentation expected;
  };
  // The order of the rules shows where several apply. A missing component wins over the relaunch
  // hint, and so does the anti-cheat warning while DXMT is selected. The d3dMetal choice stands
  // for running without DXMT, so its label follows the second argument: with wine there it reads
  // "Wine built-in renderer", and with unknown it reads "Default" and has no help text.
  const Case cases[] = {
      {C::webView2(), true, {false, "WebView2 · DXMT", std::nullopt, std::nullopt}},
      {C::withoutDXMTOnly(W::wine), false, {false, "Wine built-in renderer", std::nullopt, std::nullopt}},
      {C::selector(B::Choice::d3dMetal, W::d3dMetal, U::unsupportedForThisGame, false, false), false,
       {false, "D3DMetal", "D3DMetal", "This game can only use %@."}},
      {C::selector(B::Choice::d3dMetal, W::d3dMetal, U::componentMissing, false, false), true,
       {false, "D3DMetal", "D3DMetal", "DXMT isn't installed."}},
      {C::selector(B::Choice::dxmt, W::d3dMetal, std::nullopt, false, true), true,
       {true, "DXMT", "D3DMetal", "This game includes anti-cheat protection. Please confirm the risk to your account yourself."}},
      {C::selector(B::Choice::dxmt, W::d3dMetal, std::nullopt, false, false), true,
       {true, "DXMT", "D3DMetal", "Takes effect after you quit and relaunch the game."}},
      {C::selector(B::Choice::dxmt, W::wine, std::nullopt, false, false), false,
       {true, "DXMT", "Wine built-in renderer", "Open-source translation layer, supports DirectX 10/11."}},
      // Anti-cheat only warns while DXMT is selected.
      {C::selector(B::Choice::d3dMetal, W::d3dMetal, std::nullopt, false, true), false,
       {true, "D3DMetal", "D3DMetal", "Apple's translation layer, supports DirectX 11/12."}},
      {C::selector(B::Choice::d3dMetal, W::wine, std::nullopt, false, false), false,
       {true, "Wine built-in renderer", "Wine built-in renderer", "Wine's own Direct3D and OpenGL support."}},
      {C::selector(B::Choice::d3dMetal, W::unknown, std::nullopt, false, false), false, {true, "Default", "Default", std::nullopt}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(B::presentation(cases[i].control, cases[i].hint), cases[i].expected);
  }
  // Case 2 is the game that cannot use DXMT. Its help text keeps the "%@" placeholder in the
  // presentation, and detailLine fills in the backend's name. Inserting a case before it would
  // shift this index.
  EXPECT_EQ(B::detailLine(B::presentation(cases[2].control, false)), "This game can only use D3DMetal.");
}

// The order is shown by changing one input at a time. The same plan and environment give the
// WebView2 control for a WebView2 game and the DXMT selector for another, so the WebView2 check
// has to come first.
TEST(GraphicsBackendRowControl, WebView2FirstThenDXMTThenWineMetalGLHidesTheRow) {
  namespace B = GameGraphicsBackendRow;
  Plan plan;
  plan.steamAppID = 7;
  // The component must be available for the WebView2 control; the last check of this test turns it
  // off again.
  plan.component.available = true;
  B::Environment wants{[](const Plan&, B::Time) { return true; }, [](const Plan&) { return true; }, {}};
  // Differs from the environment above in the second predicate alone, so the hidden row below
  // comes from that answer.
  B::Environment metalGL{[](const Plan&, B::Time) { return true; }, [](const Plan&) { return false; }, {}};
  EXPECT_EQ(B::control(plan, false, true, wants), B::Control::webView2());
  // The second argument says that a change is being applied and is handed through to isApplying;
  // the third, false here, says that this is no WebView2 game.
  const auto dxmt = B::control(plan, true, false, wants);
  ASSERT_TRUE(dxmt);
  EXPECT_EQ(dxmt->selected, B::Choice::dxmt);
  EXPECT_TRUE(dxmt->isApplying);
  // An empty result is what hides the row.
  EXPECT_FALSE(B::control(plan, false, false, metalGL));
  // A WebView2 game whose DXMT component is missing is not shown as WebView2.
  plan.component.available = false;
  // Only the WebView2 control is ruled out here; which control the row shows instead is left open.
  EXPECT_NE(B::control(plan, false, true, wants), B::Control::webView2());
}

// Both calls have no known backend, so the flag alone picks the text: a game that ran without one
// being seen is "Not detected", one that never ran is "Not run yet".
TEST(GameBackendFacts, SayWhetherTheGameRan) {
  EXPECT_EQ(GameBackendFact::label(std::nullopt, true), "Not detected");
  EXPECT_EQ(GameBackendFact::label(std::nullopt, false), "Not run yet");
}

// ---- fix and runtime-profile rows --------------------------------------------------

TEST(RecipeStatusRows, SwitchFollowsTheTargetAndLineTheState) {
  using St = CompatibilityRecipePresentation::State;
  namespace Row = CompatibilityRecipeStatusRow;
  // The second argument is the switch position asked for but not yet reached. Without one, the
  // switch follows the state.
  EXPECT_EQ(Row::view(St::disabled, std::nullopt),
            (Row::View{"muted", "This game's automatic launch fix is disabled on this computer.", false}));
  // A conflict does not turn the fix off: the switch stays on and the dot carries the warning.
  EXPECT_EQ(Row::view(St::conflict, std::nullopt).switchOn, true);
  EXPECT_EQ(Row::view(St::conflict, std::nullopt).dot, "warn");
  // The switch moves to the requested position at once, while the text still describes the state
  // in force. The two may therefore disagree until the state catches up.
  const auto pending = Row::view(St::disabled, true);
  EXPECT_TRUE(pending.switchOn);
  EXPECT_EQ(pending.detail, "This game's automatic launch fix is disabled on this computer.");
  EXPECT_EQ(Row::view(St::localGraphicsPreferenceKept, std::nullopt).dot, "muted");
}

// The last value of the presentation has three meanings: absent shows no switch, false shows it
// off and true shows it on. The first flag after the state says whether changes are possible now;
// when it is false, the buttons go away.
TEST(RuntimeProfileRows, StatesOfferTheirButtons) {
  using P = CompatibilityRuntimeProfilePresentation;
  using St = P::State;
  using K = P::Kind;
  using AK = P::Action::Kind;
  namespace Row = CompatibilityRuntimeProfileRow;
  // Buttons are compared by title and in order, so a swapped pair fails too.
  auto titles = [](const Row::View& v) {
    std::vector<std::string> out;
    for (const auto& b : v.buttons) out.push_back(b.title);
    return out;
  };
  const auto noAccounts = Row::view(P{St::blocked(RuntimeProfileBlocker::noSteamAccounts), true, false, std::nullopt});
  EXPECT_EQ(noAccounts.dot, "warn");
  EXPECT_EQ(noAccounts.pill, "BLOCKED");
  // The expected text comes from the blocker's own table, so rewording it there does not break
  // this test.
  EXPECT_EQ(noAccounts.details, std::vector<std::string>{RuntimeProfileBlockers::body(RuntimeProfileBlocker::noSteamAccounts)});
  EXPECT_EQ(titles(noAccounts), std::vector<std::string>{"Open Steam"});
  EXPECT_EQ(noAccounts.buttons[0].action, (P::Action{AK::openSteam, false}));
  EXPECT_FALSE(noAccounts.showsSwitch);

  // The same blocker with the fix switched off: being off wins, so the pill reads "Off", the
  // blocker's text gives way to the disabled line and "Open Steam" is no longer offered.
  const auto off = Row::view(P{St::blocked(RuntimeProfileBlocker::noSteamAccounts), true, false, false});
  EXPECT_EQ(off.pill, "Off");
  EXPECT_EQ(off.pillText, "warnInk");
  EXPECT_EQ(off.details, std::vector<std::string>{"This game's automatic launch fix is disabled on this computer."});
  EXPECT_TRUE(off.showsSwitch);
  EXPECT_FALSE(off.switchOn);
  EXPECT_TRUE(off.buttons.empty());

  // Not every blocker has a remedy to offer; this one gives no button.
  EXPECT_TRUE(Row::view(P{St::blocked(RuntimeProfileBlocker::gameFilesMissing), true, false, std::nullopt}).buttons.empty());
  // The third value adds a second detail line while the profile is available, but not once it is
  // applied.
  EXPECT_EQ(Row::view(P{St::of(K::available), true, true, std::nullopt}).details.size(), 2u);
  EXPECT_EQ(Row::view(P{St::of(K::applied), true, true, std::nullopt}).details.size(), 1u);

  // A partly applied profile can be taken either way, so it offers both. With changes locked, the
  // same state offers neither.
  const auto mixed = Row::view(P{St::of(K::mixed), true, false, std::nullopt});
  EXPECT_EQ(mixed.pill, "PARTIAL");
  EXPECT_EQ(titles(mixed), (std::vector<std::string>{"Restore default", "Keep current launch options"}));
  EXPECT_TRUE(Row::view(P{St::of(K::mixed), false, false, std::nullopt}).buttons.empty());

  // Locked and applied, the row explains in its detail line that Steam has to quit first, in place
  // of offering a button.
  const auto locked = Row::view(P{St::of(K::applied), false, false, std::nullopt});
  EXPECT_EQ(locked.details, std::vector<std::string>{"The game's own files are not modified. Quit Steam to change this."});
  EXPECT_EQ(locked.pill, "IN USE");
  EXPECT_TRUE(locked.buttons.empty());

  const auto activeAvailable = Row::view(P{St::of(K::available), true, false, true});
  EXPECT_EQ(activeAvailable.pill, "Active");
  EXPECT_EQ(activeAvailable.pillFill, "surface3");

  // An absent switch and one that is off draw differently, so equality must keep them apart;
  // otherwise a change from one to the other could pass for no change.
  EXPECT_NE((P{St::of(K::available), true, false, std::nullopt}), (P{St::of(K::available), true, false, false}));
}

// ---- the page ----------------------------------------------------------------------

DetailDateEnvironment at(Time now) { return {[now] { return now; }, std::string("UTC"), std::string("en_US")}; }

// Both games have the attention status and differ only in the plan, so the anti-cheat sentence
// comes from the plan and takes the place of the status's own.
TEST(GameDetailPage, StatusSentenceReadsTheSummarysPlan) {
  Plan protectedPlan;
  protectedPlan.overridePolicy = graphics::plans::GraphicsOverridePolicy::blockedProtectedGame;
  const auto g = game({}, CompatibilityStatus::attention, protectedPlan);
  if (protectedPlan.isProtectedGame()) {
    EXPECT_EQ(GameDetailPageRules::statusSummary(g),
              "This game includes anti-cheat protection. Please confirm the risk to your account yourself.");
  }
  EXPECT_EQ(GameDetailPageRules::statusSummary(game({}, CompatibilityStatus::attention)),
            "This title currently has reproducible problems on Kelmar. We're tracking the issue but cannot promise a fix.");
}

// Days are calendar days and not spans of 24 hours. From noon on March 10, 20 hours back is 16:00
// on March 9 and reads "yesterday", though less than a day has passed; 120 hours back is March 5.
// The date stands in lower case inside this sentence.
TEST(GameDetailPage, LatestRunLineNamesTheDay) {
  EXPECT_EQ(GameDetailPageRules::lastTestSummary(game({}), at(kNoon)), "No local runs yet");
  const std::pair<Time, const char*> cases[] = {
      {kNoon - hours(1), "Latest run today"}, {kNoon - hours(20), "Latest run yesterday"}, {kNoon - hours(24 * 5), "Latest run mar 5"}};
  for (const auto& [started, line] : cases)
    EXPECT_EQ(GameDetailPageRules::lastTestSummary(game({session(record(7, started))}), at(kNoon)), line);
}

// The header's rules come first: a false first argument silences it even with text at hand, the
// launch's own body goes before the WebView2 sentence, and a ready runtime adds nothing. The
// second half decides when a game counts as running.
TEST(GameDetailPage, HeaderSummaryAndRunningGame) {
  GameLaunchPresentation quiet;
  GameLaunchPresentation spoken;
  spoken.body = "Steam is starting.";
  using Rd = webview2::WebView2Readiness;
  EXPECT_FALSE(GameDetailPageRules::headerSummary(false, spoken, Rd::runtimeTooOld));
  EXPECT_EQ(GameDetailPageRules::headerSummary(true, spoken, Rd::runtimeTooOld), "Steam is starting.");
  EXPECT_EQ(GameDetailPageRules::headerSummary(true, quiet, Rd::runtimeTooOld), "This game needs a newer Kelmar runtime.");
  EXPECT_FALSE(GameDetailPageRules::headerSummary(true, quiet, Rd::ready));

  auto open = session(record(7, kNoon));
  open.endedAt.reset();
  using SS = core::SteamGatewaySteamState;
  EXPECT_TRUE(GameDetailPageRules::isGameRunning(GamePlayPhase::idle(), SS::running, game({open})));
  // The run is still open, but with Steam stopped it cannot be taken as live.
  EXPECT_FALSE(GameDetailPageRules::isGameRunning(GamePlayPhase::idle(), SS::stopped, game({open})));
  auto unrecorded = open;
  unrecorded.records[0].runBoundary = history::CompatibilityRunBoundary{};
  unrecorded.records[0].runBoundary->endedAt = kNoon;
  // The boundary has ended, so the run is not live even though the session has no end and Steam is
  // running.
  EXPECT_FALSE(GameDetailPageRules::isGameRunning(GamePlayPhase::idle(), SS::running, game({unrecorded})));
  // The running phase is enough by itself, with Steam stopped and no run recorded yet.
  EXPECT_TRUE(GameDetailPageRules::isGameRunning(GamePlayPhase::running(), SS::stopped, game({})));
}

// Each shown row is paired with whether a divider goes above it. The first shown row has none,
// whichever row it is, so hidden rows leave no stray line.
TEST(GameDetailPage, DividersStandOnlyBetweenShownRows) {
  GameDetailPageRules::SettingsRows rows;
  rows.recipe = rows.runtimeProfile = true;
  EXPECT_EQ(rows.shown(), (std::vector<std::pair<std::string, bool>>{{"recipe", false}, {"runtimeProfile", true}}));
  EXPECT_TRUE(GameDetailPageRules::showsGraphicsFact(false, std::nullopt));
  EXPECT_FALSE(GameDetailPageRules::showsGraphicsFact(true, GameGraphicsBackendRow::Control::webView2()));
}

// ---- run rows ----------------------------------------------------------------------

TEST(RunRows, DatesAreTwentyFourHourWithTheDayWord) {
  namespace Row = CompatibilityRunRowRules;
  // The times are worked out from noon: 12:00 less 3 hours plus 5 minutes is 09:05. The next one
  // falls a minute before midnight, the closest a run can come to today and still read
  // "Yesterday". The last is 6 days back plus 6 hours 30 minutes, March 4 at 18:30.
  const Time today0905 = kNoon - hours(3) + minutes(5);
  const Time yesterday2359 = kNoon - hours(12) - minutes(1);
  const Time older1830 = kNoon - hours(24 * 6) + hours(6) + minutes(30);
  EXPECT_EQ(Row::dateLabel(session(record(7, today0905)), at(kNoon)), "Today \u00B7 09:05");
  EXPECT_EQ(Row::dateLabel(session(record(7, yesterday2359)), at(kNoon)), "Yesterday \u00B7 23:59");
  EXPECT_EQ(Row::dateLabel(session(record(7, older1830)), at(kNoon)), "Mar 4 \u00B7 18:30");
}

TEST(RunRows, DurationsColoursAndTint) {
  namespace Row = CompatibilityRunRowRules;
  // Only the duration is removed at first; the end stays until the copies below reset it. The "-"
  // thus comes from the missing duration and not from an open run.
  auto open = session(record(7, kNoon));
  open.durationSeconds.reset();
  EXPECT_EQ(Row::durationLabel(open), "-");
  EXPECT_EQ(Row::durationLabel(session(record(7, kNoon))), "10m 0s");
  const auto f = failed();
  using Steam = core::SteamGatewaySteamState;
  EXPECT_EQ(Row::statusDotColor(f, Steam::running), "danger");
  EXPECT_EQ(Row::statusTextColor(f), "dangerText");
  EXPECT_TRUE(Row::hasFailureTint(f, S::ready));
  EXPECT_TRUE(Row::hasFailureTint(f, S::unavailable));
  // The tint marks a failure that has not been sent. Uploading the report removes it, while a
  // report that is unavailable leaves it.
  EXPECT_FALSE(Row::hasFailureTint(f, S::uploaded));
  // This copy matches the "Unknown" run of the label test, so its dot has to be faint even with
  // Steam running.
  auto unrecorded = open;
  unrecorded.endedAt.reset();
  unrecorded.records[0].runBoundary = history::CompatibilityRunBoundary{};
  unrecorded.records[0].runBoundary->endedAt = kNoon;
  EXPECT_EQ(Row::statusDotColor(unrecorded, Steam::running), "faint");
  EXPECT_EQ(Row::statusTextColor(unrecorded), "inkSecondary");
  // An open run draws as it reads: "Running" with Steam, "Unknown" without.
  auto live = open;
  live.endedAt.reset();
  EXPECT_EQ(Row::statusDotColor(live, Steam::running), "ok");
  EXPECT_EQ(Row::statusDotColor(live, Steam::stopped), "faint");
}

// Two records of one session carry opposite modes, and the one with the failure must supply both.
// Reading the first record instead would turn both answers round, so neither expectation can pass
// by luck.
TEST(RunRows, ModesComeFromTheDiagnosticsRecord) {
  namespace Row = CompatibilityRunRowRules;
  auto s = failed();
  auto display = record(7, kNoon - minutes(1));
  display.executablePath = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game\\Game.exe";
  display.highResolution = history::HighResolutionRunMode::off;
  display.msync = history::HighResolutionRunMode::on;
  // Set before the insert below: afterwards index 0 is the display record.
  s.records[0].highResolution = history::HighResolutionRunMode::on;
  s.records[0].msync = history::HighResolutionRunMode::off;
  s.records.insert(s.records.begin(), display);
  EXPECT_TRUE(Row::highResolution(s));
  EXPECT_FALSE(Row::msync(s));
}

// ---- banner ------------------------------------------------------------------------

TEST(LaunchBanner, ButtonsInFixedOrderAndEmphasisDecidesTheLook) {
  // A default presentation has nothing to show and counts as empty; the cancel button alone is
  // enough to change that.
  GameLaunchPresentation p;
  EXPECT_TRUE(LaunchBannerRules::isEmpty(p));
  p.showsCancel = true;
  EXPECT_FALSE(LaunchBannerRules::isEmpty(p));
  // The emphasis is overridden to show that the look follows it and not the kind of action: even
  // Play turns to "glass" when secondary.
  auto play = GameLaunchPresenter::play(false, false);
  play.emphasis = GameLaunchAction::Emphasis::secondary;
  p.primary = play;
  auto busy = GameLaunchPresenter::action(GameLaunchAction::Kind::openHome, "Home");
  // A busy action keeps its place in the row but is disabled and shows progress.
  busy.isBusy = true;
  p.secondary = {busy, GameLaunchPresenter::action(GameLaunchAction::Kind::openDiagnostics, "Diagnostics")};
  const auto buttons = LaunchBannerRules::buttons(p);
  // Stops the test here if the count differs, since the lines below index up to 3. The order is
  // the secondary actions as given, then cancel, then the primary; cancel is the one button
  // without an action.
  ASSERT_EQ(buttons.size(), 4u);
  EXPECT_EQ(buttons[0].action->kind, GameLaunchAction::Kind::openHome);
  EXPECT_FALSE(buttons[0].isEnabled);
  EXPECT_TRUE(buttons[0].showsProgress);
  EXPECT_EQ(buttons[1].action->kind, GameLaunchAction::Kind::openDiagnostics);
  EXPECT_FALSE(buttons[2].action);
  EXPECT_EQ(buttons[3].action->kind, GameLaunchAction::Kind::play);
  EXPECT_EQ(buttons[3].variant, "glass");
  EXPECT_EQ(LaunchBannerRules::pillColors(GameLaunchPresentation::Tone::failure),
            (LaunchBannerRules::PillColors{"dangerSoft", "dangerBorder", "dangerText"}));
}

}  // namespace
}  // namespace kelmar::ui
