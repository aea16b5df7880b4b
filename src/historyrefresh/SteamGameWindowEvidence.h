#pragma once
// The game-window values of the game evidence that the run history reads: the window
// observations kept in `window-observations.json` and the game host processes found
// among command lines. Least forms, kept here below the evidence folder's sampler
// (which will fill the observations) so the attribution and the refresh can read them.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelmar::evidence {

struct SteamGameWindowObservation {
  using Date = std::chrono::system_clock::time_point;
  std::string executableName;
  std::int32_t hostProcessID = 0;
  Date firstSeenAt{};
  Date lastSeenAt{};
  std::optional<Date> firstWindowAt;
  bool operator==(const SteamGameWindowObservation&) const = default;

  // The name equals ignoring case, and the observation's span meets the run's.
  bool covers(const std::string& runExecutableName, Date startedAt, Date endedAt) const;
};

void to_json(nlohmann::json& out, const SteamGameWindowObservation& observation);
void from_json(const nlohmann::json& in, SteamGameWindowObservation& observation);

namespace SteamGameWindowObservationStore {
// The document's `observations`; a missing, unreadable or undecodable file is empty.
std::vector<SteamGameWindowObservation> load(const std::filesystem::path& url);
}  // namespace SteamGameWindowObservationStore

namespace SteamGameWindowSampler {
struct HostProcess {
  std::int32_t processID = 0;
  std::string executableName;
  std::optional<std::string> installDirectoryName;  // the folder under steamapps/common
  bool operator==(const HostProcess&) const = default;
};
// Every command line that runs an executable ("....exe") from a game folder under
// steamapps/common, by process ID ascending.
std::vector<HostProcess> hostProcesses(const std::map<std::int32_t, std::string>& commandLines);
}  // namespace SteamGameWindowSampler

}  // namespace kelmar::evidence
