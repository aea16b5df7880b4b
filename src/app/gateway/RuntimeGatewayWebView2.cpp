// WebView2 in the compatibility session: the stop of Steam and the installer run the
// install coordinator asks for, the coordinator's live environment, the in-session host
// preparer, and the coordinator's presentation as the advisory panel's install card, the
// Library's game page and the main window brought forward.
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/compatibility/WebView2HostPreparer.h"
#include "app/compatibility/WebView2InstallEnvironment.h"
#include "app/compatibility/WebView2InstallError.h"
#include "app/compatibility/WebView2InstallPresentation.h"
#include "app/compatibility/WebView2InstallerRun.h"
#include "app/gateway/GamePlayCoordinator.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "async/MainThread.h"
#include "base/CancellationError.h"
#include "components/RuntimeComponentStore.h"
#include "core/KelmarLog.h"
#include "recipes/CompatibilityRecipeSteamOperationGate.h"
#include "ui/presentation/SteamGatewayModels.h"
#include "webview2/WebView2InstallCoordinator.h"
#include "webview2/WebView2LaunchSupport.h"

namespace kelmar::app::gateway {

namespace fs = std::filesystem;
using compatibility::WebView2InstallError;
using State = SteamGatewaySteamState;
namespace Parts = compatibility::WebView2InstallEnvironmentParts;
using InstallEnvironment = webview2::WebView2InstallEnvironment;

namespace {

// Wraps the case without throwing it, so a refusal can go through the same exception_ptr replies
// that carry caught exceptions.
std::exception_ptr installError(WebView2InstallError::Case kase) {
  return std::make_exception_ptr(WebView2InstallError(kase));
}

std::string phaseName(const ui::GamePlayPhase& phase) { return std::string(ui::rawValue(phase.kase)); }

}  // namespace

// --- Steam stop ---

void RuntimeGatewayModel::stopSteamForWebView2Install(std::stop_token stop, std::function<void(std::exception_ptr)> done) {
  // When Steam is already stopped, `done` runs before this call returns, so a caller must be ready
  // for a synchronous answer.
  if (state_.steamState() == State::stopped) {
    done(nullptr);
    return;
  }
  // The stop is asked for once, and the polls after it only watch the state. If nothing is
  // stopping after this line, the first poll answers steamStillRunning at once instead of waiting
  // out the deadline.
  if (operations_.stopSteam) operations_.stopSteam();
  // The deadline is a fixed point in time handed unchanged from poll to poll, so rescheduling
  // never extends the wait.
  const Date deadline = clock_.now() + std::chrono::duration_cast<Date::duration>(kWebView2StopDeadline);
  pollSteamStopForWebView2Install(deadline, std::move(stop), std::move(done));
}

// Each round either schedules the next one or ends the wait through `done`. The end result depends
// on the state alone: at the deadline a stopped Steam still counts as success, even with a stop in
// flight.
void RuntimeGatewayModel::pollSteamStopForWebView2Install(Date deadline, std::stop_token stop,
                                                          std::function<void(std::exception_ptr)> done) {
  // Both signs are needed. With one stop in flight and a state that still reads running, the wait
  // goes on; with no stop in flight and the state running, Steam is not going to settle and the
  // wait ends.
  const bool settling = state_.steamStopsInFlight() > 0 || state_.steamState() == State::stopping;
  if (settling && clock_.now() < deadline) {
    std::weak_ptr<int> alive = alive_;
    environment_.steamSession.delay(kWebView2StopPollInterval, [this, alive, deadline, stop, done = std::move(done)]() mutable {
      // Cancellation is noticed only when the delay fires, so the answer can come up to one poll
      // interval late. It is tested before the model's lifetime, so a cancelled wait reports the
      // cancellation even if the model has gone too.
      if (stop.stop_requested()) {
        done(std::make_exception_ptr(CancellationError()));
        return;
      }
      // `this` may dangle by now, so no member may be used before this test. The waiting caller
      // still gets an answer.
      if (alive.expired()) {
        done(installError(WebView2InstallError::Case::steamStillRunning));
        return;
      }
      pollSteamStopForWebView2Install(deadline, std::move(stop), std::move(done));
    });
    return;
  }
  done(state_.steamState() == State::stopped ? nullptr : installError(WebView2InstallError::Case::steamStillRunning));
}

// --- Installer run ---

void RuntimeGatewayModel::installWebView2Runtime(const fs::path& installer, const fs::path& bottleURL,
                                                 std::stop_token stop,
                                                 std::function<void(std::optional<int32_t>, std::exception_ptr)> done) {
  std::weak_ptr<int> alive = alive_;
  recipes::CompatibilityRecipeSteamOperationGate* gate = services_.compatibilityRecipeSteamOperationGate;
  // Copied before the worker starts, so the worker does not read the model's environment.
  auto run = environment_.runWebView2Installer;
  if (!run)
    run = [](const fs::path& file, const fs::path& folder, const baseline::SteamBaselineRuntime& runtime,
             std::stop_token token) { return compatibility::runWebView2Installer(file, folder, runtime, token); };
  // The gate is taken on a worker (first come, first served behind Steam starts, stops
  // and recipe applications); the checks and the slot are main-thread steps it waits
  // for; the slot is given back before the gate.
  environment_.steamSession.runInBackground(
      async::Priority::userInitiated,
      [this, alive, gate, run = std::move(run), installer, bottleURL, stop, done = std::move(done)]() mutable {
        // The main-thread steps below write these locals by reference. That works because the
        // worker waits for each answer before it goes on.
        std::optional<int32_t> status;
        std::exception_ptr error;
        try {
          gate->withLock(
              [&] {
                std::optional<baseline::SteamBaselineRuntime> runtime;
                // The checks and the claim share one main-thread step, so no other main-thread
                // work can change the state between them. They are made after the wait for the
                // gate because Steam may have been started during that wait.
                error = async::answeredOnMainThread([&, this]() -> std::exception_ptr {
                  if (alive.expired()) return installError(WebView2InstallError::Case::operationBusy);
                  // Anything but stopped refuses the run, so stopping and unverified count as
                  // still running here.
                  if (state_.steamState() != State::stopped)
                    return installError(WebView2InstallError::Case::steamStillRunning);
                  // Copied out of the model, so the installer keeps this runtime even if the
                  // model's value changes during the run.
                  runtime = state_.steamBaselineRuntime();
                  if (!runtime) return installError(WebView2InstallError::Case::runtimeUnavailable);
                  // The claim comes last, so none of the refusals above has a slot to give back.
                  if (!claimRuntimeMutationForScopedLaunch())
                    return installError(WebView2InstallError::Case::operationBusy);
                  return nullptr;
                });
                // Leaves before the release step below: a refused run does not hold the slot, and
                // releasing it could free a slot someone else holds.
                if (error) return;
                // Caught here and not by the outer handler, so the release step still runs after a
                // failed installer.
                try {
                  status = run(installer, bottleURL, *runtime, stop);
                } catch (...) {
                  error = std::current_exception();
                }
                async::answeredOnMainThread([&, this] {
                  if (!alive.expired()) releaseRuntimeMutationForScopedLaunch();
                });
              },
              stop);
        } catch (...) {
          // Reached, for example, when `stop` ends the wait for the gate; the body has then not
          // run and no slot was taken.
          error = std::current_exception();
        }
        // A status and an error can both be set if a step after the installer's return throws. The
        // error wins, so `done` never gets both. A nonzero status without an error is passed on as
        // a status.
        if (error) status.reset();
        async::mainThread().post([done = std::move(done), status, error] { done(status, error); });
      });
}

// --- The live environment ---

InstallEnvironment RuntimeGatewayModel::makeWebView2InstallEnvironment() {
  // These copies let the closures that need only the bottle, the store or the reads work on any
  // thread without the model. Closures that capture `this` test `alive` first, because the
  // environment can outlive the model.
  const fs::path bottle = steamBottle_;
  std::weak_ptr<int> alive = alive_;
  std::shared_ptr<components::RuntimeComponentStore> store = services_.runtimeComponentStore;
  // The closures share ownership of the store, so a fallback made here lives as long as the
  // environment or a background task still uses it.
  if (!store) store = std::make_shared<components::RuntimeComponentStore>(components::RuntimeComponentStore::standard());
  const auto background = environment_.steamSession.runInBackground;
  const Parts::Reads reads = environment_.webView2Reads;

  InstallEnvironment e;
  e.offeredVersion = [] { return components::RuntimeComponentStore::onDemandOfferedVersion(); };
  // Reads the model without a hop, unlike stopSteam and install below, so it has to be called on
  // the main thread.
  e.runtimeSupportsWebView2 = [this, alive] {
    if (alive.expired()) return false;
    const auto& runtime = state_.steamBaselineRuntime();
    return runtime && webview2::WebView2LaunchSupport::supportsForeignWindowSurface(runtime->wineBinaryURL());
  };
  e.runtimeStatus = [bottle] { return webview2::WebView2LaunchSupport::cachedRuntimeStatus(bottle); };
  // The reply is made on the worker, not on the main thread. A failure arrives as the second
  // argument, with no release in the first.
  e.release = [background, store](std::stop_token stop, InstallEnvironment::Reply<InstallEnvironment::Release> reply) {
    background(async::Priority::userInitiated, [store, stop, reply = std::move(reply)] {
      try {
        const auto release = store->onDemandRelease(components::RuntimeComponentID::webview2Runtime, Parts::kPlatform,
                                                    Parts::kChannel, stop);
        reply(Parts::release(release), nullptr);
      } catch (...) {
        reply(std::nullopt, std::current_exception());
      }
    });
  };
  e.download = [background, store](std::stop_token stop, std::function<void(const InstallEnvironment::Progress&)> handler,
                                    InstallEnvironment::Reply<fs::path> reply) {
    background(async::Priority::userInitiated, [store, stop, handler = std::move(handler), reply = std::move(reply)] {
      try {
        const auto component = store->ensureOnDemandComponent(
            components::RuntimeComponentID::webview2Runtime, Parts::kPlatform, Parts::kChannel,
            [&handler](const components::RuntimeComponentUpdateProgress& progress) {
              if (handler) handler(Parts::progress(progress));
            },
            stop);
        reply(component.fileURL, nullptr);
      } catch (...) {
        reply(std::nullopt, std::current_exception());
      }
    });
  };
  e.freeBytes = [bottle] { return Parts::freeBytes(bottle); };
  // A running Steam whose session is not usable is reported as unverified, so a caller never takes
  // running to mean merely that the process exists. Running with an unusable session gives
  // unverified; stopping is passed on unchanged.
  e.steamState = [this, alive] {
    if (alive.expired()) return State::unverified;
    const State state = state_.steamState();
    return state == State::running && !state_.steamSessionIsUsable() ? State::unverified : state;
  };
  // The stop token is ignored: once queued, the look-up runs through to its reply.
  e.runningBlocker = [background, bottle, reads](std::stop_token,
                                                  std::function<void(std::optional<webview2::WebView2InstallPhase::Blocker>)> reply) {
    background(async::Priority::utility, [bottle, reads, reply = std::move(reply)] { reply(Parts::runningBlocker(bottle, reads)); });
  };
  e.stopSteam = [this, alive](std::stop_token stop, InstallEnvironment::Done done) {
    async::mainThread().post([this, alive, stop, done = std::move(done)]() mutable {
      // With the model gone this answers without an error although nothing was stopped. The
      // install closure below refuses in the same situation, so no installer runs on the strength
      // of this answer.
      if (alive.expired()) {
        done(nullptr);
        return;
      }
      stopSteamForWebView2Install(stop, std::move(done));
    });
  };
  e.install = [this, alive, bottle](std::stop_token stop, const fs::path& installer, InstallEnvironment::Reply<int32_t> reply) {
    async::mainThread().post([this, alive, bottle, stop, installer, reply = std::move(reply)]() mutable {
      if (alive.expired()) {
        reply(std::nullopt, installError(WebView2InstallError::Case::operationBusy));
        return;
      }
      installWebView2Runtime(installer, bottle, stop, std::move(reply));
    });
  };
  // Takes three hops: the main thread builds the play environment and takes its start closure, a
  // worker runs that closure because it blocks, and the main thread gets the outcome.
  e.startSteam = [this, alive, background](std::stop_token stop, InstallEnvironment::Done done) {
    async::mainThread().post([this, alive, background, stop, done = std::move(done)]() mutable {
      if (alive.expired()) {
        done(nullptr);
        return;
      }
      auto start = makeGamePlayEnvironment(std::nullopt).startSteam;
      background(async::Priority::userInitiated, [start = std::move(start), stop, done = std::move(done)] {
        std::exception_ptr error;
        try {
          start([](std::stop_token) {}, stop);
        } catch (...) {
          error = std::current_exception();
        }
        async::mainThread().post([done, error] { done(error); });
      });
    });
  };
  // The plan is worked out on a worker from the bottle and the reads alone; the play coordinator
  // is then touched on the main thread.
  e.resumeLaunch = [this, alive, background, bottle, reads](std::uint64_t appID, std::function<void(bool)> done) {
    background(async::Priority::userInitiated, [this, alive, bottle, reads, appID, done = std::move(done)] {
      auto plan = Parts::resumePlan(appID, bottle, reads);
      async::mainThread().post([this, alive, appID, plan = std::move(plan), done] {
        // The model is tested only now because it may have gone while the plan was being made.
        // Without a plan there is nothing to play, and the answer is false.
        if (alive.expired() || !plan) {
          done(false);
          return;
        }
        GamePlayCoordinator& play = gamePlayCoordinator(appID, std::nullopt);
        // Only a play still in the requested phase is cancelled. In any other phase play() is
        // called as things stand, and its result becomes the answer.
        if (play.phase().kase == ui::GamePlayPhase::Case::requested) play.cancel();
        // Must be read before play() changes the phase. It is read after the possible cancel, so
        // the log shows the phase play() started from, not the one the resume found.
        const std::string before = "phase=" + phaseName(play.phase()) + " steam=" + std::string(ui::rawValue(play.steamState()));
        const bool started = play.play(*plan);
        core::KelmarLog::notice("WebView2 resume", "appID=" + std::to_string(appID) + " " + before +
                                                       " started=" + (started ? "true" : "false") +
                                                       " -> phase=" + phaseName(play.phase()) +
                                                       " steam=" + std::string(ui::rawValue(play.steamState())));
        done(started);
      });
    });
  };
  e.context = [bottle] { return std::optional<std::string>(Parts::context(bottle)); };
  // Runs after the assignments above, so that it finds them in place.
  e.fillDefaults();
  return e;
}

// Shares its context with the recovery preparers, so mayPrepare also answers false here while a
// runtime change is under way or once the model has gone.
launch::LaunchPrepareService::Preparer RuntimeGatewayModel::makeWebView2HostPreparer(const fs::path& prefixURL) {
  return compatibility::makeWebView2HostPreparer(prefixURL, recoveryPreparerContext());
}

// --- Presentation ---

std::shared_ptr<webview2::WebView2InstallCoordinator> RuntimeGatewayModel::webView2InstallCoordinator() {
  // The coordinator is chosen once and kept; later calls return it without registering the
  // observer again.
  if (webView2Coordinator_) return webView2Coordinator_;
  // A coordinator supplied by the services takes precedence, and the live environment is then not
  // built at all.
  webView2Coordinator_ = services_.webView2InstallCoordinator
                             ? services_.webView2InstallCoordinator
                             : webview2::WebView2InstallCoordinator::make(makeWebView2InstallEnvironment());
  // Sign-out drops the pending launch intent of this one coordinator.
  services_.webView2InstallCoordinator = webView2Coordinator_;
  // Each change is applied in a task of its own, which reads the coordinator's state as
  // it then is; the first apply stands for the current values a new subscription sees.
  std::weak_ptr<int> alive = alive_;
  // The coordinator is shared through the services and may fire this after the model has gone, so
  // the lifetime is tested inside the posted task, just before use.
  const auto schedule = [this, alive] {
    async::mainThread().post([this, alive] {
      if (!alive.expired()) applyWebView2InstallPresentation();
    });
  };
  webView2Coordinator_->setObserver(schedule);
  // Scheduled after the observer is set, so no change can slip in between unseen. An extra apply
  // only reads the current state again.
  schedule();
  return webView2Coordinator_;
}

bool RuntimeGatewayModel::isShowingWebView2CardOverSteam() const {
  // Without a presenter no card can be showing, so the answer is false.
  const auto* presenter = services_.compatibilityAdvisoryPanelPresenter.get();
  return presenter && compatibility::WebView2InstallPresentation::isWebView2Card(presenter->currentAdvisory());
}

void RuntimeGatewayModel::applyWebView2InstallPresentation() {
  // The local copy keeps the coordinator alive through the calls below, even if one of them
  // replaces the member.
  const auto coordinator = webView2Coordinator_;
  if (!coordinator) return;
  ui::CompatibilityAdvisoryPanelPresenter* presenter = services_.compatibilityAdvisoryPanelPresenter.get();
  namespace Presentation = compatibility::WebView2InstallPresentation;
  // Visibility is passed as a closure, so it is looked up only if the decision needs it. An unset
  // closure counts as not visible.
  const auto step = Presentation::decide(coordinator->presentation(), isShowingWebView2CardOverSteam(), [this] {
    return services_.mainWindowIsVisible && services_.mainWindowIsVisible();
  });
  // Acknowledged before the game page opens, so anything opening it sets off finds this request
  // already handled.
  if (step.handled) coordinator->presentationHandled(*step.handled);
  if (step.openGame) openLibraryGame(*step.openGame);
  if (step.considerCard) {
    // If the transaction has no card, or there is no presenter, control falls through to the
    // dismissal below, which clears a card left from an earlier state.
    if (const auto card = Presentation::card(coordinator->transaction()); card && presenter) {
      std::weak_ptr<int> alive = alive_;
      // The first closure cancels and the second confirms. Both look the coordinator up when used,
      // so the panel does not keep it alive.
      presenter->present(
          *card,
          [this, alive] {
            if (!alive.expired() && webView2Coordinator_) webView2Coordinator_->cancel();
          },
          [this, alive] {
            if (!alive.expired() && webView2Coordinator_) webView2Coordinator_->confirm();
          });
      return;
    }
  }
  // Only a WebView2 card is dismissed; another advisory on the panel is left alone. The sync comes
  // after the dismissal, so it sees the panel without this card.
  if (presenter && isShowingWebView2CardOverSteam()) {
    presenter->dismiss();
    syncCompatibilityAdvisoryPanel();
  }
}

}  // namespace kelmar::app::gateway
