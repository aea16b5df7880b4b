/*
 * Links host processes to a game by comparing names and folders without regard to case.
 * hostProcesses narrows the sampled command lines to one plan, and state builds on it: it removes
 * the processes of the baseline and then looks for a window among the rest. appIDs goes the other
 * way, from exited hosts back to the plans that could own them. The functions keep nothing between
 * calls, so a caller passes in the baseline, the observations and the current time.
 */
#include "evidence/SteamAppRunAttribution.h"

#include <algorithm>
#include <filesystem>

#include "base/Text.h"

namespace kelmar::evidence::SteamAppRunAttribution {

namespace {

std::optional<std::string> installDirectoryMarker(const Plan& plan) {
  auto name = installDirectoryName(plan);
  if (!name) return std::nullopt;
  // The closing slash makes the folder match whole: for "Foo" the marker "steamapps/common/foo/"
  // is not found in "steamapps/common/foo 2/foo.exe".
  return "steamapps/common/" + Text::lowercased(*name) + "/";
}

std::set<std::string> lowercasedExecutableNames(const Plan& plan) {
  std::set<std::string> names;
  for (const auto& name : plan.analysis.executableNames) names.insert(Text::lowercased(name));
  return names;
}

// Prefers the recorded time of the first window and falls back to now when the process has a
// window at this moment. Observations last seen before the launch are skipped, since a process id
// can be used again, and a window time before the launch is not taken either.
std::optional<Date> windowSighting(const HostProcess& host, const std::set<std::int32_t>& windowedProcessIDs,
                                   const std::vector<evidence::SteamGameWindowObservation>& observations,
                                   Date launchedAt, Date now) {
  const auto found = std::find_if(observations.begin(), observations.end(), [&](const auto& o) {
    return o.hostProcessID == host.processID && Text::lowercased(o.executableName) == Text::lowercased(host.executableName) &&
           o.lastSeenAt >= launchedAt;
  });
  if (found != observations.end() && found->firstWindowAt && *found->firstWindowAt >= launchedAt) return found->firstWindowAt;
  if (windowedProcessIDs.count(host.processID)) return now;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> installDirectoryName(const Plan& plan) {
  if (!plan.installRootPath || plan.installRootPath->empty()) return std::nullopt;
  // Taken as a folder: a trailing slash does not leave an empty last component.
  std::filesystem::path path(*plan.installRootPath);
  while (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
  auto name = path.filename().string();
  if (name.empty() || name == "/") return std::nullopt;
  return name;
}

std::vector<HostProcess> hostProcesses(const Plan& plan, const std::map<std::int32_t, std::string>& commandLines) {
  const auto names = lowercasedExecutableNames(plan);
  std::vector<HostProcess> kept;
  for (auto& host : evidence::SteamGameWindowSampler::hostProcesses(commandLines)) {
    if (names.count(Text::lowercased(host.executableName))) kept.push_back(std::move(host));
  }
  const auto marker = installDirectoryMarker(plan);
  if (!marker) return kept;
  // With a known install folder the name alone is not enough: two games may both ship a
  // "game.exe". Backslashes are turned round first because the marker uses forward slashes.
  std::erase_if(kept, [&](const HostProcess& host) {
    const auto line = commandLines.find(host.processID);
    if (line == commandLines.end()) return true;
    std::string path = line->second;
    std::replace(path.begin(), path.end(), '\\', '/');
    return Text::lowercased(path).find(*marker) == std::string::npos;
  });
  return kept;
}

std::vector<std::uint64_t> appIDs(const std::vector<HostProcess>& exitedHosts, const std::vector<Plan>& plans) {
  std::vector<std::uint64_t> ids;
  for (const auto& plan : plans) {
    const auto names = lowercasedExecutableNames(plan);
    const auto folder = installDirectoryName(plan);
    const bool matches = std::any_of(exitedHosts.begin(), exitedHosts.end(), [&](const HostProcess& host) {
      if (!names.count(Text::lowercased(host.executableName))) return false;
      // A folder missing on either side counts as no contradiction, so the executable name decides
      // alone. Two plans sharing that name can then both be listed.
      return !folder || !host.installDirectoryName ||
             Text::lowercased(*folder) == Text::lowercased(*host.installDirectoryName);
    });
    if (matches) ids.push_back(plan.steamAppID);
  }
  return ids;
}

AttributedRunState state(const Plan& plan, const std::map<std::int32_t, std::string>& commandLines,
                         const std::set<std::int32_t>& windowedProcessIDs,
                         const std::vector<evidence::SteamGameWindowObservation>& observations,
                         const std::set<std::int32_t>& baselineProcessIDs, Date launchedAt, Date now) {
  auto hosts = hostProcesses(plan, commandLines);
  // Processes in the baseline set are left out before any verdict, so they can make the launch
  // neither running nor waiting.
  std::erase_if(hosts, [&](const HostProcess& host) { return baselineProcessIDs.count(host.processID) > 0; });
  for (const auto& host : hosts) {
    if (auto since = windowSighting(host, windowedProcessIDs, observations, launchedAt, now)) {
      return {AttributedRunState::Running{host.processID, *since}};
    }
  }
  // Hosts exist but none has a window. They are in ascending process id order, so the lowest id is
  // reported.
  if (!hosts.empty()) return {AttributedRunState::Waiting{hosts.front().processID}};
  return {AttributedRunState::NotRunning{}};
}

}  // namespace kelmar::evidence::SteamAppRunAttribution
