// The fallback-retry rule: a failed run is held back from failure reporting while an
// observed launch of the same game on one of its fallback backends is recent.
#include <gtest/gtest.h>

#include "history/RunRecordFixtures.h"
#include "outcomes/runs/GraphicsBackendFallbackRetryCoordinator.h"

namespace kelmar::outcomes {
namespace {

namespace Retry = GraphicsBackendFallbackRetryCoordinator;
using graphics::plans::GraphicsBackend;
using graphics::plans::GraphicsBackendLaunchRecord;
using history::LocalCompatibilityBackend;
using history::LocalCompatibilityRunRecord;
using history::testing::RecordBuilder;
using history::testing::t;

// The id is built from app and start, as in "run-620-30", and is what the tests compare. Fractions
// of a start are cut off, so two runs of one app need different whole seconds. Five seconds and
// exit code 1 make it a failure.
LocalCompatibilityRunRecord failedRun(LocalCompatibilityBackend backend, std::uint64_t app = 620, double at = 0) {
  return RecordBuilder("run-" + std::to_string(app) + "-" + std::to_string(int(at)), app, t(at)).backend(backend).ran(5).exit(1);
}

// The defaults describe a launch that can count as a retry: the same app as failedRun and a
// process that was observed. A test overrides just the part it examines.
GraphicsBackendLaunchRecord fallbackLaunchAt(GraphicsBackend backend, double at, std::uint64_t app = 620,
                                   GraphicsBackendLaunchRecord::Kind kind = GraphicsBackendLaunchRecord::Kind::observedProcess) {
  GraphicsBackendLaunchRecord launch;
  launch.steamAppID = app;
  launch.backend = backend;
  launch.launchedAt = t(at);
  launch.kind = kind;
  return launch;
}

// Returns the ids in the order the coordinator gives them. A run held back is simply absent, so an
// empty result means that all were hidden.
std::vector<std::string> keptIDs(const std::vector<LocalCompatibilityRunRecord>& records,
                                 const std::vector<GraphicsBackendLaunchRecord>& launches, double now) {
  std::vector<std::string> ids;
  for (const auto& r : Retry::recordsForFailureReporting(records, launches, t(now))) ids.push_back(r.id);
  return ids;
}

TEST(FallbackRetryRule, TheFreshnessWindowAroundAFallbackLaunch) {
  const auto run = failedRun(LocalCompatibilityBackend::dxmt);
  // The run starts at 0 and the launch follows at 60, so only the age of the launch varies below.
  const std::vector launches{fallbackLaunchAt(GraphicsBackend::dxvk, 60)};
  struct Case {
    double secondsAfterLaunch;
    bool kept;
  };
  // The reporting time is 60 plus the offset. At 360 the launch is exactly 300 seconds old and
  // still hides the run; at 360.5 it no longer does, so fractions count. At 50, before the launch,
  // the run is hidden too.
  for (const Case c : {Case{100, false}, Case{300, false}, Case{300.5, true}, Case{301, true}, Case{-10, false}})
    EXPECT_EQ(keptIDs({run}, launches, 60 + c.secondsAfterLaunch).size() == 1, c.kept) << c.secondsAfterLaunch;
  // The newest fallback launch decides.
  const std::vector both{fallbackLaunchAt(GraphicsBackend::dxvk, 60), fallbackLaunchAt(GraphicsBackend::wineBuiltin, 600)};
  EXPECT_TRUE(keptIDs({run}, both, 660).empty());
  const std::vector reversed{both[1], both[0]};
  EXPECT_TRUE(keptIDs({run}, reversed, 660).empty());
}

TEST(FallbackRetryRule, WhichLaunchesCountAsARetry) {
  using Kind = GraphicsBackendLaunchRecord::Kind;
  // `hidden` is the opposite of `kept` above: true means that the launch holds the failed run
  // back.
  struct Case {
    const char* name;
    LocalCompatibilityBackend failed;
    GraphicsBackendLaunchRecord launch;
    bool hidden;
  };
  // DXMT falls back to DXVK, D3DMetal or the built-in backend, DXVK to the latter two, and
  // WineMetalGL to the built-in one alone. The remaining backends have no fallback here. The last
  // four rows use a valid pair and break one other condition: the kind, the game, or a start after
  // the run's own.
  const std::vector<Case> cases = {
      {"dxmt to dxvk", LocalCompatibilityBackend::dxmt, fallbackLaunchAt(GraphicsBackend::dxvk, 60), true},
      {"dxmt to d3dmetal", LocalCompatibilityBackend::dxmt, fallbackLaunchAt(GraphicsBackend::d3DMetal, 60), true},
      {"dxmt to built-in", LocalCompatibilityBackend::dxmt, fallbackLaunchAt(GraphicsBackend::wineBuiltin, 60), true},
      {"dxmt to dxmt", LocalCompatibilityBackend::dxmt, fallbackLaunchAt(GraphicsBackend::dxmt, 60), false},
      {"dxvk to d3dmetal", LocalCompatibilityBackend::dxvk, fallbackLaunchAt(GraphicsBackend::d3DMetal, 60), true},
      {"dxvk to built-in", LocalCompatibilityBackend::dxvk, fallbackLaunchAt(GraphicsBackend::wineBuiltin, 60), true},
      {"dxvk to dxmt", LocalCompatibilityBackend::dxvk, fallbackLaunchAt(GraphicsBackend::dxmt, 60), false},
      {"winemetalgl to built-in", LocalCompatibilityBackend::wineMetalGL, fallbackLaunchAt(GraphicsBackend::wineBuiltin, 60), true},
      {"winemetalgl to dxvk", LocalCompatibilityBackend::wineMetalGL, fallbackLaunchAt(GraphicsBackend::dxvk, 60), false},
      {"d3dmetal to built-in", LocalCompatibilityBackend::d3DMetal, fallbackLaunchAt(GraphicsBackend::wineBuiltin, 60), false},
      {"built-in to dxvk", LocalCompatibilityBackend::wineBuiltin, fallbackLaunchAt(GraphicsBackend::dxvk, 60), false},
      {"mesagl to built-in", LocalCompatibilityBackend::mesaGL, fallbackLaunchAt(GraphicsBackend::wineBuiltin, 60), false},
      {"unknown to built-in", LocalCompatibilityBackend::unknown, fallbackLaunchAt(GraphicsBackend::wineBuiltin, 60), false},
      {"a prepared profile", LocalCompatibilityBackend::dxmt,
       fallbackLaunchAt(GraphicsBackend::dxvk, 60, 620, Kind::preparedProfile), false},
      {"another game", LocalCompatibilityBackend::dxmt, fallbackLaunchAt(GraphicsBackend::dxvk, 60, 700), false},
      {"at the run's start", LocalCompatibilityBackend::dxmt, fallbackLaunchAt(GraphicsBackend::dxvk, 0), false},
      {"before the run", LocalCompatibilityBackend::dxmt, fallbackLaunchAt(GraphicsBackend::dxvk, -30), false},
  };
  // At 100 each launch is at most 130 seconds old, well within the 300-second window, so a row
  // that is not hidden was refused for the reason in its name and not for its age.
  for (const auto& c : cases)
    EXPECT_EQ(keptIDs({failedRun(c.failed)}, {c.launch}, 100).empty(), c.hidden) << c.name;
}

TEST(FallbackRetryRule, KeepsTheGivenOrder) {
  // The starts are 30, 0 and 10, sorted neither up nor down, so a coordinator that reordered the
  // runs would be noticed.
  const std::vector<LocalCompatibilityRunRecord> runs{failedRun(LocalCompatibilityBackend::dxvk, 620, 30),
                                                      failedRun(LocalCompatibilityBackend::dxmt, 620, 0),
                                                      failedRun(LocalCompatibilityBackend::dxmt, 700, 10)};
  EXPECT_EQ(keptIDs(runs, {}, 100), (std::vector<std::string>{"run-620-30", "run-620-0", "run-700-10"}));
  // A DXMT launch is no fallback of the DXVK run; it answers nothing here.
  EXPECT_EQ(keptIDs(runs, {fallbackLaunchAt(GraphicsBackend::dxmt, 40)}, 100),
            (std::vector<std::string>{"run-620-30", "run-620-0", "run-700-10"}));
  // One launch of the built-in backend at 40 answers both runs of app 620, since it is a fallback
  // of DXVK and of DXMT and comes after both starts. The run of app 700 is untouched.
  EXPECT_EQ(keptIDs(runs, {fallbackLaunchAt(GraphicsBackend::wineBuiltin, 40)}, 100),
            std::vector<std::string>{"run-700-10"});
}

}  // namespace
}  // namespace kelmar::outcomes
