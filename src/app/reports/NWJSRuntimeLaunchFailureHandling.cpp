/*
 * Turns a failed NW.js launch preparation into an advisory, a stored launch snapshot and a pending
 * failure report. A failure passes the session checks on the main thread, then goes through two
 * worker jobs: one looks up the game, the next stores the snapshot, and after each the sessions
 * are checked again. A second entry point serves games that started but failed later, offering the
 * same advisory when the app is routed through the runtime wrapper. Both publish through one
 * method that updates the model's advisory queue.
 */
#include "app/reports/NWJSRuntimeLaunchFailureHandling.h"

#include <exception>

#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "host/Preset.h"
#include "nwjs/NWJSRuntimeLaunchService.h"
#include "recipes/CompatibilityRecipeExecutor.h"

namespace kelmar::app::reports {

using compatibility::CompatibilityRecipeAdvisoryCandidate;
using compatibility::CompatibilityRecipeFailureScanIdentity;
using launch::LaunchSnapshot;

// Describes an attempt that ended in preparation, so it is already finished and failed, with an
// unknown backend and no cleanup. The attempt id becomes the snapshot id, under which the store
// opens the record. The reason gets a prefix: "timeout" becomes "NW.js launch preparation failed:
// timeout", and that text is also the report's failure message.
launch::LaunchSnapshot launchSnapshot(const nwjs::NWJSRuntimeLaunchFailure& failure) {
  LaunchSnapshot snapshot;
  snapshot.id = failure.attemptID;
  snapshot.steamAppID = failure.appID;
  snapshot.startedAt = failure.startedAt;
  snapshot.stage = LaunchSnapshot::Stage::finished;
  snapshot.profileSource = launch::LaunchProfileSource::auto_;
  snapshot.backend = graphics::plans::GraphicsBackend::unknown;
  snapshot.fallbackUsed = false;
  snapshot.endedAt = failure.endedAt;
  snapshot.outcome = LaunchSnapshot::Outcome::failed;
  snapshot.failureReason = "NW.js launch preparation failed: " + failure.reason;
  snapshot.cleanup = LaunchSnapshot::Cleanup::notApplied;
  snapshot.profileSchemaVersion = 1;
  return snapshot;
}

namespace {

// Last resort when neither source knows the game: id 42 gives "Steam App 42".
std::string fallbackName(std::uint64_t appID) { return "Steam App " + std::to_string(appID); }

}  // namespace

// Here the installed game's name wins over the plan's; advisoryGameName uses the opposite order.
// With "Foo" installed and "Foo Demo" in the plan, this returns "Foo" and the other "Foo Demo".
std::string handlerGameName(std::uint64_t appID, const NWJSFailedGame& game) {
  if (game.installedGame) return game.installedGame->name;
  if (game.plan) return game.plan->gameName;
  return fallbackName(appID);
}

std::string advisoryGameName(std::uint64_t appID, const NWJSFailedGame& game) {
  if (game.plan) return game.plan->gameName;
  if (game.installedGame) return game.installedGame->name;
  return fallbackName(appID);
}

// The two paths are settled first because the default lookup and store functions copy them when
// they are created; a path filled in later would not reach them. diagnosticsSession and
// createPendingFailureReport have no default and are tested at use.
NWJSRuntimeLaunchFailureHandling::NWJSRuntimeLaunchFailureHandling(gateway::RuntimeGatewayModel& model,
                                                                   Services services)
    : model_(model), services_(std::move(services)) {
  if (services_.steamPrefixURL.empty())
    services_.steamPrefixURL = core::AppPaths::bottlesDir() / host::Preset::steamGateway().id;
  if (services_.launchSnapshotsURL.empty()) services_.launchSnapshotsURL = core::AppPaths::compatibilityLaunchSnapshotsURL();
  if (!services_.isCurrentFailureSession) {
    services_.isCurrentFailureSession = [](const std::string& id) {
      return nwjs::NWJSRuntimeLaunchService::shared().isCurrentFailureSession(id);
    };
  }
  if (!services_.lookUpGame) {
    services_.lookUpGame = [prefix = services_.steamPrefixURL](std::uint64_t appID) {
      NWJSFailedGame game;
      // The two sources have separate try blocks, so a failed library scan still leaves the plan
      // lookup to run. A source that fails or has no match leaves its field empty, and the name
      // functions cope with that.
      try {
        for (auto& installed : library::SteamLibraryInventoryScanner::scan(prefix)) {
          if (installed.appID == appID) {
            game.installedGame = std::move(installed);
            break;
          }
        }
      } catch (const std::exception&) {
      }
      try {
        for (auto& plan : graphics::plans::GraphicsBackendPlanStore::load(core::AppPaths::compatibilityBackendPlansURL())) {
          if (plan.steamAppID == appID) {
            game.plan = std::move(plan);
            break;
          }
        }
      } catch (const std::exception&) {
      }
      return game;
    };
  }
  if (!services_.storeSnapshot) {
    // The snapshot already carries its finished stage and outcome, so the first callback returns
    // it as it is and the second has nothing to change.
    services_.storeSnapshot = [url = services_.launchSnapshotsURL](const LaunchSnapshot& snapshot) {
      return launch::LaunchSnapshotStore::open(
          snapshot.id, url, std::chrono::system_clock::now(), [snapshot] { return snapshot; }, [](LaunchSnapshot&) {});
    };
  }
  if (!services_.routesThroughRuntimeWrapper) {
    services_.routesThroughRuntimeWrapper = [](std::uint64_t appID) {
      try {
        const auto manifest = recipes::CompatibilityRecipeExecutor().loadManifest();
        // A disabled id wins over its entry: an app with a wrapper entry that is also in the
        // disabled set is not routed. An unreadable manifest also means no routing.
        if (manifest.disabledAppIDs.count(appID)) return false;
        for (const auto& entry : manifest.entries) {
          if (entry.appID == appID && entry.nwjsRuntimeWrapper) return true;
        }
      } catch (const std::exception&) {
      }
      return false;
    };
  }
  if (!services_.runInBackground) {
    services_.runInBackground = runOnUtilityWorker;
  }
}

NWJSRuntimeLaunchFailureHandling::~NWJSRuntimeLaunchFailureHandling() = default;

// The handler stays in the model's operations and turns into a no-op once this object is
// destroyed.
void NWJSRuntimeLaunchFailureHandling::installInto(gateway::RuntimeGatewayModel& model) {
  std::weak_ptr<int> alive = alive_;
  model.operations().handleNWJSRuntimeLaunchFailure = [this, alive](const nwjs::NWJSRuntimeLaunchFailure& failure) {
    if (!alive.expired()) handleNWJSRuntimeLaunchFailure(failure);
  };
}

// The id of a session that is no longer active is not used; the comparison then runs with no
// current diagnostics session.
bool NWJSRuntimeLaunchFailureHandling::isCurrent(const CompatibilityRecipeFailureScanIdentity& identity) const {
  std::optional<std::string> current;
  if (services_.diagnosticsSession) {
    if (auto session = services_.diagnosticsSession(); session && session->isActive()) current = session->id;
  }
  return model_.isCurrentCompatibilityFailureScan(identity, true, current);
}

// Does nothing if the Steam session has ended by now. Otherwise the queue is copied, changed and
// set back through the model.
void NWJSRuntimeLaunchFailureHandling::presentRuntimeLaunchFailureAdvisory(
    const CompatibilityRecipeAdvisoryCandidate& candidate, const std::string& recipeSessionID) {
  if (!model_.isCompatibilityRecipeSteamSessionActive(recipeSessionID)) return;
  auto queue = model_.state().compatibilityRecipeAdvisoryState();
  queue.presentRuntimeLaunchFailureAdvisory({candidate}, recipeSessionID);
  model_.set(&gateway::RuntimeGatewayState::compatibilityRecipeAdvisoryState, std::move(queue));
}

// Each test drops the failure silently: an active diagnostics session, a known Steam session,
// plausible times and the service's current session are all required before any work is queued.
void NWJSRuntimeLaunchFailureHandling::handleNWJSRuntimeLaunchFailure(const nwjs::NWJSRuntimeLaunchFailure& failure) {
  const auto session = services_.diagnosticsSession ? services_.diagnosticsSession() : std::nullopt;
  if (!session || !session->isActive()) return;
  const auto& recipeSessionID = model_.state().compatibilityRecipeAdvisoryState().steamSessionID();
  if (!recipeSessionID) return;
  // Rejects failures left from before this diagnostics session and reversed times. With a session
  // started at 10:00, an attempt begun at 9:59 is dropped, while one begun at exactly 10:00
  // passes.
  if (failure.startedAt < session->startedAt || failure.endedAt < failure.startedAt) return;
  if (!services_.isCurrentFailureSession(failure.serviceSessionID)) return;
  const CompatibilityRecipeFailureScanIdentity identity{session->id, recipeSessionID};
  if (!isCurrent(identity)) return;

  // Shared by the callbacks below and filled in order: game by the first worker, snapshot on the
  // main thread, stored by the second worker. No lock is needed as long as runInBackground starts
  // done only after work has finished. The session ids are copies, since the model's state can
  // change meanwhile.
  struct Task {
    nwjs::NWJSRuntimeLaunchFailure failure;
    CompatibilityRecipeFailureScanIdentity identity;
    std::string recipeSessionID;
    diagnostics::SteamDiagnosticsSession session;
    NWJSFailedGame game;
    LaunchSnapshot snapshot;
    std::optional<LaunchSnapshot> stored;
  };
  auto task = std::make_shared<Task>(Task{failure, identity, *recipeSessionID, *session, {}, {}, {}});
  std::weak_ptr<int> alive = alive_;
  // Holds a plain this, so alive must be tested before it is called; the order of the conditions
  // below matters.
  auto stillCurrent = [this, task] {
    return isCurrent(task->identity) && services_.isCurrentFailureSession(task->failure.serviceSessionID);
  };
  // The advisory is presented as soon as the name is known, ahead of the snapshot write, so slow
  // storage does not hold it back.
  services_.runInBackground([task, lookUp = services_.lookUpGame] { task->game = lookUp(task->failure.appID); },
                            [this, alive, task, stillCurrent] {
                              if (alive.expired() || !stillCurrent()) return;
                              const std::string name = handlerGameName(task->failure.appID, task->game);
                              CompatibilityRecipeAdvisoryCandidate candidate;
                              candidate.appID = task->failure.appID;
                              candidate.gameName = name;
                              presentRuntimeLaunchFailureAdvisory(candidate, task->recipeSessionID);
                              task->snapshot = launchSnapshot(task->failure);
                              services_.runInBackground(
                                  [task, store = services_.storeSnapshot] { task->stored = store(task->snapshot); },
                                  [this, alive, task, stillCurrent, name] {
                                    if (alive.expired() || !stillCurrent()) return;
                                    // A snapshot that could not be stored is only logged; the
                                    // report is still created from the copy in memory.
                                    if (!task->stored)
                                      core::KelmarLog::info("NW.js preparation record could not be saved",
                                                            "appID=" + std::to_string(task->failure.appID));
                                    // Without a report service the work ends here, with the
                                    // advisory and snapshot already dealt with.
                                    if (!services_.reports.createPendingFailureReport) return;
                                    PendingFailureReportCreationRequest request;
                                    request.failureMessage = task->snapshot.failureReason;
                                    request.steamSession = task->session;
                                    request.backendPlan = task->game.plan;
                                    request.allowReplacingDisplayedReport = true;
                                    request.launchSnapshot = task->snapshot;
                                    diagnostics::DiagnosticsGameLogScope scope;
                                    scope.steamAppID = task->failure.appID;
                                    scope.gameName = name;
                                    // Executable names come only from the plan and the folder only
                                    // from the installed game, so the scope may hold either, both
                                    // or neither.
                                    if (task->game.plan) scope.executableNames = task->game.plan->analysis.executableNames;
                                    if (task->game.installedGame)
                                      scope.installationURL = task->game.installedGame->installationURL();
                                    // Start and end of the attempt bound the log scope, which ties
                                    // the report to this launch.
                                    scope.startedAt = task->failure.startedAt;
                                    scope.endedAt = task->failure.endedAt;
                                    request.gameLogScope = std::move(scope);
                                    services_.reports.createPendingFailureReport(request);
                                  });
                            });
}

// Passes the outcome to done on the main thread: false when the app is not routed through the
// wrapper, the session has changed or this object is gone. LaunchFailureAdvisories takes false
// from its service of this name as the signal to go on to the recipe step.
void NWJSRuntimeLaunchFailureHandling::presentNWJSRuntimeChildFailureAdvisory(
    std::uint64_t appID, const CompatibilityRecipeFailureScanIdentity& identity, const std::string& recipeSessionID,
    std::function<void(bool)> done) {
  struct Found {
    std::optional<CompatibilityRecipeAdvisoryCandidate> candidate;
  };
  auto found = std::make_shared<Found>();
  std::weak_ptr<int> alive = alive_;
  services_.runInBackground(
      [found, appID, routes = services_.routesThroughRuntimeWrapper, lookUp = services_.lookUpGame] {
        // The cheaper routing test comes first, so the library scan and plan lookup run only for
        // apps that use the wrapper. An empty candidate is how the main thread learns that the app
        // is not routed.
        if (!routes(appID)) return;
        CompatibilityRecipeAdvisoryCandidate candidate;
        candidate.appID = appID;
        candidate.gameName = advisoryGameName(appID, lookUp(appID));
        found->candidate = std::move(candidate);
      },
      [this, alive, found, identity, recipeSessionID, done = std::move(done)] {
        // done is called even if this object no longer exists, so the caller's chain is not left
        // waiting; it is captured by value for that reason.
        if (alive.expired() || !isCurrent(identity) || !found->candidate) {
          if (done) done(false);
          return;
        }
        presentRuntimeLaunchFailureAdvisory(*found->candidate, recipeSessionID);
        if (done) done(true);
      });
}

}  // namespace kelmar::app::reports
