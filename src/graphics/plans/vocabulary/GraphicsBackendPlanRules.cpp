// The plan's decision rules. Each is implemented once here so every caller (the
// recommendation, routes, launch answers, the library screen) gets the same answer.
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "graphics/plans/vocabulary/GraphicsAPIEvidence.h"

namespace kelmar::graphics::plans {

namespace {
// For evidence that has to be recorded before it takes effect: absent counts as false.
bool isTrue(const std::optional<bool>& flag) { return flag.value_or(false); }
// For conditions that hold unless a false is recorded. Using isTrue in its place would refuse
// d3DMetal and wineBuiltin for a plan without the baseline flag.
bool isNotFalse(const std::optional<bool>& flag) { return flag.value_or(true); }
}  // namespace

// Without a stored report this builds a `none` report dated with the plan's updatedAt, so callers
// have no absent case to handle.
outcomes::AntiCheatReport GraphicsBackendPlan::protectionReport() const {
  return antiCheat ? *antiCheat : outcomes::AntiCheatReport::none(updatedAt);
}

bool GraphicsBackendPlan::isProtectedGame() const { return antiCheat && antiCheat->isProtected; }

outcomes::AntiCheatConfidence GraphicsBackendPlan::protectionLevel() const {
  return antiCheat ? antiCheat->confidence : outcomes::AntiCheatConfidence::none;
}

// Protection is tested before the stored policy, so a recorded allow cannot lift the block on a
// protected game.
GraphicsOverridePolicy GraphicsBackendPlan::effectiveOverridePolicy() const {
  if (isProtectedGame()) return GraphicsOverridePolicy::blockedProtectedGame;
  return overridePolicy.value_or(GraphicsOverridePolicy::allow);
}

bool GraphicsBackendPlan::allowsBackendOverrides() const {
  return effectiveOverridePolicy() == GraphicsOverridePolicy::allow;
}

webview2::WebView2Requirement GraphicsBackendPlan::webView2Requirement() const {
  return webview2::WebView2Requirement::resolve(analysis.webView2Host, isTrue(recipeRequiresWebView2),
                                                effectiveOverridePolicy() != GraphicsOverridePolicy::allow);
}

bool GraphicsBackendPlan::isD3D10OnlyCandidate() const {
  return analysis.api == GraphicsAPIKind::d3d10Or11 && isTrue(analysis.isD3D10Only) && !observedAPIIsD3D11;
}

// Empty names do not count, so a list holding nothing but empty strings gives no scope, just like
// an empty list.
bool GraphicsBackendPlan::hasExecutableScope() const {
  for (const auto& name : analysis.executableNames)
    if (!name.empty()) return true;
  return false;
}

// Works out the API again without the evidence lines that mention a shipped D3D12on7. The result
// is empty when the scan did not say d3d12, when no line has the marker, or when the remaining
// lines still lead to d3d12.
std::optional<GraphicsAPIKind> GraphicsBackendPlan::d3d12On7FreeAPI() const {
  if (analysis.api != GraphicsAPIKind::d3d12) return std::nullopt;
  // Allocated once and never freed, so the string stays valid for calls made while static objects
  // are being destroyed.
  static const std::string& marker = *new std::string(" ships D3D12on7 ");
  bool shipsD3D12On7 = false;
  std::vector<std::string> rest;
  for (const auto& line : analysis.evidence) {
    if (line.find(marker) != std::string::npos) shipsD3D12On7 = true;
    else rest.push_back(line);
  }
  if (!shipsD3D12On7) return std::nullopt;
  // The scan's own rule over what is left, so the main executable's imports still
  // decide before a plugin's.
  const auto kind = GraphicsAPIEvidence::apiKind(rest);
  if (kind == GraphicsAPIKind::d3d12) return std::nullopt;
  return kind;
}

// A d3d12 scan is questioned only when dxmt was the last known good backend or D3D11 was observed.
// Even then it stands unless d3d12On7FreeAPI finds another answer.
GraphicsAPIKind GraphicsBackendPlan::selectionAPI() const {
  if (analysis.api != GraphicsAPIKind::d3d12) return analysis.api;
  if (lastKnownGoodBackend == GraphicsBackend::dxmt || observedAPIIsD3D11)
    return d3d12On7FreeAPI().value_or(GraphicsAPIKind::d3d12);
  return GraphicsAPIKind::d3d12;
}

// The d3d12 test must come before the observation test. With D3D11 observed on a d3d12 scan that
// has no D3D12on7 line, selectionAPI stays d3d12 and the answer is false; with D3D11 observed on
// an openGL scan it is true.
bool GraphicsBackendPlan::dxmtServesDetectedAPI() const {
  const auto api = selectionAPI();
  if (api == GraphicsAPIKind::d3d12) return false;
  if (observedAPIIsD3D11) return true;
  switch (api) {
    case GraphicsAPIKind::d3d10Or11:
    case GraphicsAPIKind::unknown: return true;
    case GraphicsAPIKind::d3d9: return isTrue(d3d9ImporterNamesD3D11);
    default: return false;
  }
}

bool GraphicsBackendPlan::dxmtRestsOnD3D9Hint() const {
  return selectionAPI() == GraphicsAPIKind::d3d9 && !observedAPIIsD3D11 && isTrue(d3d9ImporterNamesD3D11);
}

// For a D3D10-only game an absent d3d10BridgeAvailable counts as no bridge, so the game is not
// capable until true is recorded.
bool GraphicsBackendPlan::dxmtCapable() const {
  return component.available && hasExecutableScope() && dxmtServesDetectedAPI() &&
         (!isD3D10OnlyCandidate() || isTrue(d3d10BridgeAvailable));
}

// Asks for capability alone. Override policy, user opt-out, blocks and the D3D9 hint count only in
// canUseDXMT, so this can be true where that is false.
bool GraphicsBackendPlan::canForceDXMT() const { return dxmtCapable(); }

std::optional<GraphicsBackendPlan::DXMTUnavailability> GraphicsBackendPlan::dxmtUnavailability() const {
  if (!component.available) return DXMTUnavailability::componentMissing;
  if (dxmtCapable()) return std::nullopt;
  return DXMTUnavailability::unsupportedForThisGame;
}

bool GraphicsBackendPlan::dxmtExcludedByUser() const {
  return dxmt.userOptOut || userBackendPreference == ForcedBackendPreference::dxmtOff;
}

bool GraphicsBackendPlan::canUseDXMT() const {
  if (!allowsBackendOverrides()) return false;
  if (!dxmtCapable()) return false;
  if (dxmtRestsOnD3D9Hint()) return false;
  if (dxmtExcludedByUser()) return false;
  return !dxmt.blocked;
}

// Constant, so canAutomaticallySelect refuses dxvk whatever the dxvk fields hold.
bool GraphicsBackendPlan::canUseDXVK() const { return false; }

// Without a stored state the answer is a fresh one with the beta enabled and availability taken
// from dxvkComponent, or false if that is absent too.
BackendCandidateState GraphicsBackendPlan::effectiveDXVK() const {
  if (dxvk) return *dxvk;
  return BackendCandidateState::initial(true, dxvkComponent ? dxvkComponent->available : false);
}

bool GraphicsBackendPlan::wineMetalGLCapable() const {
  return allowsBackendOverrides() && wineMetalGLComponent && wineMetalGLComponent->available && hasExecutableScope();
}

bool GraphicsBackendPlan::wineMetalGLAutomaticScope() const {
  return wineMetalGLCapable() && !observedAPIIsD3D11 &&
         (analysis.api == GraphicsAPIKind::openGL || analysis.api == GraphicsAPIKind::unknown);
}

// A recorded `pending` is not enough: once overrides are blocked or D3D11 is observed, the attempt
// no longer counts as in progress.
bool GraphicsBackendPlan::wineMetalGLAttemptInProgress() const {
  return wineMetalGLRecovery == WineMetalGLRecoveryOutcome::pending && wineMetalGLAutomaticScope();
}

// A recorded decisive outcome wins in both directions. If it is false while lastKnownGoodBackend
// is wineBuiltin, the answer is false.
bool GraphicsBackendPlan::restsOnWineBuiltinSuccess() const {
  if (latestDecisiveOutcomeIsBuiltinSuccess) return *latestDecisiveOutcomeIsBuiltinSuccess;
  return lastKnownGoodBackend == GraphicsBackend::wineBuiltin;
}

bool GraphicsBackendPlan::nativeWorked() const { return restsOnWineBuiltinSuccess() || isTrue(builtinSucceededOnRecord); }

GraphicsOutcomeMode GraphicsBackendPlan::outcomeMode() const {
  return {outcomeHighResolution.value_or(false), outcomeMSync.value_or(false)};
}

// A negative scan holds only for its own build: one made for build 100 says nothing once the
// fingerprint shows 101. Two absent build IDs compare equal.
bool GraphicsBackendPlan::dlssConfirmedMissing() const {
  if (!dlssScan || dlssScan->found) return false;
  const std::optional<std::string> currentBuild =
      analysisFingerprint ? analysisFingerprint->manifestBuildID : std::optional<std::string>();
  return dlssScan->buildID == currentBuild;
}

bool GraphicsBackendPlan::canAutomaticallySelect(GraphicsBackend backend) const {
  switch (backend) {
    case GraphicsBackend::d3DMetal:
      return isNotFalse(baselineGraphicsAvailable) && !isTrue(d3dMetalFailed) && !isD3D10OnlyCandidate();
    case GraphicsBackend::dxmt: return canUseDXMT();
    case GraphicsBackend::dxvk: return canUseDXVK();
    case GraphicsBackend::wineBuiltin: return isNotFalse(baselineGraphicsAvailable) && !isD3D10OnlyCandidate();
    case GraphicsBackend::wineMetalGL: return wineMetalGLAutomaticScope() && !isTrue(wineMetalGLFailed);
    case GraphicsBackend::auto_:
    case GraphicsBackend::mesaGL:
    case GraphicsBackend::unknown: return false;
  }
  return false;
}

// The order of the tests is the rule. For a d3d9 scan with D3D11 observed and no unroutedRenderer,
// a recorded true baseline gives d3dMetal, while an absent one falls through to unknown.
GraphicsBackendPlan::WithoutDXMT GraphicsBackendPlan::withoutDXMT() const {
  if (unroutedRenderer == GraphicsBackend::d3DMetal) return WithoutDXMT::d3dMetal;
  const auto api = selectionAPI();
  if (isNotFalse(baselineGraphicsAvailable)) {
    if (api == GraphicsAPIKind::d3d10Or11 || api == GraphicsAPIKind::d3d12) return WithoutDXMT::d3dMetal;
    if (baselineGraphicsAvailable == true && (observedAPIIsD3D11 || isTrue(d3dMetalD3D11StartupCrash)))
      return WithoutDXMT::d3dMetal;
  }
  if (unroutedRenderer == GraphicsBackend::wineBuiltin) return WithoutDXMT::wine;
  // An observed newer API contradicts a d3d9, vulkan or openGL scan, so this must come before the
  // test that would answer wine.
  if (observedAPIIsD3D11 || isTrue(observedAPIIsD3D12)) return WithoutDXMT::unknown;
  if ((api == GraphicsAPIKind::d3d9 || api == GraphicsAPIKind::vulkan || api == GraphicsAPIKind::openGL) &&
      !dxmtRestsOnD3D9Hint())
    return WithoutDXMT::wine;
  return WithoutDXMT::unknown;
}

}  // namespace kelmar::graphics::plans
