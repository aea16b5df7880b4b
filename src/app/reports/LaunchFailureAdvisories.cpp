/*
 * Decides which advisory to offer when a game fails to launch, moving between the main thread and
 * workers in a chain of callbacks. Ended host processes are first mapped to app ids on a worker,
 * and each id then enters the same chain as a known failed run: NW.js child failure, recipe fix,
 * backend change. A step starts the next one only after its own result is in. Because sessions can
 * end while a worker reads, results are checked against the live sessions before they reach the
 * advisory queue. Callbacks hold a weak reference to alive_ and test it before using the object.
 */
#include "app/reports/LaunchFailureAdvisories.h"

#include <exception>

#include "app/compatibility/CompatibilityInSessionRoute.h"
#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "evidence/SteamAppRunAttribution.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "host/Preset.h"
#include "launch/preparation/LaunchPrepareService.h"
#include "nwjs/NWJSRuntimeLaunchService.h"

namespace kelmar::app::reports {

using Kind = ui::CompatibilityRecipeAdvisory::Kind;

// Fills in only the services the caller left empty, so tests or other owners can replace them one
// by one. After this, the defaulted ones are called without a null check; diagnosticsSessionID and
// presentNWJSRuntimeChildFailureAdvisory get no default and are tested where they are used.
LaunchFailureAdvisories::LaunchFailureAdvisories(gateway::RuntimeGatewayModel& model, Services services)
    : model_(model), services_(std::move(services)) {
  if (!services_.pendingAdvisorySnapshot) {
    services_.pendingAdvisorySnapshot = [](bool automatic) {
      return compatibility::CompatibilityRecipeViewModel::pendingAdvisorySnapshot(automatic);
    };
  }
  if (!services_.automaticNWJSLaunchEnabled) {
    services_.automaticNWJSLaunchEnabled = [] { return nwjs::NWJSRuntimeLaunchService::shared().automaticLaunchEnabled(); };
  }
  if (!services_.loadPlans) {
    services_.loadPlans = [] {
      try {
        return graphics::plans::GraphicsBackendPlanStore::load(core::AppPaths::compatibilityBackendPlansURL());
      } catch (const std::exception&) {
        return graphics::plans::GraphicsBackendPlanStore::Plans{};
      }
    };
  }
  if (!services_.launchPrepareIsReceiving) {
    services_.launchPrepareIsReceiving = [] { return launch::LaunchPrepareService::shared().isReceiving(); };
  }
  if (!services_.readBackendChange) {
    services_.readBackendChange = [](std::uint64_t appID, const std::optional<history::LocalCompatibilityRunSession>& run,
                                     bool helperAnswers, bool mayWait) {
      const auto plan = BackendChangeAdvisory::backendPlan(appID, core::AppPaths::compatibilityBackendPlansURL());
      // Without a stored plan for the app there is nothing to compare, so the answer is None
      // before the route and manifest are read.
      if (!plan) return BackendChangeAnswer{BackendChangeAnswer::None{}};
      const auto route =
          compatibility::inSessionRoute(*plan, helperAnswers, core::AppPaths::compatibilityGraphicsRoutesURL());
      const auto manifest = BackendChangeAdvisory::managedGraphicsManifest(core::AppPaths::bottlesDir() /
                                                                           host::Preset::steamGateway().id);
      return BackendChangeAdvisory::backendChangeAnswer(
          *plan, manifest, run, route, mayWait,
          [appID](auto start, auto end) { return compatibility::retryBlocker(appID, start, end).has_value(); },
          std::chrono::system_clock::now());
    };
  }
  if (!services_.runInBackground) {
    services_.runInBackground = runOnUtilityWorker;
  }
  if (!services_.delay) {
    services_.delay = [](std::chrono::milliseconds duration, std::function<void()> next) {
      async::mainThread().postAfter(duration, std::move(next));
    };
  }
}

LaunchFailureAdvisories::~LaunchFailureAdvisories() = default;

// The model keeps this handler and may outlive the object, so a call after destruction finds alive
// expired and does nothing.
void LaunchFailureAdvisories::installInto(gateway::RuntimeGatewayModel& model) {
  std::weak_ptr<int> alive = alive_;
  model.operations().handleGameProcessesEnded = [this, alive](const std::vector<HostProcess>& hosts,
                                                              const std::string& sessionID) {
    if (!alive.expired()) handleGameProcessesEnded(hosts, sessionID);
  };
}

// The diagnostics session id is read anew on each call, which is how work begun in a session that
// has since ended gets rejected.
bool LaunchFailureAdvisories::isCurrent(const Identity& identity) const {
  const auto current = services_.diagnosticsSessionID ? services_.diagnosticsSessionID() : std::nullopt;
  return model_.isCurrentCompatibilityFailureScan(identity, true, current);
}

std::string LaunchFailureAdvisories::windowEvidenceDetail(const std::vector<HostProcess>& hosts,
                                                          const std::vector<std::uint64_t>& appIDs) {
  // The separator goes before every item but the first, so one host and one id give "a.exe →
  // AppIDs 1".
  std::string detail;
  for (std::size_t i = 0; i < hosts.size(); ++i) detail += (i ? ", " : "") + hosts[i].executableName;
  detail += " \u2192 AppIDs ";
  for (std::size_t i = 0; i < appIDs.size(); ++i) detail += (i ? ", " : "") + std::to_string(appIDs[i]);
  return detail;
}

// Two independent paths start here: advisories from window evidence, and a delayed failure check
// that is scheduled even when the host list is empty.
void LaunchFailureAdvisories::handleGameProcessesEnded(const std::vector<HostProcess>& exitedWithoutWindow,
                                                       const std::string& sessionID) {
  if (!model_.isCompatibilityRecipeSteamSessionActive(sessionID)) return;
  std::weak_ptr<int> alive = alive_;
  const auto diagnosticsID = services_.diagnosticsSessionID ? services_.diagnosticsSessionID() : std::nullopt;
  // An Identity needs both session ids, so without an active diagnostics session only the delayed
  // check remains.
  if (!exitedWithoutWindow.empty() && diagnosticsID) {
    const Identity identity{*diagnosticsID, sessionID};
    // Shared by the two callbacks: the worker fills the list and the main thread reads it
    // afterwards.
    auto appIDs = std::make_shared<std::vector<std::uint64_t>>();
    services_.runInBackground(
        [appIDs, hosts = exitedWithoutWindow, load = services_.loadPlans] {
          *appIDs = evidence::SteamAppRunAttribution::appIDs(hosts, load());
        },
        [this, alive, identity, appIDs, hosts = exitedWithoutWindow] {
          if (alive.expired() || !isCurrent(identity)) return;
          core::KelmarLog::info("Launch failure detected from window evidence", windowEvidenceDetail(hosts, *appIDs));
          // Window evidence names no recorded run, so the backend step gets no failed run to work
          // from.
          for (const auto appID : *appIDs) presentCompatibilityLaunchFailureAdvisories(appID, identity, std::nullopt);
        });
  }
  // The session is tested again after the 700 ms wait because Steam may have stopped in the
  // meantime. The check operation may not be installed, hence the test before calling it.
  services_.delay(kFailureCheckDelay, [this, alive, sessionID] {
    if (alive.expired() || !model_.isCompatibilityRecipeSteamSessionActive(sessionID)) return;
    if (auto& check = model_.operations().checkLatestCompatibilityFailureForPendingReport) check(false, [] {});
  });
}

void LaunchFailureAdvisories::presentCompatibilityLaunchFailureAdvisories(
    std::uint64_t appID, const Identity& identity, const std::optional<history::LocalCompatibilityRunSession>& failedRun) {
  // The handled flags are read once, up front, and carried through the chain. If recipe and
  // backend are handled but the runtime failure is not, the chain still starts and both later
  // steps pass without presenting anything.
  const auto& queue = model_.state().compatibilityRecipeAdvisoryState();
  const bool recipeHandled = queue.hasHandled(Kind::launchFailed, appID);
  const bool backendHandled = queue.hasHandled(Kind::graphicsBackendChanged, appID);
  const bool runtimeHandled = queue.hasHandled(Kind::runtimeLaunchFailed, appID);
  if (!identity.recipeSessionID || !isCurrent(identity)) return;
  if (recipeHandled && backendHandled && runtimeHandled) return;
  const std::string recipeSessionID = *identity.recipeSessionID;
  std::weak_ptr<int> alive = alive_;
  // Defined before recipeStep, which captures it as its continuation.
  auto backendStep = [this, alive, appID, identity, recipeSessionID, failedRun, wantsBackend = !backendHandled] {
    if (wantsBackend && !alive.expired())
      presentGraphicsBackendChangeAdvisory(appID, identity, recipeSessionID, failedRun);
  };
  // Uses services_ without testing alive itself, so callers must do so first; both call sites
  // below check before they enter it.
  auto recipeStep = [this, alive, appID, identity, recipeSessionID, wantsRecipe = !recipeHandled, backendStep] {
    if (!wantsRecipe) return backendStep();
    auto candidates = std::make_shared<std::vector<ui::CompatibilityRecipeAdvisoryCandidate>>();
    // The snapshot covers the installed games' candidates, and only those of this app are kept.
    // The automatic-launch setting is read while the capture is built, on the calling thread, not
    // on the worker.
    services_.runInBackground(
        [candidates, appID, snapshot = services_.pendingAdvisorySnapshot, automatic = services_.automaticNWJSLaunchEnabled()] {
          if (const auto pending = snapshot(automatic)) {
            for (const auto& candidate : pending->candidates)
              if (candidate.appID == appID) candidates->push_back(candidate);
          }
        },
        [this, alive, identity, recipeSessionID, candidates, backendStep] {
          // A stale session stops the whole chain, so the backend step is skipped too.
          if (alive.expired() || !isCurrent(identity)) return;
          if (!candidates->empty() && model_.isCompatibilityRecipeSteamSessionActive(recipeSessionID)) {
            // The queue is changed in a copy and put back through the model, not edited in place.
            auto queue = model_.state().compatibilityRecipeAdvisoryState();
            queue.presentLaunchFailureAdvisory(*candidates, recipeSessionID);
            model_.set(&gateway::RuntimeGatewayState::compatibilityRecipeAdvisoryState, std::move(queue));
          }
          backendStep();
        });
  };
  // The task: the NW.js child failure first; when it answers, nothing else follows.
  async::mainThread().post([this, alive, appID, identity, recipeSessionID, recipeStep] {
    if (alive.expired()) return;
    // With no NW.js service installed, the chain goes on as if that step had shown nothing.
    if (!services_.presentNWJSRuntimeChildFailureAdvisory) return recipeStep();
    services_.presentNWJSRuntimeChildFailureAdvisory(appID, identity, recipeSessionID, [alive, recipeStep](bool shown) {
      if (!alive.expired() && !shown) recipeStep();
    });
  });
}

void LaunchFailureAdvisories::presentGraphicsBackendChangeAdvisory(
    std::uint64_t appID, const Identity& identity, const std::string& recipeSessionID,
    const std::optional<history::LocalCompatibilityRunSession>& failedRun, std::function<void()> done) {
  std::weak_ptr<int> alive = alive_;
  // Reads the answer repeatedly until it settles or the tries run out: 30 tries at 500 ms are
  // about 15 seconds, plus the time of the reads. The first callback lets the wait stop once the
  // session or this object is gone.
  BackendChangeAdvisory::settledBackendChangeNotice(
      kBackendChangeTries, kBackendChangeInterval, [this, alive, identity] { return !alive.expired() && isCurrent(identity); },
      [this, alive, appID, failedRun](bool mayWait, std::function<void(BackendChangeAnswer)> answer) {
        // Answers None even after destruction, so the waiting side still gets its callback.
        if (alive.expired()) return answer({BackendChangeAnswer::None{}});
        auto result = std::make_shared<BackendChangeAnswer>();
        services_.runInBackground(
            [result, appID, failedRun, mayWait, read = services_.readBackendChange,
             helperAnswers = services_.launchPrepareIsReceiving()] { *result = read(appID, failedRun, helperAnswers, mayWait); },
            [result, answer] { answer(*result); });
      },
      services_.delay,
      [this, alive, recipeSessionID, done = std::move(done)](std::optional<ui::CompatibilityRecipeAdvisoryCandidate> candidate) {
        // done runs whether or not a candidate came, and even when this object is gone, so it must
        // not rely on the object being alive.
        if (!alive.expired() && candidate)
          BackendChangeAdvisory::presentGraphicsBackendChangedAdvisory(model_, *candidate, recipeSessionID);
        if (done) done();
      });
}

}  // namespace kelmar::app::reports
