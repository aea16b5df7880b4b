#pragma once
// The WebView2 confirmation overlay's rule over the install coordinator's transaction:
// whether the coordinator asks the user about this game, and the card it then shows.
// Free of Qt.
#include <cstdint>
#include <optional>

#include "ui/presentation/CompatibilityRecipeAdvisory.h"
#include "webview2/WebView2InstallCoordinator.h"

namespace kelmar::ui::WebView2Confirmation {

// The transaction is this game's and waits for the user's answer (whatever its size
// and Steam situation). While it is false the overlay asks to be closed.
bool isAsking(const std::optional<webview2::WebView2InstallCoordinator::Transaction>& transaction,
              std::uint64_t appID);

// The card to draw: only while asking and once the offered release was looked up.
std::optional<CompatibilityRecipeAdvisory> card(
    const std::optional<webview2::WebView2InstallCoordinator::Transaction>& transaction, std::uint64_t appID);

}  // namespace kelmar::ui::WebView2Confirmation
