// The graphics backend change advisory's rules: which target already gives a backend,
// the answer for a failed launch by managed default, failed backend and route, and the
// reads repeated while a route table is published.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/reports/BackendChangeAdvisory.h"

namespace kelmar::app::reports {
namespace {

using namespace BackendChangeAdvisory;
using compatibility::InSessionRoute;
using graphics::plans::GraphicsBackend;
using graphics::plans::GraphicsBackendPlan;
using graphics::plans::ManagedGraphicsManifest;
using history::LocalCompatibilityBackend;
using launch::LaunchPrepare::Target;

// Checks three functions of the advisory with tables of cases: givesRecommendedBackend,
// backendChangeAnswer and settledBackendChangeNotice. Small builders make a plan, a managed
// default and a failed run that share one app ID and, where it matters, the executable name, so a
// case differs from its neighbours only in what it is about. The current time, the question
// whether a start was blocked, the route reads and the pauses are all handed in by the tests, so
// no case depends on the clock or really waits.
constexpr std::uint64_t kApp = 440;
// A fixed time from which failedRun counts back: its run starts 10 seconds earlier, at
// 1'799'999'990, and ends 4 seconds later, at 1'799'999'994.
const Date kNow = Date(std::chrono::seconds(1'800'000'000));

// No route at all already counts as giving D3DMetal and Wine's builtin backend, but not DXMT or
// DXVK. A route gives the backend its name stands for, with or without the -metalfx ending, and
// the name is matched by case, so "DXMT" gives nothing. An unavailable target does not even give
// the two backends that an empty target gives.
TEST(BackendChangeAdvisoryTest, TheTargetsThatAlreadyGiveABackend) {
  const struct {
    Target target;
    GraphicsBackend backend;
    bool gives;
  } cases[] = {
      {Target::none(), GraphicsBackend::d3DMetal, true},
      {Target::route("d3dmetal-metalfx"), GraphicsBackend::d3DMetal, true},
      {Target::route("dxmt"), GraphicsBackend::d3DMetal, false},
      {Target::route("dxmt"), GraphicsBackend::dxmt, true},
      {Target::route("dxmt-metalfx"), GraphicsBackend::dxmt, true},
      {Target::route("DXMT"), GraphicsBackend::dxmt, false},
      {Target::none(), GraphicsBackend::dxmt, false},
      {Target::none(), GraphicsBackend::wineBuiltin, true},
      {Target::route("dxmt"), GraphicsBackend::wineBuiltin, false},
      {Target::unavailable(), GraphicsBackend::d3DMetal, false},
      {Target::unavailable(), GraphicsBackend::wineBuiltin, false},
      {Target::none(), GraphicsBackend::dxvk, false},
      {Target::none(), GraphicsBackend::auto_, false},
      {Target::none(), GraphicsBackend::mesaGL, false},
      {Target::none(), GraphicsBackend::wineMetalGL, false},
      {Target::none(), GraphicsBackend::unknown, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(givesRecommendedBackend(c.target, c.backend), c.gives) << c.target.backend << " " << static_cast<int>(c.backend);
  }
}

// A session with one record whose ID, app and times it shares, so both tell the same story. With
// ended false both lack an end time, while the duration of 4 seconds stays set, so it is the
// missing end that marks the run as unfinished.
history::LocalCompatibilityRunSession failedRun(LocalCompatibilityBackend backend, bool ended = true) {
  history::LocalCompatibilityRunRecord record;
  record.id = "440-100-1800000000";
  record.steamAppID = kApp;
  record.executableName = "Game.exe";
  record.backend = backend;
  record.startedAt = kNow - std::chrono::seconds(10);
  record.exitCode = -1073741819;  // crashed at start-up
  record.durationSeconds = 4;
  if (ended) record.endedAt = record.startedAt + std::chrono::seconds(4);
  history::LocalCompatibilityRunSession session;
  session.id = record.id;
  session.steamAppID = kApp;
  session.startedAt = record.startedAt;
  session.endedAt = record.endedAt;
  session.durationSeconds = 4;
  session.records = {record};
  return session;
}

GraphicsBackendPlan plan(GraphicsBackend recommended) {
  GraphicsBackendPlan p;
  p.steamAppID = kApp;
  p.gameName = "Portal 2";
  p.recommendedBackend = recommended;
  return p;
}

// The single default names the same executable and app as failedRun, so it applies to that run.
ManagedGraphicsManifest managedDefault(GraphicsBackend backend) {
  ManagedGraphicsManifest manifest;
  manifest.appDefaults.push_back({"Game.exe", backend, {}, kApp});
  return manifest;
}

// This answer and the one below differ only in the candidate's last flag: false here, true for the
// notice that holds from the next start. Comparing whole answers therefore also checks which of
// the two notices was chosen.
BackendChangeAnswer restartNotice() {
  return {BackendChangeAnswer::Notice{{kApp, "Portal 2", "", false}}};
}
BackendChangeAnswer nextStartNotice() {
  return {BackendChangeAnswer::Notice{{kApp, "Portal 2", "", true}}};
}
const BackendChangeAnswer kNone{BackendChangeAnswer::None{}};

// The "in-session notice" case is the base: D3DMetal recommended, DXMT failed, an empty routable
// target. Several other cases change one thing in it and expect no notice. A differing managed
// default is decided before everything else: that case has no failed run and an already routed
// start, yet still gets the restart notice. The failed backend counts differently by route:
// WineMetalGL gets nothing while the start is routable, but a restart notice when the route is
// unavailable.
TEST(BackendChangeAdvisoryTest, TheAnswerForAFailedLaunch) {
  // These two plans match the base case except for the policy or the preference, so that field
  // alone must turn its next-start notice into none.
  auto protectedPlan = plan(GraphicsBackend::d3DMetal);
  protectedPlan.overridePolicy = graphics::plans::GraphicsOverridePolicy::blockedProtectedGame;
  auto preferredPlan = plan(GraphicsBackend::d3DMetal);
  preferredPlan.userBackendPreference = graphics::plans::ForcedBackendPreference::dxmt;
  // An empty target already gives D3DMetal, as the first test shows, so a plan that recommends
  // D3DMetal can be met by the next start without a restart.
  const auto routableNone = InSessionRoute::routable(Target::none());
  const struct {
    const char* name;
    GraphicsBackendPlan plan;
    // With an equal default present, the run that alone brings a next-start notice brings none.
    std::optional<ManagedGraphicsManifest> manifest;
    std::optional<history::LocalCompatibilityRunSession> run;
    InSessionRoute route;
    // Matters while a route table is being published: true allows the answer that asks for another
    // read, false forces a decision, which for recommended DXMT is the same restart notice as for
    // an unavailable route.
    bool mayWait;
    // What the callback below returns when it is asked about the run's time span.
    bool blocked;
    BackendChangeAnswer answer;
  } cases[] = {
      {"managed default differs, whatever else", plan(GraphicsBackend::d3DMetal), managedDefault(GraphicsBackend::dxmt),
       std::nullopt, InSessionRoute::alreadyRouted(Target::none()), true, false, restartNotice()},
      {"equal managed default lets the rules go on", plan(GraphicsBackend::d3DMetal),
       managedDefault(GraphicsBackend::d3DMetal), failedRun(LocalCompatibilityBackend::dxmt), routableNone, true,
       false, kNone},
      {"no failed run", plan(GraphicsBackend::d3DMetal), std::nullopt, std::nullopt, routableNone, true, false, kNone},
      {"failed on the recommended backend", plan(GraphicsBackend::d3DMetal), std::nullopt,
       failedRun(LocalCompatibilityBackend::d3DMetal), routableNone, true, false, kNone},
      {"failed backend unknown", plan(GraphicsBackend::d3DMetal), std::nullopt,
       failedRun(LocalCompatibilityBackend::unknown), routableNone, true, false, kNone},
      {"already routed", plan(GraphicsBackend::d3DMetal), std::nullopt, failedRun(LocalCompatibilityBackend::dxmt),
       InSessionRoute::alreadyRouted(Target::none()), true, false, kNone},
      {"in-session notice", plan(GraphicsBackend::d3DMetal), std::nullopt, failedRun(LocalCompatibilityBackend::dxmt),
       routableNone, true, false, nextStartNotice()},
      {"failed on WineMetalGL, routable", plan(GraphicsBackend::d3DMetal), std::nullopt,
       failedRun(LocalCompatibilityBackend::wineMetalGL), routableNone, true, false, kNone},
      {"protected game, routable", protectedPlan, std::nullopt, failedRun(LocalCompatibilityBackend::dxmt),
       routableNone, true, false, kNone},
      {"the user's preference, routable", preferredPlan, std::nullopt, failedRun(LocalCompatibilityBackend::dxmt),
       routableNone, true, false, kNone},
      {"run not ended", plan(GraphicsBackend::d3DMetal), std::nullopt,
       failedRun(LocalCompatibilityBackend::dxmt, false), routableNone, true, false, kNone},
      {"start blocked", plan(GraphicsBackend::d3DMetal), std::nullopt, failedRun(LocalCompatibilityBackend::dxmt),
       routableNone, true, true, kNone},
      {"recommended DXVK, any route", plan(GraphicsBackend::dxvk), std::nullopt,
       failedRun(LocalCompatibilityBackend::d3DMetal), InSessionRoute::routable(Target::route("dxmt")), true, false,
       kNone},
      {"publishing, may wait", plan(GraphicsBackend::dxmt), std::nullopt, failedRun(LocalCompatibilityBackend::d3DMetal),
       InSessionRoute::publishing(), true, false, BackendChangeAnswer{BackendChangeAnswer::RoutePublishing{}}},
      {"publishing, last read", plan(GraphicsBackend::dxmt), std::nullopt,
       failedRun(LocalCompatibilityBackend::d3DMetal), InSessionRoute::publishing(), false, false, restartNotice()},
      {"unavailable, recommended DXMT", plan(GraphicsBackend::dxmt), std::nullopt,
       failedRun(LocalCompatibilityBackend::d3DMetal), InSessionRoute::unavailable(), true, false, restartNotice()},
      {"unavailable, recommended D3DMetal, failed DXVK", plan(GraphicsBackend::d3DMetal), std::nullopt,
       failedRun(LocalCompatibilityBackend::dxvk), InSessionRoute::unavailable(), true, false, kNone},
      {"unavailable, failed on WineMetalGL", plan(GraphicsBackend::d3DMetal), std::nullopt,
       failedRun(LocalCompatibilityBackend::wineMetalGL), InSessionRoute::unavailable(), true, false, restartNotice()},
  };
  for (const auto& c : cases) {
    // Collects the spans the function asks about, so the test can check them as well as the
    // answer.
    std::vector<std::pair<Date, Date>> asked;
    const auto answer = backendChangeAnswer(
        c.plan, c.manifest, c.run, c.route, c.mayWait,
        [&](Date start, Date end) {
          asked.emplace_back(start, end);
          return c.blocked;
        },
        kNow);
    EXPECT_EQ(answer, c.answer) << c.name;
    // Many cases are decided before the question is asked, so an empty list is no failure. When it
    // is asked, the span must be the run's own start and end. Reading the end here relies on a run
    // without one being turned down before the question.
    if (!asked.empty() && c.run) {
      EXPECT_EQ(asked.front(), std::make_pair(c.run->startedAt, *c.run->endedAt)) << c.name;
    }
  }
}

// The limit of 30 counts the reads that may wait; one more read follows with mayWait false, hence
// 31. In the first case 30 publishing answers cause 30 pauses and the 31st read brings the notice.
// In the second the last read still says publishing, which adds a 31st pause but no further read.
// In the third the scan is stale after read 3, so that answer is dropped without a pause, leaving
// 2.
TEST(BackendChangeAdvisoryTest, APublishingRouteIsReadThirtyTimesThenOnceWithoutWaiting) {
  const struct {
    const char* name;
    int staleAfterRead;  // the scan stops being current after this read (0: never)
    bool lastReadNotices;
    std::size_t reads;
    std::size_t sleeps;
    bool candidate;
  } cases[] = {
      {"settles on the last read", 0, true, 31, 30, true},
      {"publishing to the end", 0, false, 31, 31, false},
      {"session ended while waiting", 3, true, 3, 2, false},
  };
  for (const auto& c : cases) {
    std::vector<bool> mayWaits;
    std::vector<std::chrono::milliseconds> sleeps;
    // The outer optional tells whether the completion ran at all, the inner one whether it brought
    // a candidate; a plain optional could not tell "no notice" from "never finished".
    std::optional<std::optional<ui::CompatibilityRecipeAdvisoryCandidate>> result;
    settledBackendChangeNotice(
        30, std::chrono::milliseconds(500),
        [&] { return c.staleAfterRead == 0 || static_cast<int>(mayWaits.size()) < c.staleAfterRead; },
        [&](bool mayWait, std::function<void(BackendChangeAnswer)> answer) {
          mayWaits.push_back(mayWait);
          if (!mayWait && c.lastReadNotices) return answer(restartNotice());
          answer({BackendChangeAnswer::RoutePublishing{}});
        },
        [&](std::chrono::milliseconds interval, std::function<void()> next) {
          // The next step runs at once inside the pause, so the whole chain of reads is over when
          // the call returns and the result can be checked directly.
          sleeps.push_back(interval);
          next();
        },
        [&](std::optional<ui::CompatibilityRecipeAdvisoryCandidate> candidate) { result = candidate; });
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->has_value(), c.candidate) << c.name;
    EXPECT_EQ(mayWaits.size(), c.reads) << c.name;
    EXPECT_EQ(sleeps.size(), c.sleeps) << c.name;
    for (auto interval : sleeps) EXPECT_EQ(interval, std::chrono::milliseconds(500)) << c.name;
    // Only the two cases that go through every read reach 31; in them the one read that may not
    // wait has to be the last.
    if (mayWaits.size() == 31) {
      EXPECT_EQ(std::count(mayWaits.begin(), mayWaits.end(), true), 30) << c.name;
      EXPECT_FALSE(mayWaits.back()) << c.name;
    }
  }
}

}  // namespace
}  // namespace kelmar::app::reports
