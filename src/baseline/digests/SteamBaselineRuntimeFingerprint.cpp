/*
 * Converts a runtime fingerprint to and from JSON through nlohmann's to_json and from_json hooks,
 * so json values convert by plain assignment or get. Both directions must use the same key texts,
 * because reading looks each key up by name and takes a misspelt optional one for absent.
 */
#include "baseline/digests/SteamBaselineRuntimeFingerprint.h"

#include <nlohmann/json.hpp>

#include "base/Json.h"

namespace kelmar::baseline {

void to_json(nlohmann::json& out, const SteamBaselineRuntimeFingerprint& f) {
  out = nlohmann::json::object();
  out["runtimeSchemaVersion"] = f.runtimeSchemaVersion;
  out["seedSHA256"] = f.seedSHA256;
  Json::setOptional(out, "prepareScriptSHA256", f.prepareScriptSHA256);
  Json::setOptional(out, "gstreamerArchiveSHA256", f.gstreamerArchiveSHA256);
  out["dxmtVersion"] = f.dxmtVersion;
  out["dxvkVersion"] = f.dxvkVersion;
  Json::setOptional(out, "appleGraphicsVersion", f.appleGraphicsVersion);
  Json::setOptional(out, "appleGraphicsFingerprintSHA256", f.appleGraphicsFingerprintSHA256);
}

// Fields are assigned one by one as they are read, so a throw leaves `f` partly filled: without
// "dxmtVersion", the schema version, seed and both optional digests are already overwritten.
void from_json(const nlohmann::json& in, SteamBaselineRuntimeFingerprint& f) {
  if (!in.is_object()) throw Json::DecodingError("a fingerprint must be an object");
  // Null counts as missing here, but an optional key holding, say, a number still throws.
  auto text = [&](const char* key, bool required) -> std::optional<std::string> {
    auto it = in.find(key);
    if (it == in.end() || it->is_null()) {
      if (required) throw Json::DecodingError(std::string("missing key \"") + key + "\"");
      return std::nullopt;
    }
    if (!it->is_string()) throw Json::DecodingError(std::string("\"") + key + "\" must be a string");
    return it->get<std::string>();
  };
  auto schema = in.find("runtimeSchemaVersion");
  if (schema == in.end() || schema->is_null()) throw Json::DecodingError("missing key \"runtimeSchemaVersion\"");
  const auto schemaVersion = Json::integerNumber<int64_t>(*schema);
  if (!schemaVersion) throw Json::DecodingError("\"runtimeSchemaVersion\" must be an integer");
  f.runtimeSchemaVersion = *schemaVersion;
  // The dereference relies on `text` throwing, never returning empty, when `required` is true.
  f.seedSHA256 = *text("seedSHA256", true);
  f.prepareScriptSHA256 = text("prepareScriptSHA256", false);
  f.gstreamerArchiveSHA256 = text("gstreamerArchiveSHA256", false);
  f.dxmtVersion = *text("dxmtVersion", true);
  f.dxvkVersion = *text("dxvkVersion", true);
  f.appleGraphicsVersion = text("appleGraphicsVersion", false);
  f.appleGraphicsFingerprintSHA256 = text("appleGraphicsFingerprintSHA256", false);
}

}  // namespace kelmar::baseline
