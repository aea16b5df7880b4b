#pragma once
// The inputs a prepared baseline Wine runtime was built from. A prepared runtime
// records them in its manifest.json; whoever runs Wine computes the set the runtime
// must carry now and keeps only a runtime whose record matches it.
//
// The component lock (below this folder) fills it from the locked set.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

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
void to_json(nlohmann::json& out, const SteamBaselineRuntimeFingerprint& f);
void from_json(const nlohmann::json& in, SteamBaselineRuntimeFingerprint& f);

}  // namespace kelmar::baseline
