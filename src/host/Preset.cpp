#include "host/Preset.h"

#include "base/Json.h"
#include "core/BottleManager.h"

namespace kelmar::host {

const Preset& Preset::steamGateway() {
  static const Preset& preset = *new Preset{
      core::BottleManager::kSteamBottleID, "Windows Steam", 0, {}, {}, std::nullopt, {}, std::nullopt};
  return preset;
}

const Preset& Preset::oldenEra() {
  static const Preset& preset = *new Preset{
      "olden-era", "Heroes of Might and Magic: Olden Era", 3105440, {}, {}, std::nullopt, {}, std::nullopt};
  return preset;
}

void to_json(nlohmann::json& out, const Preset& preset) {
  out = nlohmann::json::object();
  out["id"] = preset.id;
  out["displayName"] = preset.displayName;
  out["steamAppID"] = preset.steamAppID;
  out["wineEnv"] = preset.wineEnv;
  out["launchArgs"] = preset.launchArgs;
  if (preset.lastTestedDate) out["lastTestedDate"] = Json::encodeDateISO(*preset.lastTestedDate);
  out["testedHardware"] = preset.testedHardware;
  if (preset.knownIssuesURL) out["knownIssuesURL"] = *preset.knownIssuesURL;
}

void from_json(const nlohmann::json& in, Preset& preset) {
  try {
    Preset out;
    out.id = Json::required<std::string>(in, "id");
    out.displayName = Json::required<std::string>(in, "displayName");
    out.steamAppID = Json::required<uint64_t>(in, "steamAppID");
    out.wineEnv = Json::required<std::map<std::string, std::string>>(in, "wineEnv");
    out.launchArgs = Json::required<std::vector<std::string>>(in, "launchArgs");
    out.lastTestedDate = Json::optionalDateISO(in, "lastTestedDate");
    out.testedHardware = Json::required<std::vector<std::string>>(in, "testedHardware");
    out.knownIssuesURL = Json::optional<std::string>(in, "knownIssuesURL");
    preset = std::move(out);
  } catch (const nlohmann::json::exception& e) {
    throw Json::DecodingError(e.what());
  }
}

}  // namespace kelmar::host
