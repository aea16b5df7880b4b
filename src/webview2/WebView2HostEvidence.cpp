/*
 * Turns the record of a game's WebView2 host into JSON and back, and separately reads two declared
 * settings from a game's package.json. The two readers treat bad input in opposite ways: decoding
 * throws with the dotted path of the offending member, while the settings reader answers an
 * unusable file with an empty map. Encoding and decoding share key names and marker texts, so a
 * change on one side alone leaves records that no longer decode.
 */
#include "webview2/WebView2HostEvidence.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "base/Json.h"
#include "base/OutsideFile.h"
#include "base/Text.h"

namespace kelmar::webview2 {

namespace {
[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw Json::DecodingError(path + ": " + what);
}
// An absent key and a null both count as no value; a value of another type throws instead of being
// dropped.
std::optional<std::string> optionalText(const nlohmann::json& in, const char* key, const std::string& path) {
  auto it = in.find(key);
  if (it == in.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) fail(path + "." + key, "expected a string");
  return it->get<std::string>();
}
constexpr std::uintmax_t kPackageSettingsLimit = 1'048'576;
}  // namespace

std::map<std::string, std::string> packageSettings(const std::filesystem::path& file) {
  // The game's package.json: read without blocking and never past the bound.
  const auto read = readOutsideFile(file, kPackageSettingsLimit);
  if (!read) return {};
  const std::string& text = *read;
  // The false argument turns parse exceptions off, so malformed text arrives as a discarded value
  // and is caught by the next test.
  const auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return {};
  const auto settings = document.find("settings");
  if (settings == document.end() || !settings->is_object()) return {};
  std::map<std::string, std::string> out;
  for (const char* key : {"distribution-mode", "hosting-mode"}) {
    const auto member = settings->find(key);
    if (member != settings->end() && member->is_string()) out[key] = Text::lowercased(member->get<std::string>());
  }
  return out;
}

std::string rawValue(WebView2HostEvidence::Marker marker) {
  return marker == WebView2HostEvidence::Marker::loader ? "loader" : "extensionManager";
}

std::optional<WebView2HostEvidence::Marker> webView2MarkerFromRaw(const std::string& text) {
  if (text == "loader") return WebView2HostEvidence::Marker::loader;
  if (text == "extensionManager") return WebView2HostEvidence::Marker::extensionManager;
  return std::nullopt;
}

nlohmann::json encode(const WebView2HostEvidence& evidence) {
  nlohmann::json out = nlohmann::json::object();
  if (evidence.marker) out["marker"] = rawValue(*evidence.marker);
  if (evidence.distributionMode) out["distributionMode"] = *evidence.distributionMode;
  if (evidence.hostingMode) out["hostingMode"] = *evidence.hostingMode;
  out["hostExecutable"] = evidence.hostExecutable;
  out["hostIsX64"] = evidence.hostIsX64;
  return out;
}

WebView2HostEvidence decodeWebView2HostEvidence(const nlohmann::json& in, const std::string& path) {
  if (!in.is_object()) fail(path, "expected an object");
  WebView2HostEvidence evidence;
  if (auto marker = optionalText(in, "marker", path)) {
    // The match is exact, so "Loader" with a capital throws at path.marker rather than passing as
    // a record without a marker.
    evidence.marker = webView2MarkerFromRaw(*marker);
    if (!evidence.marker) fail(path + ".marker", "cannot initialize from invalid value " + *marker);
  }
  evidence.distributionMode = optionalText(in, "distributionMode", path);
  evidence.hostingMode = optionalText(in, "hostingMode", path);
  // The required key goes through the optional reader so that a wrong type and a missing value
  // report different messages. An empty string is accepted.
  auto host = optionalText(in, "hostExecutable", path);
  if (!host) fail(path + ".hostExecutable", "no value associated with key \"hostExecutable\"");
  evidence.hostExecutable = *host;
  auto isX64 = in.find("hostIsX64");
  if (isX64 == in.end() || isX64->is_null()) fail(path + ".hostIsX64", "no value associated with key \"hostIsX64\"");
  if (!isX64->is_boolean()) fail(path + ".hostIsX64", "expected a boolean");
  evidence.hostIsX64 = isX64->get<bool>();
  return evidence;
}

}  // namespace kelmar::webview2
