/*
 * Runs at most one WebView2 install transaction at a time, from a play request through
 * confirmation to the work sequence that start() posts. Late results are held off by two guards:
 * the transaction's id, checked by isCurrent(), and the stop token of the current task. Changes
 * are published to the observer, and phases also go to the install log. The transaction is read
 * and written without a lock, while posted steps run on the main thread, so callers belong on that
 * thread too. Skipped update versions are shared by the whole process under their own lock.
 */
#include "webview2/WebView2InstallCoordinator.h"

#include <fmt/format.h>

#include <mutex>
#include <set>
#include <utility>

#include "async/Cancellation.h"
#include "async/MainThread.h"
#include "base/AppVersion.h"
#include "base/CancellationError.h"
#include "base/Uuid.h"
#include "webview2/WebView2LaunchSupport.h"
#include "webview2/WebView2InstallCoordinatorTasks.h"

namespace kelmar::webview2 {

using Phase = WebView2InstallPhase;

namespace {

std::mutex& skippedLock() {
  static std::mutex lock;
  return lock;
}
// Skipped versions live in memory only, so a restart of the process offers them again. Hold
// skippedLock() for every access.
std::set<std::string>& skippedUpdates() {
  static std::set<std::string>& versions = *new std::set<std::string>();
  return versions;
}

std::string optionalText(const std::optional<int64_t>& value) {
  return value ? std::to_string(*value) : std::string("nil");
}

std::string situationText(Phase::SteamSituation situation) {
  switch (situation) {
    case Phase::SteamSituation::steamRunning: return "steamRunning";
    case Phase::SteamSituation::otherGameRunning: return "otherGameRunning";
    case Phase::SteamSituation::steamStopped: return "steamStopped";
  }
  // Serves a value outside the enum. With no default label above, a compiler can warn about a case
  // that was added but not handled.
  return "steamStopped";
}

// Shared by the timer and the stop callback of one sleep. Destroying the state also deregisters
// the callback from the stop token.
struct SleepState {
  std::mutex mutex;
  WebView2InstallEnvironment::Done done;
  std::optional<std::stop_callback<std::function<void()>>> callback;
};

// The first of the timer and the stop wins; the other finds nothing left to do.
void finishSleep(SleepState& state, std::exception_ptr error) {
  WebView2InstallEnvironment::Done done;
  {
    std::lock_guard hold(state.mutex);
    done = std::move(state.done);
    // A moved-from std::function has no specified value, so this null is what makes the second
    // caller find nothing.
    state.done = nullptr;
  }
  // Called after the lock is released, so a completion of any length never runs with the mutex
  // held.
  if (done) done(error);
}

}  // namespace

// ---------------------------------------------------------------- phases

bool WebView2InstallPhase::isFailure() const {
  // retry() and notNow() act only in these phases. A new failure phase has to be added here, and
  // in actions() to offer the user a way on.
  return is<DownloadFailed>() || is<InsufficientSpace>() || is<SteamStopFailed>() || is<InstallFailed>();
}

std::string rawValue(WebView2InstallPhase::DownloadFailure failure) {
  switch (failure) {
    case WebView2InstallPhase::DownloadFailure::network: return "network";
    case WebView2InstallPhase::DownloadFailure::hash: return "hash";
    case WebView2InstallPhase::DownloadFailure::notFound: return "notFound";
  }
  return "network";
}

// This text becomes lastPhase in the install log, and fail() puts it before the error. A download
// of 10 bytes with nothing else known reads "downloading(bytes: 10, total: nil, bytesPerSecond:
// nil)".
std::string WebView2InstallPhase::description() const {
  struct Describe {
    std::string operator()(const AwaitingConfirmation& p) const {
      return "awaitingConfirmation(sizeBytes: " + optionalText(p.sizeBytes) + ", situation: " + situationText(p.situation) +
             ")";
    }
    std::string operator()(const Downloading& p) const {
      return "downloading(bytes: " + std::to_string(p.bytes) + ", total: " + optionalText(p.total) +
             ", bytesPerSecond: " + (p.bytesPerSecond ? fmt::format("{}", *p.bytesPerSecond) : std::string("nil")) + ")";
    }
    std::string operator()(const WaitingForOtherGames& p) const {
      return "waitingForOtherGames(name: " + (p.name ? "\"" + *p.name + "\"" : std::string("nil")) + ")";
    }
    std::string operator()(const DownloadFailed& p) const { return "downloadFailed(" + rawValue(p.failure) + ")"; }
    std::string operator()(const InsufficientSpace& p) const {
      return "insufficientSpace(requiredBytes: " + std::to_string(p.requiredBytes) + ")";
    }
    std::string operator()(const Verifying&) const { return "verifying"; }
    std::string operator()(const StoppingSteam&) const { return "stoppingSteam"; }
    std::string operator()(const Installing&) const { return "installing"; }
    std::string operator()(const StartingSteam&) const { return "startingSteam"; }
    std::string operator()(const LaunchRequested&) const { return "launchRequested"; }
    std::string operator()(const SteamStopFailed&) const { return "steamStopFailed"; }
    std::string operator()(const InstallFailed&) const { return "installFailed"; }
  };
  return std::visit(Describe{}, value);
}

// ---------------------------------------------------------------- environment

void WebView2InstallEnvironment::fillDefaults() {
  // Only offeredVersion, now and sleep get a fallback here; the other hooks the coordinator calls,
  // such as release and context, do not.
  if (!offeredVersion) offeredVersion = [] { return std::optional<std::string>(); };
  if (!now) now = [] { return async::SystemClock::shared().now(); };
  if (!sleep) {
    // A timer on the main thread; a stop requested first ends it with a cancellation.
    sleep = [](double seconds, std::stop_token stop, Done done) {
      // This outcome is delivered on the calling thread before sleep returns, whereas the later
      // ones arrive on the main thread.
      if (stop.stop_requested()) return done(std::make_exception_ptr(CancellationError()));
      auto once = std::make_shared<SleepState>();
      once->done = std::move(done);
      // Fractions of a millisecond are cut off: 0.25 seconds gives 250 ms, and 0.0004 gives 0.
      const auto delay = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000.0));
      // The timer keeps the state alive; the stop callback only looks it up.
      async::mainThread().postAfter(delay, [once, stop] {
        // A stop may have been requested while its posted callback is still queued behind this
        // timer. Reading the token again reports that as a cancellation, not as a normal end.
        finishSleep(*once, stop.stop_requested() ? std::make_exception_ptr(CancellationError()) : nullptr);
      });
      std::lock_guard hold(once->mutex);
      // If the stop came in after the first check, emplace runs this function at once on this
      // thread, with the mutex held. It only posts; calling finishSleep directly would lock the
      // same mutex twice. The pointer is weak because the state owns the callback, and a strong
      // one would form a cycle that is never freed.
      once->callback.emplace(stop, std::function<void()>([weak = std::weak_ptr<SleepState>(once)] {
                               async::mainThread().post([weak] {
                                 if (auto state = weak.lock()) finishSleep(*state, std::make_exception_ptr(CancellationError()));
                               });
                             }));
    };
  }
}

WebView2InstallEnvironment WebView2InstallEnvironment::withDefaults() {
  WebView2InstallEnvironment environment;
  environment.fillDefaults();
  return environment;
}

// ---------------------------------------------------------------- coordinator

WebView2InstallCoordinator::WebView2InstallCoordinator(WebView2InstallEnvironment environment)
    : environment_(std::move(environment)) {
  environment_.fillDefaults();
}

// Shared ownership is a precondition of the asynchronous work: weak_from_this() on an object
// without a shared owner gives an empty pointer, and results delivered through it would have no
// target.
std::shared_ptr<WebView2InstallCoordinator> WebView2InstallCoordinator::make(WebView2InstallEnvironment environment) {
  return std::shared_ptr<WebView2InstallCoordinator>(new WebView2InstallCoordinator(std::move(environment)));
}

void WebView2InstallCoordinator::setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

void WebView2InstallCoordinator::publish() {
  if (observer_) observer_();
}

void WebView2InstallCoordinator::present(std::uint64_t appID, Presentation::Kind kind, Presentation::Reason reason) {
  // The new presentation replaces one not yet handled. Its fresh id keeps a late
  // presentationHandled() for the earlier one from clearing it.
  presentation_ = Presentation{Uuid::random(), appID, kind, reason};
  publish();
}

// False after end() and also once a later request has opened a new transaction, so callbacks that
// carry an old id change nothing.
bool WebView2InstallCoordinator::isCurrent(const std::string& id) const { return transaction_ && transaction_->id == id; }

void WebView2InstallCoordinator::cancelWork() {
  // This only asks the work to stop. Callbacks already under way hold their own reference to the
  // task and can still read its token after the reset.
  if (work_) work_->stop.request_stop();
  work_.reset();
}

void WebView2InstallCoordinator::request(std::uint64_t appID, bool presentsCard) {
  // A repeated request joins the transaction instead of opening a second one. If game 10 is
  // downloading and game 20 is requested, phase() and actions() then answer for 20 and no longer
  // for 10. Once the launch has been requested the game is no longer changed.
  if (transaction_) {
    if (!transaction_->phase.is<Phase::LaunchRequested>()) transaction_->appID = appID;
    publish();
    if (transaction_->phase.isFailure()) {
      retry();
    } else {
      present(appID, Presentation::Kind::detailPage, Presentation::Reason::repeatPlay);
    }
    return;
  }
  // Whether another game runs is not known yet; startReleaseTask() finds that out, and only when
  // Steam is running.
  const auto situation = environment_.steamState() == SteamGatewaySteamState::running ? Phase::SteamSituation::steamRunning
                                                                                       : Phase::SteamSituation::steamStopped;
  Transaction created;
  created.id = Uuid::random();
  created.appID = appID;
  created.phase = Phase::AwaitingConfirmation{std::nullopt, situation};
  created.context = environment_.context();
  // Fixed at the start of the transaction. cancel() relies on it to tell a declined update, after
  // which the game can still start, from a declined first install.
  created.isUpdate = environment_.runtimeStatus().isInstalled();
  transaction_ = created;
  publish();
  WebView2InstallLog::update([](WebView2InstallLog::Entry& entry) {
    entry.lastPhase = "awaitingConfirmation";
    entry.lastError.reset();
  });
  startReleaseTask(created.id, situation, presentsCard);
}

void WebView2InstallCoordinator::startReleaseTask(const std::string& id, Phase::SteamSituation situation,
                                                  bool presentsCard) {
  auto task = std::make_shared<Task>();
  work_ = task;  // a handle there is replaced, not cancelled
  const std::weak_ptr<WebView2InstallCoordinator> weak = weak_from_this();
  const auto environment = environment_;
  const auto token = task->stop.get_token();
  environment.release(token, detail::onMain(weak, [task, id, situation, presentsCard, environment, token](
                                                      WebView2InstallCoordinator& self,
                                                      std::optional<WebView2RuntimeRelease> release,
                                                      std::exception_ptr error) {
    // A failed lookup counts as no release, so releaseFetched() handles both in one way.
    if (error) release.reset();
    if (situation != Phase::SteamSituation::steamRunning) {
      self.releaseFetched(task, id, situation, presentsCard, std::move(release));
      return;
    }
    const std::weak_ptr<WebView2InstallCoordinator> again = self.weak_from_this();
    environment.runningBlocker(token, detail::onMain(again, [task, id, presentsCard, release](
                                                                WebView2InstallCoordinator& self,
                                                                std::optional<Phase::Blocker> blocker) {
      self.releaseFetched(task, id, blocker ? Phase::SteamSituation::otherGameRunning : Phase::SteamSituation::steamRunning,
                          presentsCard, release);
    }));
  }));
}

void WebView2InstallCoordinator::releaseFetched(const std::shared_ptr<Task>& task, const std::string& id,
                                                Phase::SteamSituation situation, bool presentsCard,
                                                std::optional<WebView2RuntimeRelease> release) {
  // The user may have cancelled, or the sequence may have moved on, while the lookup ran; its
  // answer is then dropped.
  if (!isCurrent(id) || !transaction_->phase.is<Phase::AwaitingConfirmation>()) return;
  if (!release) {
    // confirm() stops this task through start(), yet the phase can still be AwaitingConfirmation.
    // A missing release from the stopped task must not end the transaction that the new sequence
    // now works on.
    if (task->stop.stop_requested()) return;
    // Copied first because end() destroys the transaction.
    const auto appID = transaction_->appID;
    end("no release");
    // The game starts without the runtime.
    environment_.resumeLaunch(appID, [](bool) {});
    return;
  }
  transaction_->release = release;
  transaction_->phase = Phase::AwaitingConfirmation{release->sizeBytes, situation};
  transaction_->confirmationResolved = true;
  publish();
  if (presentsCard) present(transaction_->appID, Presentation::Kind::confirmationCard, Presentation::Reason::repeatPlay);
  expectedVersion_ = release->version;
}

void WebView2InstallCoordinator::confirm() {
  // start() only posts the work, so a second call can pass this test before the phase changes.
  // start() then stops the first task and posts another.
  if (!transaction_ || !transaction_->phase.is<Phase::AwaitingConfirmation>()) return;
  present(transaction_->appID, Presentation::Kind::detailPage, Presentation::Reason::confirmed);
  start();
}

void WebView2InstallCoordinator::retry() {
  if (!transaction_ || !transaction_->phase.isFailure()) return;
  // A retry asks for the install and the launch again, even if the launch was cancelled during the
  // failed attempt.
  transaction_->launchCancelled = false;
  transaction_->autoLaunch = true;
  publish();
  start();
}

void WebView2InstallCoordinator::cancel() {
  if (!transaction_) return;
  const auto& phase = transaction_->phase;
  if (phase.is<Phase::AwaitingConfirmation>()) {
    // end() destroys the transaction that `phase` refers into, so this branch works on the copy
    // and returns without touching `phase` again.
    const Transaction copy = *transaction_;
    end("cancelled");
    // Declining a first install starts no game and records nothing, so a later request asks again.
    if (!copy.isUpdate) return;
    // The user can decline before the release lookup has answered; the offered version then stands
    // in. With neither known, nothing is skipped and no launch follows.
    std::optional<std::string> version = copy.release ? std::optional(copy.release->version) : environment_.offeredVersion();
    if (!version) return;
    {
      std::lock_guard hold(skippedLock());
      skippedUpdates().insert(*version);
    }
    // The game starts only if the launch is still wanted and the context is the one the request
    // was made in.
    if (copy.autoLaunch && environment_.context() == copy.context) {
      // Posting lets cancel() return before the launch begins, and the weak pointer lets the
      // launch lapse if the coordinator is gone by then.
      const std::weak_ptr<WebView2InstallCoordinator> weak = weak_from_this();
      async::mainThread().post([weak, appID = copy.appID] {
        if (auto self = weak.lock()) self->environment_.resumeLaunch(appID, [](bool) {});
      });
    }
    return;
  }
  // Later phases are left alone: from StoppingSteam on, only the launch can be given up, through
  // cancelLaunch().
  if (phase.is<Phase::Downloading>() || phase.is<Phase::WaitingForOtherGames>() || phase.is<Phase::Verifying>())
    end("cancelled");
}

void WebView2InstallCoordinator::cancelLaunch() {
  if (!transaction_ || !(transaction_->phase.is<Phase::StoppingSteam>() || transaction_->phase.is<Phase::Installing>()))
    return;
  // The task's stop token is not touched, so the install goes on and only the launch after it is
  // dropped.
  transaction_->launchCancelled = true;
  transaction_->autoLaunch = false;
  publish();
}

// No version is recorded as skipped here, unlike a declined update, so readiness() can go on
// reporting that an install is needed.
void WebView2InstallCoordinator::notNow() {
  if (transaction_ && transaction_->phase.isFailure()) end("not now");
}

void WebView2InstallCoordinator::clearIntent() {
  if (!transaction_) return;
  // launchCancelled stays as it is, so this is not shown as a cancelled launch and actions() can
  // still offer cancelLaunch.
  transaction_->autoLaunch = false;
  publish();
}

void WebView2InstallCoordinator::presentationHandled(const std::string& presentationID) {
  if (!presentation_ || presentation_->id != presentationID) return;
  presentation_.reset();
  publish();
}

// False tells the caller that its transaction has ended or been replaced; nothing is published or
// logged then.
bool WebView2InstallCoordinator::set(const Phase& phase, const std::string& id) {
  if (!isCurrent(id)) return false;
  transaction_->phase = phase;
  publish();
  WebView2InstallLog::update([&](WebView2InstallLog::Entry& entry) { entry.lastPhase = phase.description(); });
  return true;
}

void WebView2InstallCoordinator::fail(const Phase& phase, const std::string& id, std::exception_ptr error) {
  set(phase, id);
  // The log entry is written whether or not set() found the transaction current. With an error it
  // reads like "downloadFailed(hash): " followed by the error's description.
  std::string text = phase.description();
  if (error) text += ": " + localizedDescription(error);
  WebView2InstallLog::update([&](WebView2InstallLog::Entry& entry) { entry.lastError = text; });
}

void WebView2InstallCoordinator::end(const std::string& reason) {
  // The work is stopped before the transaction goes, so a late result meets a stopped token as
  // well as an id that no longer matches. Observers are told once both are done.
  cancelWork();
  transaction_.reset();
  publish();
  WebView2InstallLog::update([&](WebView2InstallLog::Entry& entry) { entry.lastPhase = reason; });
}

void WebView2InstallCoordinator::start() {
  if (!transaction_) return;
  // The earlier task is stopped before its handle is replaced, so two sequences do not both go on
  // with a live token.
  cancelWork();
  auto task = std::make_shared<Task>();
  work_ = task;
  const std::weak_ptr<WebView2InstallCoordinator> weak = weak_from_this();
  // The id is captured now, which ties the sequence to this transaction even if another has
  // replaced it by the time the step runs.
  async::mainThread().post([weak, task, id = transaction_->id] {
    // A task ended before its first step never starts its download.
    if (task->stop.stop_requested()) return;
    if (auto self = weak.lock()) proceedSequence(*self, task, task->stop.get_token(), id);
  });
}

// ---------------------------------------------------------------- queries

std::optional<Phase> WebView2InstallCoordinator::phase(std::uint64_t appID) const {
  // The transaction belongs to one game; for another game there is no phase, even while an install
  // is running.
  if (!transaction_ || transaction_->appID != appID) return std::nullopt;
  return transaction_->phase;
}

bool WebView2InstallCoordinator::launchCancelled(std::uint64_t appID) const {
  return transaction_ && transaction_->appID == appID && transaction_->launchCancelled;
}

std::vector<WebView2InstallAction> WebView2InstallCoordinator::actions(std::uint64_t appID) const {
  using A = WebView2InstallAction;
  if (!transaction_ || transaction_->appID != appID) return {};
  const auto& p = transaction_->phase;
  if (p.is<Phase::AwaitingConfirmation>()) return {A::cancel, A::confirm};
  if (p.is<Phase::Downloading>() || p.is<Phase::WaitingForOtherGames>() || p.is<Phase::Verifying>()) return {A::cancel};
  if (p.is<Phase::StoppingSteam>() || p.is<Phase::Installing>()) {
    // The launch has already been given up and the install cannot be cancelled in these phases, so
    // no action is left.
    if (transaction_->launchCancelled) return {};
    return {A::cancelLaunch};
  }
  if (const auto* failed = p.as<Phase::DownloadFailed>()) {
    if (failed->failure == Phase::DownloadFailure::hash) return {A::notNow, A::retry};
    return {A::openDiagnostics, A::retry};
  }
  if (p.is<Phase::InsufficientSpace>() || p.is<Phase::SteamStopFailed>()) return {A::notNow, A::retry};
  if (p.is<Phase::InstallFailed>()) return {A::openDiagnostics, A::retry};
  // StartingSteam and LaunchRequested end here and offer nothing.
  return {};
}

// True from the moment Steam is being stopped until it has been started again, and false while
// downloading or waiting.
bool WebView2InstallCoordinator::holdsSteam() const {
  if (!transaction_) return false;
  const auto& p = transaction_->phase;
  return p.is<Phase::StoppingSteam>() || p.is<Phase::Installing>() || p.is<Phase::StartingSteam>();
}

WebView2Readiness WebView2InstallCoordinator::readiness(const WebView2Requirement& requirement) const {
  if (!requirement.isRequired()) return WebView2Readiness::notRequired;
  const auto status = environment_.runtimeStatus();
  // The order of tests matters: a broken runtime gives notRequired even where the next test would
  // have said runtimeTooOld.
  if (status.isBroken()) return WebView2Readiness::notRequired;
  if (!environment_.runtimeSupportsWebView2()) return WebView2Readiness::runtimeTooOld;
  if (wantsInstall(status, environment_.offeredVersion())) return WebView2Readiness::needsInstall;
  // Reached without an install only when no version is offered, since a missing runtime with an
  // offer has already returned needsInstall.
  return status.isInstalled() ? WebView2Readiness::ready : WebView2Readiness::notRequired;
}

bool WebView2InstallCoordinator::rendersThroughWebView2(const WebView2Requirement& requirement) const {
  switch (readiness(requirement)) {
    case WebView2Readiness::ready: return true;
    // needsInstall covers a missing runtime and an outdated one. With 1.0 installed and 2.0
    // offered the game still renders through 1.0; with nothing installed it does not.
    case WebView2Readiness::needsInstall: return environment_.runtimeStatus().isInstalled();
    default: return false;
  }
}

bool WebView2InstallCoordinator::wantsInstall(const WebView2RuntimeStatus& status, const std::optional<std::string>& offered) {
  if (!offered) return false;
  // A missing runtime is wanted before the skipped set is looked at, so skipping holds back
  // updates only. With 1.0 installed and 2.0 offered, the answer is true until 2.0 is skipped.
  if (status.kind == WebView2RuntimeStatus::Kind::missing) return true;
  if (status.isBroken()) return false;
  if (!isOlder(status.version, *offered)) return false;
  return !isSkipped(*offered);
}

bool WebView2InstallCoordinator::isOlder(const std::string& version, const std::string& than) {
  // Strictly older: an equal version is not an update.
  return AppVersionComparator::compare(version, than) == std::strong_ordering::less;
}

bool WebView2InstallCoordinator::isSkipped(const std::string& version) {
  std::lock_guard hold(skippedLock());
  // The text must match exactly, so skipping one version does not hold back the next one offered.
  return skippedUpdates().count(version) > 0;
}

void WebView2InstallCoordinator::resetSkippedUpdatesForTesting() {
  std::lock_guard hold(skippedLock());
  skippedUpdates().clear();
}

}  // namespace kelmar::webview2
