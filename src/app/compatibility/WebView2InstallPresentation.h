#pragma once
// How the WebView2 install coordinator's two published values become what the user
// sees outside the game's page: the install card on the floating advisory panel while
// the transaction waits for an answer, and the game's Library page with the main
// window brought forward for a detail-page request. The rules over values; the gateway
// model carries them out.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ui/presentation/CompatibilityRecipeAdvisory.h"
#include "webview2/WebView2InstallCoordinator.h"

namespace kelmar::app::compatibility::WebView2InstallPresentation {

using Presentation = webview2::WebView2InstallCoordinator::Presentation;
using Transaction = webview2::WebView2InstallCoordinator::Transaction;

// The panel's advisory is the WebView2 install card.
bool isWebView2Card(const std::optional<ui::CompatibilityRecipeAdvisory>& shown);

// The install card of a transaction that awaits confirmation; none in any other phase.
std::optional<ui::CompatibilityRecipeAdvisory> card(const std::optional<Transaction>& transaction);

// One apply's decisions before the card step.
struct Step {
  std::optional<std::string> handled;  // the presentation to mark handled (every one)
  std::optional<uint64_t> openGame;    // the game whose Library page opens, with the window
  bool considerCard = false;           // show the card when the transaction has one
};

// `cardShown`: the card was on the panel before this apply. `mainWindowIsVisible` is
// asked only for a detail page requested while Steam is being stopped.
Step decide(const std::optional<Presentation>& presentation, bool cardShown,
            const std::function<bool()>& mainWindowIsVisible);

}  // namespace kelmar::app::compatibility::WebView2InstallPresentation
