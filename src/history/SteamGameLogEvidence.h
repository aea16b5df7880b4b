#pragma once
// A value of the game-evidence subsystem that the run records carry; it includes
// nothing but src/base.
//
// What the game-evidence scanners read from a run's Wine log, kept on the run record
// as its `logEvidence`.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kelmar::history {

struct SteamGameLogEvidence {
  std::int64_t hardErrorCount = 0;
  std::int64_t softErrorCount = 0;
  std::vector<std::string> excerpt;
  std::optional<bool> showedWindow;
  std::optional<bool> backendInitializationFailed;
  std::optional<std::int64_t> scannerVersion;
  std::optional<bool> wineD3DFeatureLevelUnsupported;
  std::optional<bool> openGLLegacyContextOnly;
  std::optional<bool> rosettaHardwareBreakpointsUnsupported;
  std::optional<bool> rosettaCpuFidelityInvalidatedBySystemUpdate;

  // A copy with `showedWindow` replaced.
  SteamGameLogEvidence replacingShowedWindow(std::optional<bool> value) const {
    SteamGameLogEvidence copy = *this;
    copy.showedWindow = value;
    return copy;
  }

  bool operator==(const SteamGameLogEvidence&) const = default;
};

// The field names are the keys. The counts and the excerpt are required; the optional
// keys are left out when absent; unknown keys are ignored. Decoding throws
// Json::DecodingError on a missing or mistyped required key.
void to_json(nlohmann::json& out, const SteamGameLogEvidence& evidence);
void from_json(const nlohmann::json& in, SteamGameLogEvidence& evidence);

}  // namespace kelmar::history
