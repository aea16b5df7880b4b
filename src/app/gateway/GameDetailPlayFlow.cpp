/*
 * Passes the detail page's questions and actions straight to the game's GamePlayCoordinator and
 * returns its answers unchanged. No flow state is kept here, so forwarders over the same
 * coordinator agree on phase and notice.
 */
#include "app/gateway/GameDetailPlayFlow.h"

namespace kelmar::app::gateway {

ui::GamePlayPhase GameDetailPlayFlow::phase() const { return coordinator_.phase(); }
std::optional<std::string> GameDetailPlayFlow::notice() const { return coordinator_.notice(); }
core::SteamGatewaySteamState GameDetailPlayFlow::steamState() const { return coordinator_.steamState(); }
bool GameDetailPlayFlow::play(const graphics::plans::GraphicsBackendPlan& plan) { return coordinator_.play(plan); }
void GameDetailPlayFlow::cancel() { coordinator_.cancel(); }
void GameDetailPlayFlow::dismissFailure() { coordinator_.dismissFailure(); }
std::optional<std::chrono::system_clock::time_point> GameDetailPlayFlow::requestedAt() const {
  return coordinator_.requestedAt();
}
bool GameDetailPlayFlow::runRecorded() { return coordinator_.runRecorded(); }

}  // namespace kelmar::app::gateway
