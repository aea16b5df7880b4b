// The gateway model's runtime work in temporary folders: report loads (recovery first,
// superseded results dropped, readiness), the automatic decision, the preparation's
// progress, failure and cancellation, the removal, and graphics seeding. The preparer,
// the installers and the process checks are seams; the folders, the recovery, the
// locator and the stand-in host root are real.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/MainThread.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/gateway/RuntimeGatewayRuntimePreparation.h"
#include "app/gateway/RuntimeGatewayRuntimeReports.h"
#include "app/gateway/SteamGatewayBackendPolicySync.h"
#include "base/CancellationError.h"
#include "baseline/preparation/SteamBaselineRuntimePreparation.h"
#include "baseline/SteamBaselineRuntimePreparer.h"
#include "components/RuntimeComponentLock.h"
#include "components/RuntimeComponentStore.h"
#include "core/AppPaths.h"
#include "gateway_fixture.h"
#include "graphics/installers/GraphicsRuntimeComponentInstaller.h"
#include "host/ExternalSteamRuntimeLocator.h"
#include "host/SteamInstaller.h"
#include "localization/KelmarLanguagePreference.h"
#include "localization/L10n.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "platform/HostArchitecture.h"
#include "platform/UserDefaults.h"
#include "support/BaselineRuntimeKit.h"
#include "support/LogLines.h"
#include "support/TestGate.h"
#include "support/TestSupport.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app::gateway {
namespace {
namespace runtime_gateway_runtime_test {

namespace fs = std::filesystem;
namespace kit = kelmar::testing::BaselineRuntimeKit;
using namespace std::chrono_literals;
using baseline::SteamBaselineRuntimeDoctorCheckState;
using Mutation = ui::RuntimeGatewayMutation;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

// Every asynchronous wait in these tests ends here, either when the predicate holds or after 30
// seconds. The result tells which, so callers wrap the call in ASSERT_TRUE; ignoring it would let
// a test go on with state that never arrived.
bool runUntil(const std::function<bool()>& done) { return kelmar::testing::testMainThread().runUntil(done, 30s); }

// Runs what is already posted to the main thread.
void drainMainThread() {
  // Posts a marker and waits for it to run, so whatever was queued ahead of it has had its turn.
  // The tests that expect nothing to happen need this: without it a late result could still sit in
  // the queue while the unchanged state is checked.
  bool reached = false;
  async::mainThread().post([&] { reached = true; });
  ASSERT_TRUE(runUntil([&] { return reached; }));
}

using Gate = kelmar::testing::TestGate;

// Builds path values and creates no file, so the root may lie anywhere, including outside the
// runtime folder, which the removal test depends on.
baseline::SteamBaselineRuntime fakeRuntime(const fs::path& root) {
  return baseline::SteamBaselineRuntime(root, root / "wine/bin/wine", root / "wine/lib/external/D3DMetal.framework/D3DMetal",
                                        root / "wine/lib/GStreamer.framework");
}

// One check per given state, with ids counted from zero: {ok, failure} gives check-0 and check-1.
// An empty list gives a report without checks, which has no failing one either.
baseline::SteamBaselineRuntimeDoctorReport reportWith(std::vector<SteamBaselineRuntimeDoctorCheckState> states) {
  baseline::SteamBaselineRuntimeDoctorReport report;
  for (size_t i = 0; i < states.size(); ++i) {
    baseline::SteamBaselineRuntimeDoctorCheck check;
    check.id = "check-" + std::to_string(i);
    check.state = states[i];
    report.checks.push_back(check);
  }
  return report;
}

// Base of the gateway tests. The seams reach the fakes through this and look them up at call time,
// so a test may assign loader_, prepare_, install_ or removeItem_ after the model exists. A fake
// left empty falls back to a harmless default, and several of them run on a worker while the test
// thread waits.
class RuntimeGatewayRuntimeTest : public ::testing::Test {
 public:
  // The two configure hooks have to be in place before make(), which builds the model with them.
  // Tests that call make() again for a new model get the same seams and the same runtime folder,
  // so whatever they wrote to disk is still there.
  void SetUp() override {
    ::unsetenv("KELMAR_STEAM_BASELINE_ROOT");
    fixture_.configureServices = [this](RuntimeGatewayModel::Services& services) {
      services.onRuntimeComponentsReset = [this] { ++componentResets_; };
    };
    fixture_.configureEnvironment = [this](RuntimeGatewayModel::Environment& environment) {
      environment.runtimeDir = runtimeDir();
      // Counts the call before it looks at loader_, so loads_ also covers tests that set no
      // loader. Those get an empty snapshot: no runtime, no graphics source, no checks.
      environment.runtimeReportLoader = [this](const std::string& selected) {
        ++loads_;
        return loader_ ? loader_(selected) : RuntimeReportsSnapshot{};
      };
      environment.backendPolicySync = [](const std::vector<std::string>&) {};
      // With no prepare_ set the seam returns at once, which the model takes as a successful
      // preparation.
      environment.prepareRuntime = [this](const baseline::SteamBaselineRuntimePrepareRequest& request, std::stop_token stop) {
        if (prepare_) prepare_(request, stop);
      };
      environment.stopSteam = [](const baseline::SteamBaselineRuntime&) {};
      environment.steamProcessesRunning = [this](const fs::path&, const fs::path&) { return steamKeepsRunning_.load(); };
      environment.terminateSteamProcesses = [](const fs::path&, const fs::path&) {};
      environment.steamClientRunning = [this] { return steamClientRunning_; };
      // The default really deletes, so removal tests can check the disk. A test sets removeItem_
      // when one particular deletion has to fail.
      environment.removeItem = [this](const fs::path& path) {
        if (removeItem_) {
          removeItem_(path);
        } else {
          fs::remove_all(path);
        }
      };
      environment.loadResolvedComponents = [this] { return resolvedSet_; };
      environment.installGraphicsComponents =
          [this](const baseline::SteamBaselineRuntime& runtime,
                 const graphics::installers::GraphicsRuntimeComponentInstaller::LockEntries& entries) {
            if (install_) install_(runtime, entries);
          };
    };
    fs::create_directories(runtimeDir());
    fixture_.make();
  }

  fs::path runtimeDir() const { return work_.path() / "runtime"; }
  fs::path cacheDir() const { return runtimeDir() / "gptk-overlay-cache"; }
  RuntimeGatewayModel& model() { return fixture_.model(); }
  const RuntimeGatewayState& state() { return fixture_.state(); }

  // The first refresh of a run: the recovery, then one applied load.
  void completeFirstRefresh() {
    // Leaves a model whose recovery is done and whose loads_ count is 1, so the next refresh goes
    // straight to a load. Tests that block, count or number loads call this first; otherwise their
    // first refresh would be spent on the recovery.
    model().refreshRuntimeReports();
    ASSERT_TRUE(runUntil([&] { return state().runtimeReportsHydrated(); }));
  }
  bool mutationIdleAndNoOperation() {
    // Both parts are needed. After a successful preparation the mutation can already be idle while
    // the operation still shows its last step, which ends with the next applied reports.
    return state().runtimeMutation() == Mutation::idle && !state().runtimeOperation().isActive();
  }

  // The model's worker jobs use this test's fakes: they end before the fakes go.
  void TearDown() override { fixture_.finish(); }

  // Members are destroyed in reverse order, so the folder outlives the fixture that works in it.
  // The fakes below are declared after the fixture and would go before it, which is why TearDown
  // has to finish the fixture first.
  TempDir work_;
  testing::GatewayFixture fixture_;
  // Atomic because the loader seam raises it away from the test thread, which reads it while
  // waiting.
  std::atomic<int> loads_{0};
  std::function<RuntimeReportsSnapshot(const std::string&)> loader_;
  std::function<void(const baseline::SteamBaselineRuntimePrepareRequest&, std::stop_token)> prepare_;
  std::function<void(const fs::path&)> removeItem_;
  std::function<void(const baseline::SteamBaselineRuntime&,
                     const graphics::installers::GraphicsRuntimeComponentInstaller::LockEntries&)>
      install_;
  components::RuntimeComponentResolvedSet resolvedSet_;
  std::atomic<bool> steamKeepsRunning_{false};
  bool steamClientRunning_ = false;
  int componentResets_ = 0;
};

// ---- Runtime reports

TEST_F(RuntimeGatewayRuntimeTest, TheFirstRefreshRecoversInterruptedPublicationsBeforeAnyLoad) {
  // Debris of a publish the application left open: a staging folder, and an Apple
  // graphics cache only under its previous name.
  fs::create_directories(runtimeDir() / "steam-baseline.tmp");
  // The cache exists only under its previous name here, so the recovery must put it back as
  // gptk-overlay-cache; deleting leftovers alone would not satisfy the check in the loader.
  kit::writeAppleGraphicsSource(runtimeDir() / "gptk-overlay-cache-previous");
  // Starts as true, so the final false proves two things: the loader ran, and at that moment the
  // staging folder was gone and the cache was back under its own name.
  std::atomic<bool> debrisSeenByLoad{true};
  loader_ = [&](const std::string&) {
    debrisSeenByLoad = fs::exists(runtimeDir() / "steam-baseline.tmp") || !fs::exists(cacheDir());
    return RuntimeReportsSnapshot{};
  };

  model().refreshRuntimeReports();
  EXPECT_EQ(state().runtimeMutation(), Mutation::recoveringRuntime) << "the recovery runs instead of a load";
  EXPECT_FALSE(state().runtimeReportRefreshID);
  EXPECT_TRUE(state().hasResolvedInterruptedLaunchSnapshots);
  model().refreshRuntimeReports();  // while the recovery runs: nothing
  ASSERT_TRUE(runUntil([&] { return state().runtimeReportsHydrated(); }));
  EXPECT_TRUE(state().runtimePublicationRecoveryCompleted);
  EXPECT_EQ(state().runtimeMutation(), Mutation::idle);
  // Two refresh calls led to one load: the first started the recovery and the second was ignored
  // while that ran. The load followed from the recovery's end, without another call from the test.
  EXPECT_EQ(loads_, 1);
  EXPECT_FALSE(debrisSeenByLoad) << "the load ran after the recovery had repaired both publishes";
}

TEST_F(RuntimeGatewayRuntimeTest, ARefreshDuringAMutationOnlyRecomputesTheSteamInstallation) {
  completeFirstRefresh();
  model().set(&RuntimeGatewayState::runtimeMutation, Mutation::resettingSteamRuntime);
  // Writing the file does not change the published state by itself, as the next assertion shows.
  // It takes the refresh to look at the bottle again, and that part still runs while a mutation
  // holds the slot.
  writeFile(fixture_.bottle() / host::SteamInstaller::kSteamExeRelativePath, "steam");
  ASSERT_FALSE(state().isSteamInstalled());
  model().refreshRuntimeReports();
  EXPECT_TRUE(state().isSteamInstalled());
  EXPECT_FALSE(state().runtimeReportRefreshID) << "no load was started";
  EXPECT_FALSE(state().runtimeReportRefreshTask);
  drainMainThread();
  // Still the one load from completeFirstRefresh, checked after the queue has been drained.
  EXPECT_EQ(loads_, 1);
}

TEST_F(RuntimeGatewayRuntimeTest, OnlyTheLatestLoadIsPublishedWhicheverFinishesFirst) {
  completeFirstRefresh();
  Gate first, second;
  std::atomic<int> finished{0};
  std::atomic<int> call{0};
  loader_ = [&](const std::string&) {
    // The number is taken on entry, before the wait, so it tells the loads apart by start order
    // and not by finish order. The test waits for call to reach 1 before it asks for the second
    // load, so index 0 is surely the older one.
    const int index = call++;
    (index == 0 ? first : second).wait();
    RuntimeReportsSnapshot snapshot;
    snapshot.externalReport.searchRoots.gptkApps = {index == 0 ? "/first" : "/second"};
    ++finished;
    return snapshot;
  };
  model().refreshRuntimeReports();
  ASSERT_TRUE(runUntil([&] { return call == 1; }));
  model().refreshRuntimeReports();
  ASSERT_TRUE(runUntil([&] { return call == 2; }));
  // The newer load finishes first and is published. The older one is then let go and must not
  // replace /second with /first, although it is the last to end.
  second.open();
  ASSERT_TRUE(runUntil([&] { return state().externalReport().searchRoots.gptkApps == std::vector<fs::path>{"/second"}; }));
  first.open();
  ASSERT_TRUE(runUntil([&] { return finished == 2; }));
  drainMainThread();
  EXPECT_EQ(state().externalReport().searchRoots.gptkApps, std::vector<fs::path>{"/second"});
}

TEST_F(RuntimeGatewayRuntimeTest, ALoadInFlightWhenTheRemovalStartsIsNeverPublished) {
  completeFirstRefresh();
  Gate gate;
  std::atomic<bool> staleFinished{false};
  std::atomic<int> call{0};
  loader_ = [&](const std::string&) {
    RuntimeReportsSnapshot snapshot;
    // The first call is the load that the removal overtakes; it is held at the gate until the
    // removal's own refresh has been published. Later calls return at once with the other path, so
    // the published value tells which load it came from.
    if (call++ == 0) {
      gate.wait();
      snapshot.externalReport.searchRoots.gptkApps = {"/stale"};
      staleFinished = true;
    } else {
      snapshot.externalReport.searchRoots.gptkApps = {"/after-removal"};
    }
    return snapshot;
  };
  model().refreshRuntimeReports();
  ASSERT_TRUE(runUntil([&] { return call == 1; }));
  model().removeSteamRuntime();
  // The removal drops the refresh id at once, before its own work has finished. A result that
  // arrives without a matching id is discarded, so the blocked loader need not be interrupted.
  EXPECT_FALSE(state().runtimeReportRefreshID);
  ASSERT_TRUE(runUntil([&] {
    return state().externalReport().searchRoots.gptkApps == std::vector<fs::path>{"/after-removal"};
  }));
  gate.open();
  ASSERT_TRUE(runUntil([&] { return staleFinished.load(); }));
  drainMainThread();
  EXPECT_EQ(state().externalReport().searchRoots.gptkApps, std::vector<fs::path>{"/after-removal"});
}

TEST_F(RuntimeGatewayRuntimeTest, ReadinessFollowsTheRuntimeAndItsFailingChecks) {
  struct Case {
    const char* name;
    bool runtime;
    std::vector<SteamBaselineRuntimeDoctorCheckState> checks;
    bool ready;
    bool needsPrepare;
  };
  // A missing runtime is neither ready nor in need of a preparation. With a runtime, one failure
  // among the checks is enough: {ok, failure} gives not ready and needs prepare. Warnings do not
  // count, so {warning} still gives ready.
  const Case cases[] = {
      {"no runtime", false, {}, false, false},
      {"one failing check", true, {SteamBaselineRuntimeDoctorCheckState::ok, SteamBaselineRuntimeDoctorCheckState::failure}, false, true},
      {"warnings only", true, {SteamBaselineRuntimeDoctorCheckState::warning}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous run's flags are the opposite of the answer, so each must be written.
    fixture_.defaults().set(RuntimeGatewayModel::kLastKnownReadyKey, !c.ready);
    fixture_.defaults().set(RuntimeGatewayModel::kLastKnownNeedsPrepareKey, !c.needsPrepare);
    // A new model is needed for each case, because the flags of the previous run are read from the
    // defaults when a model starts. It also has its own recovery to complete, hence
    // completeFirstRefresh below.
    fixture_.make();
    loader_ = [&](const std::string&) {
      RuntimeReportsSnapshot snapshot;
      // Nothing exists at this path. The warnings case still comes out as ready, so the answer
      // rests on the snapshot's runtime and checks and not on a look at the disk.
      if (c.runtime) snapshot.steamBaselineRuntime = fakeRuntime(work_.path() / "elsewhere");
      snapshot.steamBaselineDoctorReport = reportWith(c.checks);
      return snapshot;
    };
    completeFirstRefresh();
    EXPECT_EQ(state().cachedRuntimeReady(), c.ready);
    EXPECT_EQ(state().cachedRuntimeNeedsPrepare(), c.needsPrepare);
    EXPECT_EQ(fixture_.defaults().boolean(RuntimeGatewayModel::kLastKnownReadyKey), c.ready);
    EXPECT_EQ(fixture_.defaults().boolean(RuntimeGatewayModel::kLastKnownNeedsPrepareKey), c.needsPrepare);
  }
}

TEST_F(RuntimeGatewayRuntimeTest, AppliedReportsEndAFinishedPreparationAndStartSteamOnceWhenAsked) {
  completeFirstRefresh();
  int launches = 0;
  // Replaces the real launch by a counter. The passed callbacks are not called, so the launch
  // never reports back.
  model().operations().beginSteamLaunch = [&](std::function<void(std::stop_token)>, std::stop_token, std::function<void(std::exception_ptr)>) {
    ++launches;
  };
  model().set(&RuntimeGatewayState::runtimeOperation,
              ui::SteamGatewayRuntimeOperation::preparing({5, 5, L10n::tr("Finalizing setup")}));
  model().set(&RuntimeGatewayState::runtimeOperationFinishesAfterNextReportRefresh, true);
  model().state().launchesSteamAfterPreparation = true;
  model().refreshRuntimeReports();
  ASSERT_TRUE(runUntil([&] { return !state().runtimeOperation().isActive(); }));
  EXPECT_FALSE(state().runtimeOperationFinishesAfterNextReportRefresh());
  EXPECT_FALSE(state().launchesSteamAfterPreparation);
  drainMainThread();
  // The wish to launch was used up by the first applied reports. A second refresh must find it
  // cleared, or Steam would start again with each later load; the count of 1 below covers both
  // refreshes.
  model().refreshRuntimeReports();
  ASSERT_TRUE(runUntil([&] { return !state().runtimeReportRefreshID; }));
  drainMainThread();
  EXPECT_EQ(launches, 1);
}

TEST_F(RuntimeGatewayRuntimeTest, TheLoaderAddsTheRuntimeFoldersOwnComponentRootsAfterTheDefaults) {
  // Of the four entries made here one is picked up. The hidden folder starts with a dot, other
  // lacks the steam-baseline prefix, and steam-baseline-x is a file and not a folder, so
  // steam-baseline-old alone joins the two fixed roots.
  fs::create_directories(runtimeDir() / "steam-baseline-old");
  fs::create_directories(runtimeDir() / ".steam-baseline-hidden");
  fs::create_directories(runtimeDir() / "other");
  writeFile(runtimeDir() / "steam-baseline-x", "a file");
  EXPECT_EQ(RuntimeGatewayRuntimeReportLoader::localGPTKComponentRoots(runtimeDir()),
            (std::vector<fs::path>{cacheDir(), runtimeDir() / "steam-baseline", runtimeDir() / "steam-baseline-old"}));
  // The two fixed roots are listed whether or not they exist, and a runtime folder that is absent
  // gives just those two instead of an error.
  EXPECT_EQ(RuntimeGatewayRuntimeReportLoader::localGPTKComponentRoots(work_.path() / "absent"),
            (std::vector<fs::path>{work_.path() / "absent/gptk-overlay-cache", work_.path() / "absent/steam-baseline"}));

  const auto& defaults = host::ExternalSteamRuntimeSearchRoots::defaultRoots();
  const auto none = RuntimeGatewayRuntimeReportLoader::searchRoots("", runtimeDir());
  EXPECT_EQ(none.gptkApps, defaults.gptkApps);
  EXPECT_EQ(none.gptkPrefixes, defaults.gptkPrefixes);
  EXPECT_EQ(none.crossoverApps, defaults.crossoverApps);
  // The three extra roots are the cache, steam-baseline and steam-baseline-old. They come after
  // the defaults, so a component found in a default root is met first.
  ASSERT_EQ(none.gptkComponentRoots.size(), defaults.gptkComponentRoots.size() + 3);
  EXPECT_EQ(none.gptkComponentRoots.back(), runtimeDir() / "steam-baseline-old");
  const auto chosen = RuntimeGatewayRuntimeReportLoader::searchRoots("/Applications/Mine.app", runtimeDir());
  ASSERT_EQ(chosen.gptkApps.size(), defaults.gptkApps.size() + 1);
  // The chosen app goes in front of the default ones, while an empty choice adds no entry. The
  // trailing slash matters to this comparison, since filesystem paths with and without it are not
  // equal.
  EXPECT_EQ(chosen.gptkApps.front(), fs::path("/Applications/Mine.app/"));
}

// ---- The automatic decision

class AutomaticDecisionTest : public RuntimeGatewayRuntimeTest {
 public:
  // The base set-up comes first because it creates the runtime folder and the model. The host root
  // and the seed are then put beside the runtime folder, so the cases that wipe that folder do not
  // lose them.
  void SetUp() override {
    RuntimeGatewayRuntimeTest::SetUp();
    kit::assembleHostRoot(work_.path() / "host");
    hostRoot_.emplace(work_.path() / "host");
    // The seed the environment names, so the required fingerprint can be computed.
    writeFile(work_.path() / "seed.tar.xz", "seed");
    ::setenv("KELMAR_STEAM_BASELINE_SEED_ROOT", (work_.path() / "seed.tar.xz").c_str(), 1);
  }
  // The base tear-down ends the worker jobs before the variable goes, so no job can see the seed
  // path vanish half way.
  void TearDown() override {
    RuntimeGatewayRuntimeTest::TearDown();
    ::unsetenv("KELMAR_STEAM_BASELINE_SEED_ROOT");
  }

  // The state a load would publish with the cached source present.
  void publishSupport(bool cached, bool active) {
    // Each flag also writes the files on disk, because the decision and the fingerprint look at
    // real folders. The cached source lies in the runtime folder and the active one outside it, so
    // the two can be told apart by their root.
    host::AppleGraphicsSupportSnapshot support;
    if (cached) support.cachedSource = host::ExternalSteamRuntimeLocator::componentSource(kit::writeCachedAppleGraphicsSource(runtimeDir()));
    if (active) {
      kit::writeAppleGraphicsSource(work_.path() / "active-runtime");
      support.activeSource = host::ExternalSteamRuntimeLocator::componentSource(work_.path() / "active-runtime");
    }
    model().set(&RuntimeGatewayState::appleGraphicsSupport, support);
    host::ExternalSteamRuntimeReport report = state().externalReport();
    // The cached source wins when both are present; with the cache absent the active runtime's
    // source is reported, and with neither the field is empty.
    report.gptkComponentSource = support.cachedSource ? support.cachedSource : support.activeSource;
    model().set(&RuntimeGatewayState::externalReport, report);
  }
  // The optional is dereferenced unchecked, so the seed and the graphics cache must be on disk
  // first. Callers therefore run publishSupport(true, ...) before they ask for it.
  baseline::SteamBaselineRuntimeFingerprint required() {
    const components::RuntimeComponentStore store = components::RuntimeComponentStore::standard();
    return *baseline::SteamBaselineRuntimePreparer::currentRequiredFingerprint(std::nullopt, store, runtimeDir());
  }
  void writeRuntime(const std::optional<std::string>& manifest) {
    // Passing no manifest leaves just the folder, which is a different state from having no
    // runtime folder at all.
    fs::create_directories(runtimeDir() / "steam-baseline");
    if (manifest) writeFile(runtimeDir() / "steam-baseline/manifest.json", *manifest);
  }
  // An empty folder is enough, as the case where everything is current shows. Its name comes from
  // the current policy, so the component of another policy would not count.
  void installNWJSComponent() {
    const auto policy = nwjs::NWJSRuntimeProfile::PolicyID::current();
    fs::create_directories(fixture_.bottle() / nwjs::NWJSRuntimeProfile::kManagedRootSubpath /
                           nwjs::NWJSRuntimeProfile::policy(policy).componentDirectoryName);
  }

  std::optional<kit::ScopedHostRoot> hostRoot_;
};

TEST_F(AutomaticDecisionTest, StartsAnImportOrAPreparationOnlyWhenTheRuntimeNeedsOne) {
  enum class Outcome { nothing, preparation, import };
  struct Case {
    const char* name;
    std::function<void(AutomaticDecisionTest&)> arrange;
    Outcome outcome;
  };
  // The state in which nothing is left to do. Several cases below repeat it with one piece missing
  // or changed, so each shows that this piece alone is enough to start a preparation.
  auto current = [](AutomaticDecisionTest& t) {
    t.publishSupport(true, false);
    t.writeRuntime(kit::manifestText(t.required()));
    t.installNWJSComponent();
  };
  // The three blocked cases have the cache but no runtime folder, which without the blocker leads
  // to a preparation, as the "no runtime folder" case shows. Their outcome of nothing is thus owed
  // to Steam, the failure or the mutation, and not to a lack of work.
  const Case cases[] = {
      {"everything current", current, Outcome::nothing},
      {"Steam running",
       [&](AutomaticDecisionTest& t) {
         t.publishSupport(true, false);
         t.model().set(&RuntimeGatewayState::steamState, SteamGatewaySteamState::running);
       },
       Outcome::nothing},
      {"a failure on screen",
       [&](AutomaticDecisionTest& t) {
         t.publishSupport(true, false);
         t.model().set(&RuntimeGatewayState::failure,
                       std::optional<ui::GatewayFailure>(ui::GatewayFailure::make("shown")));
       },
       Outcome::nothing},
      {"a mutation in progress",
       [&](AutomaticDecisionTest& t) {
         t.publishSupport(true, false);
         t.model().set(&RuntimeGatewayState::runtimeMutation, Mutation::rebuildingSteamEnvironment);
       },
       Outcome::nothing},
      {"no cache, Apple graphics in the active runtime", [](AutomaticDecisionTest& t) { t.publishSupport(false, true); },
       Outcome::import},
      {"no runtime folder", [](AutomaticDecisionTest& t) { t.publishSupport(true, false); }, Outcome::preparation},
      {"NW.js component missing",
       [](AutomaticDecisionTest& t) {
         t.publishSupport(true, false);
         t.writeRuntime(kit::manifestText(t.required()));
       },
       Outcome::preparation},
      {"manifest without a fingerprint",
       [](AutomaticDecisionTest& t) {
         t.publishSupport(true, false);
         t.writeRuntime("{\"graphicsBackendRouting\": true}");
         t.installNWJSComponent();
       },
       Outcome::preparation},
      {"manifest not JSON",
       [](AutomaticDecisionTest& t) {
         t.publishSupport(true, false);
         t.writeRuntime("not json");
         t.installNWJSComponent();
       },
       Outcome::preparation},
      {"manifest of another component set",
       [](AutomaticDecisionTest& t) {
         t.publishSupport(true, false);
         auto other = t.required();
         // One field differs, set to 64 characters like a SHA-256 in hex. The rest of the manifest
         // matches, so a single changed seed must be enough to call the runtime outdated.
         other.seedSHA256 = std::string(64, 'e');
         t.writeRuntime(kit::manifestText(other));
         t.installNWJSComponent();
       },
       Outcome::preparation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one temporary folder, so the runtime folder and the bottle are emptied
    // before each. The model is made after that, so it starts without the mutation, failure or
    // Steam state which an earlier case set by hand.
    fs::remove_all(runtimeDir());
    fs::remove_all(fixture_.bottle());
    fs::create_directories(runtimeDir());
    fixture_.make();
    std::vector<bool> prepared;
    prepare_ = [&](const baseline::SteamBaselineRuntimePrepareRequest& request, std::stop_token) {
      prepared.push_back(request.force);
    };
    std::vector<fs::path> imports;
    // Records the source and starts nothing, so the mutation stays as it was and the import case
    // can be told from a preparation by the two lists alone.
    model().operations().importAppleGraphicsSupport = [&](const host::ExternalGPTKComponentSource& source, bool force) {
      imports.push_back(source.rootURL);
      EXPECT_FALSE(force);
    };
    c.arrange(*this);
    model().prepareRuntimeUpdateIfNeeded();
    // The slot is taken within the call itself, so it can be checked before the main thread runs
    // again. The comparison also covers the negative cases: where no preparation is expected, the
    // mutation may be anything but preparingRuntime.
    EXPECT_EQ(state().runtimeMutation() == Mutation::preparingRuntime, c.outcome == Outcome::preparation);
    EXPECT_EQ(imports.size(), c.outcome == Outcome::import ? 1u : 0u);
    if (c.outcome == Outcome::import) { EXPECT_EQ(imports.front(), work_.path() / "active-runtime"); }
    if (c.outcome != Outcome::preparation) continue;
    EXPECT_EQ(state().runtimeOperation().preparingProgress->currentStep, 1);
    // The fake writes to prepared, which lives for one pass of the loop, so the job must have
    // ended before the pass does.
    ASSERT_TRUE(runUntil([&] { return mutationIdleAndNoOperation(); }));
    // Exactly one element, and it is false: an automatic preparation runs once and is not forced.
    EXPECT_EQ(prepared, std::vector<bool>{false});
  }
}

TEST_F(AutomaticDecisionTest, AMissingNWJSComponentCausesOneAutomaticPreparationPerPolicy) {
  int preparations = 0;
  prepare_ = [&](const baseline::SteamBaselineRuntimePrepareRequest&, std::stop_token) { ++preparations; };
  publishSupport(true, false);
  writeRuntime(kit::manifestText(required()));
  model().prepareRuntimeUpdateIfNeeded();
  ASSERT_EQ(state().runtimeMutation(), Mutation::preparingRuntime);
  ASSERT_TRUE(runUntil([&] { return mutationIdleAndNoOperation(); }));
  // The component is still missing afterwards.
  publishSupport(true, false);
  // The support was published again because the empty snapshot of the default loader has been
  // applied in between. Without that, this call could stay idle for want of a graphics source, and
  // the test would not show that the one automatic attempt had been used.
  model().prepareRuntimeUpdateIfNeeded();
  EXPECT_EQ(state().runtimeMutation(), Mutation::idle);
  EXPECT_EQ(preparations, 1);
}

// ---- The preparation

class PreparationTest : public AutomaticDecisionTest {};

TEST_F(PreparationTest, RefusesEverySourceButTheValidatedLocalCacheAndNeedsRosetta) {
  kelmar::testing::LogLines log;
  kit::writeCachedAppleGraphicsSource(runtimeDir());
  kit::writeAppleGraphicsSource(work_.path() / "external");
  struct Case {
    fs::path source;
    bool accepted;
  };
  // The external source is complete but lies elsewhere, so its place alone gets it refused. The
  // other three spell the cache folder differently, with a trailing slash, a dot and a step
  // through other, a folder this test never creates; the paths must be compared after normalising
  // and not as text.
  const Case cases[] = {{work_.path() / "external", false},
                        {cacheDir() / "", true},
                        {runtimeDir() / "." / "gptk-overlay-cache", true},
                        {runtimeDir() / "other/../gptk-overlay-cache", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string());
    fixture_.make();
    model().startSteamBaselineRuntimePreparation(false, c.source, false);
    EXPECT_EQ(state().runtimeMutation() == Mutation::preparingRuntime, c.accepted);
    ASSERT_TRUE(runUntil([&] { return mutationIdleAndNoOperation(); }));
  }
  EXPECT_TRUE(log.contains("Steam runtime preparation requires Kelmar's validated local Apple graphics cache."));

  // No Rosetta marker: a host whose processor needs the translator does not prepare...
  hostRoot_.reset();
  // The override holds for one call and is cleared before the results are checked, so what follows
  // asks the real host again.
  platform::HostArchitecture::setMachineForTesting("aarch64");
  fixture_.make();
  model().startSteamBaselineRuntimePreparation(false, cacheDir(), false);
  platform::HostArchitecture::setMachineForTesting("");
  EXPECT_EQ(state().runtimeMutation(), Mutation::idle);
  EXPECT_TRUE(log.has("Skip Windows Steam setup: Apple Rosetta is not installed"));
  // ...and an x86-64 one, as this one is, runs the code itself and does.
  const bool x86_64 = platform::HostArchitecture::runsX86_64Code();
  // The log already holds one skip line from the call above, so the last check compares counts
  // instead of asking whether the line is there. On an x86-64 host the count stays the same; on
  // another it must have grown, and both sides of the comparison flip together.
  const auto skipped = log.count("Skip Windows Steam setup");
  fixture_.make();
  model().startSteamBaselineRuntimePreparation(false, cacheDir(), false);
  EXPECT_EQ(state().runtimeMutation() == Mutation::preparingRuntime, x86_64);
  ASSERT_TRUE(runUntil([&] { return mutationIdleAndNoOperation(); }));
  EXPECT_EQ(log.count("Skip Windows Steam setup") == skipped, x86_64);
}

TEST_F(PreparationTest, ProgressIsShownOnlyWhileItsPreparationIsTheActiveOne) {
  kit::writeCachedAppleGraphicsSource(runtimeDir());
  Gate proceed;
  // The handler is kept outside the fake so that the test can call it after its preparation has
  // ended.
  baseline::PreparationProgressHandler progress;
  prepare_ = [&](const baseline::SteamBaselineRuntimePrepareRequest& request, std::stop_token) {
    progress = request.progress;
    progress({2, 5, "Checking components"});
    proceed.wait();
  };
  model().startSteamBaselineRuntimePreparation(false, cacheDir(), false);
  EXPECT_EQ(state().runtimeOperation().preparingProgress->message, L10n::tr("Verifying local components"));
  ASSERT_TRUE(runUntil([&] { return state().runtimeOperation().preparingProgress->currentStep == 2; }));
  EXPECT_EQ(state().runtimeOperation().preparingProgress->message, L10n::tr("Checking components"));
  // The fake is still blocked at the gate, so the slot is held and this call must change nothing.
  // The preparation under way goes on to its normal end.
  model().prepareSteamBaselineRuntime(false);  // a second press: the slot is taken
  proceed.open();
  // Success keeps "Finalizing setup" until the next applied reports end it.
  ASSERT_TRUE(runUntil([&] { return mutationIdleAndNoOperation(); }));
  EXPECT_FALSE(state().activeRuntimeOperationID());
  EXPECT_FALSE(state().failure());
  // By now no operation is active, so this report matches none. If it were applied, the interface
  // would show step 3 of 5 with no job left to end it.
  progress({3, 5, "Late"});
  drainMainThread();
  EXPECT_FALSE(state().runtimeOperation().isActive()) << "a progress report after the end is ignored";
}

TEST_F(PreparationTest, ProgressIsShownInTheInterfaceLanguageAndKeepsItsStage) {
  // The language is kept in the shared defaults and also cached, so the write takes effect only
  // once the cache has been cleared. The same pair of steps at the end restores the setting for
  // the tests that follow in this process.
  platform::UserDefaults::standard().set(std::string(localization::KelmarLanguagePreference::kDefaultsKey), std::string("de"));
  localization::KelmarLanguagePreference::clearCacheForTesting();
  kit::writeCachedAppleGraphicsSource(runtimeDir());
  Gate proceed;
  prepare_ = [&](const baseline::SteamBaselineRuntimePrepareRequest& request, std::stop_token) {
    // The preparer reports the English text and the model shows the translated one. The stage must
    // survive that: it is 0 for the first message and 2 for this one, the same under a German
    // interface as under an English one.
    request.progress({6, 6, "Copying local components"});
    proceed.wait();
  };
  model().startSteamBaselineRuntimePreparation(false, cacheDir(), false);
  EXPECT_EQ(state().runtimeOperation().preparingProgress->message, "Lokale Komponenten werden überprüft");
  EXPECT_EQ(state().runtimeOperation().preparingProgress->stage(), 0);
  ASSERT_TRUE(runUntil([&] { return state().runtimeOperation().preparingProgress->currentStep == 6; }));
  EXPECT_EQ(state().runtimeOperation().preparingProgress->message, "Lokale Komponenten werden kopiert");
  EXPECT_EQ(state().runtimeOperation().preparingProgress->stage(), 2);
  proceed.open();
  ASSERT_TRUE(runUntil([&] { return mutationIdleAndNoOperation(); }));
  platform::UserDefaults::standard().remove(std::string(localization::KelmarLanguagePreference::kDefaultsKey));
  localization::KelmarLanguagePreference::clearCacheForTesting();
}

TEST_F(PreparationTest, AFailedPreparationShowsItsMessageAndRestoresThePreviousAppleGraphicsWhenAsked) {
  struct Case {
    bool restores;
    const char* message;
  };
  const Case cases[] = {
      {false, "Windows Steam setup failed. To reset Kelmar's runtime components, enable Advanced Mode in Settings, open "
              "Diagnostics, then choose Reset and download again."},
      {true, "Apple graphics support could not be updated. Your previous working version is still available."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.restores);
    fs::remove_all(runtimeDir());
    // Both copies are in place, and the marker file exists in the previous one alone. After the
    // failure it tells whether the folder called gptk-overlay-cache is still the new copy or the
    // previous one moved back.
    kit::writeCachedAppleGraphicsSource(runtimeDir());
    kit::writeAppleGraphicsSource(runtimeDir() / "gptk-overlay-cache-previous");
    writeFile(runtimeDir() / "gptk-overlay-cache-previous/previous-marker", "");
    fixture_.make();
    prepare_ = [](const baseline::SteamBaselineRuntimePrepareRequest&, std::stop_token) {
      throw std::runtime_error("script failed");
    };
    completeFirstRefresh();  // the failure's own refresh then loads instead of recovering
    // Set so that the failure has something to clear. If it stayed set, the next applied reports
    // could launch Steam after a preparation that did not succeed.
    model().state().launchesSteamAfterPreparation = true;
    model().startSteamBaselineRuntimePreparation(false, cacheDir(), c.restores);
    ASSERT_TRUE(runUntil([&] { return state().failure().has_value(); }));
    EXPECT_EQ(state().failure()->message, L10n::tr(c.message));
    EXPECT_TRUE(mutationIdleAndNoOperation());
    EXPECT_FALSE(state().launchesSteamAfterPreparation);
    EXPECT_FALSE(state().runtimePreparationTask);
    EXPECT_EQ(fs::exists(cacheDir() / "previous-marker"), c.restores);
  }
}

TEST_F(PreparationTest, AStoppedPreparationEndsAsCancelledWithoutAFailure) {
  kelmar::testing::LogLines log;
  kit::writeCachedAppleGraphicsSource(runtimeDir());
  std::atomic<bool> started{false};
  prepare_ = [&](const baseline::SteamBaselineRuntimePrepareRequest&, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable stopped;
    // The callback takes the mutex before it notifies, so a stop that falls between the waiter's
    // check and its sleep is not missed. If the stop was requested earlier, the callback runs
    // right here, which is why the mutex is locked further down. The lock is also released before
    // this object is destroyed, so a callback still running cannot deadlock with it.
    std::stop_callback wake(stop, [&] {
      std::lock_guard lock(mutex);
      stopped.notify_all();
    });
    started = true;
    std::unique_lock lock(mutex);
    stopped.wait(lock, [&] { return stop.stop_requested(); });
    // This error type is what separates a stop from a failure: the model ends the operation, logs
    // it as cancelled and leaves the failure field empty.
    throw CancellationError();
  };
  model().startSteamBaselineRuntimePreparation(false, cacheDir(), false);
  // Waits until the fake is really running, so the stop reaches a job in progress and not one that
  // has yet to start.
  ASSERT_TRUE(runUntil([&] { return started.load(); }));
  model().stopRuntimePreparation();
  ASSERT_TRUE(runUntil([&] { return mutationIdleAndNoOperation(); }));
  EXPECT_FALSE(state().failure());
  EXPECT_FALSE(state().activeRuntimeOperationID());
  EXPECT_TRUE(log.has("Prepare Steam baseline runtime: cancelled"));
}

// ---- Removal

TEST_F(RuntimeGatewayRuntimeTest, RemovalDeletesOnlyTheRuntimeFoldersOwnCopiesAndResetsTheComponentCache) {
  kelmar::testing::LogLines log;
  completeFirstRefresh();
  // Stands for a runtime that was published from somewhere else. It is a real folder, so its
  // survival below is the result of a decision and not of a missing path.
  const fs::path outside = work_.path() / "developer-runtime";
  fs::create_directories(outside);
  fs::create_directories(runtimeDir() / "steam-baseline.previous");
  writeFile(core::AppPaths::runtimeComponentCacheDir() / "cached.tar.xz", "bytes");
  model().set(&RuntimeGatewayState::steamBaselineRuntime, std::optional<baseline::SteamBaselineRuntime>(fakeRuntime(outside)));
  model().set(&RuntimeGatewayState::cachedRuntimeReady, true);
  model().removeSteamRuntime();
  EXPECT_EQ(state().runtimeMutation(), Mutation::resettingSteamRuntime);
  // The reset callback is the signal for a removal that went through, so the disk and the state
  // are checked after it.
  ASSERT_TRUE(runUntil([&] { return componentResets_ == 1; }));
  EXPECT_TRUE(fs::exists(outside)) << "a published root outside the runtime folder is kept";
  EXPECT_TRUE(log.has("Remove Steam runtime: kept " + outside.string() + ", not in the runtime folder"));
  EXPECT_FALSE(fs::exists(runtimeDir() / "steam-baseline.previous"));
  EXPECT_FALSE(fs::exists(core::AppPaths::runtimeComponentCacheDir() / "cached.tar.xz"));
  EXPECT_EQ(state().runtimeMutation(), Mutation::idle);
  EXPECT_FALSE(state().steamBaselineRuntime());
  EXPECT_FALSE(state().cachedRuntimeReady());
  EXPECT_TRUE(state().cachedRuntimeNeedsPrepare());
  EXPECT_FALSE(state().failure());

  // A link inside the runtime folder goes as a link; a link outside pointing in is kept.
  fs::create_directories(work_.path() / "target");
  fs::create_directory_symlink(work_.path() / "target", runtimeDir() / "steam-baseline");
  // The link itself lies in the runtime folder, although its target does not, and so it may go.
  // Deleting it as a link leaves the target folder alone.
  EXPECT_TRUE(RuntimeGatewayRuntimeFolders::isRemovableRuntimeFolder(runtimeDir() / "steam-baseline", runtimeDir()));
  // The opposite case: following this link leads into the runtime folder, but the link lies
  // outside it. The place of the given path decides, not where it points.
  fs::create_directory_symlink(runtimeDir() / "steam-baseline", work_.path() / "pointing-in");
  EXPECT_FALSE(RuntimeGatewayRuntimeFolders::isRemovableRuntimeFolder(work_.path() / "pointing-in", runtimeDir()));
  // The path is normalised first, so x/.. and the trailing slash drop out. Neither x nor the
  // folder itself exists at this point, so the answer cannot depend on their presence.
  EXPECT_TRUE(RuntimeGatewayRuntimeFolders::isRemovableRuntimeFolder(runtimeDir() / "x/../steam-baseline.previous/", runtimeDir()));
}

TEST_F(RuntimeGatewayRuntimeTest, ARemovalThatFailsHalfWayKeepsWhatItRemovedAndShowsTheError) {
  completeFirstRefresh();
  fs::create_directories(runtimeDir() / "steam-baseline");
  fs::create_directories(runtimeDir() / "steam-baseline.previous");
  removeItem_ = [&](const fs::path& path) {
    // One folder refuses and the other is deleted for real, which leaves the removal half done.
    // What is gone stays gone, the error's own text is shown, and the slot is released so that the
    // user can try again.
    if (path.filename() == "steam-baseline.previous") throw std::runtime_error("the previous copy is busy");
    fs::remove_all(path);
  };
  model().removeSteamRuntime();
  ASSERT_TRUE(runUntil([&] { return state().failure().has_value(); }));
  EXPECT_EQ(state().failure()->message, "the previous copy is busy");
  EXPECT_TRUE(state().failureDetailsPresented());
  EXPECT_EQ(state().runtimeMutation(), Mutation::idle);
  EXPECT_FALSE(fs::exists(runtimeDir() / "steam-baseline"));
  EXPECT_TRUE(fs::exists(runtimeDir() / "steam-baseline.previous"));
  // The components are reset after a complete removal, so a failed one must not reach that step.
  EXPECT_EQ(componentResets_, 0);
}

TEST_F(RuntimeGatewayRuntimeTest, ARemovalWhileSteamKeepsRunningDeletesNothing) {
  completeFirstRefresh();
  fs::create_directories(runtimeDir() / "steam-baseline");
  // The stop and terminate seams do nothing, so Steam counts as running however long the removal
  // tries. It must then give up before the first deletion, because a running Steam still uses
  // these folders.
  steamKeepsRunning_ = true;
  model().removeSteamRuntime();
  ASSERT_TRUE(runUntil([&] { return state().failure().has_value(); }));
  EXPECT_EQ(state().failure()->message, L10n::tr("Steam is still running. Stop Steam before updating the Windows Steam setup."));
  EXPECT_TRUE(fs::exists(runtimeDir() / "steam-baseline"));
  EXPECT_EQ(state().runtimeMutation(), Mutation::idle);
}

// ---- Graphics seeding

class GraphicsSeedingTest : public RuntimeGatewayRuntimeTest {
 public:
  void SetUp() override {
    RuntimeGatewayRuntimeTest::SetUp();
    // Seeding needs a prepared runtime to install into, so a complete one is assembled at the
    // place where the model looks for it.
    runtimeRoot_ = kit::assemble(runtimeDir() / "steam-baseline");
    for (components::RuntimeComponentID id : {components::RuntimeComponentID::dxmt, components::RuntimeComponentID::dxvk,
                    components::RuntimeComponentID::winemono}) {
      components::RuntimeComponentLockEntry entry;
      entry.componentID = id;
      // The archives are named but never written. The install seam receives the entries and does
      // not open them.
      entry.localPath = work_.path() / (id.rawValue() + ".tar.xz");
      resolvedSet_.components[id] = entry;
    }
  }
  fs::path runtimeRoot_;
};

TEST_F(GraphicsSeedingTest, WaitsForTheRecoveryThenHoldsTheSlotWhileInstallingTheThreeEntriesItHas) {
  Gate proceed;
  std::atomic<bool> installing{false};
  std::optional<graphics::installers::GraphicsRuntimeComponentInstaller::LockEntries> seen;
  fs::path installedInto;
  install_ = [&](const baseline::SteamBaselineRuntime& runtime,
                 const graphics::installers::GraphicsRuntimeComponentInstaller::LockEntries& entries) {
    // The fake fills both variables before it sets installing and then blocks. The test reads them
    // after done, when the install has ended, so the two threads do not touch them at the same
    // time.
    installedInto = runtime.rootURL();
    seen = entries;
    installing = true;
    proceed.wait();
  };
  bool done = false;
  model().seedGraphicsRuntimeComponentsIfAvailable([&] { done = true; });
  EXPECT_EQ(state().runtimeMutation(), Mutation::recoveringRuntime) << "seeding started the recovery and waits for it";
  ASSERT_TRUE(runUntil([&] { return installing.load(); }));
  ASSERT_TRUE(runUntil([&] { return state().runtimeMutation() == Mutation::installingGraphicsComponents; }));
  EXPECT_TRUE(state().graphicsComponentSeedTask);
  EXPECT_FALSE(state().runtimeReportRefreshID) << "a report gathered before the install is dropped";
  proceed.open();
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(state().runtimeMutation(), Mutation::idle);
  EXPECT_FALSE(state().graphicsComponentSeedTask);
  EXPECT_EQ(installedInto, runtimeRoot_);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->dxmt && seen->dxvk && seen->wineMono);
  // The resolved set has no entry for this one, so it arrives empty while the other three are
  // passed on. A missing component does not hold up the rest.
  EXPECT_FALSE(seen->wineMetalGL);
}

TEST_F(GraphicsSeedingTest, IsDeferredWhileSteamRunsAndSkippedWhileAnotherChangeRuns) {
  kelmar::testing::LogLines log;
  int installs = 0;
  install_ = [&](const baseline::SteamBaselineRuntime&,
                 const graphics::installers::GraphicsRuntimeComponentInstaller::LockEntries&) { ++installs; };
  completeFirstRefresh();
  steamClientRunning_ = true;
  bool done = false;
  // The callback still runs when the install is put off, so a caller waiting for it is not left
  // hanging. The slot must be idle again too, or the deferral would block later work.
  model().seedGraphicsRuntimeComponentsIfAvailable([&] { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_TRUE(log.has("Install graphics components into runtime: deferred while Steam runs"));
  EXPECT_EQ(state().runtimeMutation(), Mutation::idle);

  steamClientRunning_ = false;
  // With another change in the slot, seeding calls back within the call and leaves the mutation as
  // it found it. Setting it to idle here would release a slot that belongs to the other job.
  for (auto mutation : {Mutation::rebuildingSteamEnvironment, Mutation::resettingSteamRuntime}) {
    model().set(&RuntimeGatewayState::runtimeMutation, mutation);
    done = false;
    model().seedGraphicsRuntimeComponentsIfAvailable([&] { done = true; });
    EXPECT_TRUE(done) << "returns at once";
    EXPECT_EQ(state().runtimeMutation(), mutation);
  }
  drainMainThread();
  EXPECT_EQ(installs, 0);
}

}  // namespace runtime_gateway_runtime_test
}  // namespace
}  // namespace kelmar::app::gateway

namespace kelmar::app::gateway {
namespace {
namespace runtime_gateway_runtime_test {

// The backend policy sync ends quietly without a prepared runtime, and a damaged run
// history stops it with the launch-preparation log line.
TEST(SteamGatewayBackendPolicySync, StopsQuietlyWithoutARuntimeAndLogsADamagedRunHistory) {
  ::unsetenv("KELMAR_STEAM_BASELINE_ROOT");
  TempDir work;
  fs::create_directories(work.path() / "runtime");
  fs::create_directories(work.path() / "bottle/drive_c");
  writeFile(work.path() / "runs.json", "not json");
  SteamGatewayBackendPolicySync::Locations locations;
  locations.runtimeDir = work.path() / "runtime";
  locations.plansURL = work.path() / "plans.json";
  locations.runRecordsURL = work.path() / "runs.json";
  locations.steamBottle = work.path() / "bottle";
  // The passes share one folder, so the one without a runtime has to come first. It ends before
  // the damaged history matters and logs nothing; once the runtime is assembled, the same
  // runs.json makes the sync fail and leave its log line.
  for (bool withRuntime : {false, true}) {
    SCOPED_TRACE(withRuntime);
    if (withRuntime) kit::assemble(work.path() / "runtime/steam-baseline");
    // Created anew in each pass, so each check concerns the lines of its own sync.
    kelmar::testing::LogLines log;
    SteamGatewayBackendPolicySync::refreshAnalysisCacheForCurrentSteamContainer({}, locations);
    EXPECT_EQ(log.contains("Persist graphics backend launch preparation failed"), withRuntime);
    EXPECT_FALSE(log.contains("Invalidate anti-cheat scan")) << "an empty list invalidates nothing";
  }
}

}  // namespace runtime_gateway_runtime_test
}  // namespace
}  // namespace kelmar::app::gateway
