#pragma once
// Which NW.js runtime a launch used, and what the detection found about native Node
// modules, as launch records store them.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kelmar::nwjs {

namespace NWJSRuntimeProfile {
struct PolicyID;
}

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

  // Both managed and naming the same runtime: policy and folder exactly, executable
  // path and digest without regard to case; the profile is not compared.
  bool isSameManagedRuntime(const RuntimeSelection& other) const;

  // The selection a finished launch used, from the executable Steam logged: a managed
  // component (directly in a component folder of the managed root, matching a policy of
  // allCases() or `retainedPolicies` by folder, file name and digest), or the game's own
  // runtime below its root; absent otherwise or without a valid digest. Defined with
  // the policy vocabulary (kelmar_nwjs_runtime).
  static std::optional<RuntimeSelection> observed(std::string_view executablePath, std::string_view gameRootGuestPath,
                                                  const std::optional<std::string>& executableSHA256,
                                                  const std::vector<NWJSRuntimeProfile::PolicyID>& retainedPolicies,
                                                  std::string_view managedRootGuestPath);
};

// {"gameBundled": {...}} or {"managed": {...}}; keys other than the two cases are
// ignored, and an object with not exactly one case key fails with "Invalid number of
// keys found, expected one." Throws Json::DecodingError.
nlohmann::json encode(const RuntimeSelection& selection);
RuntimeSelection decodeRuntimeSelection(const nlohmann::json& value);

namespace NWJSRuntimeDetector {
enum class NativeModuleEvidence { none, legacyABI, possibleNodeAPI, unknown };
std::string_view rawValue(NativeModuleEvidence evidence);
std::optional<NativeModuleEvidence> nativeModuleEvidenceFromRaw(std::string_view text);
}  // namespace NWJSRuntimeDetector

}  // namespace kelmar::nwjs
