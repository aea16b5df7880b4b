#include "graphics/plans/services/GraphicsBackendPlanServices.h"

#include <nlohmann/json.hpp>

#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/KelmarLog.h"
#include "graphics/installers/WineMetalGLPrefix.h"
#include "graphics/plans/services/GraphicsBackendOutcomeBinding.h"
#include "graphics/plans/services/GraphicsBackendOutcomeRules.h"
#include "graphics/plans/UnityFallbackEvidence.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::graphics::plans::GraphicsBackendPlanStore {

Services Services::standard() {
  Services s;
  s.refreshManifest = [](const library::SteamInstalledGame& game) {
    return library::SteamLibraryInventoryScanner::refreshManifest(game);
  };
  s.loadRunRecords = [](const Path& url) { return history::LocalCompatibilityStore::load(url); };
  s.applyOutcomes = [](const RunRecords& records, GraphicsBackendPlan& plan, const RunRecords& previous,
                       const std::optional<RecoveryAttempts>& attempts, const std::optional<WineMetalGLGlobalEra>& era) {
    std::optional<RecoveryAttemptList> decoded;
    if (attempts) decoded = decodeRecoveryAttempts(*attempts);
    GraphicsBackendPlanStore::applyOutcomes(records, plan, previous, decoded, era);
  };
  s.refreshUnityFallbackEvidence = [](GraphicsBackendPlan& plan) {
    GraphicsBackendPlanStore::refreshUnityFallbackEvidence(plan);
  };
  s.backendEvidence = [](const RunRecords& records, const GraphicsBackendPlan& plan) {
    return GraphicsBackendPlanStore::backendEvidence(records, plan);
  };
  s.sessions = [](const RunRecords& records) { return history::LocalCompatibilityRunSessionGrouper::sessions(records); };
  s.latestDecisiveOutcomeIsBuiltinSuccess = [](const std::vector<history::LocalCompatibilityRunSession>& sessions,
                                               const GraphicsBackendPlan& plan) {
    return GraphicsBackendPlanStore::latestDecisiveOutcomeIsBuiltinSuccess(sessions, plan);
  };
  s.globalEra = [](const Path& bottleURL) { return installers::WineMetalGLPrefix::globalEra(bottleURL); };
  s.loadRecoveryAttempts = [](const Path& url) { return GraphicsBackendPlanStore::loadRecoveryAttempts(url); };
  s.steamBottleURL = [] { return core::BottleManager::steamBottleURL(); };
  return s;
}

void rederivePlans(const Path& plansURL, const Path& wineMetalGLRecoveryURL) {
  try {
    history::LocalCompatibilityStore::withPublicationLock([&] {
      const auto records = history::LocalCompatibilityStore::load(core::AppPaths::localCompatibilityResultsURL());
      reconcileRunOutcomes(records, {}, plansURL, wineMetalGLRecoveryURL, std::chrono::system_clock::now(),
                           Services::standard());
    });
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Re-derive plans after WineMetalGL recovery", error);
  }
}

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanStore
