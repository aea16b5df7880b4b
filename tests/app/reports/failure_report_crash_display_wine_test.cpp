// A game that crashes (ExitProcess(0xC0000005)) under the stand-in Steam in Wine: the
// failure checks rebuild the run history from the stand-in's own gameprocess_log.txt,
// keep the live session to its signal, and once the Steam diagnostics session is over
// make exactly one pending report, named as the Library names the game, with its
// package in the application's real store; a further check of the same session makes
// no second one, and after Steam restarts the same run adopts that report instead of
// making another.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "async/MainThread.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/gateway/game_play_test_support.h"
#include "app/gateway/gateway_fixture.h"
#include "app/gateway/gateway_launch_stand_in.h"
#include "app/gateway/stand_in_steam_bottle.h"
#include "app/reports/PendingFailureReportFlow.h"
#include "base/Text.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "platform/UserDefaults.h"
#include "support/SteamStandIns.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::app::reports {
namespace {

namespace fs = std::filesystem;
namespace kit = kelmar::testing::WineTestKit;
namespace standIns = kelmar::testing::SteamStandIns;
using gateway::RuntimeGatewayModel;
using gateway::RuntimeGatewayState;
using State = core::SteamGatewaySteamState;

constexpr std::uint64_t kCrashApp = 3100491;
constexpr const char* kGameFolder = "CrashGame";
constexpr const char* kGameExecutable = "road-game.exe";
constexpr auto kLimit = std::chrono::minutes(4);

class CrashUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "the session fixture provides the display";
    if (!fs::exists(standIns::steamExe())) GTEST_SKIP() << "the Windows build is off";
    gateway::testing::installStandInSteam(prefix_);
    installGame();
    RuntimeGatewayModel::Services services;
    services.authSessionStore = std::make_shared<gateway::testing::MemorySessionStore>();
    RuntimeGatewayModel::Environment environment;
    environment.userDefaults = &defaults_;
    environment.quitCoordinator = &quit_;
    model_ = std::make_unique<RuntimeGatewayModel>(std::move(services), std::move(environment));
    const fs::path root = temp_.path() / "runtime";
    model_->set(&RuntimeGatewayState::steamBaselineRuntime,
                std::optional<baseline::SteamBaselineRuntime>(baseline::SteamBaselineRuntime(
                    root, kit::wineBinary(), root / "external/D3DMetal.framework/D3DMetal", root / "gst")));
    model_->steamProcessObserver().start();

    PendingFailureReportFlow::Environment e;
    e.defaults = &defaults_;
    // The poll's timer is the test's; the first test runs each check itself.
    e.delay = [this](async::Seconds, std::function<void()> next) { timers_.push_back(std::move(next)); };
    e.buildPackage = [this](const FailureReportPackageInputs&) {
      const fs::path folder = core::AppPaths::diagnosticsPackagesDir() / ("KelmarDiagnostics-" + std::to_string(++packages_));
      fs::create_directories(folder);
      kelmar::testing::writeFile(folder / "summary.txt", "crash");
      diagnostics::DiagnosticsPackageResult result;
      result.packageURL = folder;
      result.includedLogCount = 1;
      return result;
    };
    flow_ = PendingFailureReportFlow::install(*model_, std::move(e));
  }

  void TearDown() override {
    flow_.reset();
    model_.reset();
    steam_.reset();
  }

  // The game crashes a second after Steam starts it.
  void installGame() {
    standIns::installLibraryGames(prefix_, {{kCrashApp, "Crash Game", kGameFolder, kGameExecutable, "%command% --seconds=1 --crash"}});
  }

  void startSteam() {
    steam_.reset();
    fs::remove(gateway::testing::standInSteamFolder(prefix_) / standIns::kQuitRequestFile);
    gateway::testing::beginLaunchAsTheLaunchSequence(*model_, "crash-launch-" + std::to_string(++launches_));
    steam_ = std::make_unique<gateway::testing::RunningStandInSteam>(prefix_);
    ASSERT_FALSE(steam_->execFailed());
    ASSERT_TRUE(runUntil([&] { return model_->state().steamSessionIsUsable(); })) << "Steam never came up";
    session_ = diagnostics::SteamDiagnosticsSession::started(diagnostics::SteamDiagnosticsSession::Origin::userLaunch,
                                                             std::chrono::system_clock::now());
    flow_->setSteamDiagnosticsSession(session_);
  }
  void stopSteam() {
    steam_.reset();
    ASSERT_TRUE(runUntil([&] { return model_->state().steamState() == State::stopped; })) << "Steam never stopped";
    flow_->setSteamDiagnosticsSession(session_.ending(std::chrono::system_clock::now()));
  }
  void crashTheGame() {
    const int before = gameRunsEnded();
    const auto error = gateway::testing::callOnWorker([&] { model_->steamAppRequest().run(kCrashApp); });
    ASSERT_FALSE(error) << "the game request failed";
    ASSERT_TRUE(runUntil([&] { return gameRunsEnded() > before; })) << "the game never ended";
  }
  void check() {
    bool done = false;
    flow_->checkLatestCompatibilityFailureForPendingReport(false, [&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done && !model_->state().isCreatingPendingFailureReport(); }));
  }

  int gameRunsEnded() {
    const std::string text =
        kelmar::testing::readFile(gateway::testing::standInSteamFolder(prefix_) / "logs/gameprocess_log.txt");
    const std::string removed = "Remove " + std::to_string(kCrashApp) + " from running list";
    return static_cast<int>(kelmar::testing::occurrences(text, removed));
  }
  bool runUntil(const std::function<bool()>& done) { return kelmar::testing::testMainThread().runUntil(done, kLimit); }
  std::vector<Report> pending() { return store_.loadPendingReports(); }

  // The app requests are recorded in the process-wide log: left as found.
  steam::SteamAppRequestLog::ScopedLogForTesting requestLog_;
  const fs::path prefix_ = core::BottleManager::steamBottleURL();
  kelmar::testing::TempDir temp_;
  platform::UserDefaults defaults_{temp_.path() / "defaults.json"};
  core::AppQuitCoordinator quit_{[](std::function<void(core::AppQuitCoordinator::Outcome)> done) {
    done(core::AppQuitCoordinator::Outcome::settled);
  }};
  kelmar::reports::DiagnosticsFailureReportStore store_;
  std::unique_ptr<RuntimeGatewayModel> model_;
  std::unique_ptr<gateway::testing::RunningStandInSteam> steam_;
  std::shared_ptr<PendingFailureReportFlow> flow_;
  diagnostics::SteamDiagnosticsSession session_;
  std::deque<std::function<void()>> timers_;
  int packages_ = 0;
  int launches_ = 0;
};

TEST_F(CrashUnderWine, OneCrashedSessionGivesExactlyOneReportWithItsPackage) {
  startSteam();
  crashTheGame();
  // While the session is live the crash is the session's signal, not yet a report.
  check();
  ASSERT_TRUE(flow_->currentSteamSessionFailureSignal()) << "the live check saw no failure";
  EXPECT_TRUE(flow_->currentSteamSessionFailureSignal()->leadsToReport);
  EXPECT_TRUE(pending().empty());
  crashTheGame();

  stopSteam();
  check();
  auto reports = pending();
  ASSERT_EQ(reports.size(), 1u);
  const Report report = reports.front();
  ASSERT_TRUE(report.game);
  EXPECT_EQ(report.game->steamAppID, kCrashApp);
  EXPECT_EQ(report.game->exitCode, static_cast<std::int32_t>(0xC0000005));
  // Named as the Library names it, from the game's Steam manifest, not by its folder.
  EXPECT_EQ(report.game->title, "Crash Game");
  EXPECT_EQ(report.steamSessionID, Text::uppercased(session_.id));
  EXPECT_TRUE(fs::is_directory(report.packageURL()));
  EXPECT_EQ(packages_, 1);

  // The second crash of the same Steam session makes no second report.
  check();
  EXPECT_EQ(pending().size(), 1u);
  EXPECT_EQ(packages_, 1);

  // After Steam restarts the same run finds its pending report and adopts it.
  ASSERT_TRUE(flow_->reportPresentation().dismiss(std::nullopt));
  startSteam();
  std::vector<history::LocalCompatibilityRunRecord> game;
  for (const auto& record : history::LocalCompatibilityStore::load(core::AppPaths::localCompatibilityResultsURL()))
    if (record.steamAppID == kCrashApp) game.push_back(record);
  const auto sessions = history::LocalCompatibilityRunSessionGrouper::sessions(game);
  ASSERT_EQ(sessions.size(), 2u);
  const auto reported = std::find_if(sessions.begin(), sessions.end(), [&](const RunSession& run) {
    return run.startedAt == report.game->startedAt;
  });
  ASSERT_NE(reported, sessions.end());
  PendingFailureReportCreationRequest again;
  again.steamSession = session_;
  again.compatibilityRun = history::DiagnosticsCompatibilityRunSnapshot::of(*reported);
  again.presentWhenReady = true;
  again.requiresSteamStoppedForPresentation = true;
  flow_->createPendingFailureReportIfNeeded(again);
  EXPECT_FALSE(model_->state().isCreatingPendingFailureReport());
  ASSERT_TRUE(flow_->pendingFailureReport());
  EXPECT_EQ(flow_->pendingFailureReport()->id, report.id);
  EXPECT_EQ(pending().size(), 1u);
  EXPECT_EQ(packages_, 1);
}

TEST_F(CrashUnderWine, ASignOutWhileSteamRunsStopsTheChecksWithinOnePoll) {
  model_->operations().updateBackendPolicySync = {};  // the session tasks are not under test
  model_->set(&RuntimeGatewayState::accountSnapshot,
              account::KelmarAccountSnapshot::signedIn(account::KelmarAccountProfile(
                  "user-1", "Player", "player@example.com", account::KelmarAccountProvider::email, true)));
  startSteam();
  model_->handleSteamStateChange(model_->state().steamState());
  ASSERT_TRUE(flow_->isPolling());
  ASSERT_EQ(timers_.size(), 1u);
  auto poll = std::move(timers_.front());
  timers_.pop_front();
  poll();
  ASSERT_TRUE(runUntil([&] { return !timers_.empty(); })) << "the first check never finished";

  model_->signOut();
  EXPECT_FALSE(flow_->isPolling());
  // Without a session a check ends at once and schedules the next poll, so a check
  // that still ran would leave a timer behind.
  flow_->setSteamDiagnosticsSession(std::nullopt);
  poll = std::move(timers_.front());
  timers_.pop_front();
  poll();
  kelmar::testing::testMainThread().drain();
  EXPECT_TRUE(timers_.empty()) << "a check ran after the sign-out";
}

}  // namespace
}  // namespace kelmar::app::reports
