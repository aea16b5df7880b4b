#pragma once
// Which Wine processes belong to a given Steam game, answered from the game's graphics
// backend plan: its executable names and its install folder, with the window
// observations of its processes. Stateless and pure; the run history and the NW.js
// launch observation both ask it.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "evidence/SteamGameWindowObservation.h"

namespace kelmar::evidence {

// Where one launch of a game stands.
struct AttributedRunState {
  using Date = std::chrono::system_clock::time_point;
  struct Waiting {
    std::int32_t processID = 0;
    bool operator==(const Waiting&) const = default;
  };
  struct Running {
    std::int32_t processID = 0;
    Date windowSince{};
    bool operator==(const Running&) const = default;
  };
  struct NotRunning {
    bool operator==(const NotRunning&) const = default;
  };
  std::variant<Waiting, Running, NotRunning> value = NotRunning{};
  bool operator==(const AttributedRunState&) const = default;
};

namespace SteamAppRunAttribution {
using Plan = graphics::plans::GraphicsBackendPlan;
using HostProcess = SteamGameWindowSampler::HostProcess;
using Date = std::chrono::system_clock::time_point;

// The last component of the plan's install folder; absent when there is none.
std::optional<std::string> installDirectoryName(const Plan& plan);
// The game's host processes among the command lines: its executable names and, when it
// has an install folder, a command line inside "steamapps/common/<folder>/".
std::vector<HostProcess> hostProcesses(const Plan& plan, const std::map<std::int32_t, std::string>& commandLines);
// The app IDs of the plans that own any of the exited hosts, in plan order.
std::vector<std::uint64_t> appIDs(const std::vector<HostProcess>& exitedHosts, const std::vector<Plan>& plans);
AttributedRunState state(const Plan& plan, const std::map<std::int32_t, std::string>& commandLines,
                         const std::set<std::int32_t>& windowedProcessIDs,
                         const std::vector<SteamGameWindowObservation>& observations,
                         const std::set<std::int32_t>& baselineProcessIDs, Date launchedAt, Date now);
}  // namespace SteamAppRunAttribution

}  // namespace kelmar::evidence
