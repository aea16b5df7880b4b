#pragma once
// What a WebView2 install transaction shows: the confirmation card's sentence and the
// launch area of the game's page while the transaction runs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/presentation/GamePlayPresentation.h"
#include "webview2/WebView2InstallCoordinator.h"

namespace kelmar::ui::WebView2InstallPresenter {

// The download's size in the sentence for Steam's situation; none without a size.
std::optional<std::string> confirmationMessage(std::optional<int64_t> sizeBytes,
                                               webview2::WebView2InstallPhase::SteamSituation situation);

// The launch area for the transaction's phase and offered actions; none while it
// awaits confirmation, and once Steam starts after the game's start was dropped.
std::optional<GameLaunchPresentation> presentation(const webview2::WebView2InstallPhase& phase,
                                                   const std::vector<webview2::WebView2InstallAction>& actions,
                                                   bool launchCancelled);

}  // namespace kelmar::ui::WebView2InstallPresenter
