/*
 * Turns the state of an install transaction into what the window shows: the confirmation card, and
 * whether to bring the game forward. Everything here is computed from the arguments alone, so the
 * caller carries out the resulting step.
 */
#include "app/compatibility/WebView2InstallPresentation.h"

namespace kelmar::app::compatibility::WebView2InstallPresentation {

using Kind = ui::CompatibilityRecipeAdvisory::Kind;

bool isWebView2Card(const std::optional<ui::CompatibilityRecipeAdvisory>& shown) {
  return shown && shown->kind == Kind::webView2InstallRequired;
}

// Only the phase that awaits confirmation yields a card; once the transaction moves on, the answer
// is empty.
std::optional<ui::CompatibilityRecipeAdvisory> card(const std::optional<Transaction>& transaction) {
  if (!transaction) return std::nullopt;
  const auto* awaiting = transaction->phase.as<webview2::WebView2InstallPhase::AwaitingConfirmation>();
  if (!awaiting) return std::nullopt;
  ui::CompatibilityRecipeAdvisory advisory;
  advisory.kind = Kind::webView2InstallRequired;
  advisory.appID = transaction->appID;
  advisory.downloadSizeBytes = awaiting->sizeBytes;
  advisory.steamSituation = awaiting->situation;
  advisory.webView2IsUpdate = transaction->isUpdate;
  advisory.takesEffectAtNextStart = false;
  return advisory;
}

Step decide(const std::optional<Presentation>& presentation, bool cardShown,
            const std::function<bool()>& mainWindowIsVisible) {
  Step step;
  // A card already on screen is reconsidered even when there is no new presentation.
  step.considerCard = cardShown;
  if (!presentation) return step;
  // Recorded before the kinds part ways, so a presentation whose window is suppressed still counts
  // as handled.
  step.handled = presentation->id;
  if (presentation->kind == Presentation::Kind::confirmationCard) {
    step.considerCard = true;
    return step;
  }
  // While Steam is being stopped a window already in front is left alone.
  const bool suppressed = presentation->reason == Presentation::Reason::stoppingSteam && mainWindowIsVisible &&
                          mainWindowIsVisible();
  // An empty visibility closure counts as not visible, so the game is opened.
  if (!suppressed) step.openGame = presentation->appID;
  return step;
}

}  // namespace kelmar::app::compatibility::WebView2InstallPresentation
