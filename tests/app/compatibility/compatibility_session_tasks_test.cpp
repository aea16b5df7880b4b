// The session tasks of a running Steam over the gateway fixture: the library bootstrap
// takes the baseline and starts the real library watcher (inotify over a temporary
// steamapps tree), whose notices run install-advisory scans; scans never overlap and
// fold requests into one repeat; the registry-scoped fixes run under the Steam-operation
// gate only for the live session with no runtime change in progress.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/compatibility/CompatibilitySessionEnvironment.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/gateway/gateway_fixture.h"
#include "app/shell/ShellNotifications.h"
#include "async/MainThread.h"
#include "platform/NotificationCenter.h"
#include "recipes/CompatibilityRecipeSteamOperationGate.h"
#include "support/TestGate.h"
#include "support/TestSupport.h"

namespace kelmar::app::gateway {
namespace {

using namespace std::chrono_literals;
using compatibility::CompatibilityRecipeViewModel::PendingAdvisorySnapshot;
using Kind = ui::CompatibilityRecipeAdvisory::Kind;
namespace fs = std::filesystem;

using Gate = kelmar::testing::TestGate;

class SessionTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.configureServices = [this](RuntimeGatewayModel::Services& services) {
      services.compatibilityRecipeSteamOperationGate = &gate_;
    };
    fixture_.configureEnvironment = [this](RuntimeGatewayModel::Environment& environment) {
      // The session's analysis runs detached from the model and may outlive the test:
      // it reaches only the record it shares.
      environment.backendPolicySync = [record = refreshRecord_](const std::vector<std::string>& paths) {
        {
          std::lock_guard lock(record->mutex);
          record->calls.push_back(paths);
        }
        if (record->hold) record->hold->wait();
      };
      auto& seams = environment.compatibilitySession;
      // Every copy of the session's seams (the model's, and each scan's own) holds the
      // token, so a test sees when a scan has let go of its copy: its last step is then
      // already posted.
      seams.pendingAdvisorySnapshot = [this, copy = seamCopies_](bool) -> std::optional<PendingAdvisorySnapshot> {
        std::shared_ptr<Gate> gate;
        {
          std::lock_guard lock(mutex_);
          ++arrivals_;
          if (!snapshotGates_.empty()) {
            gate = snapshotGates_.front();
            snapshotGates_.pop_front();
          }
        }
        if (gate) gate->wait();
        if (holdSnapshot_) holdSnapshot_->wait();
        std::lock_guard lock(mutex_);
        ++snapshots_;
        if (!libraryReadable_) return std::nullopt;
        return PendingAdvisorySnapshot{installCandidates_, installed_};
      };
      seams.protectedGameScan = [this](const fs::path&) -> std::optional<compatibility::ProtectedGameScan> {
        std::lock_guard lock(mutex_);
        return compatibility::ProtectedGameScan{installed_, protectedCandidates_};
      };
      seams.observeGameWindows = [this](const fs::path& bottle, std::stop_token stop, auto) {
        {
          std::lock_guard lock(mutex_);
          watchedBottle_ = bottle;
        }
        ++watches_;
        std::mutex mutex;
        std::condition_variable_any idle;
        std::unique_lock lock(mutex);
        idle.wait(lock, stop, [] { return false; });
        ++watchesEnded_;
      };
      seams.applyRegistryScopedFixes = [this](const fs::path&, std::stop_token) {
        ++fixes_;
        return true;
      };
    };
    fixture_.make();
    changes_ = platform::NotificationCenter::defaultCenter().addObserver(ShellNotification::steamLibraryDidChange,
                                   [this](const platform::Notification&) { ++libraryChanges_; });
  }
  void TearDown() override {
    model().updateBackendPolicySync(SteamGatewaySteamState::stopped);
    runUntil([&] { return watchesEnded_ == watches_; });
    // The model's worker jobs use this test's fakes: they end before the fakes go.
    fixture_.finish();
  }

  RuntimeGatewayModel& model() { return fixture_.model(); }
  const RuntimeGatewayState& state() { return fixture_.state(); }
  void runUntil(const std::function<bool()>& done) {
    ASSERT_TRUE(kelmar::testing::testMainThread().runUntil(done, 60s));
  }
  bool scanIdle() { return !state().compatibilityRecipeInstallAdvisoryScanTask; }
  int snapshots() {
    std::lock_guard lock(mutex_);
    return snapshots_;
  }
  int arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }
  // Runs the main thread until everything posted so far has run.
  void drainMainThread() {
    bool reached = false;
    async::mainThread().post([&] { reached = true; });
    runUntil([&] { return reached; });
  }
  std::vector<std::vector<std::string>> refreshes() {
    std::lock_guard lock(refreshRecord_->mutex);
    return refreshRecord_->calls;
  }
  // Steam becomes running the way the window reports it.
  std::string startSteam() {
    model().set(&RuntimeGatewayState::steamState, SteamGatewaySteamState::running);
    model().handleSteamStateChange(SteamGatewaySteamState::running);
    return *state().compatibilityRecipeAdvisoryState().steamSessionID();
  }
  void stopSteam() {
    model().set(&RuntimeGatewayState::steamState, SteamGatewaySteamState::stopped);
    model().handleSteamStateChange(SteamGatewaySteamState::stopped);
  }
  fs::path steamApps() { return fixture_.bottle() / "drive_c/Program Files (x86)/Steam/steamapps"; }

  testing::GatewayFixture fixture_;
  platform::NotificationCenter::Token changes_;
  recipes::CompatibilityRecipeSteamOperationGate gate_;
  std::mutex mutex_;
  struct RefreshRecord {
    std::mutex mutex;
    std::vector<std::vector<std::string>> calls;
    std::optional<Gate> hold;
  };
  std::shared_ptr<RefreshRecord> refreshRecord_ = std::make_shared<RefreshRecord>();
  std::optional<Gate>& holdRefresh_ = refreshRecord_->hold;
  int snapshots_ = 0;
  bool libraryReadable_ = true;
  std::set<uint64_t> installed_{10};
  std::vector<ui::CompatibilityRecipeAdvisoryCandidate> installCandidates_;
  std::vector<ui::CompatibilityRecipeAdvisoryCandidate> protectedCandidates_;
  std::optional<Gate> holdSnapshot_;
  std::deque<std::shared_ptr<Gate>> snapshotGates_;  // each holds the next snapshot read
  int arrivals_ = 0;                                  // snapshot reads begun
  std::shared_ptr<int> seamCopies_ = std::make_shared<int>(0);
  std::atomic<int> watches_{0}, watchesEnded_{0}, fixes_{0}, libraryChanges_{0};
  fs::path watchedBottle_;  // under mutex_
};

TEST_F(SessionTasks, ALibraryChangeGivesOneScanAfterTheQuietPeriodAndTheWatcherFollowsTheSession) {
  fs::create_directories(steamApps());
  startSteam();
  // The bootstrap registers the baseline and starts the watcher, whose start scans once.
  runUntil([&] { return libraryChanges_ == 1 && scanIdle(); });
  EXPECT_TRUE(state().compatibilityRecipeAdvisoryState().isLibraryBaselineReady());
  EXPECT_TRUE(model().hasSteamLibraryInstallWatcher());
  EXPECT_EQ(snapshots(), 2) << "the bootstrap's and the first scan's";
  runUntil([&] { return watches_ == 1; });
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(watchedBottle_, fixture_.bottle()) << "the windows of the Steam bottle's games";
  }

  fs::create_directories(steamApps() / "common/New Game");
  std::ofstream(steamApps() / "appmanifest_42.acf") << "\"AppState\" { \"appid\" \"42\" }\n";
  runUntil([&] { return libraryChanges_ == 2 && scanIdle(); });
  EXPECT_EQ(snapshots(), 3);
  EXPECT_EQ(refreshes().size(), 3u) << "the session's analysis and both refreshing scans";

  stopSteam();
  EXPECT_FALSE(model().hasSteamLibraryInstallWatcher());
  runUntil([&] { return watchesEnded_ == 1; });
  EXPECT_EQ(libraryChanges_, 2);

  startSteam();
  runUntil([&] { return libraryChanges_ == 3 && scanIdle(); });
  EXPECT_TRUE(model().hasSteamLibraryInstallWatcher()) << "a new session starts its own watcher";
  runUntil([&] { return watches_ == 2; });
}

TEST_F(SessionTasks, RequestsDuringAScanFoldIntoOneRepeatThatRefreshesWhenAnyAsked) {
  libraryReadable_ = false;  // no bootstrap baseline, no watcher: only these requests scan
  const std::string session = startSteam();
  runUntil([&] { return snapshots() == 1; });
  EXPECT_FALSE(model().hasSteamLibraryInstallWatcher());
  holdRefresh_.emplace();
  model().state().pendingAntiCheatComponentPaths = {"/a/EasyAntiCheat.sys"};
  model().scheduleCompatibilityRecipeInstallAdvisoryScan(session, true);
  runUntil([&] { return refreshes().size() == 2; });
  model().scheduleCompatibilityRecipeInstallAdvisoryScan(session, false);
  model().scheduleCompatibilityRecipeInstallAdvisoryScan(session, true);
  model().scheduleCompatibilityRecipeInstallAdvisoryScan(session, false);
  model().scheduleCompatibilityRecipeInstallAdvisoryScan("another session", true);
  EXPECT_TRUE(state().compatibilityRecipeInstallAdvisoryScanNeedsRepeat);
  holdRefresh_->open();
  runUntil([&] { return libraryChanges_ == 2 && scanIdle(); });
  const auto refreshed = refreshes();
  ASSERT_EQ(refreshed.size(), 3u) << "the session's analysis, the scan and one repeat";
  EXPECT_EQ(refreshed[1], std::vector<std::string>{"/a/EasyAntiCheat.sys"});
  EXPECT_TRUE(refreshed[2].empty()) << "the paths were taken by the first scan";
  EXPECT_FALSE(state().compatibilityRecipeInstallAdvisoryScanNeedsRepeat);
  EXPECT_FALSE(state().compatibilityRecipeInstallAdvisoryScanRepeatNeedsBackendPolicy);
  EXPECT_EQ(fixes_, 2);
}

// A scan of an ended session that finishes while the next session's scan runs leaves
// that scan's task, token and repeat alone: only the scan that owns the token clears them.
TEST_F(SessionTasks, OnlyTheScanThatOwnsTheTokenClearsTheFields) {
  const long idle = seamCopies_.use_count();  // no scan holds a copy of the seams yet
  libraryReadable_ = false;  // no watcher: only these requests scan
  const std::string first = startSteam();
  runUntil([&] { return snapshots() == 1; });
  holdRefresh_.emplace();
  model().scheduleCompatibilityRecipeInstallAdvisoryScan(first, true);  // the stale scan, held in its refresh
  runUntil([&] { return refreshes().size() == 2; });
  stopSteam();
  const std::string second = startSteam();
  runUntil([&] { return snapshots() == 2; });  // the new session's bootstrap

  const auto held = std::make_shared<Gate>();
  {
    std::lock_guard lock(mutex_);
    snapshotGates_.push_back(held);
  }
  model().scheduleCompatibilityRecipeInstallAdvisoryScan(second, false);
  runUntil([&] { return arrivals() == 3; });  // the current scan waits in its snapshot read
  model().scheduleCompatibilityRecipeInstallAdvisoryScan(second, false);
  const auto token = state().compatibilityRecipeInstallAdvisoryScanToken;
  ASSERT_TRUE(token);
  ASSERT_TRUE(state().compatibilityRecipeInstallAdvisoryScanNeedsRepeat);

  // The stale scan runs to its end; once only the current scan holds a copy of the seams
  // beside the model, the stale one's last step is posted, and once the main thread has
  // run that, the fields must still be the current scan's.
  holdRefresh_->open();
  runUntil([&] { return arrivals() >= 4 && seamCopies_.use_count() <= idle + 1; });
  drainMainThread();
  EXPECT_EQ(state().compatibilityRecipeInstallAdvisoryScanToken, token);
  EXPECT_TRUE(state().compatibilityRecipeInstallAdvisoryScanTask);
  EXPECT_TRUE(state().compatibilityRecipeInstallAdvisoryScanNeedsRepeat);
  EXPECT_EQ(arrivals(), 4) << "no repeat started for the current scan";

  // The current scan's own last step clears them and runs the repeat.
  held->open();
  runUntil([&] { return arrivals() == 5 && scanIdle(); });
  EXPECT_FALSE(state().compatibilityRecipeInstallAdvisoryScanToken);
  EXPECT_FALSE(state().compatibilityRecipeInstallAdvisoryScanNeedsRepeat);
}

TEST_F(SessionTasks, AQuietScanLeavesTheComponentPathsAndQueuesProtectedBeforeInstallAdvisories) {
  const std::string session = startSteam();
  runUntil([&] { return libraryChanges_ == 0 && state().compatibilityRecipeAdvisoryState().isLibraryBaselineReady(); });
  runUntil([&] { return refreshes().size() == 1; });  // the session's own analysis, which runs apart
  model().stopSteamLibraryInstallWatcher();
  runUntil([&] { return scanIdle(); });
  {
    std::lock_guard lock(mutex_);
    installed_ = {10, 77};
    protectedCandidates_ = {{77, "Guarded", "", false}};
    installCandidates_ = {{77, "Guarded", "", true}};
  }
  model().state().pendingAntiCheatComponentPaths = {"/b/BEService.exe"};
  const size_t before = refreshes().size();
  model().scheduleCompatibilityRecipeInstallAdvisoryScan(session, false);
  runUntil([&] { return scanIdle(); });
  EXPECT_EQ(refreshes().size(), before);
  EXPECT_EQ(state().pendingAntiCheatComponentPaths, std::vector<std::string>{"/b/BEService.exe"});
  const auto& queue = state().compatibilityRecipeAdvisoryState();
  ASSERT_TRUE(queue.current());
  EXPECT_EQ(queue.current()->kind, Kind::protectedGameDetected);
  EXPECT_TRUE(queue.hasHandled(Kind::installDetected, 77));
}

TEST_F(SessionTasks, TheBootstrapOfAnEndedSessionRegistersNothing) {
  holdSnapshot_.emplace();
  model().set(&RuntimeGatewayState::steamState, SteamGatewaySteamState::running);
  model().updateBackendPolicySync(SteamGatewaySteamState::running);
  const auto first = state().compatibilityRecipeAdvisoryState().steamSessionID();
  model().updateBackendPolicySync(SteamGatewaySteamState::running);
  EXPECT_EQ(state().compatibilityRecipeAdvisoryState().steamSessionID(), first) << "a repeated running changes nothing";
  stopSteam();
  holdSnapshot_->open();
  runUntil([&] { return snapshots() == 1; });
  bool reached = false;
  async::mainThread().post([&] { reached = true; });
  runUntil([&] { return reached; });
  EXPECT_FALSE(state().compatibilityRecipeAdvisoryState().isLibraryBaselineReady());
  EXPECT_FALSE(model().hasSteamLibraryInstallWatcher());
}

TEST_F(SessionTasks, RegistryScopedFixesWaitForTheGateAndSkipAnEndedSessionOrARuntimeChange) {
  libraryReadable_ = false;
  std::string session = startSteam();
  runUntil([&] { return snapshots() == 1; });

  // A runtime mutation defers the fixes.
  model().set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::preparingRuntime);
  model().scheduleCompatibilityRecipeInstallAdvisoryScan(session, false);
  runUntil([&] { return scanIdle(); });
  EXPECT_EQ(fixes_, 0);
  model().set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::idle);

  // Steam stops while the scan waits for the gate: nothing applied once it gets it.
  Gate release;
  std::atomic<bool> held{false};
  std::thread holder([&] {
    gate_.withLock([&] {
      held = true;
      release.wait();
    });
  });
  runUntil([&] { return held.load(); });
  model().scheduleCompatibilityRecipeInstallAdvisoryScan(session, false);
  runUntil([&] { return gate_.waiterCount() == 1; });
  stopSteam();
  release.open();
  holder.join();
  runUntil([&] { return !gate_.isLocked() && libraryChanges_ == 2; });
  EXPECT_EQ(fixes_, 0);

  session = startSteam();
  model().scheduleCompatibilityRecipeInstallAdvisoryScan(session, false);
  runUntil([&] { return fixes_ == 1 && scanIdle(); });
}

}  // namespace
}  // namespace kelmar::app::gateway
