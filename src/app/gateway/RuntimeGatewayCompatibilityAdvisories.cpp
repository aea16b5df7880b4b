// The compatibility session's advisories in the gateway model: the acknowledgement and
// the floating panel kept in step with the queue's current advisory.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/compatibility/CompatibilityRecipeAdvisoryState.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/shell/ShellNotifications.h"
#include "async/MainThread.h"
#include "ui/presentation/CompatibilityRecipeAdvisory.h"

namespace kelmar::app::gateway {

using Kind = ui::CompatibilityRecipeAdvisory::Kind;

// Moves advisories between the queue in the state and the floating panel. A change of the queue
// leads to a posted step that shows the current advisory or dismisses the panel, and the panel's
// buttons come back as an acknowledgement, with or without opening the game. An acknowledgement
// takes the current advisory off, stores the queue and asks for a new scan if a session with a
// ready library baseline exists. Failure scans are matched here against the session they began in.
void RuntimeGatewayModel::acknowledgeCompatibilityRecipeAdvisory() {
  auto queue = state_.compatibilityRecipeAdvisoryState();
  queue.acknowledgeCurrent();
  set(&RuntimeGatewayState::compatibilityRecipeAdvisoryState, std::move(queue));
  const auto& written = state_.compatibilityRecipeAdvisoryState();
  if (written.steamSessionID() && written.isLibraryBaselineReady() &&
      operations_.scheduleCompatibilityRecipeInstallAdvisoryScan)
    operations_.scheduleCompatibilityRecipeInstallAdvisoryScan(*written.steamSessionID(), false);
}

// Posted rather than applied at once, so the panel follows the queue as it stands when the step
// runs, not as it was at the call.
void RuntimeGatewayModel::syncCompatibilityAdvisoryPanel() {
  std::weak_ptr<int> alive = alive_;
  async::mainThread().post([this, alive] {
    if (!alive.expired()) applyCompatibilityAdvisoryPanelState();
  });
}

void RuntimeGatewayModel::applyCompatibilityAdvisoryPanelState() {
  ui::CompatibilityAdvisoryPanelPresenter* presenter = services_.compatibilityAdvisoryPanelPresenter.get();
  if (!presenter) return;
  // The WebView2 install card belongs to the install's presentation.
  const auto& shown = presenter->currentAdvisory();
  if (shown && shown->kind == Kind::webView2InstallRequired) return;
  const auto& current = state_.compatibilityRecipeAdvisoryState().current();
  if (!current) {
    presenter->dismiss();
    return;
  }
  std::weak_ptr<int> alive = alive_;
  // The panel may outlive the model, so its buttons check `alive` before they touch it.
  auto confirm = [this, alive] {
    if (!alive.expired()) acknowledgeCompatibilityRecipeAdvisory();
  };
  std::function<void()> openGame;
  if (ui::offersOpenGame(*current)) {
    openGame = [this, alive, appID = current->appID] {
      if (alive.expired()) return;
      // Acknowledged before the game is opened, and `alive` is checked again because the
      // acknowledgement runs other code of the model.
      acknowledgeCompatibilityRecipeAdvisory();
      if (!alive.expired()) openLibraryGame(appID);
    };
  }
  presenter->present(*current, std::move(confirm), std::move(openGame));
}

void RuntimeGatewayModel::openLibraryGame(uint64_t appID) {
  set(&RuntimeGatewayState::libraryGameRequest, std::optional<uint64_t>(appID));
  notificationCenter().post(ShellNotification::kelmarShowMainWindow);
}

bool RuntimeGatewayModel::isCurrentCompatibilityFailureScan(
    const compatibility::CompatibilityRecipeFailureScanIdentity& identity, bool requiresRecipeSession,
    const std::optional<std::string>& currentDiagnosticsSessionID, bool isCancelled) const {
  // Without a recipe session only the diagnostics session has to match; otherwise the Steam
  // session of the advisory queue must match too.
  if (!requiresRecipeSession)
    return identity.matchesDiagnosticsSession(currentDiagnosticsSessionID, state_.steamState(), isCancelled);
  return identity.matchesRecipeSession(currentDiagnosticsSessionID,
                                       state_.compatibilityRecipeAdvisoryState().steamSessionID(),
                                       state_.steamState(), isCancelled);
}

}  // namespace kelmar::app::gateway
