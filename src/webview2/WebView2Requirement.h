#pragma once
// Whether a game needs the WebView2 runtime before it runs, from its host evidence, a
// recipe's declaration and its protection. Pure; any thread.
#include <optional>
#include <string>

#include "webview2/WebView2HostEvidence.h"

namespace kelmar::webview2 {

struct WebView2Requirement {
  enum class Kind { required, ineligible, notRequired };
  enum class Source { detected, recipe };
  enum class IneligibleReason { protectedGame, not64BitHost, fixedVersion, compositionHosting, hostNotFound, modeUnconfirmed };

  Kind kind = Kind::notRequired;
  Source source = Source::detected;                               // meaningful for `required`
  IneligibleReason reason = IneligibleReason::protectedGame;      // meaningful for `ineligible`

  static WebView2Requirement required(Source source) { return {Kind::required, source, IneligibleReason::protectedGame}; }
  static WebView2Requirement ineligible(IneligibleReason reason) { return {Kind::ineligible, Source::detected, reason}; }
  static WebView2Requirement notRequired() { return {}; }

  bool isRequired() const { return kind == Kind::required; }

  bool operator==(const WebView2Requirement& other) const {
    if (kind != other.kind) return false;
    if (kind == Kind::required) return source == other.source;
    if (kind == Kind::ineligible) return reason == other.reason;
    return true;
  }

  static WebView2Requirement resolve(const std::optional<WebView2HostEvidence>& evidence, bool recipeDeclared,
                                     bool isProtected);
};

std::string rawValue(WebView2Requirement::Source source);
std::string rawValue(WebView2Requirement::IneligibleReason reason);

}  // namespace kelmar::webview2
