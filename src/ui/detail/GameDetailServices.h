#pragma once
// The two observed objects a game's detail page acts through, made by the
// application's composition for the game that is opened and kept while its page shows.
#include <functional>
#include <memory>
#include <optional>

#include "ui/detail/GameDetailLaunchActions.h"
#include "ui/presentation/LocalCompatibilitySummarizer.h"

namespace kelmar::ui {

struct GameDetailServices {
  std::unique_ptr<DetailPlayFlow> play;
  std::unique_ptr<DetailWebView2Installer> webView2;
  // Calls `onChange` on the main thread after either object changed, for as long as the
  // answer is kept.
  std::function<std::shared_ptr<void>(std::function<void()> onChange)> observe;
  // Whether the floating advisory panel over Steam shows the WebView2 install card now;
  // the page then asks for no confirmation of its own.
  std::function<bool()> advisoryPanelShowsWebView2Install;
};

// Absent when the game cannot be played from its page now (no model behind the window).
using GameDetailServicesFactory = std::function<std::optional<GameDetailServices>(const CompatibilityGameSummary&)>;

}  // namespace kelmar::ui
