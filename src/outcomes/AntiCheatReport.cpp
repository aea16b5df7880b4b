/*
 * Converts anti-cheat reports to and from JSON and holds the tables that tie each enum value to
 * its stored text. Encoding looks texts up by value and decoding looks values up by text in the
 * same tables, so the two directions cannot drift apart. The decode helpers carry a dotted path
 * down with them, so that an error names the place in the document that failed.
 */
#include "outcomes/AntiCheatReport.h"

#include <algorithm>
#include <utility>

#include "base/Json.h"

namespace kelmar::outcomes {

namespace {

// `raw` is the text written to and read from JSON; `label` is the readable name and is not
// accepted when decoding.
struct ProviderRow {
  AntiCheatProvider provider;
  std::string_view raw;
  std::string_view label;
};
// Changing a `raw` text makes reports stored with the old one fail to decode. A new provider needs
// a row here, or it would encode as an empty string that decoding refuses.
constexpr std::array<ProviderRow, 13> kProviders{{
    {AntiCheatProvider::easyAntiCheat, "easy_anticheat", "Easy Anti-Cheat"},
    {AntiCheatProvider::battleEye, "battleye", "BattlEye"},
    {AntiCheatProvider::tencentACE, "tencent_ace", "Tencent ACE"},
    {AntiCheatProvider::eaAntiCheat, "ea_anticheat", "EA AntiCheat"},
    {AntiCheatProvider::riotVanguard, "riot_vanguard", "Riot Vanguard"},
    {AntiCheatProvider::javelin, "javelin", "Javelin"},
    {AntiCheatProvider::faceit, "faceit", "FACEIT"},
    {AntiCheatProvider::xigncode, "xigncode", "Xigncode"},
    {AntiCheatProvider::nProtectGameGuard, "nprotect_gameguard", "nProtect GameGuard"},
    {AntiCheatProvider::punkBuster, "punkbuster", "PunkBuster"},
    {AntiCheatProvider::ricochet, "ricochet", "Ricochet"},
    {AntiCheatProvider::myGamesAntiCheat, "mygames_anticheat", "MY.GAMES Anti-Cheat"},
    {AntiCheatProvider::genericProtectedLauncher, "generic_protected_launcher", "Protected launcher"},
}};
constexpr std::array<std::pair<AntiCheatEvidenceSource, std::string_view>, 5> kSources{{
    {AntiCheatEvidenceSource::file, "file"},
    {AntiCheatEvidenceSource::directory, "directory"},
    {AntiCheatEvidenceSource::installScript, "install_script"},
    {AntiCheatEvidenceSource::steamManifest, "steam_manifest"},
    {AntiCheatEvidenceSource::runningProcess, "running_process"},
}};
constexpr std::array<std::pair<AntiCheatConfidence, std::string_view>, 4> kConfidences{{
    {AntiCheatConfidence::none, "none"},
    {AntiCheatConfidence::low, "low"},
    {AntiCheatConfidence::medium, "medium"},
    {AntiCheatConfidence::high, "high"},
}};

// As [[noreturn]], it lets the helpers use a value right after the check that would have failed,
// with no further branch.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw Json::DecodingError(path + ": " + what);
}

// Null is treated as missing. The result refers into `object`, which must outlive it. With path
// "antiCheat" and key "confidence", a missing key is reported at "antiCheat.confidence".
const nlohmann::json& requiredKey(const nlohmann::json& object, const char* key, const std::string& path) {
  if (!object.is_object()) fail(path, "expected an object");
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) fail(path + "." + key, std::string("no value associated with key \"") + key + "\"");
  return *it;
}

std::string requiredText(const nlohmann::json& object, const char* key, const std::string& path) {
  const auto& value = requiredKey(object, key, path);
  if (!value.is_string()) fail(path + "." + key, "expected a string");
  return value.get<std::string>();
}

// E is named by the caller and `fromRaw` is the matching lookup. Text that is not in the table is
// an error quoting that text; there is no fallback value.
template <class E, class FromRaw>
E requiredEnum(const nlohmann::json& value, FromRaw fromRaw, const std::string& path) {
  if (!value.is_string()) fail(path, "expected a string");
  auto result = fromRaw(value.get_ref<const std::string&>());
  if (!result) fail(path, "cannot initialize from invalid value " + value.get<std::string>());
  return *result;
}

}  // namespace

// A value without a row gives an empty view rather than an error. Views returned from the tables
// point at string literals and stay valid for the whole run.
std::string_view rawValue(AntiCheatProvider provider) {
  for (const auto& row : kProviders)
    if (row.provider == provider) return row.raw;
  return {};
}
std::string_view label(AntiCheatProvider provider) {
  for (const auto& row : kProviders)
    if (row.provider == provider) return row.label;
  return {};
}
// The comparison is exact and minds letter case: "battleye" is found, while the label "BattlEye"
// is not.
std::optional<AntiCheatProvider> antiCheatProviderFromRaw(std::string_view text) {
  for (const auto& row : kProviders)
    if (row.raw == text) return row.provider;
  return std::nullopt;
}
std::string_view rawValue(AntiCheatEvidenceSource source) {
  for (const auto& [v, raw] : kSources)
    if (v == source) return raw;
  return {};
}
std::optional<AntiCheatEvidenceSource> antiCheatEvidenceSourceFromRaw(std::string_view text) {
  for (const auto& [v, raw] : kSources)
    if (raw == text) return v;
  return std::nullopt;
}
std::string_view rawValue(AntiCheatConfidence confidence) {
  for (const auto& [v, raw] : kConfidences)
    if (v == confidence) return raw;
  return {};
}
std::optional<AntiCheatConfidence> antiCheatConfidenceFromRaw(std::string_view text) {
  for (const auto& [v, raw] : kConfidences)
    if (raw == text) return v;
  return std::nullopt;
}

// The member defaults already describe an unprotected game with no findings, so only the time of
// the scan has to be set.
AntiCheatReport AntiCheatReport::none(std::chrono::system_clock::time_point scannedAt) {
  AntiCheatReport report;
  report.scannedAt = scannedAt;
  return report;
}

// The sort works on a fresh list and leaves `providers` in its own order. Upper case sorts before
// lower case, so "EA AntiCheat" comes before "Easy Anti-Cheat"; a provider listed twice gives its
// label twice.
std::vector<std::string> AntiCheatReport::providerLabels() const {
  std::vector<std::string> labels;
  for (auto provider : providers) labels.emplace_back(label(provider));
  std::sort(labels.begin(), labels.end());
  return labels;
}

nlohmann::json encode(const AntiCheatReport& report) {
  nlohmann::json out = nlohmann::json::object();
  out["isProtected"] = report.isProtected;
  out["confidence"] = std::string(rawValue(report.confidence));
  // Made as an explicit array so that an empty list is written as []. A default JSON value would
  // be null, which requiredKey treats as missing.
  nlohmann::json providers = nlohmann::json::array();
  for (auto provider : report.providers) providers.push_back(std::string(rawValue(provider)));
  out["providers"] = std::move(providers);
  nlohmann::json evidence = nlohmann::json::array();
  for (const auto& item : report.evidence) {
    evidence.push_back({{"provider", std::string(rawValue(item.provider))},
                        {"source", std::string(rawValue(item.source))},
                        {"value", item.value},
                        {"detail", item.detail}});
  }
  out["evidence"] = std::move(evidence);
  // The text holds whole seconds, so a time with a fraction does not compare equal after a round
  // trip.
  out["scannedAt"] = Json::iso8601(report.scannedAt, false);
  return out;
}

// Stops at the first problem by throwing, so a partly filled report never reaches the caller. Keys
// it does not know are ignored, and the fields are not checked against each other: isProtected may
// be true with both lists empty.
AntiCheatReport decodeAntiCheatReport(const nlohmann::json& value, const std::string& path) {
  AntiCheatReport report;
  const auto& isProtected = requiredKey(value, "isProtected", path);
  if (!isProtected.is_boolean()) fail(path + ".isProtected", "expected a boolean");
  report.isProtected = isProtected.get<bool>();
  report.confidence = requiredEnum<AntiCheatConfidence>(requiredKey(value, "confidence", path),
                                                        antiCheatConfidenceFromRaw, path + ".confidence");
  const auto& providers = requiredKey(value, "providers", path);
  if (!providers.is_array()) fail(path + ".providers", "expected an array");
  // An empty array is fine, and order and duplicates are kept. Errors here name the list without
  // an index.
  for (const auto& provider : providers)
    report.providers.push_back(
        requiredEnum<AntiCheatProvider>(provider, antiCheatProviderFromRaw, path + ".providers"));
  const auto& evidence = requiredKey(value, "evidence", path);
  if (!evidence.is_array()) fail(path + ".evidence", "expected an array");
  for (size_t i = 0; i < evidence.size(); ++i) {
    // The index goes into the path, so a bad source in the third item is reported at
    // "antiCheat.evidence[2].source".
    const std::string itemPath = path + ".evidence[" + std::to_string(i) + "]";
    AntiCheatEvidence item;
    // requiredKey also checks that the item is an object, so an item that is a plain string fails
    // here under its own index.
    item.provider =
        requiredEnum<AntiCheatProvider>(requiredKey(evidence[i], "provider", itemPath), antiCheatProviderFromRaw,
                                        itemPath + ".provider");
    item.source = requiredEnum<AntiCheatEvidenceSource>(requiredKey(evidence[i], "source", itemPath),
                                                        antiCheatEvidenceSourceFromRaw, itemPath + ".source");
    item.value = requiredText(evidence[i], "value", itemPath);
    item.detail = requiredText(evidence[i], "detail", itemPath);
    report.evidence.push_back(std::move(item));
  }
  // A missing or non-string date throws inside requiredText; text that does not parse comes back
  // empty and is turned into an error on the next line.
  auto scannedAt = Json::parseWholeSecondISO8601(requiredText(value, "scannedAt", path));
  if (!scannedAt) fail(path + ".scannedAt", "expected date string to be ISO8601-formatted");
  report.scannedAt = *scannedAt;
  return report;
}

}  // namespace kelmar::outcomes
