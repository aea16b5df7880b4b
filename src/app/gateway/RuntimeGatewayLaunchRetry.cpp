// Retry after a failed launch, and the clean-up of Wine and Steam processes left in the
// baseline runtime or the Steam bottle before the runtime is prepared again.
#include <memory>
#include <optional>
#include <utility>

#include "app/gateway/RuntimeGatewayModel.h"
#include "async/MainThread.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "localization/L10n.h"
#include "steam/LingeringProcessCleanup.h"
#include "steam/flow/SteamBaselineFlowChecks.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app::gateway {

using State = SteamGatewaySteamState;

void RuntimeGatewayModel::retryAfterFailure() {
  // 1. A failure shown while Steam's processes are still there is retried by stopping them.
  if (state_.steamState() == State::running || state_.steamState() == State::unverified) {
    stopSteam();
    return;
  }
  // 2. A failure that asks for a fresh environment rebuilds it, while the bottle allows
  // it (no Steam folder, no rebuild backup waiting); otherwise the retry goes on as if
  // it had not asked.
  if (const auto& failure = state_.failure(); failure && failure->retryRebuildsEnvironment &&
                                              steam::SteamBaselineFlow::environmentAllowsRebuild(steamBottle_, rebuildBackupsDir_)) {
    rebuildSteamEnvironment();
    return;
  }
  // 3.
  set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>());
  set(&RuntimeGatewayState::failureDetailsPresented, false);
  const auto support = host::AppleGraphicsSupportState::resolve(state_.appleGraphicsSupport(), state_.appleGraphicsPolicy());
  if (support.mountedImportPlan()) {
    prepareRuntimeUpdateIfNeeded();
    return;
  }
  if (!runtimeIsLaunchable()) {
    cleanupLingeringRuntimeProcessesThenPrepare(shouldForcePrepareRuntime());
    return;
  }
  launchSteam();
}

void RuntimeGatewayModel::cleanupLingeringRuntimeProcessesThenPrepare(bool force) {
  // 1.
  if (state_.runtimeMutation() != ui::RuntimeGatewayMutation::idle || state_.runtimeOperation().isActive() ||
      state_.runtimePreparationTask || state_.appleGraphicsImportTask)
    return;
  // 2.
  baseline::SteamBaselineRuntimePreparationProgress progress;
  progress.currentStep = 1;
  progress.totalSteps = 5;
  progress.message = L10n::tr("Verifying local components");
  set(&RuntimeGatewayState::runtimeOperation, ui::SteamGatewayRuntimeOperation::preparing(progress));
  set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::preparingRuntime);
  // 3. Not cancellable from here: it always hands over to the preparation.
  state_.runtimePreparationTask.emplace();
  std::weak_ptr<int> alive = alive_;
  const auto runtimeRoot = baseline::SteamBaselineRuntimeLocator::defaultRoot(runtimeDir_);
  environment_.steamSession.runInBackground(
      async::Priority::userInitiated,
      [this, alive, force, runtimeRoot, bottle = steamBottle_, terminate = environment_.terminateSteamProcesses] {
        if (terminate) {
          terminate(runtimeRoot, bottle);
        } else {
          (void)steam::SteamBaselineProcessCleanup::terminateLingeringSteamProcesses(runtimeRoot, bottle);
        }
        async::mainThread().post([this, alive, force] {
          if (alive.expired()) return;
          state_.runtimePreparationTask.reset();
          set(&RuntimeGatewayState::runtimeOperation, ui::SteamGatewayRuntimeOperation::idle());
          set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::idle);
          prepareSteamBaselineRuntime(force);
        });
      });
}

}  // namespace kelmar::app::gateway
