// The flow's construction, its application defaults and its installation into the
// gateway model's hooks.
#include "app/reports/PendingFailureReportFlow.h"

#include <exception>
#include <system_error>
#include <utility>

#include "app/reports/ReportableFailureSelection.h"
#include "async/WorkerPool.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "graphics/plans/GraphicsBackendPlanRefreshQueue.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "historyrefresh/LocalCompatibilityRefresh.h"
#include "library/SteamLibraryInventory.h"
#include "platform/UserDefaults.h"

namespace kelmar::app::reports {

namespace {

using graphics::plans::GraphicsBackendPlan;

// Reads the plans file afresh on each call, so it blocks on disk. The first plan with the app's id
// wins. A load that throws gives the same answer as a file without the app: none.
std::optional<GraphicsBackendPlan> storedBackendPlan(uint64_t appID) {
  try {
    for (auto& plan : graphics::plans::GraphicsBackendPlanStore::load(core::AppPaths::compatibilityBackendPlansURL()))
      if (plan.steamAppID == appID) return std::move(plan);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// The library scan is asked first. The stored plan's name is used when the scan throws, does not
// list the game, or lists it with an empty name. An empty plan name also counts as none, so a
// caller never receives an empty string.
std::optional<std::string> libraryGameName(uint64_t appID) {
  try {
    for (const auto& game : library::SteamLibraryInventoryScanner::scan(core::BottleManager::steamBottleURL()))
      if (game.appID == appID && !game.name.empty()) return game.name;
  } catch (const std::exception&) {
  }
  if (const auto plan = storedBackendPlan(appID); plan && !plan->gameName.empty()) return plan->gameName;
  return std::nullopt;
}

// Gives the fallback in three cases: the scan failed, the run's game is not installed, or the
// refresh answered no plan. It scans folders and waits for a future, so it belongs on a worker;
// startCreation calls it there and also turns an exception from the refresh into the fallback.
std::optional<GraphicsBackendPlan> resolvedDiagnosticsBackendPlan(const history::DiagnosticsCompatibilityRunSnapshot& run,
                                                                  const std::optional<GraphicsBackendPlan>& fallback,
                                                                  const std::optional<baseline::SteamBaselineRuntime>& runtime) {
  std::vector<library::SteamInstalledGame> games;
  try {
    games = library::SteamLibraryInventoryScanner::scan(core::BottleManager::steamBottleURL());
  } catch (const std::exception&) {
  }
  std::optional<library::SteamInstalledGame> game;
  for (auto& candidate : games)
    if (candidate.appID == run.steamAppID) {
      // Moving out of the list is fine because the loop stops here; the first entry with the id is
      // the one used.
      game = std::move(candidate);
      break;
    }
  if (!game) return fallback;
  RunRecords records;
  std::error_code error;
  // The error_code overload keeps a failed file check from throwing. A missing or unreadable
  // history only leaves the records empty, and the refresh still goes ahead with the game and the
  // runtime.
  if (std::filesystem::exists(core::AppPaths::localCompatibilityResultsURL(), error)) {
    try {
      records = history::LocalCompatibilityStore::load(core::AppPaths::localCompatibilityResultsURL());
    } catch (const std::exception&) {
    }
  }
  // The queue gets its own shared copy, so its work does not depend on how long the caller's
  // reference lives. No runtime becomes a null pointer.
  auto shared = runtime ? std::make_shared<const baseline::SteamBaselineRuntime>(*runtime) : nullptr;
  auto plan = graphics::plans::GraphicsBackendPlanRefreshQueue::shared()
                  .refreshGameForDiagnostics(std::move(*game), std::move(records), std::move(shared))
                  .get();
  return plan ? plan : fallback;
}

}  // namespace

// Fills only the members the caller left empty, working on the stored environment because the
// parameter has been moved from. Nothing is filled in for buildPackage,
// presentLaunchFailureAdvisories or onChange.
PendingFailureReportFlow::PendingFailureReportFlow(gateway::RuntimeGatewayModel& model, Environment environment)
    : model_(model), environment_(std::move(environment)) {
  Environment& e = environment_;
  if (!e.clock) e.clock = &async::SystemClock::shared();
  if (!e.defaults) e.defaults = &platform::UserDefaults::standard();
  if (!e.delay) {
    e.delay = [](async::Seconds delay, std::function<void()> next) {
      // The timer takes whole milliseconds: the poll interval of 5 s is posted as 5000.
      async::mainThread().postAfter(std::chrono::duration_cast<std::chrono::milliseconds>(delay), std::move(next));
    };
  }
  if (!e.runInBackground) {
    e.runInBackground = [](std::function<void()> job) {
      async::WorkerPool::shared().detach(async::Priority::utility, std::move(job));
    };
  }
  // Has to come before the refreshRecords default, which copies this pointer when its lambda is
  // made and dereferences it on each call.
  if (!e.store) e.store = std::make_shared<kelmar::reports::DiagnosticsFailureReportStore>();
  if (!e.published) e.published = std::make_shared<PublishedFailureReports>();
  if (!e.refreshRecords) {
    // Holding the store by shared pointer keeps it alive for a refresh still running on a worker
    // after the flow is gone.
    e.refreshRecords = [store = e.store](const std::optional<baseline::SteamBaselineRuntime>& runtime, Date now) {
      return historyrefresh::LocalCompatibilityRefresh::refreshFromSteamLogs(
          historyrefresh::LocalCompatibilityRefresh::RefreshLocations::standard(), *store, runtime, now);
    };
  }
  if (!e.loadBackendLaunches) {
    e.loadBackendLaunches = [] {
      return ReportableFailureSelection::loadLaunches(core::AppPaths::compatibilityBackendLaunchesURL());
    };
  }
  if (!e.loadWineMetalGLRecoveryAttempts) {
    e.loadWineMetalGLRecoveryAttempts = [] {
      return graphics::installers::WineMetalGLRecoveryStore::load(core::AppPaths::compatibilityWineMetalGLRecoveryURL());
    };
  }
  if (!e.backendPlan) e.backendPlan = storedBackendPlan;
  if (!e.libraryGameName) e.libraryGameName = libraryGameName;
  if (!e.linkedLaunchSnapshots) {
    e.linkedLaunchSnapshots = [](uint64_t appID) -> std::map<std::string, launch::LaunchSnapshot> {
      try {
        return launch::LaunchSnapshotStore::linkedLaunchSnapshots(appID, core::AppPaths::compatibilityLaunchSnapshotsURL());
      } catch (const std::exception&) {
        return {};
      }
    };
  }
  if (!e.resolveBackendPlan) e.resolveBackendPlan = resolvedDiagnosticsBackendPlan;
  if (!e.removePackage) {
    e.removePackage = [](const std::filesystem::path& folder) {
      std::error_code ignored;
      // Called from finishCreation's failure paths, one of them inside a catch block, so removal
      // reports through an error code that is then dropped.
      std::filesystem::remove_all(folder, ignored);
    };
  }
  if (!e.runWineMetalGLRecovery) {
    // Captures the model by reference, one more reason the flow must be dropped before the model.
    e.runWineMetalGLRecovery = [&model](RunRecords records, compatibility::SteamSession session,
                                        std::string recipeSessionID, std::function<void(bool)> done) {
      model.runWineMetalGLRecovery(std::move(records), std::move(session), std::move(recipeSessionID), std::move(done));
    };
  }
}

// Needs a living model. The observation and the polling end before the hooks are emptied. The
// hooks are emptied without checking which flow set them, so a flow being replaced must be gone
// before its successor is installed.
PendingFailureReportFlow::~PendingFailureReportFlow() {
  accountObservation_ = {};
  cancelCompatibilityFailurePolling();
  auto& operations = model_.operations();
  operations.updateCompatibilityFailurePolling = {};
  operations.checkLatestCompatibilityFailureForPendingReport = {};
}

// The hooks are set here and not in the constructor because they need a weak pointer, which exists
// only once a shared pointer owns the flow. The model gets no strong reference, so the returned
// pointer alone keeps the flow alive.
std::shared_ptr<PendingFailureReportFlow> PendingFailureReportFlow::install(gateway::RuntimeGatewayModel& model,
                                                                            Environment environment) {
  auto flow = std::make_shared<PendingFailureReportFlow>(model, std::move(environment));
  std::weak_ptr<PendingFailureReportFlow> weak = flow;
  auto& operations = model.operations();
  operations.updateCompatibilityFailurePolling = [weak](core::SteamGatewaySteamState state) {
    if (auto self = weak.lock()) self->updateCompatibilityFailurePolling(state);
  };
  operations.checkLatestCompatibilityFailureForPendingReport = [weak](bool presentWhenReady, std::function<void()> done) {
    if (auto self = weak.lock()) {
      self->checkLatestCompatibilityFailureForPendingReport(presentWhenReady, std::move(done));
    } else if (done) {
      // With the flow gone there is nothing to check, but the caller may be waiting, so completion
      // is still signalled.
      done();
    }
  };
  // A sign-out ends the polling at once: checks with the old account stop with it. The
  // observation also notes each report the review prompt shows.
  flow->wasSignedIn_ = model.state().accountSnapshot().isSignedIn();
  // The sign-in state was stored just before observing, so the first notification compares against
  // a real value.
  flow->accountObservation_ = model.observe([weak] {
    auto self = weak.lock();
    if (!self) return;
    const bool signedIn = self->model_.state().accountSnapshot().isSignedIn();
    // Acts on the change from signed in to signed out only; notifications while already signed out
    // cancel nothing.
    if (self->wasSignedIn_ && !signedIn) self->cancelCompatibilityFailurePolling();
    self->wasSignedIn_ = signedIn;
    // The id is kept after the prompt closes, which lets a later offer tell a report already shown
    // from a new one.
    if (const auto& shown = self->pendingFailureReport(); shown && self->model_.state().failureReportPromptPresented())
      self->shownReportID_ = shown->id;
  });
  return flow;
}

// An injected source takes precedence even when it answers none; the stored session is then not
// consulted.
std::optional<diagnostics::SteamDiagnosticsSession> PendingFailureReportFlow::steamDiagnosticsSession() const {
  if (environment_.steamDiagnosticsSession) return environment_.steamDiagnosticsSession();
  return steamDiagnosticsSession_;
}

// The flow must already be owned by a shared pointer, otherwise the weak pointer is empty and each
// entry silently does nothing.
PendingFailureReportEntryPoints PendingFailureReportFlow::entryPoints() {
  std::weak_ptr<PendingFailureReportFlow> weak = weak_from_this();
  PendingFailureReportEntryPoints entries;
  entries.createPendingFailureReport = [weak](PendingFailureReportCreationRequest request) {
    if (auto self = weak.lock()) self->createPendingFailureReportIfNeeded(std::move(request));
  };
  entries.evaluateLatestCompatibilityFailure = [weak](PendingCompatibilityFailureEvaluationRequest request) {
    if (auto self = weak.lock())
      self->evaluateLatestCompatibilityFailureForPendingReport(request.records, request.steamSession,
                                                               request.presentWhenReady,
                                                               request.allowReplacingDisplayedReport);
  };
  entries.clearCurrentSteamSessionFailureSignal = [weak] {
    if (auto self = weak.lock()) self->clearCurrentSteamSessionFailureSignal();
  };
  return entries;
}

void PendingFailureReportFlow::clearCurrentSteamSessionFailureSignal() {
  // Without a signal there is no change to announce, so onChange is not called.
  if (!signal_) return;
  signal_.reset();
  changed();
}

void PendingFailureReportFlow::setSteamDiagnosticsSession(std::optional<diagnostics::SteamDiagnosticsSession> session) {
  steamDiagnosticsSession_ = std::move(session);
  changed();
}

Date PendingFailureReportFlow::now() const { return environment_.clock->now(); }

void PendingFailureReportFlow::changed() {
  if (environment_.onChange) environment_.onChange();
}

}  // namespace kelmar::app::reports
