#pragma once
// The evidence that a game embeds a WebView2 host, as a graphics analysis records it.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kelmar::webview2 {

struct WebView2HostEvidence {
  enum class Marker { extensionManager, loader };

  std::optional<Marker> marker;
  std::optional<std::string> distributionMode;
  std::optional<std::string> hostingMode;
  std::string hostExecutable;
  bool hostIsX64 = false;

  bool operator==(const WebView2HostEvidence&) const = default;
};

std::string rawValue(WebView2HostEvidence::Marker marker);
std::optional<WebView2HostEvidence::Marker> webView2MarkerFromRaw(const std::string& text);

// Optional keys are left out when absent; decoding throws Json::DecodingError on a
// missing required key, a wrong type or an unknown marker.
nlohmann::json encode(const WebView2HostEvidence& evidence);
WebView2HostEvidence decodeWebView2HostEvidence(const nlohmann::json& value, const std::string& path = "webView2Host");

// The host's declared WebView2 settings from its `package.json`: "distribution-mode"
// and "hosting-mode" of its "settings" object, lower-cased, where they are strings.
// Empty for a file over 1 MiB, one whose size cannot be read, or one that does not
// parse into that shape.
std::map<std::string, std::string> packageSettings(const std::filesystem::path& file);

}  // namespace kelmar::webview2
