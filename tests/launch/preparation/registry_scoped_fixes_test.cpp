// The registry-scoped fixes of a running session: their order, which failures end the
// job and how each is logged, on a recording stand-in for every step; and the recipe
// app policies' catalog rules over a real catalog folder.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/CancellationError.h"
#include "core/AppPaths.h"
#include "launch/preparation/GraphicsBackendSteamLaunchCoordinator.h"
#include "launch/preparation/RegistryScopedCompatibilityFixes.h"
#include "launch/preparation/RegistryScopedRecipes.h"
#include "support/FixedWineRuntime.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace {

using kelmar::launch::RegistryScopedFixes;
using kelmar::launch::RegistryScopedFixSteps;
using FixMembers = std::vector<std::pair<RegistryScopedFixSteps::Step RegistryScopedFixSteps::*, std::string>>;

// Ties each step member to the name the tests use for it. The table only decides which recorder
// goes into which member; the order in which they run comes from runRegistryScopedFixes, and that
// is what the tests compare.
const FixMembers& registryScopedFixMembers() {
  static const FixMembers members = {
      {&RegistryScopedFixSteps::listInstalledGames, "games"},
      {&RegistryScopedFixSteps::refreshPlans, "plans"},
      {&RegistryScopedFixSteps::addSessionRoutes, "session routes"},
      {&RegistryScopedFixSteps::confirmRoutes, "confirmed routes"},
      {&RegistryScopedFixSteps::recordAdditiveLaunches, "records"},
      {&RegistryScopedFixSteps::applyRecipeAppPolicies, "recipes"},
      {&RegistryScopedFixSteps::setModLoaderProxies, "mod loader"},
  };
  return members;
}

// The two kinds of exception are kept apart because the same step can be logged differently for
// each: see the two mod loader cases below.
enum class FixThrow { nothing, ordinary, cancellation };

// Fills every step with a recorder, runs the real sequence over them and keeps the names in the
// order they were called. Use one instance per run, as ran is not cleared.
struct RecordingFixes {
  std::vector<std::string> ran;
  // Empty matches no step name, so by default nothing throws.
  std::string failing;
  FixThrow failure = FixThrow::nothing;
  bool routesKnown = true;
  kelmar::testing::FixedWineRuntime locator{std::nullopt};
  RegistryScopedFixes fixes;

  void run() {
    RegistryScopedFixSteps steps;
    for (const auto& [member, name] : registryScopedFixMembers()) {
      // The lambda owns a copy of the name and reaches the rest through this, so the recording has
      // to stay alive while the steps run.
      steps.*member = [this, name = name](RegistryScopedFixes& f) {
        // Recorded before any throw, so a failing step still appears in ran.
        ran.push_back(name);
        // Stands in for the result later steps depend on. With routesKnown false, routes keeps its
        // initial value and the sequence has to leave out the records step.
        if (name == "confirmed routes" && routesKnown) f.routes = kelmar::launch::LaunchRoutes{{440, "dxmt"}};
        if (name != failing) return;
        if (failure == FixThrow::ordinary) throw std::runtime_error("stand-in failure of " + name);
        if (failure == FixThrow::cancellation) throw kelmar::CancellationError();
      };
    }
    fixes.runtimeLocator = &locator;
    kelmar::launch::runRegistryScopedFixes(fixes, steps);
  }
};

// The expected order of a full run, also used for failures that do not stop the steps after them.
const std::vector<std::string> kAllFixSteps = {"games", "plans", "session routes", "confirmed routes",
                                               "records", "recipes", "mod loader"};

TEST(RegistryScopedFixSequence, RunsEveryStepInOrderAndLogsNothingWhenAllIsWell) {
  kelmar::testing::LogLines log;
  RecordingFixes recording;
  recording.run();
  EXPECT_EQ(recording.ran, kAllFixSteps);
  EXPECT_TRUE(log.lines().empty());
}

// Only "records" drops out; the recipes and the mod loader steps still run without routes.
TEST(RegistryScopedFixSequence, RecordsAreWrittenOnlyWhenTheRoutesAreKnown) {
  RecordingFixes recording;
  recording.routesKnown = false;
  recording.run();
  EXPECT_EQ(recording.ran, (std::vector<std::string>{"games", "plans", "session routes", "confirmed routes", "recipes",
                                                     "mod loader"}));
}

// An ordinary failure of games or plans ends the job under the job's own log line. From the
// session routes on, the failing steps tried here log a line of their own and the rest still run.
// A cancellation is not taken by the step's own handling: at the mod loader it surfaces under the
// job's line, and ran is complete only because that step is the last.
TEST(RegistryScopedFixSequence, FailuresNeverLeaveTheJob) {
  struct Case {
    std::string step;
    FixThrow failure;
    std::vector<std::string> ran;
    std::string line;  // the one log line's start
  };
  const std::vector<Case> cases = {
      {"games", FixThrow::ordinary, {"games"}, "Apply registry-scoped compatibility fixes failed: stand-in failure of games"},
      {"games", FixThrow::cancellation, {"games"}, "Apply registry-scoped compatibility fixes failed: "},
      {"plans", FixThrow::ordinary, {"games", "plans"}, "Apply registry-scoped compatibility fixes failed: stand-in"},
      {"session routes", FixThrow::ordinary, kAllFixSteps, "Add session graphics routes failed: stand-in"},
      {"records", FixThrow::ordinary, kAllFixSteps, "Record additive graphics backend preparation failed: stand-in"},
      {"mod loader", FixThrow::ordinary, kAllFixSteps, "Set mod loader proxy DLLs native-first failed: stand-in"},
      {"mod loader", FixThrow::cancellation, kAllFixSteps, "Apply registry-scoped compatibility fixes failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // Created anew for each case, so the count of one line below belongs to this case alone.
    kelmar::testing::LogLines log;
    RecordingFixes recording;
    recording.failing = c.step;
    recording.failure = c.failure;
    EXPECT_NO_THROW(recording.run());
    EXPECT_EQ(recording.ran, c.ran);
    // Exactly one line: a failure is neither swallowed nor reported twice, by the step and again
    // by the job.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines().front().starts_with(c.line)) << log.lines().front();
  }
}

// Makes the same call twice, first with a stopped token and then without one. The second call
// shows that the setup does produce a log line, so the silence of the first can only come from the
// stop.
TEST(RegistryScopedFixSequence, ACallerCancelledBeforeItsTurnRunsNothing) {
  kelmar::testing::TempDir temp;
  kelmar::testing::FixedWineRuntime locator{std::nullopt};
  std::stop_source stop;
  // Requested before the call, so the token is already stopped when the job would begin.
  stop.request_stop();
  // A folder in the plans document's place fails the plan refresh, which the job logs;
  // a skipped job never gets that far.
  std::filesystem::create_directories(kelmar::core::AppPaths::compatibilityBackendPlansURL());
  kelmar::testing::LogLines log;
  EXPECT_NO_THROW(kelmar::launch::GraphicsBackendSteamLaunchCoordinator::applyRegistryScopedFixes(
      "steam", temp / "missing", nullptr, locator, std::chrono::system_clock::now(), stop.get_token()));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_NO_THROW(kelmar::launch::GraphicsBackendSteamLaunchCoordinator::applyRegistryScopedFixes(
      "steam", temp / "missing", nullptr, locator, std::chrono::system_clock::now()));
  // The log spans both calls: none from the first plus one from the second.
  EXPECT_EQ(log.count("Apply registry-scoped compatibility fixes failed: "), 1u);
}

// ---- recipe app policies while Steam runs

struct AppliedPolicies {
  // Counted apart from recipes, because a call with no recipes and no call at all both leave
  // recipes at 0.
  int calls = 0;
  size_t recipes = 0;
  bool hadLocator = false;
  bool additiveOnly = false;
  // Returns a callable that notes its arguments and applies nothing. It writes through this, so
  // the struct must outlive the call it is passed to.
  kelmar::launch::RegistryScopedRecipes::AppPolicyApplication application() {
    return [this](const kelmar::launch::RegistryScopedRecipes::Recipes& given, const std::filesystem::path&,
                  const kelmar::core::WineRuntimeLocating* locator,
                  const kelmar::baseline::SteamBaselineRuntimeLayout*, bool additive) {
      ++calls;
      recipes = given.size();
      hadLocator = locator != nullptr;
      additiveOnly = additive;
    };
  }
};

// The blocks share one store and run in order: the first needs the cache to be absent, and the
// second then writes a broken one into it.
TEST(RegistryScopedRecipeApplication, CatalogStatesDecideWhetherPoliciesAreApplied) {
  kelmar::testing::TempDir temp;
  kelmar::testing::FixedWineRuntime locator{std::nullopt};
  const kelmar::recipes::CompatibilityRecipeCatalogVerifier verifier{"production", {}};
  const kelmar::recipes::CompatibilityRecipeCatalogStore store(temp / "recipes");
  const kelmar::recipes::CompatibilityRecipeExecutor executor(temp / "manifest.json", temp / "backups", temp / "pending-transaction.json");
  // Everything but the recorder is fixed here, so the two blocks differ only in what the cache
  // holds.
  const auto apply = [&](AppliedPolicies& applied) {
    kelmar::launch::RegistryScopedRecipes::applyRegistryScopedRecipes(temp / "bottle", {}, &locator, nullptr,
                                                                      std::chrono::system_clock::now(), verifier, store,
                                                                      executor, applied.application());
  };
  {
    // Nothing cached: nothing to say, and the application runs with no recipe.
    kelmar::testing::LogLines log;
    AppliedPolicies applied;
    apply(applied);
    EXPECT_TRUE(log.lines().empty());
    // An empty catalog is still a known answer, so the application is called once with zero
    // recipes instead of being skipped.
    EXPECT_EQ(applied.calls, 1);
    EXPECT_EQ(applied.recipes, 0u);
    EXPECT_TRUE(applied.hadLocator);
    // The test never asks for this flag; it is applyRegistryScopedRecipes that passes it as true.
    EXPECT_TRUE(applied.additiveOnly);
  }
  {
    // A cache that no longer verifies leaves the wanted set unknown: one line, no change.
    kelmar::testing::writeFile(store.cacheURL(verifier.expectedEnvironment), "{\"not\":\"an envelope\"}");
    // Starts after the cache is written, so it holds only what applying the recipes logs.
    kelmar::testing::LogLines log;
    AppliedPolicies applied;
    apply(applied);
    // Not called even with an empty set, which would look the same as a catalog that wants no
    // policies.
    EXPECT_EQ(applied.calls, 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines().front().starts_with("Load compatibility recipe catalog failed: ")) << log.lines().front();
  }
}

}  // namespace
