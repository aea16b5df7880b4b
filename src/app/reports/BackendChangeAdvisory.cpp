/*
 * Works out whether a game's backend change deserves a notice, and repeats the question while the
 * route is still publishing. backendChangeAnswer holds the rules and answers from its arguments
 * alone; settledBackendChangeNotice gets such answers through the caller's `read` callback, with
 * mayWait true until its tries run out and false for one last read. That last read matters because
 * it makes the rules decide a publishing route as if it were unavailable. A settled candidate can
 * then go to presentGraphicsBackendChangedAdvisory, which puts it in the gateway model's advisory
 * state.
 */
#include "app/reports/BackendChangeAdvisory.h"

#include <exception>
#include <memory>

#include "app/gateway/RuntimeGatewayModel.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "history/LocalCompatibilityRunSessionVerdicts.h"

namespace kelmar::app::reports::BackendChangeAdvisory {

using graphics::plans::GraphicsBackend;
using graphics::plans::GraphicsBackendPlan;
using graphics::plans::ManagedGraphicsManifest;
using history::LocalCompatibilityBackend;
using launch::LaunchPrepare::Target;

// Route names are compared exactly: "dxmt-metalfx" gives dxmt, but for d3DMetal only
// "d3dmetal-metalfx" counts. A target of kind none satisfies both d3DMetal and wineBuiltin.
// Backends without a case, dxvk for one, are given by no target, so a routable answer for them
// ends in None.
bool givesRecommendedBackend(const Target& target, GraphicsBackend backend) {
  switch (backend) {
    case GraphicsBackend::d3DMetal:
      return target.kind == Target::Kind::none ||
             (target.kind == Target::Kind::route && target.backend == "d3dmetal-metalfx");
    case GraphicsBackend::dxmt:
      return target.kind == Target::Kind::route && (target.backend == "dxmt" || target.backend == "dxmt-metalfx");
    case GraphicsBackend::wineBuiltin:
      return target.kind == Target::Kind::none;
    default:
      return false;
  }
}

namespace {

// Only the routable case passes true here; a differing managed default and the restart rule pass
// false.
BackendChangeAnswer notice(const GraphicsBackendPlan& plan, bool takesEffectAtNextStart) {
  ui::CompatibilityRecipeAdvisoryCandidate candidate;
  candidate.appID = plan.steamAppID;
  candidate.gameName = plan.gameName;
  candidate.takesEffectAtNextStart = takesEffectAtNextStart;
  return {BackendChangeAnswer::Notice{candidate}};
}

}  // namespace

// Order matters: a differing managed default decides first, then the failed run's backend, and the
// route is looked at last.
BackendChangeAnswer backendChangeAnswer(const GraphicsBackendPlan& plan, const std::optional<ManagedGraphicsManifest>& manifest,
                                        const std::optional<history::LocalCompatibilityRunSession>& failedRun,
                                        const compatibility::InSessionRoute& route, bool mayWait,
                                        const std::function<bool(Date, Date)>& startBlocked, Date now) {
  std::optional<GraphicsBackend> managedDefault;
  if (manifest) {
    // The first entry for the app wins; later duplicates are not read.
    for (const auto& entry : manifest->appDefaults) {
      if (entry.steamAppID == plan.steamAppID) {
        managedDefault = entry.backend;
        break;
      }
    }
  }
  std::optional<LocalCompatibilityBackend> failedBackend;
  if (failedRun) {
    // Without a diagnostics record the backend stays empty, which later counts the same as an
    // unknown backend and gives None.
    if (const auto* record = history::LocalCompatibilityRunSessionVerdicts::diagnosticsRecord(*failedRun))
      failedBackend = record->backend;
  }
  const auto recommended = plan.recommendedBackend;
  const auto recommendedRunBackend = graphics::plans::localCompatibilityBackend(recommended);
  auto needsSteamRestart = [&](bool inSessionRouting) {
    if (managedDefault) return *managedDefault != recommended;
    if (inSessionRouting) return false;
    if (!failedBackend || *failedBackend == LocalCompatibilityBackend::unknown) return false;
    // A restart is judged by comparing backends only if the failed run used wineMetalGL or the
    // recommendation is dxmt, dxvk or wineMetalGL. With d3DMetal recommended and a failed run on
    // something other than wineMetalGL, the answer is false even though the backends differ.
    if (*failedBackend == LocalCompatibilityBackend::wineMetalGL || recommended == GraphicsBackend::dxmt ||
        recommended == GraphicsBackend::dxvk || recommended == GraphicsBackend::wineMetalGL)
      return *failedBackend != recommendedRunBackend;
    return false;
  };

  // Needs no failed run. Past this line a managed default is either absent or equal to the
  // recommendation.
  if (managedDefault && *managedDefault != recommended) return notice(plan, false);
  if (!failedRun || !failedBackend || *failedBackend == LocalCompatibilityBackend::unknown ||
      *failedBackend == recommendedRunBackend)
    return {BackendChangeAnswer::None{}};

  using Kind = compatibility::InSessionRoute::Kind;
  switch (route.kind) {
    case Kind::alreadyRouted:
      return {BackendChangeAnswer::None{}};
    case Kind::routable: {
      // All of these must hold, and the order protects the dereferences: route.target and endedAt
      // are tested before they are read. A managed default rules this path out even when it equals
      // the recommendation. An empty startBlocked counts as not blocked.
      const bool inSession =
          *failedBackend != LocalCompatibilityBackend::wineMetalGL &&
          history::LocalCompatibilityRunSessionVerdicts::hasBackendFailure(*failedRun) &&
          plan.effectiveOverridePolicy() == graphics::plans::GraphicsOverridePolicy::allow &&
          graphics::plans::GraphicsBackendPlanStore::backendIsAutomatic(plan, now) && route.target &&
          givesRecommendedBackend(*route.target, recommended) && !managedDefault && failedRun->endedAt &&
          !(startBlocked && startBlocked(failedRun->startedAt, *failedRun->endedAt));
      return inSession ? notice(plan, true) : BackendChangeAnswer{BackendChangeAnswer::None{}};
    }
    // With mayWait false this falls through to the restart rule, so a final read gets Notice or
    // None and never RoutePublishing.
    case Kind::publishing:
      if (mayWait) return {BackendChangeAnswer::RoutePublishing{}};
      [[fallthrough]];
    case Kind::unavailable:
      return needsSteamRestart(false) ? notice(plan, false) : BackendChangeAnswer{BackendChangeAnswer::None{}};
  }
  return {BackendChangeAnswer::None{}};
}

namespace {

// Every callback given to `read` and `sleep` holds a shared pointer to the loop, and nothing else
// keeps it alive once settledBackendChangeNotice returns. `done` is therefore reached only if
// those two functions call what they are given.
struct SettleLoop : std::enable_shared_from_this<SettleLoop> {
  int waitingReadsLeft = 0;
  // Set when the read with mayWait false is issued; if even that one answers RoutePublishing, the
  // loop ends with no candidate.
  bool lastRead = false;
  std::chrono::milliseconds interval{};
  std::function<bool()> isCurrent;
  std::function<void(bool, std::function<void(BackendChangeAnswer)>)> read;
  std::function<void(std::chrono::milliseconds, std::function<void()>)> sleep;
  std::function<void(std::optional<ui::CompatibilityRecipeAdvisoryCandidate>)> done;

  void readOnce(bool mayWait) {
    read(mayWait, [self = shared_from_this()](BackendChangeAnswer answer) { self->judge(std::move(answer)); });
  }
  void judge(BackendChangeAnswer answer) {
    if (!isCurrent()) return done(std::nullopt);
    if (const auto* n = std::get_if<BackendChangeAnswer::Notice>(&answer.value)) return done(n->candidate);
    if (std::holds_alternative<BackendChangeAnswer::None>(answer.value)) return done(std::nullopt);
    // The next step is chosen after the pause, so every repeated read, the final one included,
    // comes at least one sleep after the previous answer.
    sleep(interval, [self = shared_from_this()] {
      if (self->waitingReadsLeft > 0) {
        --self->waitingReadsLeft;
        self->readOnce(true);
      } else if (!self->lastRead) {
        self->lastRead = true;
        self->readOnce(false);
      } else {
        self->done(std::nullopt);
      }
    });
  }
};

}  // namespace

void settledBackendChangeNotice(int tries, std::chrono::milliseconds interval, std::function<bool()> isCurrent,
                                std::function<void(bool, std::function<void(BackendChangeAnswer)>)> read,
                                std::function<void(std::chrono::milliseconds, std::function<void()>)> sleep,
                                std::function<void(std::optional<ui::CompatibilityRecipeAdvisoryCandidate>)> done) {
  auto loop = std::make_shared<SettleLoop>();
  // The first read is started below, hence the minus one. With tries 3 this is 2: three reads that
  // may wait, then one that may not, with three sleeps between them. With tries 1 or 0 there is
  // still one waiting read and then the final one.
  loop->waitingReadsLeft = tries - 1;
  loop->interval = interval;
  loop->isCurrent = std::move(isCurrent);
  loop->read = std::move(read);
  loop->sleep = std::move(sleep);
  loop->done = std::move(done);
  loop->readOnce(true);
}

std::optional<GraphicsBackendPlan> backendPlan(std::uint64_t appID, const std::filesystem::path& plansURL) {
  try {
    for (auto& plan : graphics::plans::GraphicsBackendPlanStore::load(plansURL)) {
      if (plan.steamAppID == appID) return std::move(plan);
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<ManagedGraphicsManifest> managedGraphicsManifest(const std::filesystem::path& steamBottle) {
  return graphics::plans::GraphicsBackendInstaller::readManagedManifest(steamBottle / "drive_c" / "windows" / "system32");
}

void presentGraphicsBackendChangedAdvisory(gateway::RuntimeGatewayModel& model,
                                           const ui::CompatibilityRecipeAdvisoryCandidate& candidate,
                                           const std::string& recipeSessionID) {
  if (!model.isCompatibilityRecipeSteamSessionActive(recipeSessionID)) return;
  // This is a copy; the change reaches the model only through the set call below.
  auto queue = model.state().compatibilityRecipeAdvisoryState();
  queue.presentGraphicsBackendChangedAdvisory({candidate}, recipeSessionID);
  model.set(&gateway::RuntimeGatewayState::compatibilityRecipeAdvisoryState, std::move(queue));
}

}  // namespace kelmar::app::reports::BackendChangeAdvisory
