#include "historyrefresh/SteamGameWindowEvidence.h"

#include <algorithm>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Text.h"

namespace kelmar::evidence {

bool SteamGameWindowObservation::covers(const std::string& runExecutableName, Date startedAt, Date endedAt) const {
  return Text::lowercased(executableName) == Text::lowercased(runExecutableName) && firstSeenAt <= endedAt &&
         lastSeenAt >= startedAt;
}

void to_json(nlohmann::json& out, const SteamGameWindowObservation& o) {
  out = {{"executableName", o.executableName},
         {"hostProcessID", o.hostProcessID},
         {"firstSeenAt", Json::encodeDateISO(o.firstSeenAt)},
         {"lastSeenAt", Json::encodeDateISO(o.lastSeenAt)}};
  if (o.firstWindowAt) out["firstWindowAt"] = Json::encodeDateISO(*o.firstWindowAt);
}

void from_json(const nlohmann::json& in, SteamGameWindowObservation& o) {
  o.executableName = Json::required<std::string>(in, "executableName");
  o.hostProcessID = Json::required<std::int32_t>(in, "hostProcessID");
  o.firstSeenAt = Json::requiredDateISO(in, "firstSeenAt");
  o.lastSeenAt = Json::requiredDateISO(in, "lastSeenAt");
  o.firstWindowAt = Json::optionalDateISO(in, "firstWindowAt");
}

std::vector<SteamGameWindowObservation> SteamGameWindowObservationStore::load(const std::filesystem::path& url) {
  try {
    std::error_code error;
    if (!std::filesystem::exists(url, error)) return {};
    return Json::required<std::vector<SteamGameWindowObservation>>(Json::parse(AtomicFile::read(url)), "observations");
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<SteamGameWindowSampler::HostProcess> SteamGameWindowSampler::hostProcesses(
    const std::map<std::int32_t, std::string>& commandLines) {
  static constexpr std::string_view marker = "steamapps/common/";
  std::vector<HostProcess> hosts;
  for (const auto& [pid, commandLine] : commandLines) {
    std::string path = commandLine;
    std::replace(path.begin(), path.end(), '\\', '/');
    const auto lower = Text::asciiLowercased(path);  // same byte positions as `path`
    const auto at = lower.find(marker);
    if (at == std::string::npos) continue;
    const auto folderStart = at + marker.size();
    const auto folderEnd = lower.find('/', folderStart);
    const auto exe = lower.find(".exe", folderStart);
    if (folderEnd == std::string::npos || exe == std::string::npos || folderEnd > exe) continue;
    const auto nameStart = lower.rfind('/', exe) + 1;
    HostProcess host;
    host.processID = pid;
    host.executableName = path.substr(nameStart, exe + 4 - nameStart);
    host.installDirectoryName = path.substr(folderStart, folderEnd - folderStart);
    hosts.push_back(std::move(host));
  }
  return hosts;  // the map is already ordered by process ID
}

}  // namespace kelmar::evidence
