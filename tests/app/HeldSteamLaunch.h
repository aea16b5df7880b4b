#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "app/gateway/RuntimeGatewaySteamSession.h"
#include "async/TaskThreads.h"
#include "async/WorkerPool.h"
#include "base/CancellationError.h"

namespace kelmar::testing {

// A gateway model's Steam session whose Steam "runs" until the test releases it: the
// launcher notes when it is entered and when its model asks it to stop, and the jobs
// of the model still running are counted, so a test can drop the model in the middle of
// a launch and see how the task ends. The launch task runs on the product's own runner.
struct HeldSteamLaunch {
  // What the held launcher does with a stop request: end at once as cancelled, as a
  // start flow does, or note it and go on until released, as a running Steam does.
  enum class OnStop { cancel, noteAndRunOn };

  std::mutex lock;
  std::condition_variable_any changed;
  int entered = 0;
  bool stopAsked = false;
  bool released = false;
  std::atomic<int> jobs{0};
  // Set when the launch ran on a worker of the shared pool, whose join at process exit
  // would then wait on a Steam that runs on.
  std::atomic<bool> onPoolWorker{false};

  // No job of the model runs any more: the counted ones, and the launch task's own
  // thread, which the product's runner started.
  bool idle() const { return jobs.load() == 0 && async::TaskThreads::running() == 0; }

  void release() {
    {
      std::lock_guard guard(lock);
      released = true;
    }
    changed.notify_all();
  }

  static void configure(const std::shared_ptr<HeldSteamLaunch>& held, app::gateway::RuntimeGatewaySteamSessionEnvironment& seams,
                        OnStop onStop) {
    seams.runInBackground = [held](async::Priority priority, std::function<void()> work) {
      held->jobs.fetch_add(1);
      async::WorkerPool::shared().detach(priority, [held, work = std::move(work)]() mutable {
        work();
        work = nullptr;
        held->jobs.fetch_sub(1);
      });
    };
    // The launch task is left to the product's own runner (the model's default): the
    // held launcher only notes where that runner put it, and counts itself as a job.
    seams.bottleSnapshot = [] { return std::optional<steam::SteamProcessSnapshot>(); };
    seams.updaterProbe = [] { return steam::SteamUpdaterActivitySignature(); };
    seams.launchSteam = [held, onStop](const steam::SteamLaunchEnvironment&, const steam::GameLauncher::SteamCallbacks&,
                                       std::stop_token stop) -> int32_t {
      held->jobs.fetch_add(1);
      struct Done {
        HeldSteamLaunch& held;
        ~Done() { held.jobs.fetch_sub(1); }
      } done{*held};
      if (async::WorkerPool::shared().runsOnWorker()) held->onPoolWorker.store(true);
      if (onStop == OnStop::cancel) {
        std::unique_lock guard(held->lock);
        ++held->entered;
        held->changed.notify_all();
        held->stopAsked = !held->changed.wait(guard, stop, [&] { return held->released; });
        held->changed.notify_all();
        if (held->stopAsked) throw CancellationError();
        return 0;
      }
      // Made before the lock is taken: it runs at once when the stop was asked already.
      const std::stop_callback noteStop(stop, [held] {
        {
          std::lock_guard guard(held->lock);
          held->stopAsked = true;
        }
        held->changed.notify_all();
      });
      std::unique_lock guard(held->lock);
      ++held->entered;
      held->changed.notify_all();
      held->changed.wait(guard, [&] { return held->released; });
      return 0;
    };
    seams.stopWindowsSteam = [] {};
    seams.makeRequestToken = [] { return std::string(64, 'a'); };
    seams.wineBinaryPath = [] { return std::optional<std::filesystem::path>(); };
    seams.services.activateNWJSRuntimeLaunch = [](const app::gateway::SteamLaunchContext&) { return false; };
    seams.services.activateD3D12On7Guard = [](const app::gateway::SteamLaunchContext&) { return false; };
    seams.services.activateLaunchPrepare = [](const app::gateway::SteamLaunchContext&) { return false; };
    seams.services.launchPrepareSessionCanCancel = [] { return false; };
    seams.services.supportsForeignWindowSurface = [](const std::filesystem::path&) { return false; };
    seams.services.activateInputSource = [](const app::gateway::SteamLaunchContext&) { return false; };
    seams.services.startReceiving = [] {};
    seams.audioCaptureStatus = [] { return platform::MediaAccess::AuthorizationStatus::authorized; };
    seams.memorySnapshot = [] { return std::optional<steam::SystemMemorySnapshot>(); };
  }
};

}  // namespace kelmar::testing
