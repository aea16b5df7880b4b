/*
 * Turns a RuntimeSelection into its stored JSON form and back, compares two managed selections,
 * and maps native module evidence to its raw text. Encoding wraps the held case in an object whose
 * single key names it. Decoding first settles which of the two keys is present, then reads the
 * body through the text helpers, so bad input surfaces as Json::DecodingError.
 */
#include "nwjs/runtime/RuntimeSelection.h"

#include "base/Json.h"
#include "base/Text.h"

namespace kelmar::nwjs {

namespace {
// A null value counts as a missing key, so the two give the same message; a value of another type
// gets its own.
std::string text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) throw Json::DecodingError(std::string("missing key \"") + key + "\"");
  if (!it->is_string()) throw Json::DecodingError(std::string("\"") + key + "\" must be a string");
  return it->get<std::string>();
}
// Missing and null both read as absent, but a present value of the wrong type still throws rather
// than being dropped.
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
  // An absent profile leaves the key out altogether, which optionalText reads back as absent, so
  // the round trip keeps the value.
  if (managed.profileID) body["profileID"] = *managed.profileID;
  return {{"managed", std::move(body)}};
}

RuntimeSelection decodeRuntimeSelection(const nlohmann::json& value) {
  if (!value.is_object()) throw Json::DecodingError("a runtime selection must be an object");
  const bool bundledKey = value.contains("gameBundled");
  const bool managedKey = value.contains("managed");
  // Equal flags mean both keys or neither, so this one test refuses both cases; past it,
  // bundledKey alone tells which case it is.
  if (bundledKey == managedKey) throw Json::DecodingError("Invalid number of keys found, expected one.");
  const std::string name = bundledKey ? "gameBundled" : "managed";
  const nlohmann::json& body = value.at(name);
  if (!body.is_object()) throw Json::DecodingError("a runtime selection case must hold an object");
  if (name == "gameBundled") {
    return {RuntimeSelection::GameBundled{text(body, "executablePath"), text(body, "executableSHA256")}};
  }
  return {RuntimeSelection::Managed{text(body, "policyID"), text(body, "componentDirectoryName"),
                                    optionalText(body, "profileID"), text(body, "executablePath"),
                                    text(body, "executableSHA256")}};
}

// A bundled selection on either side gives false, even when both are bundled and equal; operator==
// is the one that compares those.
bool RuntimeSelection::isSameManagedRuntime(const RuntimeSelection& other) const {
  const auto* mine = std::get_if<Managed>(&value);
  const auto* theirs = std::get_if<Managed>(&other.value);
  if (mine == nullptr || theirs == nullptr) return false;
  return mine->policyID == theirs->policyID && mine->componentDirectoryName == theirs->componentDirectoryName &&
         Text::caseFolded(mine->executablePath) == Text::caseFolded(theirs->executablePath) &&
         Text::caseFolded(mine->executableSHA256) == Text::caseFolded(theirs->executableSHA256);
}

namespace NWJSRuntimeDetector {
std::string_view rawValue(NativeModuleEvidence evidence) {
  switch (evidence) {
    case NativeModuleEvidence::none: return "none";
    case NativeModuleEvidence::legacyABI: return "legacy_abi";
    case NativeModuleEvidence::possibleNodeAPI: return "possible_node_api";
    case NativeModuleEvidence::unknown: return "unknown";
  }
  // Reached just for a value outside the enumerators, as from a cast; the empty text then stands
  // for no name.
  return {};
}
std::optional<NativeModuleEvidence> nativeModuleEvidenceFromRaw(std::string_view text) {
  // Searching through rawValue keeps the spellings in one place. A new enumerator must be added to
  // this list too, or its text would encode but not be read back.
  for (auto e : {NativeModuleEvidence::none, NativeModuleEvidence::legacyABI, NativeModuleEvidence::possibleNodeAPI,
                 NativeModuleEvidence::unknown})
    if (rawValue(e) == text) return e;
  return std::nullopt;
}
}  // namespace NWJSRuntimeDetector

}  // namespace kelmar::nwjs
