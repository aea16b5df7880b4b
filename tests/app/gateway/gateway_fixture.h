#pragma once
// A gateway model over fakes: a manual clock, a temporary bottle and user-defaults
// file, a quit coordinator of its own, the observer's samples and timer in the test's
// hands, and a foreground activation that records its targets. The model's worker jobs
// are counted: the fixture drops the model and waits for them before it goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/MainThread.h"
#include "account/AuthSessionStore.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "async/Clock.h"
#include "async/WorkerPool.h"
#include "core/AppQuitCoordinator.h"
#include "platform/UserDefaults.h"
#include "steam/SteamAppRequestLog.h"
#include "support/TestSupport.h"

namespace kelmar::app::gateway::testing {

class MemorySessionStore : public account::AuthSessionStoring {
 public:
  std::optional<account::AuthSession> load() override { return std::nullopt; }
  void save(const account::AuthSession&) override {}
  void clear() override {}
};

// The environment of a gateway model that a window test drives: this test's clock,
// defaults and quit coordinator, its folders under `root`, no Steam sampling, and each
// runtime report load counted through `onReportLoad`.
inline RuntimeGatewayModel::Environment windowTestEnvironment(const std::filesystem::path& root, async::Clock& clock,
                                                              platform::UserDefaults& defaults,
                                                              core::AppQuitCoordinator& quit,
                                                              std::function<void()> onReportLoad) {
  RuntimeGatewayModel::Environment environment;
  environment.clock = &clock;
  environment.userDefaults = &defaults;
  environment.quitCoordinator = &quit;
  environment.steamBottle = root / "bottles/steam";
  environment.rebuildBackupsDir = root / "bottle-backups";
  environment.runtimeDir = root / "runtime";
  environment.observerSampleRunner = [](std::function<void(SteamProcessObserver::Snapshot)>) {};
  environment.observerDelay = [](async::Seconds, std::function<void()>) {};
  environment.runtimeReportLoader = [onReportLoad = std::move(onReportLoad)](const std::string&) {
    onReportLoad();
    return RuntimeReportsSnapshot{};
  };
  return environment;
}

struct SnapshotOptions {
  std::optional<int32_t> steam;
  std::optional<int32_t> webhelper;
  std::optional<std::string> windowTitle;
  std::optional<int32_t> windowOwner;
  bool unverified = false;
};

inline steam::SteamProcessSnapshot makeSteamSnapshot(const SnapshotOptions& options) {
  steam::SteamProcessSnapshot snapshot;
  snapshot.steamPID = options.steam;
  snapshot.webhelperPID = options.webhelper;
  snapshot.processCount = (options.steam ? 1 : 0) + (options.webhelper ? 1 : 0);
  snapshot.hasUnverifiedProcesses = options.unverified;
  if (options.windowTitle) {
    steam::SteamWindowSnapshot window;
    window.title = options.windowTitle;
    window.width = 1024;
    window.height = 768;
    window.ownerPID = options.windowOwner;
    window.ownerName = "steam.exe";
    snapshot.window = window;
  }
  return snapshot;
}

// The process's home is every test's: what of it a test makes (a bottle, the
// runtime, the backups, a record) goes with the test, so a later test in the process
// finds the home as it would alone.
class HomeFoldersLeftAsFound {
 public:
  explicit HomeFoldersLeftAsFound(std::vector<std::filesystem::path> folders) {
    for (auto& folder : folders)
      if (!std::filesystem::exists(folder)) made_.push_back(std::move(folder));
  }
  ~HomeFoldersLeftAsFound() {
    std::error_code ignored;
    for (const auto& folder : made_) std::filesystem::remove_all(folder, ignored);
  }
  HomeFoldersLeftAsFound(const HomeFoldersLeftAsFound&) = delete;
  HomeFoldersLeftAsFound& operator=(const HomeFoldersLeftAsFound&) = delete;

 private:
  std::vector<std::filesystem::path> made_;
};

class GatewayFixture {
 public:
  GatewayFixture() : defaults_(temp_.path() / "defaults.json") { make(); }
  ~GatewayFixture() { finish(); }
  GatewayFixture(const GatewayFixture&) = delete;
  GatewayFixture& operator=(const GatewayFixture&) = delete;

  void make() {
    finish();
    RuntimeGatewayModel::Services services;
    services.authSessionStore = std::make_shared<MemorySessionStore>();
    if (configureServices) configureServices(services);
    RuntimeGatewayModel::Environment environment;
    environment.clock = &clock_;
    environment.userDefaults = &defaults_;
    environment.quitCoordinator = &quit_;
    environment.steamBottle = bottle();
    environment.rebuildBackupsDir = temp_.path() / "bottle-backups";
    environment.observerSampleRunner = [this](std::function<void(SteamProcessObserver::Snapshot)> done) {
      samples.push_back(std::move(done));
    };
    environment.observerDelay = [this](async::Seconds, std::function<void()> next) { timer.push_back(std::move(next)); };
    environment.activateForeground = [this](SteamWindowForegroundTarget target, std::function<void(bool)> done) {
      activations.push_back(target);
      done(activationSucceeds);
    };
    if (configureEnvironment) configureEnvironment(environment);
    // Every worker job the model starts is counted, so finish() can wait for the last.
    auto run = environment.steamSession.runInBackground;
    if (!run)
      run = [](async::Priority priority, std::function<void()> job) {
        async::WorkerPool::shared().detach(priority, std::move(job));
      };
    environment.steamSession.runInBackground = [run, jobs = jobs_](async::Priority priority, std::function<void()> work) {
      jobs->fetch_add(1);
      run(priority, [jobs, work = std::move(work)]() mutable {
        work();
        work = nullptr;
        jobs->fetch_sub(1);
      });
    };
    // The launch task's runner stays the product's choice where a test asks for it; it is
    // then not counted here.
    if (!productLaunchRunner) {
      auto task = environment.steamSession.runLaunchTask;
      if (!task) task = RuntimeGatewaySteamSessionEnvironment::startLaunchTask;
      environment.steamSession.runLaunchTask = [task, jobs = jobs_](std::function<void()> work) {
        jobs->fetch_add(1);
        task([jobs, work = std::move(work)]() mutable {
          work();
          work = nullptr;
          jobs->fetch_sub(1);
        });
      };
    }
    model_ = std::make_unique<RuntimeGatewayModel>(std::move(services), std::move(environment));
  }

  // Drops the model as its owner would, once the Play flows it started have ended.
  void dropModel() {
    if (!model_) return;
    model_->stopPlayFlows();
    EXPECT_TRUE(kelmar::testing::testMainThread().runUntil([this] { return !model_->playFlowsRunning(); },
                                                           std::chrono::seconds(20)))
        << "a Play flow did not end";
    model_.reset();
  }
  // Runs posted work until no worker job of a model made here still runs: the fakes
  // those jobs use are the test's.
  void waitForWorkerJobs() {
    EXPECT_TRUE(kelmar::testing::testMainThread().runUntil([this] { return jobs_->load() == 0; },
                                                           std::chrono::seconds(20)))
        << "a worker job of the model did not end";
  }
  // The model dropped and its worker jobs ended; a test whose fakes the model's jobs use
  // calls it before those fakes go (its TearDown).
  void finish() {
    dropModel();
    waitForWorkerJobs();
  }
  bool hasModel() const { return model_ != nullptr; }

  RuntimeGatewayModel& model() { return *model_; }
  const RuntimeGatewayState& state() const { return model_->state(); }
  std::filesystem::path bottle() const { return temp_.path() / "bottles/steam"; }
  async::ManualClock& clock() { return clock_; }
  platform::UserDefaults& defaults() { return defaults_; }
  core::AppQuitCoordinator& quit() { return quit_; }

  // Fires the observer's pending timer event.
  void fireTimer() {
    ASSERT_FALSE(timer.empty());
    auto next = std::move(timer.front());
    timer.pop_front();
    next();
  }
  // Answers the oldest sample in flight.
  void answerSample(SteamProcessObserver::Snapshot snapshot) {
    ASSERT_FALSE(samples.empty());
    auto done = std::move(samples.front());
    samples.pop_front();
    done(std::move(snapshot));
  }

  // Applied by make() after the fakes above, for the feature files' own seams.
  std::function<void(RuntimeGatewayModel::Services&)> configureServices;
  std::function<void(RuntimeGatewayModel::Environment&)> configureEnvironment;
  // Leaves the launch task's runner to the model (its own default), uncounted and
  // unreplaced, for a test of what that runner does.
  bool productLaunchRunner = false;
  std::deque<std::function<void(SteamProcessObserver::Snapshot)>> samples;
  std::deque<std::function<void()>> timer;
  std::vector<SteamWindowForegroundTarget> activations;
  bool activationSucceeds = true;

 private:
  // A request through the model records its app in the process-wide log: the test
  // leaves the log as it found it. First, so that it outlives the model.
  steam::SteamAppRequestLog::ScopedLogForTesting requestLog_;
  kelmar::testing::TempDir temp_;
  async::ManualClock clock_;
  platform::UserDefaults defaults_;
  core::AppQuitCoordinator quit_{[](std::function<void(core::AppQuitCoordinator::Outcome)> done) {
    done(core::AppQuitCoordinator::Outcome::settled);
  }};
  std::shared_ptr<std::atomic<int>> jobs_ = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<RuntimeGatewayModel> model_;
};

}  // namespace kelmar::app::gateway::testing
