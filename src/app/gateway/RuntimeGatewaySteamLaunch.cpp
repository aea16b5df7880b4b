// The Steam launch sequence: admission, the waits before a launch, the gated start with
// the per-launch context and the in-prefix services, the launch task over the Steam start
// flow, and what the launcher's exit or error means. Also the session's seams and the
// model's operations hooks, installed when the model is made.
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "app/gateway/RuntimeGatewayModel.h"
#include "async/Cancellation.h"
#include "async/MainThread.h"
#include "async/TaskThreads.h"
#include "base/Uuid.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "baseline/SteamBaselineRuntimePreparer.h"
#include "core/KelmarLog.h"
#include "graphics/prefix/LegacyGraphicsMigration.h"
#include "launch/D3D12On7GuardService.h"
#include "launch/InputSourceLaunchService.h"
#include "launch/preparation/LaunchPrepareService.h"
#include "localization/L10n.h"
#include "nwjs/NWJSRuntimeLaunchService.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeSteamOperationGate.h"
#include "steam/flow/SteamBaselineFlowChecks.h"
#include "steam/SteamLaunchHandoff.h"
#include "steam/SteamProcessMonitor.h"
#include "webview2/WebView2LaunchSupport.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app::gateway {

using steam::SteamLaunchPhase;
using steam::SteamProcessSnapshot;
using State = SteamGatewaySteamState;
using RequestCase = SteamLaunchRequestError::Case;

namespace {

// The longest a launch request waits for Steam stops already in flight. With the step below that
// allows roughly 600 checks before the request is refused as steamSessionBusy. The deadline is
// fixed once, in beginSteamLaunch, so the polls do not extend it.
constexpr async::Seconds kStopWaitLimit{60};
constexpr async::Seconds kStopWaitStep{0.1};

// Puts a refusal into the form the `done` callbacks take, where a null pointer means that the
// launch was started.
std::exception_ptr requestError(RequestCase kase) {
  return std::make_exception_ptr(SteamLaunchRequestError(kase));
}

// weakly_canonical resolves the part of the path that exists and accepts a missing tail, so a
// bottle that has not been created yet still gets a path; if it fails, the path is only tidied as
// text. Trailing slashes then go, so "/a/bottle/" and "/a/bottle" give the same string, while the
// size check keeps a bare "/" from becoming empty.
std::string standardPrefixPath(const std::filesystem::path& bottle) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(bottle, error);
  if (error) resolved = bottle.lexically_normal();
  std::string text = resolved.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Whether an error is the legacy graphics migration's, and which.
std::optional<graphics::prefix::LegacyGraphicsMigrationError> environmentUpgradeError(const std::exception_ptr& error) {
  // An exception_ptr shows its type only when it is thrown again. `error` must not be null; the
  // one caller passes on what a catch block captured.
  try {
    std::rethrow_exception(error);
  } catch (const graphics::prefix::LegacyGraphicsMigrationError& migration) {
    return migration;
  } catch (...) {
    return std::nullopt;
  }
}


}  // namespace

// The flag never goes back to false, so one completion serves one launch and a wait that begins
// after the finish returns at once. It is set under the mutex, because a waiter between its check
// and its sleep would otherwise miss the notification.
void SteamTaskCompletion::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  // Notified after the lock is released, so a woken waiter does not run straight into a mutex that
  // is still held.
  changed_.notify_all();
}

// Blocks without a time limit until the launch task's thread has finished. The predicate covers
// both spurious wake-ups and a finish that came first.
void SteamTaskCompletion::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return finished_; });
}

// The order decides which reason the caller hears. With Steam stopped, a mutation active and the
// runtime not launchable, the answer is runtimeMutationInProgress, so beginSteamLaunch does not
// publish its request to set up Steam.
std::optional<RequestCase> SteamLaunchAdmission::refusal(SteamGatewaySteamState steamState,
                                                         bool runtimeMutationIsActive, bool runtimeIsLaunchable) {
  if (steamState != State::stopped) return RequestCase::steamSessionBusy;
  if (runtimeMutationIsActive) return RequestCase::runtimeMutationInProgress;
  if (runtimeIsLaunchable) return std::nullopt;
  return RequestCase::runtimeNotReady;
}

// Turns the answers that startSteamLaunch collected into the variables Steam is started with. A
// service that declined arrives here as false, so its feature is not announced to the prefix.
steam::SteamLaunchEnvironment SteamLaunchContextEnvironment::make(const SteamLaunchContext& context) {
  steam::SteamLaunchServices services;
  services.nwjsAutoActive = context.automaticNWJSLaunch;
  services.d3d12On7GuardActive = context.d3d12On7Guard;
  services.launchPrepareActive = context.launchPrepare;
  services.launchPrepareCanCancel = context.launchPrepareCancel;
  services.foreignWindowSurfaces = context.foreignWindowSurface;
  // Passed on whether or not the input source service accepted the session; that answer is not
  // part of the context and decides only the wrapper hosts.
  services.inputSourceToken = context.inputSourceToken;
  return steam::SteamLaunchEnvironmentBuilder::make(services);
}

// The hooks over the real services. Each lambda looks up its shared service when it is called, so
// making the set activates nothing.
SteamLaunchServiceHooks SteamLaunchServiceHooks::standard() {
  SteamLaunchServiceHooks hooks;
  hooks.activateNWJSRuntimeLaunch = [](const SteamLaunchContext& context) {
    return nwjs::NWJSRuntimeLaunchService::shared().activate(context);
  };
  hooks.activateD3D12On7Guard = [](const SteamLaunchContext& context) {
    return launch::D3D12On7GuardService::shared().activate(context);
  };
  hooks.activateLaunchPrepare = [](const SteamLaunchContext& context) {
    return launch::LaunchPrepareService::shared().activate(context);
  };
  hooks.launchPrepareSessionCanCancel = [] { return launch::LaunchPrepareService::shared().sessionCanCancel(); };
  // Has to follow activateLaunchPrepare, since preparers set before it would be lost.
  hooks.installLaunchPreparers = [](launch::LaunchPrepareService::Preparers preparers) {
    // Activation cleared the previous session's preparers.
    auto& service = launch::LaunchPrepareService::shared();
    service.hostPreparer = std::move(preparers.host);
    service.wineMetalGLPreparer = std::move(preparers.wineMetalGL);
    service.nativeFilePreparer = std::move(preparers.nativeFiles);
  };
  hooks.supportsForeignWindowSurface = [](const std::filesystem::path& wine) {
    return webview2::WebView2LaunchSupport::supportsForeignWindowSurface(wine);
  };
  hooks.activateInputSource = [](const SteamLaunchContext& context) {
    return launch::InputSourceLaunchService::shared().activate(context);
  };
  // Kept apart from activation: the services are activated on the main thread while the launch is
  // being set up, but they begin to receive only from the launch task, once the caller's own step
  // before Steam has run.
  hooks.startReceiving = [] {
    launch::D3D12On7GuardService::shared().startReceiving();
    launch::LaunchPrepareService::shared().startReceiving();
  };
  return hooks;
}

// The work blocks for as long as Steam runs, so it gets a task thread; on the worker pool it would
// hold a worker for all that time.
void RuntimeGatewaySteamSessionEnvironment::startLaunchTask(std::function<void()> work) {
  async::TaskThreads::start(std::move(work));
}

// Fills only the seams that are still empty, so those supplied with the environment stay in place.
// It must run before the first launch, because the launch code calls most of the seams without
// checking them.
void RuntimeGatewayModel::installSteamSession() {
  auto& seams = environment_.steamSession;
  // The two paths are copied so that the seams below hold no pointer to the model: the launch task
  // keeps its own copy of them and may outlive it.
  const std::filesystem::path bottle = steamBottle_;
  const std::filesystem::path runtimeDir = runtimeDir_;
  if (!seams.delay) seams.delay = mainThreadDelay();
  if (!seams.runInBackground)
    seams.runInBackground = [](async::Priority priority, std::function<void()> work) {
      async::WorkerPool::shared().detach(priority, std::move(work));
    };
  if (!seams.runLaunchTask) seams.runLaunchTask = RuntimeGatewaySteamSessionEnvironment::startLaunchTask;
  if (!seams.bottleSnapshot)
    seams.bottleSnapshot = [bottle] { return steam::SteamProcessMonitor::snapshotHere(bottle); };
  if (!seams.updaterProbe) seams.updaterProbe = [bottle] { return steam::SteamLaunchActivityProbe::snapshot(bottle); };
  if (!seams.launchSteam)
    seams.launchSteam = [](const steam::SteamLaunchEnvironment& variables,
                           const steam::GameLauncher::SteamCallbacks& callbacks, std::stop_token stop) {
      return steam::GameLauncher::launchSteam(variables, callbacks, stop);
    };
  if (!seams.stopWindowsSteam) seams.stopWindowsSteam = [] { steam::GameLauncher::stopSteam(); };
  if (!seams.makeRequestToken) seams.makeRequestToken = steam::SteamLaunchEnvironmentBuilder::makeInputSourceToken;
  // Looks the runtime up anew at each launch, so one installed or replaced since the last launch
  // is found. No match leaves the context without a wine path, which also switches foreign window
  // surfaces off.
  if (!seams.wineBinaryPath)
    seams.wineBinaryPath = [runtimeDir]() -> std::optional<std::filesystem::path> {
      const auto runtime = baseline::SteamBaselineRuntimeLocator::preferred(
          runtimeDir, baseline::SteamBaselineRuntimePreparer::currentRequiredFingerprint(std::nullopt));
      if (!runtime) return std::nullopt;
      return runtime->wineBinary();
    };
  // One hook stands for the whole set: if it is empty, all the others are replaced too. A custom
  // set therefore has to fill this one, and also the activation hooks, which startSteamLaunch
  // calls unchecked; only installLaunchPreparers and startReceiving may stay empty.
  if (!seams.services.activateNWJSRuntimeLaunch) seams.services = SteamLaunchServiceHooks::standard();
  if (!seams.audioCaptureStatus) seams.audioCaptureStatus = platform::MediaAccess::audioCaptureStatus;
  if (!seams.requestAudioCaptureAccess)
    seams.requestAudioCaptureAccess = platform::MediaAccess::requestAudioCaptureAccess;
  if (!seams.memorySnapshot) seams.memorySnapshot = steam::SystemMemorySnapshot::current;
  // Comes after the snapshot seam has been filled, because the operation takes a copy of it; built
  // earlier, it could receive an empty function.
  if (!services_.steamStopOperation) {
    auto snapshot = seams.bottleSnapshot;
    services_.steamStopOperation = liveSteamStopOperation([] { steam::GameLauncher::stopSteam(); }, snapshot);
  }

  // The hooks through which the rest of the model and its owners reach the session.
  std::weak_ptr<int> alive = alive_;
  // The hooks hold a bare `this`, so each looks at `alive` before using it. Those with a `done`
  // callback still answer when the model is gone, here with no outcome, so that their caller is
  // not left waiting.
  operations_.settleForQuit = [this, alive](async::Seconds timeout, async::Seconds pollInterval,
                                            std::function<void(std::optional<core::AppQuitCoordinator::Outcome>)> done) {
    if (alive.expired()) {
      done(std::nullopt);
      return;
    }
    settleForQuit(timeout, pollInterval, [done](core::AppQuitCoordinator::Outcome outcome) { done(outcome); });
  };
  operations_.beginSteamLaunch = [this, alive](std::function<void(std::stop_token)> beforeStartingSteam,
                                               std::stop_token stop, std::function<void(std::exception_ptr)> done) {
    if (alive.expired()) {
      done(requestError(RequestCase::operationBusy));
      return;
    }
    // The empty argument is onFailure. Callers of this hook learn through `done` whether the
    // launch was started; if the task then finds the bottle occupied, they see that only in the
    // model's state.
    beginSteamLaunch(std::move(beforeStartingSteam), {}, std::move(stop), std::move(done));
  };
  operations_.recordSteamPredecessor = [this, alive](const std::optional<SteamProcessSnapshot>& snapshot) {
    if (!alive.expired()) recordSteamPredecessor(snapshot);
  };
  operations_.finishSteamLaunchTimeout = [this, alive](const std::string& launchID,
                                                       steam::SteamLaunchTimeoutReason reason, Date at) {
    if (!alive.expired()) finishSteamLaunchTimeout(launchID, reason, at);
  };
  operations_.stopSteam = [this, alive] {
    if (!alive.expired()) stopSteam();
  };
}

// The input source answer is a separate argument because that service is activated last, when the
// context is already complete.
recipes::CompatibilityRecipeWrapperHosts RuntimeGatewayModel::steamSessionWrapperHosts(const SteamLaunchContext& context,
                                                                                      bool inputSourceAccepted) {
  return {.inputSource = inputSourceAccepted, .nwjs = context.automaticNWJSLaunch};
}

// Asked twice in each launch, once before the permission prompt and again inside the gate, since a
// quit, a stop or a mutation may begin in between. A stop in flight refuses the launch even if
// steamState already reads stopped.
std::optional<RequestCase> RuntimeGatewayModel::steamLaunchAdmission() const {
  if (quitCoordinator_.isQuitting()) return RequestCase::operationBusy;
  if (state_.steamStopsInFlight() > 0) return RequestCase::steamSessionBusy;
  return SteamLaunchAdmission::refusal(state_.steamState(), runtimeMutationIsActive(), runtimeIsLaunchable());
}

// Control passes through a chain of callbacks: the wait for stops, the wait for graphics seeding,
// admission, the audio permission, then the gated start. A null `done` means that the launch task
// was started, not that Steam is up. What goes wrong later is told through onFailure or the
// published failure. beforeStartingSteam runs on the launch task's thread, not on the main one.
void RuntimeGatewayModel::beginSteamLaunch(std::function<void(std::stop_token)> beforeStartingSteam,
                                           std::function<void(const SteamLaunchRequestError&)> onFailure,
                                           std::stop_token stop, std::function<void(std::exception_ptr)> done) {
  std::weak_ptr<int> alive = alive_;
  const Date deadline = clock_.now() + std::chrono::duration_cast<Date::duration>(kStopWaitLimit);
  // 1, 2: the waits; 3 to 6 once they are through.
  waitForSteamStops(
      deadline,
      [this, alive, before = std::move(beforeStartingSteam), onFailure = std::move(onFailure), stop,
       done = std::move(done)](std::exception_ptr stopsError) mutable {
        // Returns before `this` is used: among the errors the wait reports is that the model has
        // gone.
        if (stopsError) {
          done(stopsError);
          return;
        }
        waitForGraphicsSeeding(
            [this, alive, before = std::move(before), onFailure = std::move(onFailure), stop,
             done = std::move(done)](std::exception_ptr seedError) mutable {
              if (seedError) {
                done(seedError);
                return;
              }
              // 3.
              if (const auto refusal = steamLaunchAdmission()) {
                // Only this refusal is also published as a failure; the others go to the caller
                // alone and leave the screen's state as it was.
                if (*refusal == RequestCase::runtimeNotReady)
                  set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>(ui::GatewayFailure::make(
                                                         L10n::tr("Set up Windows Steam before opening it."))));
                done(requestError(*refusal));
                return;
              }
              // 4. The answer is not used; an undecided permission is asked once.
              auto gated = [this, alive, before = std::move(before), onFailure = std::move(onFailure), stop,
                            done = std::move(done)]() mutable {
                // The permission prompt can stay open for any length of time, so the model may
                // have gone before the answer comes.
                if (alive.expired()) {
                  done(requestError(RequestCase::operationBusy));
                  return;
                }
                gatedSteamLaunchStart(std::move(before), std::move(onFailure), stop, std::move(done));
              };
              // Any decided permission, granted or denied, goes straight on: the launch does not
              // depend on the answer.
              if (environment_.steamSession.audioCaptureStatus() !=
                  platform::MediaAccess::AuthorizationStatus::notDetermined) {
                gated();
                return;
              }
              // `gated` moves its callbacks out when it runs, so it may run only once, and every
              // copy of the completion has to share this one instance. The post brings the launch
              // back to the main thread, whatever thread the request completes on.
              auto once = std::make_shared<decltype(gated)>(std::move(gated));
              environment_.steamSession.requestAudioCaptureAccess(
                  [once](bool) { async::mainThread().post([once] { (*once)(); }); });
            },
            stop);
      },
      stop);
}

// Polls on the main thread without blocking it. Cancellation is looked at first and the deadline
// last, so a stop that ends just as the time runs out still lets the launch proceed. With no stop
// in flight, `proceed` runs at once on the caller's stack.
void RuntimeGatewayModel::waitForSteamStops(Date deadline, std::function<void(std::exception_ptr)> proceed,
                                            std::stop_token stop) {
  if (stop.stop_requested()) {
    proceed(std::make_exception_ptr(CancellationError()));
    return;
  }
  if (state_.steamStopsInFlight() < 1) {
    proceed(nullptr);
    return;
  }
  if (clock_.now() >= deadline) {
    proceed(requestError(RequestCase::steamSessionBusy));
    return;
  }
  std::weak_ptr<int> alive = alive_;
  environment_.steamSession.delay(kStopWaitStep, [this, alive, deadline, proceed = std::move(proceed), stop]() mutable {
    // A delay that fires after the model has gone still answers, so the request does not end in
    // silence.
    if (alive.expired()) {
      proceed(requestError(RequestCase::operationBusy));
      return;
    }
    waitForSteamStops(deadline, std::move(proceed), stop);
  });
}

void RuntimeGatewayModel::waitForGraphicsSeeding(std::function<void(std::exception_ptr)> proceed,
                                                 std::stop_token stop) {
  // No time limit: the wait wakes when the model changes (the seeding gives the slot
  // back) and when the caller gives up; a quit that began meanwhile refuses the launch.
  const auto answer = [this, stop]() -> std::optional<std::exception_ptr> {
    // The answer has three values: an empty optional means keep waiting, a null exception pointer
    // means go ahead, and a real one ends the request. Seeding that has finished wins over a quit,
    // which the admission check then catches.
    if (stop.stop_requested()) return std::make_exception_ptr(CancellationError());
    if (state_.runtimeMutation() != ui::RuntimeGatewayMutation::installingGraphicsComponents)
      return std::exception_ptr();
    if (quitInProgress()) return requestError(RequestCase::operationBusy);
    return std::nullopt;
  };
  // The usual case, with no seeding under way, goes on without looking at `stop`; a request
  // already cancelled is caught later, at the gate.
  if (state_.runtimeMutation() != ui::RuntimeGatewayMutation::installingGraphicsComponents) {
    proceed(nullptr);
    return;
  }
  // Settles a cancellation or a quit that is already there. Registering first would leave the
  // request waiting for some later change to notice it.
  if (auto now = answer()) {
    proceed(*now);
    return;
  }
  // What one waiting request keeps alive: its observation of the model, its stop callback and its
  // continuation. The callbacks hold the waiter and the waiter holds them, so the step that ends
  // the wait has to release both registrations.
  struct Waiter {
    platform::NotificationCenter::Token token;
    std::optional<std::stop_callback<std::function<void()>>> cancellation;
    std::function<void(std::exception_ptr)> proceed;
  };
  auto waiter = std::make_shared<Waiter>();
  waiter->proceed = std::move(proceed);
  std::weak_ptr<int> alive = alive_;
  auto wake = [this, alive, waiter, answer] {
    // An empty `proceed` marks a request that has been answered. A model change and a cancellation
    // can both wake it, and the second one must do nothing.
    if (alive.expired() || !waiter->proceed) return;
    const auto result = answer();
    if (!result) return;
    auto finish = std::move(waiter->proceed);
    // A moved-from std::function is in an unspecified state, so it is emptied explicitly; the
    // check above depends on that.
    waiter->proceed = nullptr;
    // Ended outside the observers' notification, so the launch starts on a clean stack.
    async::mainThread().post([waiter, finish = std::move(finish), error = *result] {
      // Both registrations go before the continuation runs, so the state changes made by the
      // launch cannot wake this request again.
      waiter->token = {};
      waiter->cancellation.reset();
      finish(error);
    });
  };
  waiter->token = observe(wake);
  std::weak_ptr<Waiter> weakWaiter = waiter;
  // A stop callback runs on the thread that asks for the stop, or right here if that has already
  // happened. Posting `wake` keeps the model's state read on the main thread and outside the
  // callback itself.
  waiter->cancellation.emplace(stop, std::function<void()>([wake] { async::mainThread().post(wake); }));
}

// The gate may be held by other work for a while, so waiting for it on a worker keeps the main
// thread free. It covers the start only: it is given back once startSteamLaunch returns, not when
// Steam ends.
void RuntimeGatewayModel::gatedSteamLaunchStart(std::function<void(std::stop_token)> beforeStartingSteam,
                                                std::function<void(const SteamLaunchRequestError&)> onFailure,
                                                std::stop_token stop, std::function<void(std::exception_ptr)> done) {
  std::weak_ptr<int> alive = alive_;
  // Read here, on the main thread, so that the worker does not have to reach into the model for
  // it.
  recipes::CompatibilityRecipeSteamOperationGate* gate = services_.compatibilityRecipeSteamOperationGate;
  // The gate is taken on a worker; the start itself is a main-thread step it waits for.
  environment_.steamSession.runInBackground(
      async::Priority::userInitiated, [this, alive, gate, before = std::move(beforeStartingSteam),
                                       onFailure = std::move(onFailure), stop, done = std::move(done)]() mutable {
        std::exception_ptr result;
        try {
          gate->withLock(
              [&] {
                // Capturing by reference is sound because the worker stays in this call until the
                // step has run; `result` is written on the main thread and read by the worker
                // afterwards. The model and the stop request are checked again here, since time
                // has passed while the gate was awaited.
                async::askMainThread([&, this] {
                  if (alive.expired()) {
                    result = requestError(RequestCase::operationBusy);
                  } else if (stop.stop_requested()) {
                    result = std::make_exception_ptr(CancellationError());
                  } else {
                    try {
                      const auto refusal = startSteamLaunch(std::move(before), std::move(onFailure));
                      result = refusal ? requestError(*refusal) : std::exception_ptr();
                    } catch (...) {
                      // Keeps an exception from the start, such as a failing token source, inside
                      // the main-thread step and takes it to the worker as a result.
                      result = std::current_exception();
                    }
                  }
                });
              },
              stop);
        } catch (...) {
          result = std::current_exception();
        }
        // Posted after withLock has returned, so `done` runs on the main thread with the gate
        // already free.
        async::mainThread().post([done = std::move(done), result] { done(result); });
      });
}

// Runs on the main thread with the gate held. The order is admission, token, services, published
// state, watchdog and last the task, so the steps the task posts back find the launch ID they are
// compared with. A refusal returns before anything has changed; an empty result means that the
// task has been handed over.
std::optional<RequestCase> RuntimeGatewayModel::startSteamLaunch(
    std::function<void(std::stop_token)> beforeStartingSteam,
    std::function<void(const SteamLaunchRequestError&)> onFailure) {
  auto& seams = environment_.steamSession;
  // 1.
  if (const auto refusal = steamLaunchAdmission()) return refusal;
  // 2. The token first: a failing random source refuses the launch before anything changed.
  SteamLaunchContext context;
  context.inputSourceToken = seams.makeRequestToken();
  context.prefixPath = standardPrefixPath(steamBottle_);
  // A missing wine binary does not stop the launch here; the services are activated with a context
  // that has no wine path.
  if (const auto wine = seams.wineBinaryPath()) context.wineBinaryPath = wine->string();
  // 3. A declined service logs its reason and leaves its feature off.
  context.automaticNWJSLaunch = seams.services.activateNWJSRuntimeLaunch(context);
  // Each hook sees the context as filled so far: the token, the prefix, the wine path and the
  // answers of the hooks before it.
  context.d3d12On7Guard = seams.services.activateD3D12On7Guard(context);
  context.launchPrepare = seams.services.activateLaunchPrepare(context);
  if (context.launchPrepare && seams.services.installLaunchPreparers)
    seams.services.installLaunchPreparers({makeWebView2HostPreparer(steamBottle_), makeWineMetalGLPreparer(steamBottle_),
                                           makeNativeFilePreparer(steamBottle_)});
  // Asked only of a session that was just accepted. For a declined service the flag stays false
  // and the question is not put.
  context.launchPrepareCancel = context.launchPrepare && seams.services.launchPrepareSessionCanCancel();
  context.foreignWindowSurface =
      context.wineBinaryPath && seams.services.supportsForeignWindowSurface(*context.wineBinaryPath);
  // 4.
  if (operations_.beginSteamDiagnosticsSession) operations_.beginSteamDiagnosticsSession(clock_.now());
  // 5.
  const Date now = clock_.now();
  // 6.
  const bool inputSourceAccepted = seams.services.activateInputSource(context);
  // The launch preparation ahead of steam.exe, and every reconciliation until the next
  // start, write wrapper lines only for the hosts that this session serves.
  recipes::CompatibilityRecipeExecutor::setSessionWrapperHosts(steamSessionWrapperHosts(context, inputSourceAccepted));
  // 7.
  const std::string launchID = Uuid::random();
  set(&RuntimeGatewayState::activeLaunchID, std::optional<std::string>(launchID));
  state_.steamWindowForegroundCoordinator.beginLaunch(launchID);
  // 8.
  set(&RuntimeGatewayState::pendingSteamLaunchExitStatus, std::optional<int32_t>());
  set(&RuntimeGatewayState::steamLaunchHandoffEvidence, std::optional<steam::SteamLaunchHandoffEvidence>());
  // recordSteamPredecessor keeps the first PID it sees and adds to the webhelper set, so values
  // left from the last launch would be taken for this one's processes when a handoff is judged.
  state_.initialSteamLaunchPID.reset();
  state_.preExitSteamWebhelperPIDs.clear();
  set(&RuntimeGatewayState::lastSteamUpdaterActivityAt, std::optional<Date>());
  // 9.
  set(&RuntimeGatewayState::steamState, State::launching);
  // The status and the watchdog evidence share one instant, so the elapsed time on screen and the
  // watchdog's count from the same start.
  ui::SteamLaunchStatus status;
  status.phase = SteamLaunchPhase::startingTask;
  status.startedAt = now;
  status.updatedAt = now;
  set(&RuntimeGatewayState::steamLaunchStatus, status);
  // 10.
  set(&RuntimeGatewayState::steamLaunchWatchdogEvidence,
      std::optional<steam::SteamLaunchWatchdogEvidence>(steam::SteamLaunchWatchdogEvidence::started(now)));
  // 11.
  clearFailure();
  observer_->refreshNow();
  // 12.
  startLaunchWatchdog(launchID);
  // 13. A handle left from an earlier launch is replaced, not cancelled.
  std::stop_source task;
  // The stop handle can only ask the task to end; this object tells when its thread really has.
  // Both are stored before the thread starts, so a stop or quit that comes right away finds them.
  auto completion = std::make_shared<SteamTaskCompletion>();
  state_.steamLaunchTask = task;
  steamLaunchTaskCompletion_ = completion;
  // The task lives as long as Steam and may outlive the model: it runs on its own copy
  // of the seams, and `this` is touched only in main-thread steps that find it alive.
  auto taskSeams = std::make_shared<const RuntimeGatewaySteamSessionEnvironment>(seams);
  seams.runLaunchTask([this, alive = std::weak_ptr<int>(alive_), taskSeams, launchID, context,
                       before = std::move(beforeStartingSteam), onFailure = std::move(onFailure),
                       stop = task.get_token(), completion]() mutable {
    runSteamLaunchTask(*taskSeams, alive, launchID, context, std::move(before), std::move(onFailure), stop,
                       completion);
  });
  // 14.
  return std::nullopt;
}

// Off the main thread: reads only `seams`, the task's own; every step on the model is a
// post that checks, through `alive`, that the model is still there.
void RuntimeGatewayModel::runSteamLaunchTask(const RuntimeGatewaySteamSessionEnvironment& seams,
                                             std::weak_ptr<int> alive, const std::string& launchID,
                                             const SteamLaunchContext& context,
                                             std::function<void(std::stop_token)> beforeStartingSteam,
                                             std::function<void(const SteamLaunchRequestError&)> onFailure,
                                             std::stop_token stop, std::shared_ptr<SteamTaskCompletion> finished) {
  // The model is looked for when the step runs, not when it is posted, because it may be destroyed
  // in between. Steps for a model that has gone are dropped.
  const auto onMain = [alive](std::function<void()> step) {
    async::mainThread().post([alive, step = std::move(step)] {
      if (!alive.expired()) step();
    });
  };
  // The destructor signals on every way out: the occupied bottle, the abandoned thread, a normal
  // exit and an error. It runs after the last step has been posted, not after that step has run,
  // so a waiter knows that the thread is finished but not that the model's state is up to date.
  struct Finish {
    std::shared_ptr<SteamTaskCompletion> completion;
    ~Finish() { completion->finish(); }
  } finish{finished};
  try {
    // 1, 2.
    if (const auto occupied = seams.bottleSnapshot()) {
      // Admission judged by the model's own state, while this looks into the bottle itself and can
      // find a Steam the model does not know of. Nothing is launched then; the running session is
      // handed to the model instead.
      onMain([this, occupied = *occupied, launchID, onFailure] {
        refuseLaunchOverOccupiedSession(occupied, launchID, onFailure);
      });
      return;
    }
    // 3.
    steam::GameLauncher::SteamCallbacks callbacks;
    // The caller's step comes first, and if it throws, the services do not begin to receive.
    // Asking the main thread, rather than posting, makes the callback return only once receiving
    // has begun.
    callbacks.beforeStartingSteam = [before = std::move(beforeStartingSteam), alive,
                                     startReceiving = seams.services.startReceiving](std::stop_token token) {
      if (before) before(token);
      async::askMainThread([&alive, &startReceiving] {
        if (!alive.expired() && startReceiving) startReceiving();
      });
    };
    // Called away from the main thread. The launch ID travels with each report, so one that
    // arrives after its launch has ended is recognised and dropped.
    callbacks.progress = [this, onMain, launchID](SteamLaunchPhase phase) {
      onMain([this, launchID, phase] { steamLaunchProgress(launchID, phase); });
    };
    callbacks.fontProgress = [this, onMain, launchID](const host::FontPreparationEvidence& evidence) {
      onMain([this, launchID, evidence] { steamLaunchFontEvidence(launchID, evidence); });
    };
    // Holds this thread until the launcher exits and returns its exit status; a setup error or a
    // cancellation leaves by the catch below.
    const int32_t status = seams.launchSteam(SteamLaunchContextEnvironment::make(context), callbacks, stop);
    // A Steam that ended after the teardown let this thread go finds the process ending.
    if (async::TaskThreads::abandoned()) return;
    // 4.
    auto after = seams.bottleSnapshot();
    // The bottle is looked at again after the exit, because the status alone cannot tell whether
    // Steam has gone or goes on in another process.
    onMain([this, launchID, after = std::move(after), status] { handleLauncherExit(launchID, after, status); });
  } catch (...) {
    // 5.
    onMain([this, launchID, error = std::current_exception()] { handleLauncherError(launchID, error); });
  }
}

// A repeated phase is dropped before anything is recorded, so a launcher that keeps reporting the
// same phase neither renews the status time nor counts as launch activity.
void RuntimeGatewayModel::steamLaunchProgress(const std::string& launchID, SteamLaunchPhase phase) {
  if (state_.activeLaunchID() != launchID) return;
  if (phase == state_.steamLaunchStatus().phase) return;
  const Date now = clock_.now();
  refreshSteamInstallationState();
  set(&RuntimeGatewayState::steamLaunchStatus, state_.steamLaunchStatus().updating(phase, now));
  // Works on a copy and publishes it whole, since a published value can be changed only through
  // set().
  if (auto evidence = state_.steamLaunchWatchdogEvidence()) {
    evidence->preparationPhase = phase;
    set(&RuntimeGatewayState::steamLaunchWatchdogEvidence, evidence);
  }
  recordSteamLaunchActivity(steam::SteamLaunchActivitySource::launchPhase, now);
  // The reports are read again as the launch enters startingSteam, but not before the runtime
  // publication recovery has completed.
  if (phase == SteamLaunchPhase::startingSteam && state_.runtimePublicationRecoveryCompleted) refreshRuntimeReports();
}

void RuntimeGatewayModel::steamLaunchFontEvidence(const std::string& launchID,
                                                  const host::FontPreparationEvidence& evidence) {
  // Needs the launching state as well as the ID: the ID may stay in place once Steam is up, and
  // font evidence has no meaning for the watchdog by then.
  if (state_.activeLaunchID() != launchID || state_.steamState() != State::launching) return;
  if (const auto& current = state_.steamLaunchWatchdogEvidence())
    set(&RuntimeGatewayState::steamLaunchWatchdogEvidence,
        std::optional<steam::SteamLaunchWatchdogEvidence>(current->recordingFontPreparation(evidence)));
}

// The caller hears of the refusal even if this launch is no longer the active one; only the state
// changes depend on the ID. No failure is published, because the session found in the bottle is
// adopted. Its snapshot is applied last, since ending the launch would otherwise overwrite what
// the snapshot sets with the stopped state.
void RuntimeGatewayModel::refuseLaunchOverOccupiedSession(
    const SteamProcessSnapshot& snapshot, const std::string& launchID,
    const std::function<void(const SteamLaunchRequestError&)>& onFailure) {
  // 1.
  if (onFailure) onFailure(SteamLaunchRequestError(RequestCase::steamSessionBusy));
  // 2.
  if (state_.activeLaunchID() != launchID) return;
  endLaunchAsStopped();
  endDiagnosticsSession(clock_.now(), std::nullopt, std::nullopt, false);
  clearFailure();
  applySteamProcessSnapshot(snapshot);
}

// The launcher's exit is not taken for the end of Steam. A snapshot that is ready for the user is
// accepted whatever the status, so even status 1 counts as success then. Otherwise the classifier
// weighs the status, the snapshot, the phase and the last updater activity.
void RuntimeGatewayModel::handleLauncherExit(const std::string& launchID,
                                             const std::optional<SteamProcessSnapshot>& snapshot, int32_t status) {
  // 1, 2, 3.
  if (state_.activeLaunchID() != launchID) return;
  set(&RuntimeGatewayState::steamProcessSnapshot, snapshot);
  if (snapshot && snapshot->isReadyForUser()) {
    acceptReadySteamSnapshot(*snapshot, launchID, clock_.now());
    return;
  }
  // 4.
  const Date now = clock_.now();
  // The processes known from before the exit are filled in first, so that observingSuccessor can
  // tell them from new ones in the snapshot.
  auto handoff = steam::SteamLaunchHandoffEvidence::pending(status, now);
  handoff.predecessorSteamPID = state_.initialSteamLaunchPID;
  handoff.predecessorWebhelperPIDs =
      std::vector<int32_t>(state_.preExitSteamWebhelperPIDs.begin(), state_.preExitSteamWebhelperPIDs.end());
  handoff = handoff.observingSuccessor(snapshot, now);
  // 5.
  const auto disposition = steam::SteamLaunchExitClassifier::disposition(
      status, snapshot, state_.steamLaunchStatus().phase, state_.lastSteamUpdaterActivityAt(), now);
  // 6.
  switch (disposition) {
    // An ordinary end, with no failure shown. The snapshot published above is cleared again, since
    // the session is over.
    case steam::SteamLaunchExitDisposition::closedAfterUIBootstrap:
      endLaunchAsStopped();
      set(&RuntimeGatewayState::steamProcessSnapshot, std::optional<SteamProcessSnapshot>());
      endDiagnosticsSession(now, std::nullopt, std::nullopt, false);
      clearFailure();
      return;
    // The launch stays active and its state untouched. The exit status and the handoff evidence
    // are kept, so that the outcome can be decided once a successor appears or the grace period
    // runs out.
    case steam::SteamLaunchExitDisposition::updaterActive:
      set(&RuntimeGatewayState::pendingSteamLaunchExitStatus, std::optional<int32_t>(status));
      set(&RuntimeGatewayState::steamLaunchHandoffEvidence, std::optional<steam::SteamLaunchHandoffEvidence>(handoff));
      core::KelmarLog::info("Steam launcher exited during updater activity",
                            "status=" + std::to_string(status) + " waiting" +
                                std::to_string(steam::SteamLaunchHandoffEvidence::kHandoffGrace.count()) +
                                "s for a successor process");
      return;
    case steam::SteamLaunchExitDisposition::steamStillRunning:
    case steam::SteamLaunchExitDisposition::awaitingSuccessor: {
      // The exit status stays pending only until a successor has been seen: with status 0 and no
      // successor, 0 is kept; once successorFirstSeenAt is set, the pending value is cleared.
      handoff = handoff.keepingWaiting(state_.lastSteamUpdaterActivityAt(), now);
      set(&RuntimeGatewayState::steamLaunchHandoffEvidence, std::optional<steam::SteamLaunchHandoffEvidence>(handoff));
      set(&RuntimeGatewayState::pendingSteamLaunchExitStatus,
          handoff.successorFirstSeenAt ? std::optional<int32_t>() : std::optional<int32_t>(status));
      // The snapshot may be empty, so it is read only after hasSteamProcess has found a process in
      // it; otherwise the phase falls back to steamProcessStarted.
      const SteamLaunchPhase phase =
          steam::hasSteamProcess(snapshot) ? launchPhase(*snapshot) : SteamLaunchPhase::steamProcessStarted;
      set(&RuntimeGatewayState::steamLaunchStatus, state_.steamLaunchStatus().updating(phase, now));
      return;
    }
    case steam::SteamLaunchExitDisposition::failed:
      failLaunchWithExitStatus(status, now);
      return;
  }
}

// The launch is ended before the error is examined, so each path below, cancellation included,
// leaves Steam stopped and a new launch possible.
void RuntimeGatewayModel::handleLauncherError(const std::string& launchID, std::exception_ptr error) {
  // 1, 2.
  if (state_.activeLaunchID() != launchID) return;
  endLaunchAsStopped();
  const Date now = clock_.now();
  // 3.
  if (async::isCancellation(error)) {
    // A cancelled launch publishes no failure and leaves the count of environment upgrade errors
    // alone, so it does not break a run of equal errors.
    endDiagnosticsSession(now, std::nullopt, std::nullopt, false);
    return;
  }
  // 4.
  const std::string message = localizedDescription(error);
  const auto kind =
      steam::SteamBaselineFlow::isSetupFailure(error) ? SteamSessionFailureKind::steamSetupFailed : SteamSessionFailureKind::other;
  endDiagnosticsSession(now, message, kind, false);
  // Counts equal migration errors in a row. Error A gives 1, A again gives 2, a different
  // migration error B gives 1, and an error of another kind gives 0 and clears the remembered one,
  // so that a later A starts at 1.
  const auto upgrade = environmentUpgradeError(error);
  if (!upgrade) {
    state_.environmentUpgradeFailures = 0;
  } else if (state_.lastEnvironmentUpgradeError && *state_.lastEnvironmentUpgradeError == *upgrade) {
    state_.environmentUpgradeFailures += 1;
  } else {
    state_.environmentUpgradeFailures = 1;
  }
  state_.lastEnvironmentUpgradeError = upgrade;
  ui::GatewayFailure failure = ui::GatewayFailure::make(message);
  failure.retryRebuildsEnvironment =
      steam::SteamBaselineFlow::retryRebuildsEnvironment(error, steamBottle_, rebuildBackupsDir_);
  // True from the second equal migration error in a row; after the first, a plain retry is still
  // the way forward.
  failure.offersKeptEnvironmentRebuild = state_.environmentUpgradeFailures > 1;
  set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>(failure));
}

// The shared end of a launch that leaves no session. Dropping the handle does not ask the task to
// stop, and clearing the ID makes its late steps do nothing. The handoff evidence, the process
// snapshot, the failure and the diagnostics session are not touched; callers settle those
// themselves.
void RuntimeGatewayModel::endLaunchAsStopped() {
  state_.steamLaunchTask.reset();
  set(&RuntimeGatewayState::activeLaunchID, std::optional<std::string>());
  set(&RuntimeGatewayState::pendingSteamLaunchExitStatus, std::optional<int32_t>());
  set(&RuntimeGatewayState::steamState, State::stopped);
  set(&RuntimeGatewayState::steamLaunchStatus, ui::SteamLaunchStatus::idle());
}

void RuntimeGatewayModel::failLaunchWithExitStatus(int32_t status, Date now) {
  endLaunchAsStopped();
  std::string message =
      L10n::format("Steam launcher exited with status %@. Logs were captured.", {std::to_string(status)});
  // The hook may replace the text. It runs before both uses, so the diagnostics session and the
  // published failure carry the same message.
  if (operations_.steamLaunchFailureMessage) message = operations_.steamLaunchFailureMessage(std::move(message));
  endDiagnosticsSession(now, message, SteamSessionFailureKind::steamLauncherExited, false);
  set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>(ui::GatewayFailure::make(message)));
}

// Collects the processes seen before the launcher exits; handoff evidence is set at that exit and
// closes the collection. Snapshots with Steam 410 and webhelper 420, then 410 and 431, give PID
// 410 and the set {420, 431}. A later Steam 502 does not replace 410, which lets it be recognised
// as a successor.
void RuntimeGatewayModel::recordSteamPredecessor(const std::optional<SteamProcessSnapshot>& snapshot) {
  if (state_.steamState() != State::launching || state_.steamLaunchHandoffEvidence()) return;
  if (!state_.initialSteamLaunchPID && snapshot) state_.initialSteamLaunchPID = snapshot->steamPID;
  if (snapshot && snapshot->webhelperPID) state_.preExitSteamWebhelperPIDs.insert(*snapshot->webhelperPID);
}

}  // namespace kelmar::app::gateway
