#pragma once
// The inputs that identify a prepared baseline Wine runtime. The baseline runtime
// owns what the fingerprint means; the component lock fills it from the locked set.
#include <cstdint>
#include <optional>
#include <string>

namespace kelmar::components {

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
};

}  // namespace kelmar::components
