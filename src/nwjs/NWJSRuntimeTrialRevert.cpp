// Before a Steam start, the runtime trials that never ended accepted give the game's
// launch options back and end rejected; an interrupted automatic trial changed no
// launch option and is only rejected.
#include "core/KelmarLog.h"
#include "nwjs/NWJSRuntimeLaunchCommit.h"
#include "recipes/CompatibilityRecipeExecutor.h"

namespace kelmar::nwjs {

namespace {

using Trial = recipes::ManagedRuntimeTrial;

// Runs one executor operation; its failure is logged and the walk goes on.
template <typename Body>
bool logged(const char* operation, Body&& body) {
  try {
    body();
    return true;
  } catch (const std::exception& error) {
    core::KelmarLog::failure(operation, error);
  } catch (...) {
    core::KelmarLog::failure(operation, std::current_exception());
  }
  return false;
}

void settle(const recipes::CompatibilityRecipeExecutor& executor, const Trial& trial, Trial::State state,
            const char* operation) {
  logged(operation, [&] { executor.setRuntimeTrialState(trial.identity, state, std::chrono::system_clock::now()); });
}

}  // namespace

void revertFailedRuntimeTrials(const recipes::CompatibilityRecipeExecutor& executor,
                               const std::filesystem::path& bottleURL) {
  recipes::CompatibilityRecipeManagedManifest manifest;
  try {
    manifest = executor.loadManifest();
  } catch (...) {
    return;  // tried again at the next start
  }
  for (const Trial& trial : manifest.runtimeTrials) {
    const Trial::State loaded = trial.state;
    if (loaded != Trial::State::pending && loaded != Trial::State::restorePending) continue;
    if (trial.automaticLaunch) {
      settle(executor, trial, Trial::State::rejected, "Settle interrupted automatic NW.js launch");
      continue;
    }
    std::optional<recipes::CompatibilityRecipeApplySummary> summary;
    logged("Restore launch options after a failed runtime trial", [&] {
      summary = trial.recipeWrapper ? executor.rollbackRuntimeRecipeWrapper(trial.identity.appID, bottleURL)
                                    : executor.rollbackRuntimeProfile(trial.identity.appID, bottleURL);
    });
    if (summary && !summary->isDeferred && summary->failedSteamUserIDs.empty()) {
      settle(executor, trial, Trial::State::rejected, "Reject the managed runtime trial");
    } else if (loaded == Trial::State::pending) {
      settle(executor, trial, Trial::State::restorePending, "Mark an unresolved runtime trial for restore");
    }
  }
}

}  // namespace kelmar::nwjs
