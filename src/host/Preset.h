#pragma once
// The built-in presets: the Windows programs Kelmar knows how to set up in a bottle of
// their own. There are exactly two and nothing creates, stores or edits others; the
// record is JSON-codable only as a value type.
#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::host {

struct Preset {
  // Also the identifier of the preset's bottle.
  std::string id;
  std::string displayName;
  // The game's Steam application number; 0 for the Steam client itself.
  uint64_t steamAppID = 0;
  // Written into the bottle (.kelmar-env.json) at every start.
  std::map<std::string, std::string> wineEnv;
  // Appended to Steam's command line.
  std::vector<std::string> launchArgs;
  std::optional<std::chrono::system_clock::time_point> lastTestedDate;
  std::vector<std::string> testedHardware;
  std::optional<std::string> knownIssuesURL;

  bool operator==(const Preset&) const = default;

  // The Windows Steam client; its bottle is <bottles>/steam.
  static const Preset& steamGateway();
  // The Steam bottle of the earlier layout ("olden-era"), still recognised and moved.
  static const Preset& oldenEra();
};

// Keys "id", "displayName", "steamAppID", "wineEnv", "launchArgs", "testedHardware"
// (required) and "lastTestedDate" (ISO 8601), "knownIssuesURL" (left out when absent).
// from_json throws Json::DecodingError on a missing or mistyped required key.
void to_json(nlohmann::json& out, const Preset& preset);
void from_json(const nlohmann::json& in, Preset& preset);

}  // namespace kelmar::host
