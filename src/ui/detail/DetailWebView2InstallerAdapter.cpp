/*
 * Keeps no state beyond the shared coordinator pointer, so every answer is the coordinator's at
 * the moment of the call and nothing here needs refreshing.
 */
#include "ui/detail/DetailWebView2InstallerAdapter.h"

namespace kelmar::ui {

using Installer = DetailWebView2InstallerAdapter;

std::optional<Installer::Phase> Installer::phase(std::uint64_t appID) const { return coordinator_->phase(appID); }
std::vector<Installer::Action> Installer::actions(std::uint64_t appID) const { return coordinator_->actions(appID); }
bool Installer::launchCancelled(std::uint64_t appID) const { return coordinator_->launchCancelled(appID); }
bool Installer::holdsSteam() const { return coordinator_->holdsSteam(); }
bool Installer::hasTransaction() const { return coordinator_->transaction().has_value(); }
// The requirement is read from the plan on each call, so a changed plan takes effect with the next
// question.
webview2::WebView2Readiness Installer::readiness(const graphics::plans::GraphicsBackendPlan& plan) const {
  return coordinator_->readiness(plan.webView2Requirement());
}
bool Installer::rendersThroughWebView2(const graphics::plans::GraphicsBackendPlan& plan) const {
  return coordinator_->rendersThroughWebView2(plan.webView2Requirement());
}
std::optional<Installer::Presentation> Installer::presentation() const { return coordinator_->presentation(); }
void Installer::request(std::uint64_t appID, bool presentsCard) { coordinator_->request(appID, presentsCard); }
void Installer::presentationHandled(const std::string& presentationID) { coordinator_->presentationHandled(presentationID); }
// Like notNow() and cancel(), this names no game and reaches the coordinator as it stands. The
// caller first has to check that its own game is concerned, as GameDetailLaunchActions does
// through the game's phase or actions.
void Installer::retry() { coordinator_->retry(); }
void Installer::notNow() { coordinator_->notNow(); }
void Installer::cancel() { coordinator_->cancel(); }
void Installer::cancelLaunch() { coordinator_->cancelLaunch(); }

}  // namespace kelmar::ui
