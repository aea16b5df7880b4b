// The hooks through which the signed-in window tells the gateway model that it
// appeared, started its work, disappeared, that the application became active again,
// that the user switched sections, and that the Steam state or the runtime operation
// changed. They are the only places where the model starts its background duties.
#include <chrono>
#include <memory>
#include <utility>

#include "app/gateway/RuntimeGatewayModel.h"
#include "async/MainThread.h"

namespace kelmar::app::gateway {

namespace {
constexpr std::chrono::seconds kSectionRefreshInterval{30};
}

void RuntimeGatewayModel::handleAppear() {
  observer_->start();
  observer_->refreshNow();
  refreshAppleAccountEmail();
}

void RuntimeGatewayModel::handleViewTask(std::function<void()> done) {
  const uint64_t generation = ++viewTaskGeneration_;
  // 1 to 5 without waiting.
  refreshRuntimeReports();
  refreshAppleGraphicsPolicy(true);
  if (operations_.reloadPendingFailureReport) operations_.reloadPendingFailureReport(false);
  scheduleCompatibilityRecipeCatalogRefresh(true);
  std::weak_ptr<int> alive = alive_;
  async::mainThread().post([this, alive] {
    if (!alive.expired()) seedGraphicsRuntimeComponentsIfAvailable();
  });
  // 6, the one wait; 7 and 8 then read the Steam state as it is after it.
  auto rest = [this, alive, generation, done = std::move(done)] {
    if (alive.expired() || generation != viewTaskGeneration_) return;
    if (operations_.updateBackendPolicySync) operations_.updateBackendPolicySync(state_.steamState());
    if (operations_.updateCompatibilityFailurePolling) operations_.updateCompatibilityFailurePolling(state_.steamState());
    if (done) done();
  };
  if (operations_.checkLatestCompatibilityFailureForPendingReport) {
    operations_.checkLatestCompatibilityFailureForPendingReport(false, std::move(rest));
  } else {
    rest();
  }
}

void RuntimeGatewayModel::handleAppDidBecomeActive() {
  refreshAppleAccountEmail();
  refreshRuntimeReports();
  refreshAppleGraphicsPolicy(false);
  observer_->refreshNow();
  std::weak_ptr<int> alive = alive_;
  async::mainThread().post([this, alive] {
    if (alive.expired()) return;
    auto afterReceipt = [this, alive] {
      if (alive.expired()) return;
      if (operations_.reloadPendingFailureReport) operations_.reloadPendingFailureReport(false);
      scheduleCompatibilityRecipeCatalogRefresh(false);
    };
    if (operations_.settleAcceptedReceipt) {
      operations_.settleAcceptedReceipt(std::move(afterReceipt));
    } else {
      afterReceipt();
    }
  });
}

void RuntimeGatewayModel::handleDisappear() {
  // The view's task ends with the view.
  ++viewTaskGeneration_;
  for (RuntimeGatewayTask* task : {&state_.backendPolicySyncTask, &state_.gameWindowObservationTask}) {
    if (*task) (*task)->request_stop();
    task->reset();
  }
  if (operations_.stopSteamLibraryInstallWatcher) operations_.stopSteamLibraryInstallWatcher();
  for (RuntimeGatewayTask* task : {&state_.compatibilityFailurePollTask, &state_.runtimeReportRefreshTask}) {
    if (*task) (*task)->request_stop();
    task->reset();
  }
  // A report refresh still in flight finds its identifier gone and is dropped.
  state_.runtimeReportRefreshID.reset();
  handOverCompatibilityRecipeAdvisories();
  endCompatibilityRecipeSteamSession();
  // The card's buttons answer to this model, which may go with its view before the
  // posted sync runs: the card goes now, and the next session shows it again.
  applyCompatibilityAdvisoryPanelState();
}

bool RuntimeGatewayModel::handleSectionDidChange(Date now) {
  if (state_.lastSectionRefreshAt && now < *state_.lastSectionRefreshAt + kSectionRefreshInterval) return false;
  state_.lastSectionRefreshAt = now;
  refreshAppleGraphicsPolicy(true);
  scheduleCompatibilityRecipeCatalogRefresh(true);
  return true;
}

void RuntimeGatewayModel::handleSteamStateChange(SteamGatewaySteamState state) {
  if (operations_.updateBackendPolicySync) operations_.updateBackendPolicySync(state);
  if (operations_.updateCompatibilityFailurePolling) operations_.updateCompatibilityFailurePolling(state);
  if (state == SteamGatewaySteamState::stopped) prepareRuntimeUpdateIfNeeded();
}

void RuntimeGatewayModel::handleRuntimeOperationChange(const ui::SteamGatewayRuntimeOperation& operation) {
  if (!operation.isActive()) prepareRuntimeUpdateIfNeeded();
}

}  // namespace kelmar::app::gateway
