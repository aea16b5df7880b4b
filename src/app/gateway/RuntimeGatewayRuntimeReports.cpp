// Runtime reports: the loader, a load started and superseded, a result applied, and the
// readiness cache.
#include "app/gateway/RuntimeGatewayRuntimeReports.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "app/gateway/RuntimeGatewayModel.h"
#include "app/gateway/SteamGatewayBackendPolicySync.h"
#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "base/Uuid.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "baseline/SteamBaselineRuntimePreparer.h"
#include "components/RuntimeComponentStore.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/RosettaSupport.h"
#include "graphics/wiring/SteamBaselineGPTKOverlayCache.h"

namespace fs = std::filesystem;

namespace kelmar::app::gateway {

namespace RuntimeGatewayRuntimeReportLoader {

// The two fixed roots come first, then directories beside them such as "steam-baseline-2", in the
// order the file system lists them. "steam-baseline.previous" is not picked up, because the prefix
// ends in a hyphen. If runtimeDir cannot be opened, the fixed roots alone are returned.
std::vector<fs::path> localGPTKComponentRoots(const fs::path& runtimeDir) {
  std::vector<fs::path> roots{graphics::wiring::SteamBaselineGPTKOverlayCache::defaultRoot(runtimeDir),
                              baseline::SteamBaselineRuntimeLocator::defaultRoot(runtimeDir)};
  std::error_code error;
  fs::directory_iterator entries(runtimeDir, error);
  if (error) return roots;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.front() == '.' || name.rfind("steam-baseline-", 0) != 0) continue;
    std::error_code typeError;
    if (entry.is_directory(typeError)) roots.push_back(entry.path());
  }
  return roots;
}

host::ExternalSteamRuntimeSearchRoots searchRoots(const std::string& selectedGPTKAppPath, const fs::path& runtimeDir) {
  host::ExternalSteamRuntimeSearchRoots roots = host::ExternalSteamRuntimeSearchRoots::defaultRoots();
  if (!selectedGPTKAppPath.empty()) {
    fs::path app(selectedGPTKAppPath);
    // Appending an empty component adds a trailing separator: "/Apps/Tool.app" becomes
    // "/Apps/Tool.app/". A path that already ends in one has no filename and is left alone.
    if (app.has_filename()) app /= "";
    // Inserted at the front so the user's selection precedes the default locations. The local
    // component roots are appended at the back instead, after the default ones.
    roots.gptkApps.insert(roots.gptkApps.begin(), app);
  }
  for (auto& root : localGPTKComponentRoots(runtimeDir)) roots.gptkComponentRoots.push_back(std::move(root));
  return roots;
}

// Gathers everything one refresh publishes, off the main thread and without touching the model.
// The fingerprint is computed first because it guides which runtime is preferred, and that runtime
// then feeds both the doctor report and the active graphics source.
RuntimeReportsSnapshot snapshot(const std::string& selectedGPTKAppPath, const std::optional<fs::path>& runtimeDirOverride,
                                const std::optional<fs::path>& steamBottle) {
  namespace locator = host::ExternalSteamRuntimeLocator;
  const fs::path runtimeDir = runtimeDirOverride.value_or(core::AppPaths::runtimeDir());
  // 1, 2.
  const auto roots = searchRoots(selectedGPTKAppPath, runtimeDir);
  host::ExternalSteamRuntimeReport external{
      roots, locator::firstGPTKRuntime(roots.gptkPrefixes, roots.gptkApps),
      locator::firstGPTKComponentSource(roots.gptkComponentRoots, roots.scansMountedEvaluationEnvironments),
      locator::firstCrossOverRuntime(roots.crossoverApps)};
  // 3, 4.
  const components::RuntimeComponentStore store = components::RuntimeComponentStore::standard();
  const auto fingerprint = baseline::SteamBaselineRuntimePreparer::currentRequiredFingerprint(std::nullopt, store, runtimeDir);
  auto runtime = baseline::SteamBaselineRuntimeLocator::preferred(runtimeDir, fingerprint);
  // 5-8.
  baseline::SteamBaselineRuntimeDoctor::Inputs inputs;
  inputs.steamPrefixURL = steamBottle.value_or(core::BottleManager::steamBottleURL());
  inputs.now = std::chrono::system_clock::now();
  inputs.rosettaIsInstalled = core::RosettaSupport::isInstalled();
  inputs.componentsBehind = components::RuntimeComponentStore::lastUpdateBehind();
  // Works without a runtime too: the doctor gets a null pointer and still returns a report. The
  // pointer refers to the local optional, so this call has to stay ahead of the move in the return
  // statement.
  auto doctor = baseline::SteamBaselineRuntimeDoctor::inspect(runtime ? &*runtime : nullptr, inputs);
  // 9.
  host::AppleGraphicsSupportSnapshot apple;
  // Stays empty without a runtime. The automatic decision compares this with cachedSource: an
  // active source without a cached one leads to an import.
  if (runtime) apple.activeSource = locator::componentSource(runtime->rootURL());
  apple.cachedSource = locator::componentSource(graphics::wiring::SteamBaselineGPTKOverlayCache::defaultRoot(runtimeDir));
  apple.previousSource = locator::componentSource(graphics::wiring::SteamBaselineGPTKOverlayCache::previousRoot(runtimeDir));
  apple.mountedSources = locator::mountedGPTKComponentSources();
  return {std::move(external), std::move(runtime), std::move(doctor), std::move(apple)};
}

}  // namespace RuntimeGatewayRuntimeReportLoader

// The single entry for reloading reports. The first call turns into publication recovery, which
// calls back here once it is done. Later calls start a load that replaces the one in flight, so
// the newest request is the one that gets applied.
void RuntimeGatewayModel::refreshRuntimeReports() {
  // 1.
  refreshSteamInstallationState();
  // 2. Never while a runtime mutation runs; it asks again when it releases the slot.
  if (!ui::allowsRuntimeReportRefresh(state_.runtimeMutation())) return;
  // 3.
  if (!state_.runtimePublicationRecoveryCompleted) {
    recoverRuntimePublicationsBeforeFirstRefresh();
    return;
  }
  // 4, 5.
  if (state_.runtimeReportRefreshTask) state_.runtimeReportRefreshTask->request_stop();
  const std::string refreshID = Uuid::random();
  // If load A is still running when B starts, the stored id becomes B's. A then arrives with an id
  // that no longer matches and is discarded, whichever of the two finishes first.
  state_.runtimeReportRefreshID = refreshID;
  // 6, 7. The loader does not look at the stop; a superseded result is dropped by its id.
  const std::string selected = selectedGPTKAppPath();
  state_.runtimeReportRefreshTask.emplace();
  std::weak_ptr<int> alive = alive_;
  auto load = environment_.runtimeReportLoader;
  runOnWorker(
      async::Priority::utility, [this, alive, load, selected, refreshID, runtimeDir = runtimeDir_, bottle = steamBottle_] {
        // A loader supplied by the environment receives just the selected path. The built-in one
        // also gets the runtime folder and bottle, copied into the task so the worker does not
        // read them from the model.
        RuntimeReportsSnapshot result =
            load ? load(selected) : RuntimeGatewayRuntimeReportLoader::snapshot(selected, runtimeDir, bottle);
        async::mainThread().post([this, alive, refreshID, result = std::move(result)]() mutable {
          if (!alive.expired()) applyRuntimeReportsSnapshot(std::move(result), refreshID);
        });
      });
}

// Runs on the main thread and publishes one load in a fixed order: reports, readiness, the end of
// a finished preparation, then follow-up work. The follow-ups read the state just published, so
// they must stay behind the assignments.
void RuntimeGatewayModel::applyRuntimeReportsSnapshot(RuntimeReportsSnapshot snapshot, const std::string& refreshID) {
  // 1, 2.
  if (state_.runtimeReportRefreshID != refreshID) return;
  // Clearing the id as well means the same result could not be applied a second time.
  state_.runtimeReportRefreshTask.reset();
  state_.runtimeReportRefreshID.reset();
  // 3-5.
  set(&RuntimeGatewayState::externalReport, std::move(snapshot.externalReport));
  set(&RuntimeGatewayState::steamBaselineRuntime, snapshot.steamBaselineRuntime);
  set(&RuntimeGatewayState::steamBaselineDoctorReport, std::move(snapshot.steamBaselineDoctorReport));
  set(&RuntimeGatewayState::appleGraphicsSupport, std::move(snapshot.appleGraphicsSupport));
  // Reads from the state and not from the snapshot, whose doctor report has been moved out by now.
  cacheRuntimeReadiness(state_.steamBaselineRuntime(), state_.steamBaselineDoctorReport());
  set(&RuntimeGatewayState::runtimeReportsHydrated, true);
  // 6. A successful preparation ends visibly here, with its reports published.
  bool launchStarted = false;
  if (state_.runtimeOperationFinishesAfterNextReportRefresh()) {
    set(&RuntimeGatewayState::runtimeOperationFinishesAfterNextReportRefresh, false);
    set(&RuntimeGatewayState::runtimeOperation, ui::SteamGatewayRuntimeOperation::idle());
    // The flag is cleared before the launch is posted, so one preparation leads to one launch.
    // Posting lets this method finish first, and launchStarted keeps the automatic decision from
    // taking the mutation slot before the launch gets its turn.
    if (state_.launchesSteamAfterPreparation) {
      state_.launchesSteamAfterPreparation = false;
      std::weak_ptr<int> alive = alive_;
      async::mainThread().post([this, alive] {
        if (!alive.expired()) launchSteam();
      });
      launchStarted = true;
    }
  }
  // 7. The advisory scan of an active recipe session, once its feature file installs it.
  if (state_.runtimeMutation() == ui::RuntimeGatewayMutation::idle && operations_.resumeCompatibilityRecipeAdvisoryScan)
    operations_.resumeCompatibilityRecipeAdvisoryScan();
  // 8.
  if (!launchStarted) prepareRuntimeUpdateIfNeeded();
  // 9. Once per model lifetime; its result is not awaited.
  if (!state_.hasScheduledInitialBackendAnalysis && state_.steamBaselineRuntime() &&
      state_.runtimeMutation() == ui::RuntimeGatewayMutation::idle &&
      state_.steamState() == SteamGatewaySteamState::stopped) {
    // The automatic decision above may have just taken the mutation slot. In that case the
    // condition fails, the flag stays unset, and a later report gets another chance to schedule
    // the analysis.
    state_.hasScheduledInitialBackendAnalysis = true;
    auto sync = environment_.backendPolicySync;
    runOnWorker(async::Priority::utility, [sync] {
      if (sync) {
        sync({});
      } else {
        SteamGatewayBackendPolicySync::refreshAnalysisCacheForCurrentSteamContainer({});
      }
    });
  }
}

// A runtime with no failures gives ready, and one with 2 failures gives needsPrepare. Without a
// runtime both are false, whatever the report says, so the two are never true together. Each value
// is set only when it differs from the cached one.
void RuntimeGatewayModel::cacheRuntimeReadiness(const std::optional<baseline::SteamBaselineRuntime>& runtime,
                                                const baseline::SteamBaselineRuntimeDoctorReport& report) {
  const bool failing = report.failureCount() > 0;
  const bool ready = runtime.has_value() && !failing;
  const bool needsPrepare = runtime.has_value() && failing;
  if (state_.cachedRuntimeReady() != ready) set(&RuntimeGatewayState::cachedRuntimeReady, ready);
  if (state_.cachedRuntimeNeedsPrepare() != needsPrepare) set(&RuntimeGatewayState::cachedRuntimeNeedsPrepare, needsPrepare);
}

}  // namespace kelmar::app::gateway
