#pragma once
// The gateway fixture with the Steam session's seams in the test's hands: the session's
// timer queued (each firing moves the manual clock by its delay first), background work
// on real workers but counted, so a test waits until everything but a held launch has
// answered; a Steam start flow that holds until the test ends it; a stop operation that
// can hold or throw; process snapshots and updater files the test sets; in-prefix
// services that record the order of their calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/gateway/RuntimeGatewayModel.h"
#include "async/Cancellation.h"
#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "baseline/SteamBaselineRuntime.h"
#include "gateway_fixture.h"
#include "recipes/CompatibilityRecipeSteamOperationGate.h"
#include "support/TestSupport.h"

namespace kelmar::app::gateway::testing {

// A gate that a test closes, to hold a start or a stop until it opens it.
class Hold {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Waits while closed, counted in `waiting` only while it truly waits: a pass through an
  // open hold is running work, which settle() must wait for. False when `stop` was asked
  // first.
  bool pass(std::atomic<int>& waiting, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    if (open_) return true;
    waiting.fetch_add(1);
    const bool passed = changed_.wait(lock, stop, [this] { return open_; });
    waiting.fetch_sub(1);
    return passed;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool open_ = true;
};

class SteamSessionFixture {
 public:
  using Snapshot = std::optional<steam::SteamProcessSnapshot>;

  SteamSessionFixture() {
    gateway.configureServices = [this](RuntimeGatewayModel::Services& services) {
      services.compatibilityRecipeSteamOperationGate = &gate;
      services.steamStopOperation = [this](std::function<void()> waitForLaunchTask, std::stop_token) -> Snapshot {
        stopOperations.fetch_add(1);
        stopHold.pass(blocked);
        if (waitForLaunchTask) waitForLaunchTask();
        if (stopThrows) throw std::runtime_error("the stop failed");
        return bottleNow();
      };
    };
    gateway.configureEnvironment = [this](RuntimeGatewayModel::Environment& environment) {
      auto& seams = environment.steamSession;
      seams.delay = [this](async::Seconds delay, std::function<void()> next) {
        timers.emplace_back(delay, std::move(next));
      };
      seams.runInBackground = [this](async::Priority priority, std::function<void()> work) {
        inFlight.fetch_add(1);
        async::WorkerPool::shared().detach(priority, [this, work = std::move(work)] {
          work();
          // After the work's own posts, so a test that waits for none in flight also
          // sees what they did.
          async::mainThread().post([this] { inFlight.fetch_sub(1); });
        });
      };
      if (!gateway.productLaunchRunner) {
        seams.runLaunchTask = [this](std::function<void()> work) {
          inFlight.fetch_add(1);
          RuntimeGatewaySteamSessionEnvironment::startLaunchTask([this, work = std::move(work)] {
            work();
            async::mainThread().post([this] { inFlight.fetch_sub(1); });
          });
        };
      }
      seams.bottleSnapshot = [this] { return bottleNow(); };
      seams.updaterProbe = [this] {
        std::lock_guard lock(mutex_);
        ++probes;
        return updater;
      };
      seams.launchSteam = [this](const steam::SteamLaunchEnvironment& variables,
                                 const steam::GameLauncher::SteamCallbacks& callbacks, std::stop_token stop) {
        {
          std::lock_guard lock(mutex_);
          launchEnvironments.push_back(variables);
        }
        if (callbacks.beforeStartingSteam) callbacks.beforeStartingSteam(stop);
        const bool passed = launchHold.pass(blocked, stop);
        if (!passed) throw CancellationError();
        std::lock_guard lock(mutex_);
        for (const auto phase : launchPhases) callbacks.progress(phase);
        if (launchError) std::rethrow_exception(launchError);
        return launcherStatus;
      };
      seams.stopWindowsSteam = [this] { windowsSteamStops.fetch_add(1); };
      seams.wineBinaryPath = [] { return std::optional<std::filesystem::path>(); };
      seams.services.activateNWJSRuntimeLaunch = [this](const SteamLaunchContext&) { return record("nwjs"); };
      seams.services.activateD3D12On7Guard = [this](const SteamLaunchContext&) { return record("d3d12on7"); };
      seams.services.activateLaunchPrepare = [this](const SteamLaunchContext&) { return record("launch-prepare"); };
      seams.services.launchPrepareSessionCanCancel = [] { return false; };
      seams.services.installLaunchPreparers = [this](launch::LaunchPrepareService::Preparers preparers) {
        record("launch-preparers");
        preparersInstalled = preparers.host && preparers.wineMetalGL && preparers.nativeFiles;
      };
      seams.services.supportsForeignWindowSurface = [](const std::filesystem::path&) { return false; };
      seams.services.activateInputSource = [this](const SteamLaunchContext& context) {
        contexts.push_back(context);
        return record("input-source");
      };
      seams.services.startReceiving = [this] { record("start-receiving"); };
      seams.audioCaptureStatus = [this] { return microphone; };
      seams.requestAudioCaptureAccess = [this](std::function<void(bool)> done) {
        ++microphoneRequests;
        done(true);
      };
      seams.memorySnapshot = [] { return std::optional<steam::SystemMemorySnapshot>(); };
      if (configureSession) configureSession(seams);
    };
    gateway.make();
  }

  // Drops the model as its owner would, then lets whatever still runs in the background
  // end before the fakes it uses go. A held launch is not stopped here: the model's own
  // end must stop it, and a task that outlives the model must not touch it.
  ~SteamSessionFixture() {
    gateway.dropModel();
    launchHold.open();
    stopHold.open();
    gateway.waitForWorkerJobs();
    kelmar::testing::testMainThread().runUntil([this] { return inFlight.load() == 0; }, std::chrono::seconds(20));
  }
  SteamSessionFixture(const SteamSessionFixture&) = delete;
  SteamSessionFixture& operator=(const SteamSessionFixture&) = delete;

  RuntimeGatewayModel& model() { return gateway.model(); }
  const RuntimeGatewayState& state() { return gateway.state(); }
  async::ManualClock& clock() { return gateway.clock(); }

  void makeLaunchable() {
    const std::filesystem::path root = gateway.bottle().parent_path().parent_path() / "runtime";
    model().set(&RuntimeGatewayState::steamBaselineRuntime,
                std::optional<baseline::SteamBaselineRuntime>(baseline::SteamBaselineRuntime(
                    root, root / "wine/bin/wine", root / "external/D3DMetal.framework/D3DMetal", root / "gst")));
    model().set(&RuntimeGatewayState::steamBaselineDoctorReport, baseline::SteamBaselineRuntimeDoctorReport{});
  }

  void setBottle(Snapshot snapshot) {
    std::lock_guard lock(mutex_);
    bottle_ = std::move(snapshot);
  }
  Snapshot bottleNow() {
    std::lock_guard lock(mutex_);
    return bottle_;
  }
  void setUpdater(steam::SteamUpdaterActivitySignature signature) {
    std::lock_guard lock(mutex_);
    updater = std::move(signature);
  }
  int probeCount() {
    std::lock_guard lock(mutex_);
    return probes;
  }
  std::vector<steam::SteamLaunchEnvironment> environments() {
    std::lock_guard lock(mutex_);
    return launchEnvironments;
  }
  // Lets a held launch return (status, phases and error as set by then).
  void endLaunch(int32_t status, std::vector<steam::SteamLaunchPhase> phases = {},
                 std::exception_ptr error = nullptr) {
    {
      std::lock_guard lock(mutex_);
      launcherStatus = status;
      launchPhases = std::move(phases);
      launchError = error;
    }
    release(launchHold);
  }
  // Opens a hold and waits until what it held has left it and finished.
  void release(Hold& hold) {
    const int held = blocked.load();
    hold.open();
    ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return blocked.load() < held; },
                                                            std::chrono::seconds(20)));
    settle();
  }

  // Runs posted work until no background work is in flight but what a hold keeps.
  void settle() {
    ASSERT_TRUE(kelmar::testing::testMainThread().runUntil(
        [this] { return inFlight.load() == blocked.load() && kelmar::testing::testMainThread().drain() == 0; },
        std::chrono::seconds(20)))
        << "background work did not finish";
  }
  // Fires the session's oldest timer, after moving the clock by its delay.
  void fire() {
    ASSERT_FALSE(timers.empty()) << "no session timer is pending";
    auto [delay, next] = std::move(timers.front());
    timers.pop_front();
    clock().advance(delay);
    next();
    settle();
  }
  // Fires timers until `done` holds; answers the number fired, or -1 after `limit`.
  int fireUntil(const std::function<bool()>& done, int limit) {
    for (int fired = 0; fired <= limit; ++fired) {
      if (done()) return fired;
      if (timers.empty()) return -1;
      fire();
    }
    return -1;
  }

  // beginSteamLaunch with a held start flow; answers the error it ended with (null:
  // the launch task runs), absent while it still waits.
  struct Begin {
    bool answered = false;
    std::exception_ptr error;
  };
  std::shared_ptr<Begin> begin(std::stop_token stop = {}) {
    launchHold.close();
    auto result = std::make_shared<Begin>();
    model().beginSteamLaunch({}, [this](const SteamLaunchRequestError& error) { failures.push_back(error.kase()); },
                             stop, [result](std::exception_ptr error) {
                               result->answered = true;
                               result->error = error;
                             });
    settle();
    return result;
  }

  static std::optional<SteamLaunchRequestError::Case> refusal(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
      std::rethrow_exception(error);
    } catch (const SteamLaunchRequestError& refused) {
      return refused.kase();
    } catch (...) {
      return std::nullopt;
    }
  }

  GatewayFixture gateway;
  std::function<void(RuntimeGatewaySteamSessionEnvironment&)> configureSession;
  bool preparersInstalled = false;
  recipes::CompatibilityRecipeSteamOperationGate gate;
  std::deque<std::pair<async::Seconds, std::function<void()>>> timers;
  std::atomic<int> inFlight{0};
  std::atomic<int> blocked{0};
  std::atomic<int> stopOperations{0};
  std::atomic<int> windowsSteamStops{0};
  Hold launchHold;
  Hold stopHold;
  std::atomic<bool> stopThrows{false};
  std::vector<std::string> calls;
  std::vector<SteamLaunchContext> contexts;
  std::vector<SteamLaunchRequestError::Case> failures;
  platform::MediaAccess::AuthorizationStatus microphone = platform::MediaAccess::AuthorizationStatus::authorized;
  int microphoneRequests = 0;
  // The services whose activation accepts the session (by their call's name); the
  // others decline.
  std::set<std::string> accepting;

 private:
  bool record(const char* call) {
    calls.emplace_back(call);
    return accepting.count(call) > 0;
  }

  std::mutex mutex_;
  Snapshot bottle_;
  steam::SteamUpdaterActivitySignature updater;
  int probes = 0;
  std::vector<steam::SteamLaunchEnvironment> launchEnvironments;
  std::vector<steam::SteamLaunchPhase> launchPhases;
  int32_t launcherStatus = 0;
  std::exception_ptr launchError;
};

}  // namespace kelmar::app::gateway::testing
