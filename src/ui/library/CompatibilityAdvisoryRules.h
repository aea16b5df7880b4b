#pragma once
// The advisory card's texts per kind and the floating panel's placement and appearance:
// plain rules, so that the card and the presenter only draw and place what they give.
#include <optional>
#include <string>
#include <vector>

#include "platform/DesktopSettings.h"
#include "platform/ScreenList.h"
#include "ui/design/KelmarDesign.h"
#include "ui/presentation/CompatibilityRecipeAdvisory.h"

namespace kelmar::ui {

// What the card shows for one advisory, texts in the chosen interface language.
struct CompatibilityAdvisoryCardContent {
  std::string title;
  std::optional<std::string> message;
  std::string badgeSymbol;  // platform symbol name, see KelmarIcons::symbolForSystemImage
  // The card asks (download and install, or cancel) instead of informing: the WebView2 kind.
  bool isAsking = false;
  // The lower button's title ("OK", or "Cancel" when asking) and upper one's.
  std::string confirmTitle;
  std::string openTitle;
  // The lower button's keyboard shortcut: Escape when asking, Return otherwise.
  enum class Shortcut { returnKey, escapeKey } confirmShortcut = Shortcut::returnKey;
  bool operator==(const CompatibilityAdvisoryCardContent&) const = default;
};

namespace CompatibilityAdvisoryRules {

using Rect = platform::ScreenList::Frame;

inline constexpr double kCardWidth = 420;
inline constexpr double kSteamTopInset = 24;

CompatibilityAdvisoryCardContent cardContent(const CompatibilityRecipeAdvisory& advisory);

// The WebView2 runtime's public download page, linked from the asking card.
inline constexpr const char* kWebView2LicenseURL = "https://developer.microsoft.com/microsoft-edge/webview2/";

// R moved the least distance that puts it inside B, top-left coordinates; a rectangle
// larger than B is aligned with B's left or bottom edge. An empty B leaves R as it is.
Rect clamp(const Rect& rect, const Rect& bounds);

// The panel's frame for a card of `size` (width, height), top-left screen coordinates:
// without a Steam window centred on the main screen's visible frame, not clamped; with
// one centred on it horizontally, 24 below its top, clamped into the visible frame of
// the first screen whose frame holds its centre, else into the main screen's.
Rect panelFrame(double width, double height, const std::optional<Rect>& steamWindow,
                const std::vector<platform::ScreenList::Screen>& screens, const Rect& mainVisibleFrame);

// The panel's frame kept off `window` (Kelmar's own window, whose controls it would
// cover and take clicks from): unmoved when it covers none of it; else beside it, 12
// apart, on its right, left, bottom or top, the first of those inside `bounds`; where
// none fits, unmoved, over Steam's window (any other place would stand on the window's
// controls as well).
Rect clearOf(const Rect& frame, const Rect& window, const Rect& bounds);

// The panel's appearance by kelmar.appearance: light when unset or "light", dark for
// "dark", none (follow the desktop) for anything else.
std::optional<Appearance> preferredAppearance(const std::optional<std::string>& storedValue);
// The appearance the panel draws in: the preferred one, else the desktop's.
Appearance panelAppearance(const std::optional<std::string>& storedValue,
                           std::optional<platform::DesktopColorScheme> desktop);

}  // namespace CompatibilityAdvisoryRules
}  // namespace kelmar::ui
