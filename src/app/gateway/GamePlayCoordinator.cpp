/*
 * Takes one game from the Play button to its end. play() chooses the first phase from Steam's
 * state and starts runFlow() on a task thread, which checks the install, starts Steam if it was
 * stopped, sends the app request and hands over to watch(), which follows the game's host
 * processes. The thread changes the coordinator only through post(), which runs on the main thread
 * and drops changes of an outdated generation. cancel() and endWait() advance generation_ and
 * signal the flow through both its stop token and its PlayCancellation.
 */
#include "app/gateway/GamePlayCoordinator.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <typeinfo>
#include <utility>

#include "app/gateway/GameLaunchEnvironmentError.h"
#include "async/Cancellation.h"
#include "async/MainThread.h"
#include "async/TaskThreads.h"
#include "core/KelmarLog.h"
#include "evidence/SteamAppRunAttribution.h"

namespace kelmar::app::gateway {

namespace {

constexpr std::string_view kLogTitle = "Game Play";

// The input-source preparation before Steam's start failed for a reason other than
// cancellation.
class InputSourceNotReady : public Error {
 public:
  InputSourceNotReady() : Error("Kelmar.GamePlayCoordinator.InputSourceNotReady", 0, "InputSourceNotReady") {}
};

// The qualified name of the exception being handled ("kelmar::CancellationError").
std::string currentExceptionTypeName() {
  // Gives null outside a catch block, so this helper must be called while an exception is being
  // handled.
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) return "unknown";
  int status = 0;
  // The demangled name is allocated with malloc, hence the free below once it has been copied. On
  // failure the mangled name is used.
  char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : type->name();
  std::free(name);
  return out;
}

}  // namespace

// Holds copies of all the thread needs, so a flow can finish after its coordinator is gone.
struct GamePlayCoordinator::Flow {
  GamePlayEnvironment environment;
  graphics::plans::GraphicsBackendPlan plan;
  // Fixed when Play was accepted: it decides whether the flow starts Steam and which failure an
  // unclassified error becomes.
  bool steamWasStopped = false;
  std::uint64_t generation = 0;
  std::stop_token stop;
  std::shared_ptr<PlayCancellation> cancellation;
  std::weak_ptr<int> alive;
  GamePlayCoordinator* owner = nullptr;  // dereferenced on the main thread while `alive` holds

  std::uint64_t appID() const { return plan.steamAppID; }
  bool gone() const { return alive.expired(); }
};

// The coordinator's handle on one flow. Its stop source is a copy of work_ and shares its stop
// state, so it still works after work_ has been reset.
struct GamePlayCoordinator::FlowThread {
  std::stop_source stop;
  std::shared_ptr<PlayCancellation> cancellation;
  // Shared with the thread, which may set it after this handle is destroyed.
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);

  void requestStop() {
    cancellation->cancel();
    stop.request_stop();
  }
};

GamePlayCoordinator::GamePlayCoordinator(GamePlayEnvironment environment) : environment_(std::move(environment)) {}

// A flow still running is asked to stop and left to end on its task thread, which the
// application's teardown waits for (bounded) before the process's statics go.
GamePlayCoordinator::~GamePlayCoordinator() {
  for (auto& flow : flowThreads_) flow->requestStop();
}

// Reaches flows already replaced by a later play() as well. It only asks and does not wait;
// flowsRunning() tells when they have ended.
void GamePlayCoordinator::stopFlows() {
  if (phase_.isBusy()) cancel();
  for (auto& flow : flowThreads_) flow->requestStop();
}

// Also removes ended flows from the list, which is why play() calls it and ignores the answer.
bool GamePlayCoordinator::flowsRunning() {
  // A flow marks its end once it has released what it held.
  std::erase_if(flowThreads_, [](const std::unique_ptr<FlowThread>& flow) { return flow->ended->load(); });
  return !flowThreads_.empty();
}

SteamGatewaySteamState GamePlayCoordinator::steamState() const {
  return environment_.steamState ? environment_.steamState() : SteamGatewaySteamState::unverified;
}

bool GamePlayCoordinator::play(const graphics::plans::GraphicsBackendPlan& plan) {
  const SteamGatewaySteamState state = steamState();
  if (phase_.isBusy()) return false;
  ui::GamePlayPhase next;
  if (state == SteamGatewaySteamState::stopped) {
    next = ui::GamePlayPhase::startingSteam();
  } else if (state == SteamGatewaySteamState::running) {
    next = ui::GamePlayPhase::sending();
  } else {
    // Any Steam state other than stopped or running refuses the request and leaves phase and
    // notice as they were.
    return false;
  }
  phase_ = next;
  notice_.reset();
  requestedAt_.reset();
  (void)flowsRunning();
  cancellation_ = std::make_shared<PlayCancellation>();
  // A stop source cannot be rearmed once stop was requested, so each play gets a new one.
  work_.emplace();
  auto flow = std::make_shared<Flow>();
  flow->environment = environment_;
  flow->plan = plan;
  flow->steamWasStopped = state == SteamGatewaySteamState::stopped;
  // If this makes 5, the flow carries 5; a cancel moves generation_ to 6 and changes posted under
  // 5 are dropped.
  flow->generation = ++generation_;
  flow->stop = work_->get_token();
  flow->cancellation = cancellation_;
  flow->alive = alive_;
  flow->owner = this;
  // A thread of its own: the flow spends its life waiting (for Steam, for the game and
  // for as long as the game runs), which would hold a shared worker for hours. Its
  // handle is kept, so a quit can stop it and wait for its end; the task thread outlives
  // a dropped coordinator until the application's teardown.
  auto thread = std::make_unique<FlowThread>();
  thread->stop = *work_;
  thread->cancellation = cancellation_;
  async::TaskThreads::start([flow = std::move(flow), ended = thread->ended]() mutable {
    runFlow(flow);
    // Released before the end is marked, so that flowsRunning() does not report the end while this
    // thread still holds the flow's copies.
    flow.reset();
    ended->store(true);
  });
  flowThreads_.push_back(std::move(thread));
  observers_.notify();
  return true;
}

void GamePlayCoordinator::cancel() {
  // Read before the phase is overwritten: a Steam launch is cancelled only if this flow was still
  // starting Steam.
  const bool wasStartingSteam = phase_.kase == ui::GamePlayPhase::Case::startingSteam;
  if (cancellation_) cancellation_->cancel();
  if (work_) {
    work_->request_stop();
    work_.reset();
  }
  ++generation_;  // whatever the stopped flow still posts is dropped
  phase_ = ui::GamePlayPhase::idle();
  notice_.reset();
  requestedAt_.reset();
  observers_.notify();
  if (wasStartingSteam && environment_.cancelSteamLaunch) environment_.cancelSteamLaunch();
}

void GamePlayCoordinator::dismissFailure() {
  if (!phase_.isFailed()) return;
  setPhase(ui::GamePlayPhase::idle());
}

// Accepted only while the flow waits for a requested game. Once the phase is running, watch()
// decides when it ends.
bool GamePlayCoordinator::runRecorded() {
  if (phase_.kase != ui::GamePlayPhase::Case::requested) return false;
  endWait();
  return true;
}

// With Steam stopped, the wait ends now instead of running to watch()'s limit.
void GamePlayCoordinator::steamStateChanged() {
  if (phase_.kase != ui::GamePlayPhase::Case::requested || steamState() != SteamGatewaySteamState::stopped) return;
  endWait();
}

// Like cancel() but without cancelling a Steam launch: both callers require the requested phase,
// which comes after Steam's start.
void GamePlayCoordinator::endWait() {
  if (cancellation_) cancellation_->cancel();
  if (work_) {
    work_->request_stop();
    work_.reset();
  }
  ++generation_;
  phase_ = ui::GamePlayPhase::idle();
  notice_.reset();
  requestedAt_.reset();
  observers_.notify();
}

void GamePlayCoordinator::setPhase(ui::GamePlayPhase phase) {
  phase_ = std::move(phase);
  // The request time belongs to the requested phase alone, so leaving that phase by this road
  // clears it.
  if (phase_.kase != ui::GamePlayPhase::Case::requested) requestedAt_.reset();
  observers_.notify();
}

void GamePlayCoordinator::setNotice(std::optional<std::string> notice) {
  notice_ = std::move(notice);
  observers_.notify();
}

void GamePlayCoordinator::post(const std::shared_ptr<Flow>& flow, std::function<void(GamePlayCoordinator&)> change) {
  async::mainThread().post([owner = flow->owner, alive = flow->alive, generation = flow->generation,
                            change = std::move(change)] {
    // `alive` is tested first because reading the owner's generation would otherwise touch a
    // destroyed coordinator. Both tests run at delivery, so a cancel made after posting still
    // counts.
    if (alive.expired() || generation != owner->generation_) return;
    change(*owner);
  });
}

std::optional<GamePlayCoordinator::Failure> GamePlayCoordinator::installFailure(
    const std::optional<library::SteamInstalledGame>& game) {
  if (!game) return Failure::gameNotInstalled;
  if (!game->isFullyInstalled() || game->isChangingOnDisk()) return Failure::gameNotFullyInstalled;
  const auto folder = game->installationURL();
  std::error_code error;
  // With the error code, a path that cannot be examined counts as missing files instead of
  // throwing.
  if (!folder || !std::filesystem::is_directory(*folder, error)) return Failure::gameFilesMissing;
  return std::nullopt;
}

GamePlayCoordinator::Failure GamePlayCoordinator::failure(const std::exception_ptr& error, bool steamWasStopped) {
  try {
    std::rethrow_exception(error);
  } catch (const SteamLaunchRequestError& refused) {
    // The other refusals leave this handler and reach the last line: steamSessionBusy gives
    // steamFailed if Steam was stopped at Play, else requestFailed.
    if (refused.kase() == SteamLaunchRequestError::Case::runtimeMutationInProgress ||
        refused.kase() == SteamLaunchRequestError::Case::runtimeNotReady)
      return Failure::runtimeNotReady;
  } catch (const InputSourceNotReady&) {
    return Failure::inputSourceFailed;
  } catch (const GameLaunchEnvironmentError& failed) {
    if (failed.kase() == GameLaunchEnvironmentError::Case::appIDRequestFailed) return Failure::requestFailed;
  } catch (...) {
  }
  return steamWasStopped ? Failure::steamFailed : Failure::requestFailed;
}

bool GamePlayCoordinator::isUp(const Flow& flow) {
  // Takes new command lines on each call; one process attributed to the plan's game is enough.
  return !evidence::SteamAppRunAttribution::hostProcesses(flow.plan, flow.environment.commandLines(flow.stop)).empty();
}

void GamePlayCoordinator::runFlow(const std::shared_ptr<Flow>& flow) {
  const GamePlayEnvironment& environment = flow->environment;
  const std::uint64_t appID = flow->appID();
  const std::string subject = "appID=" + std::to_string(appID);
  try {
    // 1-3. The game, its install state, the account notice.
    const auto game = environment.installedGame(appID, flow->stop);
    // Checked before the result is judged, so a cancelled lookup is not reported as a missing
    // game.
    async::throwIfCancelled(flow->stop);
    if (const auto failed = installFailure(game)) {
      core::KelmarLog::notice(kLogTitle, subject + " failed: " + std::string(rawValue(*failed)));
      post(flow, [failed = *failed](GamePlayCoordinator& self) { self.setPhase(ui::GamePlayPhase::failed(failed)); });
      return;
    }
    // Dereferencing is valid here because installFailure() has ruled out an absent game. The
    // notice is information only and the flow goes on.
    if (auto text = environment.accountNotice(*game, flow->stop)) {
      post(flow, [text = std::move(*text)](GamePlayCoordinator& self) { self.setNotice(text); });
    }
    if (flow->steamWasStopped) {
      // 4. Steam first, the input-source preparation inside its launch.
      auto cancellation = flow->cancellation;
      auto prepareInputSource = environment.prepareInputSource;
      environment.startSteam(
          [cancellation, prepareInputSource, appID](std::stop_token launchStop) {
            // The launch hands in its own stop token, so this shared flag is what carries the
            // cancellation of this Play into it.
            if (cancellation->isCancelled()) throw CancellationError();
            try {
              prepareInputSource(appID, launchStop);
            } catch (...) {
              if (async::isCancellation(std::current_exception())) throw CancellationError();
              // The type replaces the original error, letting failure() tell an input-source
              // problem from a failed Steam start.
              throw InputSourceNotReady();
            }
            // Asked again because a cancel may have arrived while the preparation ran.
            if (cancellation->isCancelled()) throw CancellationError();
          },
          flow->stop);
      async::throwIfCancelled(flow->stop);
      post(flow, [](GamePlayCoordinator& self) { self.setPhase(ui::GamePlayPhase::sending()); });
    } else if (isUp(*flow)) {
      // 5.1. Already running: no request; watch moves the phase on.
      async::throwIfCancelled(flow->stop);
      // The phase moves from sending to running without passing through requested, so no request
      // time is published.
      watch(flow);
      return;
    }
    // Taken before the request: a game may start and end before it returns.
    const auto requestedAt = std::chrono::system_clock::now();
    environment.runAppID(appID, flow->stop);
    async::throwIfCancelled(flow->stop);
    post(flow, [requestedAt](GamePlayCoordinator& self) {
      // Set before setPhase(), which keeps it for the requested phase and notifies observers with
      // both values in place.
      self.requestedAt_ = requestedAt;
      self.setPhase(ui::GamePlayPhase::requested());
      // Steam may have stopped while the request went out: no change of its state is
      // left to end the wait then.
      self.steamStateChanged();
    });
    watch(flow);
  } catch (...) {
    // 6. Cancellation is silent: the canceller has already set the phase.
    const std::exception_ptr error = std::current_exception();
    // Stopping can surface as some other error from the interrupted call, so both stop signals are
    // checked besides the error's type.
    if (flow->stop.stop_requested() || flow->cancellation->isCancelled() || async::isCancellation(error)) return;
    const Failure failed = failure(error, flow->steamWasStopped);
    core::KelmarLog::notice(kLogTitle, subject + " failed: " + std::string(rawValue(failed)) + " (" +
                                           currentExceptionTypeName() + ")");
    post(flow, [failed](GamePlayCoordinator& self) { self.setPhase(ui::GamePlayPhase::failed(failed)); });
  }
}

void GamePlayCoordinator::watch(const std::shared_ptr<Flow>& flow) {
  const GamePlayEnvironment& environment = flow->environment;
  if (flow->gone()) return;
  // 1. Looks at 0, 2, 4, ... 180 s.
  double waited = 0;
  bool up = isUp(*flow);
  while (!up) {
    // At 178 s it sleeps once more and looks at 180 s; if the game is still not up, no sleep
    // follows and the wait ends.
    bool slept = waited < kWaitLimitSeconds;
    if (slept) {
      try {
        environment.sleep(kWaitStepSeconds, flow->stop);
      } catch (...) {
        slept = false;
      }
    }
    if (!slept) {
      // A sleep cut short by a stop request posts nothing, as whoever stopped the flow has set the
      // phase.
      if (!flow->stop.stop_requested())
        post(flow, [](GamePlayCoordinator& self) { self.setPhase(ui::GamePlayPhase::idle()); });
      return;
    }
    waited += kWaitStepSeconds;
    // Without a coordinator nobody can receive the result, so the process lookups end too.
    if (flow->gone()) return;
    up = isUp(*flow);
  }
  // 2.
  if (flow->stop.stop_requested()) return;
  post(flow, [](GamePlayCoordinator& self) { self.setPhase(ui::GamePlayPhase::running()); });
  // 3.
  while (isUp(*flow)) {
    try {
      environment.sleep(kRunningStepSeconds, flow->stop);
    } catch (...) {
      return;
    }
    if (flow->gone()) return;
  }
  // 4.
  if (flow->stop.stop_requested()) return;
  post(flow, [](GamePlayCoordinator& self) {
    // Sets the fields directly so that observers get one notification for the whole change;
    // setPhase() and setNotice() would send two.
    self.phase_ = ui::GamePlayPhase::idle();
    self.notice_.reset();
    self.requestedAt_.reset();
    self.observers_.notify();
  });
}

}  // namespace kelmar::app::gateway
