#pragma once
// One finding about one game that the floating advisory panel tells the user while
// Windows Steam runs, and the presenter of that panel. The session model queues the
// advisories and drives the presenter; the screens draw the card. Free of Qt, so both
// sides link it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "webview2/WebView2InstallCoordinator.h"

namespace kelmar::ui {

struct CompatibilityRecipeAdvisory {
  // Declaration order matters: the card's texts are listed in it and the raw value is
  // the case name.
  enum class Kind {
    installDetected,
    launchFailed,
    inputSourceRetry,
    runtimeLaunchFailed,
    protectedGameDetected,
    graphicsBackendChanged,
    wineMetalGLRecoveryRetry,
    rosettaCpuFidelityLost,
    webView2InstallRequired,
  };

  Kind kind = Kind::installDetected;
  uint64_t appID = 0;
  std::string gameName;
  std::string protectionLabel;
  std::optional<int64_t> downloadSizeBytes;
  webview2::WebView2InstallPhase::SteamSituation steamSituation =
      webview2::WebView2InstallPhase::SteamSituation::steamStopped;
  bool webView2IsUpdate = false;
  bool takesEffectAtNextStart = false;

  // The kind's raw value, a hyphen and the app id ("graphicsBackendChanged-440"); two
  // advisories of one kind and game share it whatever their other fields.
  std::string id() const;

  bool operator==(const CompatibilityRecipeAdvisory&) const = default;
};

// The case name of a kind, and the kind of a case name (none for any other text).
std::string_view rawValue(CompatibilityRecipeAdvisory::Kind kind);
std::optional<CompatibilityRecipeAdvisory::Kind> advisoryKind(std::string_view raw);

// Whether the advisory's card shows its upper button ("Open in Kelmar", or "Download
// and Install" on the WebView2 card): not while Kelmar retries the game itself, not when
// the game cannot start until a Kelmar update, and not for a change that waits for
// Steam's next start.
bool offersOpenGame(const CompatibilityRecipeAdvisory& advisory);

// What callers hand in before an advisory exists.
struct CompatibilityRecipeAdvisoryCandidate {
  uint64_t appID = 0;
  std::string gameName;
  std::string protectionLabel;
  bool takesEffectAtNextStart = false;
  bool operator==(const CompatibilityRecipeAdvisoryCandidate&) const = default;
};

// The one floating panel that shows an advisory's card, on the main thread only. The
// application owns the single instance and hands it to the session model.
class CompatibilityAdvisoryPanelPresenter {
 public:
  virtual ~CompatibilityAdvisoryPanelPresenter() = default;

  // The advisory on the panel; none while the panel is closed.
  virtual const std::optional<CompatibilityRecipeAdvisory>& currentAdvisory() const = 0;

  // Does nothing when the panel shows an advisory with the same id; otherwise closes the
  // current panel and shows this advisory's card in a new one. `onConfirm` is the card's
  // lower (acknowledge) button; `onOpenGame`, when given, its upper button.
  virtual void present(const CompatibilityRecipeAdvisory& advisory, std::function<void()> onConfirm,
                       std::function<void()> onOpenGame) = 0;

  // Hides and closes the panel and forgets the current advisory.
  virtual void dismiss() = 0;
};

}  // namespace kelmar::ui
