#pragma once
// Which Windows game processes ran and whether each put a window on screen: the host
// processes found in command lines, the observations folded from samples of them, their
// store `window-observations.json`, and the attribution of observations to one run.
// Stateless and synchronous; only the store touches the disk.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::evidence {

struct SteamGameWindowObservation {
  using Date = std::chrono::system_clock::time_point;
  std::string executableName;
  std::int32_t hostProcessID = 0;
  Date firstSeenAt{};
  Date lastSeenAt{};
  std::optional<Date> firstWindowAt;
  bool operator==(const SteamGameWindowObservation&) const = default;

  bool sawWindow() const { return firstWindowAt.has_value(); }
  // The name equals ignoring case, and the observation's span meets the run's.
  bool covers(const std::string& runExecutableName, Date startedAt, Date endedAt) const;
};

void to_json(nlohmann::json& out, const SteamGameWindowObservation& observation);
void from_json(const nlohmann::json& in, SteamGameWindowObservation& observation);

namespace SteamGameWindowObservationStore {
inline constexpr std::size_t kCapacity = 200;
// The document's `observations` in stored order; a missing, unreadable or undecodable
// file is empty.
std::vector<SteamGameWindowObservation> load(const std::filesystem::path& url);
// The 200 newest by first sighting, newest first, pretty-printed with sorted keys and
// written atomically; the folder is created. Throws the folder's, encoder's or write's
// error, and then leaves the old file as it was.
void save(const std::vector<SteamGameWindowObservation>& observations, const std::filesystem::path& url,
          std::chrono::system_clock::time_point now);
}  // namespace SteamGameWindowObservationStore

namespace SteamGameWindowSampler {
struct HostProcess {
  std::int32_t processID = 0;
  std::string executableName;
  std::optional<std::string> installDirectoryName;  // the folder under steamapps/common
  bool operator==(const HostProcess&) const = default;
};

struct GameExecutable {
  std::string executableName;
  std::optional<std::string> installDirectoryName;
  bool operator==(const GameExecutable&) const = default;
};

// The game executable a command line runs from under steamapps/common; absent for any
// other command line and for the input-source launch wrapper's own.
std::optional<GameExecutable> gameExecutable(std::string_view command);

// Every command line that names a game executable, by process ID ascending.
std::vector<HostProcess> hostProcesses(const std::map<std::int32_t, std::string>& commandLines);

// How long after its last sample an observation may still be extended by a process of
// the same ID and name. Samples come every 2 seconds; a process ID seen again after
// longer than this is a new process that reuses it, not the one observed.
inline constexpr std::chrono::seconds kContinuationLimit{60};

// Folds one sample into the list: each host extends the most recently seen observation
// of its ID and name whose last sample lies within kContinuationLimit before `now`
// (setting its first window once), or starts a new one at the end of the list.
std::vector<SteamGameWindowObservation> merge(const std::vector<HostProcess>& sample,
                                              const std::set<std::int32_t>& windowedProcessIDs,
                                              std::vector<SteamGameWindowObservation> observations,
                                              std::chrono::system_clock::time_point now);
}  // namespace SteamGameWindowSampler

namespace SteamGameWindowAttribution {
// The observations that belong to the record's run, judged against every record (each
// with its end, or `now` while it runs); absent when none does or when the answer is
// ambiguous.
std::optional<std::vector<SteamGameWindowObservation>> samples(
    const history::LocalCompatibilityRunRecord& record, const std::vector<history::LocalCompatibilityRunRecord>& allRecords,
    const std::vector<SteamGameWindowObservation>& observations, std::chrono::system_clock::time_point now);
// Whether any of those observations saw a window; absent with them.
std::optional<bool> showedWindow(const history::LocalCompatibilityRunRecord& record,
                                 const std::vector<history::LocalCompatibilityRunRecord>& allRecords,
                                 const std::vector<SteamGameWindowObservation>& observations,
                                 std::chrono::system_clock::time_point now);
}  // namespace SteamGameWindowAttribution

}  // namespace kelmar::evidence
