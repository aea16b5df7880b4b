#pragma once
// The inputs a prepared baseline Wine runtime was built from. A prepared runtime
// records them in its manifest.json; whoever runs Wine computes the set the runtime
// must carry now and keeps only a runtime whose record matches it.
//
// Header-only: the component lock (below this folder) fills it from the locked set.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/Json.h"
#include "baseline/digests/AppleGraphicsOverlayIdentity.h"

namespace kelmar::baseline {

struct SteamBaselineRuntimeFingerprint {
  int64_t runtimeSchemaVersion = 0;
  std::string seedSHA256;
  std::optional<std::string> prepareScriptSHA256;
  std::optional<std::string> gstreamerArchiveSHA256;
  std::string dxmtVersion;
  std::string dxvkVersion;
  std::optional<std::string> appleGraphicsVersion;
  std::optional<std::string> appleGraphicsFingerprintSHA256;

  bool operator==(const SteamBaselineRuntimeFingerprint&) const = default;

  // Called on a prepared runtime's fingerprint with the required one: whether the
  // runtime is current. Not symmetric: a requirement without an Apple graphics digest
  // accepts any recorded overlay, and the script digest and overlay version are never
  // compared (a new script alone does not make a runtime stale).
  bool matchesRuntimeComponentSet(const SteamBaselineRuntimeFingerprint& required) const {
    if (runtimeSchemaVersion != required.runtimeSchemaVersion) return false;
    if (seedSHA256 != required.seedSHA256) return false;
    if (gstreamerArchiveSHA256 != required.gstreamerArchiveSHA256) return false;
    if (dxmtVersion != required.dxmtVersion) return false;
    if (dxvkVersion != required.dxvkVersion) return false;
    return matchesRequiredAppleGraphics(required);
  }

  bool matchesRequiredAppleGraphics(const SteamBaselineRuntimeFingerprint& required) const {
    if (!required.appleGraphicsFingerprintSHA256) return true;
    return appleGraphicsFingerprintSHA256 == required.appleGraphicsFingerprintSHA256;
  }

  // With an identity, a copy whose two Apple graphics fields are the identity's.
  SteamBaselineRuntimeFingerprint requiringAppleGraphics(
      const std::optional<AppleGraphicsOverlayIdentity>& identity) const {
    if (!identity) return *this;
    SteamBaselineRuntimeFingerprint copy = *this;
    copy.appleGraphicsVersion = identity->version;
    copy.appleGraphicsFingerprintSHA256 = identity->sourceFingerprintSHA256;
    return copy;
  }
};

// JSON form: the eight field names as keys, absent optionals left out. Reading needs
// the schema version (an integer) and the seed, DXMT and DXVK texts; the optional
// four may be missing or null; a mistyped value throws Json::DecodingError.
inline void to_json(nlohmann::json& out, const SteamBaselineRuntimeFingerprint& f) {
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

inline void from_json(const nlohmann::json& in, SteamBaselineRuntimeFingerprint& f) {
  if (!in.is_object()) throw Json::DecodingError("a fingerprint must be an object");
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
  f.seedSHA256 = *text("seedSHA256", true);
  f.prepareScriptSHA256 = text("prepareScriptSHA256", false);
  f.gstreamerArchiveSHA256 = text("gstreamerArchiveSHA256", false);
  f.dxmtVersion = *text("dxmtVersion", true);
  f.dxvkVersion = *text("dxvkVersion", true);
  f.appleGraphicsVersion = text("appleGraphicsVersion", false);
  f.appleGraphicsFingerprintSHA256 = text("appleGraphicsFingerprintSHA256", false);
}

}  // namespace kelmar::baseline
