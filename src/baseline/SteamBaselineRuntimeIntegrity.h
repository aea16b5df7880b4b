#pragma once
// The Direct3D 10 bridge files a complete baseline runtime carries below its Wine root.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::baseline {

struct SteamBaselineRuntimeD3D10BridgeStatus {
  std::vector<std::string> requiredRelativePaths;
  std::vector<std::string> missingRelativePaths;  // in the order of the required ones

  bool isReady() const { return missingRelativePaths.empty(); }
  bool operator==(const SteamBaselineRuntimeD3D10BridgeStatus&) const = default;
};

namespace SteamBaselineRuntimeIntegrity {

// The 13 files, 64-bit first (which has no d3d10.dll; the 32-bit set has it).
const std::vector<std::string>& d3d10BridgeRequiredRelativePaths();

// Without a Wine root every path is missing; a folder in a file's place is missing.
SteamBaselineRuntimeD3D10BridgeStatus d3d10BridgeStatus(const std::optional<std::filesystem::path>& wineRoot);

}  // namespace SteamBaselineRuntimeIntegrity
}  // namespace kelmar::baseline
