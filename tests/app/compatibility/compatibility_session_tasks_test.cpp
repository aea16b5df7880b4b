// The session tasks of a running Steam over the gateway fixture: the library bootstrap
// takes the baseline and starts the real library watcher (inotify over a temporary
// steamapps tree), whose notices run install-advisory scans; scans never overlap and
// fold requests into one repeat; the registry-scoped fixes run under the Steam-operation
// gate only for the live session with no runtime change in progress.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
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
      environment.backendPolicySync = [this](const std::vector<std::string>& paths) {
        {
          std::lock_guard lock(mutex_);
          refreshes_.push_back(paths);
        }
        if (holdRefresh_) holdRefresh_->wait();
      };
      auto& seams = environment.compatibilitySession;
      seams.pendingAdvisorySnapshot = [this](bool) -> std::optional<PendingAdvisorySnapshot> {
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
      seams.observeGameWindows = [this](std::stop_token stop, auto) {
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
  std::vector<std::vector<std::string>> refreshes() {
    std::lock_guard lock(mutex_);
    return refreshes_;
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
  std::vector<std::vector<std::string>> refreshes_;
  int snapshots_ = 0;
  bool libraryReadable_ = true;
  std::set<uint64_t> installed_{10};
  std::vector<ui::CompatibilityRecipeAdvisoryCandidate> installCandidates_;
  std::vector<ui::CompatibilityRecipeAdvisoryCandidate> protectedCandidates_;
  std::optional<Gate> holdRefresh_, holdSnapshot_;
  std::atomic<int> watches_{0}, watchesEnded_{0}, fixes_{0}, libraryChanges_{0};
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

TEST_F(SessionTasks, AQuietScanLeavesTheComponentPathsAndQueuesProtectedBeforeInstallAdvisories) {
  const std::string session = startSteam();
  runUntil([&] { return libraryChanges_ == 0 && state().compatibilityRecipeAdvisoryState().isLibraryBaselineReady(); });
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
