// The gateway model's lifecycle hooks: what each starts and in which order, the view
// task's one wait, the section-change throttle and the Apple graphics policy refresh on
// a manual clock, the disappearance's clean-up, and the Steam-state and runtime-operation
// hooks' automatic update check. The later features' operations are recorded fakes.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "async/MainThread.h"
#include "account/KelmarServiceConfiguration.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/shell/ShellNotifications.h"
#include "base/Text.h"
#include "platform/NotificationCenter.h"
#include "gateway_fixture.h"
#include "host/AppleGraphicsPolicy.h"
#include "recipes/CompatibilityRecipeClient.h"
#include "recipes/CompatibilityRecipeRefreshCoordinator.h"
#include "recipes/CompatibilityRecipeSteamOperationGate.h"
#include "support/TestSupport.h"

namespace kelmar::app::gateway {
namespace {
namespace runtime_gateway_lifecycle_test {

using namespace std::chrono_literals;
using State = SteamGatewaySteamState;

bool runUntil(const std::function<bool()>& done) { return kelmar::testing::testMainThread().runUntil(done, 30s); }

// The policy service: answers a policy of `environment`, or throws, and can hold its
// answer until the test lets it go.
class StandInPolicyFetcher final : public host::AppleGraphicsPolicyFetching {
 public:
  host::AppleGraphicsPolicy fetchPolicy(std::optional<double> timeout, std::stop_token) const override {
    std::unique_lock lock(mutex_);
    // Counted before the wait below, so a test can see that a fetch has begun while its answer is
    // still held.
    ++fetches;
    lastTimeout = timeout;
    // The stop token is not watched: a held fetch ends only through release(), which is why
    // TearDown calls that first. The wait would block the test if the fetch ran on the main
    // thread.
    released_.wait(lock, [&] { return !hold; });
    if (fails) throw std::runtime_error("policy service down");
    // The time is cut to whole seconds because the throttle test compares the policy in the state
    // with the one loaded from the cache store, and a fraction of a second need not survive
    // storing.
    return host::AppleGraphicsPolicy{environment, "macos", "stable", 1, "1.0", "1.0",
                                     *net::URL::parse("https://developer.example.com/games/"), "1.0",
                                     std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())};
  }
  // Opens the gate until a test sets hold again, so later fetches pass straight through. Calling
  // it when nothing waits does no harm.
  void release() {
    std::lock_guard lock(mutex_);
    hold = false;
    released_.notify_all();
  }

  mutable std::atomic<int> fetches = 0;
  mutable std::optional<double> lastTimeout;
  // Starts as the build's own environment, so the answer is accepted unless a test changes it.
  // Like the two flags below, it is read by the fetch on another thread: change it only while no
  // refresh is running.
  std::string environment = account::KelmarServiceConfiguration::current().appEnvironment;
  bool fails = false;
  bool hold = false;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable released_;
};

// The recipe service, counting fetches; it publishes no catalog.
class StandInCatalog final : public recipes::CompatibilityRecipeCatalogFetching {
 public:
  // An empty answer still completes the pass, so its notification arrives and drain() can count
  // it.
  std::optional<recipes::CompatibilityRecipeCatalogEnvelope> fetchCatalog(std::stop_token) const override {
    ++fetches;
    return std::nullopt;
  }
  mutable std::atomic<int> fetches = 0;
};

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // The coordinator and the gate are passed as plain pointers and stay owned by the test, so
    // they have to outlive the model's work.
    fixture_.configureServices = [this](RuntimeGatewayModel::Services& services) {
      services.appleGraphicsPolicyFetcher = policy_;
      services.compatibilityRecipeRefreshCoordinator = &coordinator_;
      services.compatibilityRecipeSteamOperationGate = &gate_;
    };
    fixture_.configureEnvironment = [this](RuntimeGatewayModel::Environment& environment) {
      environment.recipeCatalogClient = catalog_;
      environment.reconcileRecipesFromCache = [] { return true; };
      // Captures the counter's shared pointer by value and not the test object, so a late load has
      // nothing of the test to reach into.
      environment.runtimeReportLoader = [loads = reportLoads_](const std::string&) {
        ++*loads;
        return RuntimeReportsSnapshot{};
      };
    };
    fixture_.make();
    auto& operations = model().operations();
    operations.reloadPendingFailureReport = [this](bool present) {
      calls_.push_back(std::string("reloadPendingFailureReport ") + (present ? "present" : "quiet"));
    };
    // Keeps the continuation instead of calling it: the view task stays at its wait until the test
    // runs failureCheckDone_.
    operations.checkLatestCompatibilityFailureForPendingReport = [this](bool presentWhenReady, std::function<void()> done) {
      calls_.push_back(std::string("checkLatestCompatibilityFailure ") + (presentWhenReady ? "present" : "quiet"));
      failureCheckDone_ = std::move(done);
    };
    // Finishes at once, so whatever follows the receipt is recorded without a further step by the
    // test.
    operations.settleAcceptedReceipt = [this](std::function<void()> done) {
      calls_.push_back("settleAcceptedReceipt");
      done();
    };
    operations.updateBackendPolicySync = [this](State state) {
      calls_.push_back("updateBackendPolicySync " + std::string(ui::rawValue(state)));
    };
    operations.updateCompatibilityFailurePolling = [this](State state) {
      calls_.push_back("updateCompatibilityFailurePolling " + std::string(ui::rawValue(state)));
    };
    operations.stopSteamLibraryInstallWatcher = [this] { calls_.push_back("stopSteamLibraryInstallWatcher"); };
    // Only records the request. No import starts, so nothing is left running that could hold back
    // a second update check in the same test.
    operations.importAppleGraphicsSupport = [this](const host::ExternalGPTKComponentSource&, bool) {
      calls_.push_back("importAppleGraphicsSupport");
    };
    // Passes are counted by their end and not by their fetch. A throttled pass fetches nothing but
    // still posts, so waiting on the fetch count would miss it.
    token_ = platform::NotificationCenter::defaultCenter().addObserver(
        ShellNotification::compatibilityRecipeCatalogDidRefresh, [this](const platform::Notification&) { ++passes_; });
  }
  void TearDown() override {
    // Nothing of the model's background work outlives the test's seams.
    policy_->release();
    // EXPECT and not ASSERT, here and on the next check: after a timeout TearDown still has to
    // reach finish().
    EXPECT_TRUE(runUntil([&] { return !state().isRefreshingAppleGraphicsPolicy(); }));
    EXPECT_TRUE(runUntil([&] { return passes_ == expectedPasses_; })) << passes_ << " catalog passes";
    fixture_.finish();
  }

  RuntimeGatewayModel& model() { return fixture_.model(); }
  const RuntimeGatewayState& state() { return fixture_.state(); }
  // Runs the main thread until the catalog passes started so far have ended.
  void drain() { ASSERT_TRUE(runUntil([&] { return passes_ == expectedPasses_; })) << passes_ << " catalog passes"; }
  // Returns at once when no refresh is in flight, so it relies on the refresh raising its flag
  // before the call that starts it returns.
  void waitForPolicy() { ASSERT_TRUE(runUntil([&] { return !state().isRefreshingAppleGraphicsPolicy(); })); }

  std::shared_ptr<StandInPolicyFetcher> policy_ = std::make_shared<StandInPolicyFetcher>();
  std::shared_ptr<StandInCatalog> catalog_ = std::make_shared<StandInCatalog>();
  testing::GatewayFixture fixture_;
  // Has to be declared after fixture_, whose clock its initializer takes. Members are destroyed in
  // reverse order, so it goes before the fixture does, and TearDown therefore finishes the model's
  // work while it still exists.
  recipes::CompatibilityRecipeRefreshCoordinator coordinator_{900, fixture_.clock()};
  recipes::CompatibilityRecipeSteamOperationGate gate_;
  std::vector<std::string> calls_;
  // The view task's pending continuation. It is empty until the failure check has been requested.
  std::function<void()> failureCheckDone_;
  // Shared with the loader, which may still run on a worker after a test ended.
  std::shared_ptr<std::atomic<int>> reportLoads_ = std::make_shared<std::atomic<int>>(0);
  // Catalog passes ended, and those the test has started (each posts its notification).
  int passes_ = 0;
  // A running total for the whole test and not a count per step: the second view task sets it to
  // 2.
  int expectedPasses_ = 0;
  platform::NotificationCenter::Token token_;
};

TEST_F(Lifecycle, TheViewTaskWaitsOnlyForTheFailureCheckAndEndsWithTheView) {
  bool done = false;
  expectedPasses_ = 1;
  model().handleViewTask([&] { done = true; });
  EXPECT_EQ(calls_, (std::vector<std::string>{"reloadPendingFailureReport quiet", "checkLatestCompatibilityFailure quiet"}));
  // Steps 7 and 8 read the Steam state as it is after the wait.
  model().set(&RuntimeGatewayState::steamState, State::running);
  ASSERT_TRUE(failureCheckDone_);
  // The member is emptied before the callback runs, so a stale continuation cannot be mistaken for
  // that of the next view task.
  std::exchange(failureCheckDone_, {})();
  EXPECT_TRUE(done);
  EXPECT_EQ(calls_, (std::vector<std::string>{"reloadPendingFailureReport quiet", "checkLatestCompatibilityFailure quiet",
                                              "updateBackendPolicySync running",
                                              "updateCompatibilityFailurePolling running"}));
  waitForPolicy();
  drain();
  EXPECT_EQ(policy_->fetches, 1);
  EXPECT_EQ(policy_->lastTimeout, 8.0);
  EXPECT_EQ(catalog_->fetches, 1) << "a forced catalog refresh";
  EXPECT_TRUE(runUntil([&] { return *reportLoads_ >= 1; })) << "the runtime reports load";

  // A disappearance ends the task that waits: its last steps never run.
  calls_.clear();
  done = false;
  expectedPasses_ = 2;
  model().handleViewTask([&] { done = true; });
  model().handleDisappear();
  // Drops the second task's opening calls and the disappearance's own, so the empty list checked
  // below speaks only of the late callback.
  calls_.clear();
  // The check's answer still arrives after the view has gone. The continuation has to notice this
  // by itself, since nothing keeps it from being called.
  std::exchange(failureCheckDone_, {})();
  EXPECT_FALSE(done);
  EXPECT_TRUE(calls_.empty());
  // The disappearance does not take back the pass that the second task had already started: it
  // still ends and brings the total to 2.
  drain();
  EXPECT_EQ(catalog_->fetches, 2) << "each view task forces a refresh";
}

TEST_F(Lifecycle, SectionChangesActAtMostOnceEvery30Seconds) {
  const Date start = fixture_.clock().now();
  struct Step {
    Date at;
    bool acts;
  };
  // The interval includes its end and counts from the last call that acted. At 30 s the call acts,
  // although one was refused at 29 s, so a refusal does not move the mark. At 45 s only 15 s have
  // passed since then, and at 61 s it is 31 s.
  const Step steps[] = {{start, true}, {start + 10s, false}, {start + 29s, false}, {start + 30s, true}, {start + 45s, false},
                        {start + 61s, true}};
  int acted = 0;
  for (const auto& step : steps) {
    EXPECT_EQ(model().handleSectionDidChange(step.at), step.acts);
    // A refused step leaves the total as it was, so drain() returns at once and the fetch counts
    // below have to be unchanged.
    if (step.acts) expectedPasses_ = ++acted;
    waitForPolicy();
    drain();
    // The fixture's clock stands still through all the steps; only the argument moves. Unforced
    // refreshes would be held back by their own intervals after the first, so a count that keeps
    // rising shows that they are forced.
    EXPECT_EQ(policy_->fetches, acted) << "forced policy refreshes";
    EXPECT_EQ(catalog_->fetches, acted) << "forced catalog refreshes";
  }
}

TEST_F(Lifecycle, BecomingActiveRefreshesUnforcedAfterTheReceipt) {
  expectedPasses_ = 1;
  model().handleAppDidBecomeActive();
  // Checked before the main thread runs, so the sample has to be requested within the call.
  EXPECT_EQ(fixture_.samples.size(), 1u) << "the observer samples at once";
  drain();
  EXPECT_EQ(calls_, (std::vector<std::string>{"settleAcceptedReceipt", "reloadPendingFailureReport quiet"}));
  EXPECT_EQ(catalog_->fetches, 1);
  waitForPolicy();
  EXPECT_EQ(policy_->fetches, 1);
  // Both refreshes are unforced: within their intervals nothing is fetched again.
  fixture_.clock().advance(async::Seconds(600));
  // Answers the first activation's sample with an empty result, so it is no longer outstanding
  // when the app becomes active again.
  fixture_.answerSample({});
  // The second pass ends like the first although it fetches nothing: 600 s is inside the
  // coordinator's 900 s, and the policy has the same interval.
  expectedPasses_ = 2;
  model().handleAppDidBecomeActive();
  drain();
  waitForPolicy();
  EXPECT_EQ(catalog_->fetches, 1);
  EXPECT_EQ(policy_->fetches, 1);
}

TEST_F(Lifecycle, DisappearingEndsTheSessionTasksAndDropsTheReportInFlight) {
  // Stop sources with no job behind them are enough here, because only the request to stop and the
  // emptied fields are checked.
  model().state().backendPolicySyncTask.emplace();
  model().state().gameWindowObservationTask.emplace();
  model().state().compatibilityFailurePollTask.emplace();
  model().state().runtimeReportRefreshTask.emplace();
  model().state().runtimeReportRefreshID = "report-1";
  // Copies of a stop source share its stop state. They are taken now because the disappearance
  // empties the fields, after which only the copies can show that a stop was requested.
  const std::vector<std::stop_source> tasks{*state().backendPolicySyncTask, *state().gameWindowObservationTask,
                                            *state().compatibilityFailurePollTask, *state().runtimeReportRefreshTask};
  const std::string session = model().beginCompatibilityRecipeSteamSession();
  model().handleDisappear();
  for (const auto& task : tasks) EXPECT_TRUE(task.stop_requested());
  EXPECT_FALSE(state().backendPolicySyncTask || state().gameWindowObservationTask || state().compatibilityFailurePollTask ||
               state().runtimeReportRefreshTask);
  // The identifier has to go together with the task, so that no refresh is still recorded as the
  // current one.
  EXPECT_EQ(state().runtimeReportRefreshID, std::nullopt);
  EXPECT_EQ(calls_, std::vector<std::string>{"stopSteamLibraryInstallWatcher"});
  EXPECT_FALSE(state().compatibilityRecipeAdvisoryState().isActive(session));
  EXPECT_EQ(state().steamState(), State::stopped) << "the Steam session itself is left alone";
}

// The update check that waited for Steam or for a preparation runs when either ends:
// here it finds Apple graphics support in the active runtime only and imports it.
TEST_F(Lifecycle, StoppedSteamAndAnIdleRuntimeOperationRunTheUpdateCheck) {
  // Only activeSource is filled in and the cached source stays empty, which is the combination
  // that leads the check to an import.
  host::ExternalGPTKComponentSource active{"/runtime/redist", "/runtime/redist/D3DMetal.framework",
                                           "/runtime/redist/libd3dshared.dylib", "2.1"};
  auto support = host::AppleGraphicsSupportSnapshot::empty();
  support.activeSource = active;
  model().set(&RuntimeGatewayState::appleGraphicsSupport, support);
  // The handler is called without the test setting the model's Steam state, so the new value
  // reaches it as the argument. For running, the two updates are made and no import follows.
  model().handleSteamStateChange(State::running);
  EXPECT_EQ(calls_, (std::vector<std::string>{"updateBackendPolicySync running", "updateCompatibilityFailurePolling running"}));
  calls_.clear();
  model().handleSteamStateChange(State::stopped);
  // The import comes last, after both updates have been given the stopped state.
  EXPECT_EQ(calls_, (std::vector<std::string>{"updateBackendPolicySync stopped", "updateCompatibilityFailurePolling stopped",
                                              "importAppleGraphicsSupport"}));
  calls_.clear();
  // A preparation that is under way must not set off the check; only the change to idle below
  // does.
  model().handleRuntimeOperationChange(ui::SteamGatewayRuntimeOperation::preparing({1, 5, "x"}));
  EXPECT_TRUE(calls_.empty());
  model().handleRuntimeOperationChange(ui::SteamGatewayRuntimeOperation::idle());
  EXPECT_EQ(calls_, std::vector<std::string>{"importAppleGraphicsSupport"});
}

TEST_F(Lifecycle, ThePolicyRefreshIsSingleFlightAndThrottledAfterAnAcceptedPolicy) {
  // Letter case aside, the build's environment: accepted and cached.
  policy_->environment = Text::uppercased(policy_->environment);
  model().refreshAppleGraphicsPolicy(false);
  waitForPolicy();
  ASSERT_TRUE(state().appleGraphicsPolicy());
  EXPECT_EQ(model().services().appleGraphicsPolicyCacheStore->loadPolicy(), state().appleGraphicsPolicy());
  // One second short of the interval: nothing is fetched at 899 s, and the one second added below
  // makes exactly 900 s, which is enough.
  fixture_.clock().advance(async::Seconds(899));
  model().refreshAppleGraphicsPolicy(false);
  waitForPolicy();
  EXPECT_EQ(policy_->fetches, 1);
  fixture_.clock().advance(async::Seconds(1));
  model().refreshAppleGraphicsPolicy(false);
  waitForPolicy();
  EXPECT_EQ(policy_->fetches, 2);

  // Another environment's policy is dropped and moves nothing: the next unforced
  // refresh fetches at once; so does one after a failed fetch.
  const auto accepted = state().appleGraphicsPolicy();
  policy_->environment = "somewhere-else";
  model().refreshAppleGraphicsPolicy(true);
  waitForPolicy();
  EXPECT_EQ(state().appleGraphicsPolicy(), accepted);
  // Takes the clock well past 900 s from the last accepted policy, so unforced refreshes are due.
  // The clock does not move between the next two: if a failed fetch counted as a refresh, the
  // second would be held back. The total of 5 is two accepted fetches, one dropped and two failed.
  fixture_.clock().advance(async::Seconds(1000));
  policy_->fails = true;
  model().refreshAppleGraphicsPolicy(false);
  waitForPolicy();
  model().refreshAppleGraphicsPolicy(false);
  waitForPolicy();
  EXPECT_EQ(policy_->fetches, 5);
  EXPECT_EQ(state().appleGraphicsPolicy(), accepted);

  // While one runs, a forced one does nothing.
  policy_->hold = true;
  model().refreshAppleGraphicsPolicy(true);
  // Reaching 6 proves that the fetch is in flight and held, so the next call really meets a
  // running refresh.
  ASSERT_TRUE(runUntil([&] { return policy_->fetches == 6; }));
  model().refreshAppleGraphicsPolicy(true);
  policy_->release();
  waitForPolicy();
  // Checked once the held fetch has ended. That fetch fails, as fails is still set, yet the
  // refresh flag is lowered, and the count staying at 6 shows that the second request was dropped
  // and not queued.
  EXPECT_EQ(policy_->fetches, 6);
}

}  // namespace runtime_gateway_lifecycle_test
}  // namespace
}  // namespace kelmar::app::gateway
