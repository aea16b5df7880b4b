/*
 * Decides what the graphics backend row offers for a game's plan and how that reads. control()
 * reduces the plan to one of three kinds, or to no row; presentation() turns that kind into text
 * keys and a switchable flag; detailLine() translates the detail only when it is needed. The order
 * of the tests in control() and presentation() is their precedence, so moving one changes which
 * message wins.
 */
#include "ui/detail/GameGraphicsBackendRow.h"

#include "graphics/installers/WineMetalGLPrefix.h"
#include "launch/GraphicsRoutePublisher.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui {

namespace GameGraphicsBackendRow {

// Compares only the fields that mean something for the kind. Two withoutDXMTOnly controls with
// different isApplying values are equal, because that kind does not use the flag.
bool Control::operator==(const Control& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::selector:
      return selected == other.selected && withoutDXMT == other.withoutDXMT && dxmtUnavailable == other.dxmtUnavailable &&
             isApplying == other.isApplying && antiCheat == other.antiCheat;
    case Kind::withoutDXMTOnly: return withoutDXMT == other.withoutDXMT;
    case Kind::webView2: return true;
  }
  return false;
}

std::string name(Plan::WithoutDXMT withoutDXMT) {
  switch (withoutDXMT) {
    case Plan::WithoutDXMT::d3dMetal: return "D3DMetal";
    case Plan::WithoutDXMT::wine: return "Wine built-in renderer";
    case Plan::WithoutDXMT::unknown: return "Default";
  }
  return "Default";
}

std::optional<Control> control(const Plan& plan, bool isApplying, bool webView2Ready, const Environment& environment) {
  // Tested before everything else, so a ready WebView2 with its component available hides the
  // selector whatever the user chose.
  if (webView2Ready && plan.component.available) return Control::webView2();

  // An empty value means DXMT can be used.
  auto unavailable = plan.dxmtUnavailability();
  // A game DXMT cannot serve anyway is never told that DXMT is merely not installed.
  if (unavailable == Plan::DXMTUnavailability::componentMissing) {
    // A game that uses only D3D10 also needs the bridge, and an unknown bridge state counts as
    // absent. Such a game with componentMissing is therefore reported as unsupportedForThisGame.
    const bool servable = plan.hasExecutableScope() && plan.dxmtServesDetectedAPI() &&
                          (!plan.isD3D10OnlyCandidate() || plan.d3d10BridgeAvailable.value_or(false));
    if (!servable) unavailable = Plan::DXMTUnavailability::unsupportedForThisGame;
  }
  const auto withoutDXMT = plan.withoutDXMT();

  // This choice is tested before the WineMetalGL route, so a plan that wants DXMT keeps its
  // selector even when DXMT is unavailable, and presentation() then explains why.
  const bool wants = environment.wantsDXMT ? environment.wantsDXMT(plan) : launch::GraphicsRoutePublisher::wantsDXMT(plan);
  if (wants) {
    const bool antiCheat = plan.effectiveOverridePolicy() == graphics::plans::GraphicsOverridePolicy::blockedProtectedGame;
    return Control::selector(Choice::dxmt, withoutDXMT, unavailable, isApplying, antiCheat);
  }
  const Time now = environment.now ? environment.now() : std::chrono::system_clock::now();
  const bool wineMetalGL = environment.routesToWineMetalGL
                               ? environment.routesToWineMetalGL(plan, now)
                               : !graphics::installers::WineMetalGLPrefix::targets(plan, now).empty();
  if (wineMetalGL) return std::nullopt;
  // The selector also appears when DXMT is unavailable but D3DMetal serves the game, so the reason
  // can be shown. With DXMT missing and Wine as the fallback, the row only names "Wine built-in
  // renderer".
  if (!unavailable || withoutDXMT == Plan::WithoutDXMT::d3dMetal)
    return Control::selector(Choice::d3dMetal, withoutDXMT, unavailable, isApplying, false);
  return Control::withoutDXMTOnly(withoutDXMT);
}

// For a selector, an unavailable DXMT comes first and makes the row not switchable. Next comes the
// anti-cheat warning, which the relaunch hint must not hide, then the hint, and last the plain
// description of the backend.
Presentation presentation(const Control& control, bool showsRelaunchHint) {
  switch (control.kind) {
    case Control::Kind::webView2: return {false, "WebView2 · DXMT", std::nullopt, std::nullopt};
    case Control::Kind::withoutDXMTOnly: return {false, name(control.withoutDXMT), std::nullopt, std::nullopt};
    case Control::Kind::selector: break;
  }
  const std::string without = name(control.withoutDXMT);
  const bool dxmt = control.selected == Choice::dxmt;
  const std::string selected = dxmt ? "DXMT" : without;
  if (control.dxmtUnavailable == Plan::DXMTUnavailability::unsupportedForThisGame)
    return {false, selected, without, "This game can only use %@."};
  if (control.dxmtUnavailable == Plan::DXMTUnavailability::componentMissing)
    return {false, selected, without, "DXMT isn't installed."};
  if (control.antiCheat && dxmt)
    return {true, "DXMT", without, "This game includes anti-cheat protection. Please confirm the risk to your account yourself."};
  if (showsRelaunchHint) return {true, selected, without, "Takes effect after you quit and relaunch the game."};
  if (dxmt) return {true, "DXMT", without, "Open-source translation layer, supports DirectX 10/11."};
  switch (control.withoutDXMT) {
    case Plan::WithoutDXMT::d3dMetal: return {true, "D3DMetal", "D3DMetal", "Apple's translation layer, supports DirectX 11/12."};
    case Plan::WithoutDXMT::wine:
      return {true, "Wine built-in renderer", "Wine built-in renderer", "Wine's own Direct3D and OpenGL support."};
    case Plan::WithoutDXMT::unknown: break;
  }
  return {true, "Default", "Default", std::nullopt};
}

std::optional<std::string> detailLine(const Presentation& presentation) {
  if (!presentation.detail) return std::nullopt;
  // The value is translated before it fills the placeholder, so a value of "D3DMetal" yields "This
  // game can only use D3DMetal." in the chosen language.
  if (presentation.detail->find("%@") != std::string::npos)
    return L10n::format(*presentation.detail, {L10n::tr(presentation.value)});
  return L10n::tr(*presentation.detail);
}

}  // namespace GameGraphicsBackendRow

namespace GameBackendFact {
// An observed record wins even when hasRun is false; the flag only chooses between the two
// fallback texts.
std::string label(const std::optional<library::ObservedBackendRecord>& observed, bool hasRun) {
  if (observed) return observed->displayLabel();
  return L10n::tr(hasRun ? "Not detected" : "Not run yet");
}
}  // namespace GameBackendFact

}  // namespace kelmar::ui
