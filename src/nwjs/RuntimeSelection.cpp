/*
 * Converts a runtime selection to and from JSON, and native module evidence to and from its stored
 * text. A selection is an object with a single key that names the variant's case and holds that
 * case's fields, and decoding picks the case by that key. Malformed input is reported by throwing,
 * whereas an unknown evidence text gives an empty optional.
 */
#include "nwjs/RuntimeSelection.h"

#include "base/Json.h"

namespace kelmar::nwjs {

namespace {
std::string text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) throw Json::DecodingError(std::string("missing key \"") + key + "\"");
  if (!it->is_string()) throw Json::DecodingError(std::string("\"") + key + "\" must be a string");
  return it->get<std::string>();
}
// Absent and null both mean no value here, while a value of another type still throws, so a
// damaged field is not mistaken for an omitted one.
std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw Json::DecodingError(std::string("\"") + key + "\" must be a string");
  return it->get<std::string>();
}
}  // namespace

nlohmann::json encode(const RuntimeSelection& selection) {
  if (const auto* bundled = std::get_if<RuntimeSelection::GameBundled>(&selection.value)) {
    return {{"gameBundled", {{"executablePath", bundled->executablePath}, {"executableSHA256", bundled->executableSHA256}}}};
  }
  const auto& managed = std::get<RuntimeSelection::Managed>(selection.value);
  nlohmann::json body = {{"policyID", managed.policyID},
                         {"componentDirectoryName", managed.componentDirectoryName},
                         {"executablePath", managed.executablePath},
                         {"executableSHA256", managed.executableSHA256}};
  // The key is left out rather than written as null when there is no profile; decoding accepts
  // either form.
  if (managed.profileID) body["profileID"] = *managed.profileID;
  return {{"managed", std::move(body)}};
}

RuntimeSelection decodeRuntimeSelection(const nlohmann::json& value) {
  if (!value.is_object()) throw Json::DecodingError("a runtime selection must be an object");
  // This must come before begin() is dereferenced: an empty object has no first entry, and with
  // two keys the case would be ambiguous.
  if (value.size() != 1) throw Json::DecodingError("Invalid number of keys found, expected one.");
  const auto only = value.begin();
  const std::string& name = only.key();
  const nlohmann::json& body = only.value();
  if (!body.is_object()) throw Json::DecodingError("a runtime selection case must hold an object");
  if (name == "gameBundled") {
    return {RuntimeSelection::GameBundled{text(body, "executablePath"), text(body, "executableSHA256")}};
  }
  if (name == "managed") {
    return {RuntimeSelection::Managed{text(body, "policyID"), text(body, "componentDirectoryName"),
                                      optionalText(body, "profileID"), text(body, "executablePath"),
                                      text(body, "executableSHA256")}};
  }
  throw Json::DecodingError("unknown runtime selection " + name);
}

namespace NWJSRuntimeDetector {
std::string_view rawValue(NativeModuleEvidence evidence) {
  switch (evidence) {
    case NativeModuleEvidence::none: return "none";
    case NativeModuleEvidence::legacyABI: return "legacy_abi";
    case NativeModuleEvidence::possibleNodeAPI: return "possible_node_api";
    case NativeModuleEvidence::unknown: return "unknown";
  }
  // Reached only by a value outside the enumerators, which gives empty text.
  return {};
}
std::optional<NativeModuleEvidence> nativeModuleEvidenceFromRaw(std::string_view text) {
  // Searching through rawValue keeps the spellings in one place, but a new enumerator must also be
  // added to this list or its text will not decode. Matching is exact: "legacy_abi" decodes,
  // "legacyABI" does not.
  for (auto e : {NativeModuleEvidence::none, NativeModuleEvidence::legacyABI, NativeModuleEvidence::possibleNodeAPI,
                 NativeModuleEvidence::unknown})
    if (rawValue(e) == text) return e;
  return std::nullopt;
}
}  // namespace NWJSRuntimeDetector

}  // namespace kelmar::nwjs
