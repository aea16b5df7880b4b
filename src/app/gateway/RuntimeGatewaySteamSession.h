#pragma once
// The Steam session model's own types: why a launch is refused, the admission rule, the
// launch environment of a session's context, and the seams through which the launch,
// the stop, the watchdogs and the quit settle reach the outside world. The operations
// themselves are the gateway model's (RuntimeGatewayModel.h), in
// RuntimeGatewaySteamLaunch.cpp, RuntimeGatewaySteamStop.cpp,
// RuntimeGatewaySteamWatchdogs.cpp, RuntimeGatewayLaunchRetry.cpp and
// RuntimeGatewayQuitSettle.cpp.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "ui/presentation/GatewayRecords.h"
#include "app/shell/ShellChangeObservers.h"
#include "app/gateway/GameLaunchEnvironmentError.h"
#include "async/WorkerPool.h"
#include "base/Error.h"
#include "core/SteamGatewaySteamState.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "launch/preparation/LaunchPrepareService.h"
#include "platform/MediaAccess.h"
#include "steam/flow/GameLauncher.h"
#include "steam/flow/SteamLaunchEnvironment.h"
#include "steam/SteamLaunchWatchdog.h"
#include "steam/SteamProcessMonitorSnapshots.h"

namespace kelmar::app::gateway {

namespace SteamLaunchAdmission {
// The pure part of the admission: busy unless stopped, then the slot, then readiness.
std::optional<SteamLaunchRequestError::Case> refusal(core::SteamGatewaySteamState steamState, bool runtimeMutationIsActive,
                                                     bool runtimeIsLaunchable);
}  // namespace SteamLaunchAdmission

// The per-launch context: the bottle, the runtime's Wine binary, the request token and
// what the services accepted.
using SteamLaunchContext = launch::SteamSessionLaunchContext;

namespace SteamLaunchContextEnvironment {
// The variables Steam gets for the session: the token always, the three service flags
// as "1" or "0", the cancel and surface flags only when they hold.
steam::SteamLaunchEnvironment make(const SteamLaunchContext& context);
}  // namespace SteamLaunchContextEnvironment

// The end of a task that a later step waits for (a stop waits for the launch task it
// cancelled). Any thread.
class SteamTaskCompletion {
 public:
  void finish();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
};

// The in-prefix request services a launch activates, in the order it activates them.
// Main thread. Each activation answers whether the service accepted the session.
struct SteamLaunchServiceHooks {
  std::function<bool(const SteamLaunchContext&)> activateNWJSRuntimeLaunch;
  std::function<bool(const SteamLaunchContext&)> activateD3D12On7Guard;
  std::function<bool(const SteamLaunchContext&)> activateLaunchPrepare;
  std::function<bool()> launchPrepareSessionCanCancel;
  // Once the launch-prepare service accepted the session: this start's WebView2 host
  // preparer and the model's answers to its WineMetalGL-retry and mod-loader requests
  // while this Steam runs; the service drops them when it stops.
  std::function<void(launch::LaunchPrepareService::Preparers)> installLaunchPreparers;
  std::function<bool(const std::filesystem::path& wineBinary)> supportsForeignWindowSurface;
  std::function<bool(const SteamLaunchContext&)> activateInputSource;
  // Right before steam.exe starts: the guard's and the launch-prepare service's requests.
  std::function<void()> startReceiving;

  // The process-wide services.
  static SteamLaunchServiceHooks standard();
};

// The session model's outside world; every empty member takes the real one when the
// model is made.
struct RuntimeGatewaySteamSessionEnvironment {
  // The main-thread timer of the waits, polls and watchdog ticks.
  ShellDelay delay;
  // Runs blocking work away from the main thread (the worker pool); every worker job of
  // the gateway model goes through it.
  std::function<void(async::Priority, std::function<void()>)> runInBackground;
  // Runs the launch task, which lasts as long as Steam's start flow waits on Steam and
  // may outlive the model, on a thread of its own (async::TaskThreads), which the
  // application's teardown lets go; never on the pool that static destruction joins.
  std::function<void(std::function<void()>)> runLaunchTask;
  // What runLaunchTask is when left empty: the application's own.
  static void startLaunchTask(std::function<void()> work);
  // A snapshot of the Steam bottle; absent when no Steam process runs there. Blocking.
  std::function<std::optional<steam::SteamProcessSnapshot>()> bottleSnapshot;
  // Steam's updater files in the bottle. Blocking.
  std::function<steam::SteamUpdaterActivitySignature()> updaterProbe;
  // The Steam start flow (GameLauncher::launchSteam); the launcher's exit status. Blocking.
  std::function<int32_t(const steam::SteamLaunchEnvironment&, const steam::GameLauncher::SteamCallbacks&,
                        std::stop_token)>
      launchSteam;
  // Stops Windows Steam after a launch time-out (GameLauncher::stopSteam). Blocking.
  std::function<void()> stopWindowsSteam;
  // A fresh per-launch request token; throws when the random source fails.
  std::function<std::string()> makeRequestToken;
  // The Wine binary of the preferred baseline runtime, when there is one.
  std::function<std::optional<std::filesystem::path>()> wineBinaryPath;
  SteamLaunchServiceHooks services;
  std::function<platform::MediaAccess::AuthorizationStatus()> audioCaptureStatus;
  std::function<void(std::function<void(bool granted)>)> requestAudioCaptureAccess;
  std::function<std::optional<steam::SystemMemorySnapshot>()> memorySnapshot;
};

}  // namespace kelmar::app::gateway
