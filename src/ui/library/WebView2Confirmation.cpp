/*
 * Derives the confirmation card from the coordinator's transaction on each call and keeps no
 * state; isAsking guards card, which reads the phase's payload.
 */
#include "ui/library/WebView2Confirmation.h"

#include <variant>

namespace kelmar::ui::WebView2Confirmation {

using Transaction = webview2::WebView2InstallCoordinator::Transaction;

bool isAsking(const std::optional<Transaction>& transaction, std::uint64_t appID) {
  return transaction && transaction->appID == appID &&
         std::holds_alternative<webview2::WebView2InstallPhase::AwaitingConfirmation>(transaction->phase.value);
}

std::optional<CompatibilityRecipeAdvisory> card(const std::optional<Transaction>& transaction, std::uint64_t appID) {
  // This test has to come first: std::get throws when the phase holds another alternative, and an
  // absent transaction must not be dereferenced. An unresolved confirmation gives no card even
  // though isAsking is already true.
  if (!isAsking(transaction, appID) || !transaction->confirmationResolved) return std::nullopt;
  const auto& asking = std::get<webview2::WebView2InstallPhase::AwaitingConfirmation>(transaction->phase.value);
  CompatibilityRecipeAdvisory advisory;
  advisory.kind = CompatibilityRecipeAdvisory::Kind::webView2InstallRequired;
  advisory.appID = appID;
  advisory.downloadSizeBytes = asking.sizeBytes;
  advisory.steamSituation = asking.situation;
  advisory.webView2IsUpdate = transaction->isUpdate;
  advisory.takesEffectAtNextStart = false;
  return advisory;
}

}  // namespace kelmar::ui::WebView2Confirmation
