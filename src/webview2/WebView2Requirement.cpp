/*
 * Decides in a fixed order of checks whether a game needs the runtime, and turns the outcome's
 * source or reason into text. The first check that matches wins, so a protected game reports
 * protectedGame even when its host was not found either.
 */
#include "webview2/WebView2Requirement.h"

namespace kelmar::webview2 {

WebView2Requirement WebView2Requirement::resolve(const std::optional<WebView2HostEvidence>& evidence,
                                                 bool recipeDeclared, bool isProtected) {
  const bool extensionManagerHost = evidence && evidence->marker == WebView2HostEvidence::Marker::extensionManager;
  if (!recipeDeclared && !extensionManagerHost) return notRequired();
  if (isProtected) return ineligible(IneligibleReason::protectedGame);
  if (!evidence) return ineligible(IneligibleReason::hostNotFound);
  if (!evidence->hostIsX64) return ineligible(IneligibleReason::not64BitHost);
  // An unknown mode passes this check and the next; only a known, different mode rules the game
  // out here.
  if (evidence->distributionMode && *evidence->distributionMode != "evergreen")
    return ineligible(IneligibleReason::fixedVersion);
  if (evidence->hostingMode && *evidence->hostingMode != "windowed")
    return ineligible(IneligibleReason::compositionHosting);
  // Any mode present here is already known to be evergreen or windowed, so detection needs only
  // both to be present. With one absent, a recipe's declaration still suffices; without a recipe
  // the result is modeUnconfirmed.
  if (extensionManagerHost && evidence->distributionMode && evidence->hostingMode) return required(Source::detected);
  if (recipeDeclared) return required(Source::recipe);
  return ineligible(IneligibleReason::modeUnconfirmed);
}

std::string rawValue(WebView2Requirement::Source source) {
  return source == WebView2Requirement::Source::recipe ? "recipe" : "detected";
}

std::string rawValue(WebView2Requirement::IneligibleReason reason) {
  using R = WebView2Requirement::IneligibleReason;
  switch (reason) {
    case R::protectedGame: return "protectedGame";
    case R::not64BitHost: return "not64BitHost";
    case R::fixedVersion: return "fixedVersion";
    case R::compositionHosting: return "compositionHosting";
    case R::hostNotFound: return "hostNotFound";
    case R::modeUnconfirmed: return "modeUnconfirmed";
  }
  return "modeUnconfirmed";
}

}  // namespace kelmar::webview2
