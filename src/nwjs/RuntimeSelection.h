#pragma once
// Which NW.js runtime a launch used, and what the detection found about native Node
// modules, as launch records store them.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace kelmar::nwjs {

struct RuntimeSelection {
  struct GameBundled {
    std::string executablePath;
    std::string executableSHA256;
    bool operator==(const GameBundled&) const = default;
  };
  struct Managed {
    std::string policyID;
    std::string componentDirectoryName;
    std::optional<std::string> profileID;
    std::string executablePath;
    std::string executableSHA256;
    bool operator==(const Managed&) const = default;
  };
  std::variant<GameBundled, Managed> value;
  bool operator==(const RuntimeSelection&) const = default;
};

// {"gameBundled": {...}} or {"managed": {...}}; an object with another number of keys
// fails with "Invalid number of keys found, expected one." Throws Json::DecodingError.
nlohmann::json encode(const RuntimeSelection& selection);
RuntimeSelection decodeRuntimeSelection(const nlohmann::json& value);

namespace NWJSRuntimeDetector {
enum class NativeModuleEvidence { none, legacyABI, possibleNodeAPI, unknown };
std::string_view rawValue(NativeModuleEvidence evidence);
std::optional<NativeModuleEvidence> nativeModuleEvidenceFromRaw(std::string_view text);
}  // namespace NWJSRuntimeDetector

}  // namespace kelmar::nwjs
