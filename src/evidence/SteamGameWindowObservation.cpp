/*
 * Keeps track of when game processes were seen and when they first had a window, and later matches
 * these observations to run records. gameExecutable recognises a game in a command line,
 * hostProcesses applies it to a sample, and merge folds the sample into the observations, which
 * the store saves and loads as JSON. SteamGameWindowAttribution then answers for a record only if
 * its observations cannot belong to another run.
 */
#include "evidence/SteamGameWindowObservation.h"

#include <algorithm>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Text.h"
#include "history/SteamLogTime.h"

namespace kelmar::evidence {

namespace {

using Date = std::chrono::system_clock::time_point;
using Record = history::LocalCompatibilityRunRecord;

constexpr std::string_view kWrapperWindowsPath = "c:/kelmar-input-source/kelmar-input-source-launch.exe";
constexpr std::string_view kWrapperBottlePath = "/drive_c/kelmar-input-source/kelmar-input-source-launch.exe";

bool isCommandSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The first ".exe" (any case) that ends the text or is followed by a blank or a quote.
std::optional<std::size_t> firstExecutableEnd(const std::string& asciiLower) {
  for (auto at = asciiLower.find(".exe"); at != std::string::npos; at = asciiLower.find(".exe", at + 1)) {
    const auto end = at + 4;
    // An ".exe" inside a longer name is passed over: in "a.exe.bak b.exe" the first hit is
    // followed by a dot, so the result is 15, the end of the second.
    if (end == asciiLower.size() || isCommandSpace(asciiLower[end]) || asciiLower[end] == '"') return end;
  }
  return std::nullopt;
}

// Only the first executable of the command counts, so the wrapper's path given as a later argument
// does not make a match. The end found in asciiLower is used to cut path, which requires both to
// have the same byte positions.
bool namesLaunchWrapper(const std::string& path, const std::string& asciiLower) {
  const auto end = firstExecutableEnd(asciiLower);
  if (!end) return false;
  const std::string head = Text::lowercased(std::string_view(path).substr(0, *end));
  if (head == kWrapperWindowsPath) return true;
  // The blank or quote in front ensures that the drive letter starts a new argument and is not the
  // tail of a longer word.
  if (head.ends_with(" " + std::string(kWrapperWindowsPath)) || head.ends_with("\"" + std::string(kWrapperWindowsPath))) {
    return true;
  }
  return head.ends_with(kWrapperBottlePath);
}

// A record without an end is treated as still running at now.
Date endOf(const Record& record, Date now) { return record.endedAt.value_or(now); }

}  // namespace

// True when the two time spans overlap, ends included: an observation from 10 to 20 covers a run
// from 20 to 30.
bool SteamGameWindowObservation::covers(const std::string& runExecutableName, Date startedAt, Date endedAt) const {
  return Text::lowercased(executableName) == Text::lowercased(runExecutableName) && firstSeenAt <= endedAt &&
         lastSeenAt >= startedAt;
}

void to_json(nlohmann::json& out, const SteamGameWindowObservation& o) {
  out = {{"executableName", o.executableName},
         {"hostProcessID", o.hostProcessID},
         {"firstSeenAt", Json::encodeDateISO(o.firstSeenAt)},
         {"lastSeenAt", Json::encodeDateISO(o.lastSeenAt)}};
  // The key is left out when no window was seen, and reading treats it as optional to match.
  if (o.firstWindowAt) out["firstWindowAt"] = Json::encodeDateISO(*o.firstWindowAt);
}

void from_json(const nlohmann::json& in, SteamGameWindowObservation& o) {
  o.executableName = Json::required<std::string>(in, "executableName");
  o.hostProcessID = Json::required<std::int32_t>(in, "hostProcessID");
  o.firstSeenAt = Json::requiredDateISO(in, "firstSeenAt");
  o.lastSeenAt = Json::requiredDateISO(in, "lastSeenAt");
  o.firstWindowAt = Json::optionalDateISO(in, "firstWindowAt");
}

// A missing, unreadable or malformed file gives an empty list. One bad entry loses the whole list,
// since the conversion is all or nothing.
std::vector<SteamGameWindowObservation> SteamGameWindowObservationStore::load(const std::filesystem::path& url) {
  try {
    std::error_code error;
    if (!std::filesystem::exists(url, error)) return {};
    return Json::required<std::vector<SteamGameWindowObservation>>(Json::parse(AtomicFile::read(url)), "observations");
  } catch (const std::exception&) {
    return {};
  }
}

// Unlike load, this catches nothing, so a failure to create the folder reaches the caller.
void SteamGameWindowObservationStore::save(const std::vector<SteamGameWindowObservation>& observations,
                                           const std::filesystem::path& url, std::chrono::system_clock::time_point now) {
  std::filesystem::create_directories(url.parent_path());
  auto newest = observations;
  // Newest first, so the resize below drops the observations that were first seen longest ago.
  // Equal times keep their order.
  std::stable_sort(newest.begin(), newest.end(),
                   [](const auto& a, const auto& b) { return a.firstSeenAt > b.firstSeenAt; });
  if (newest.size() > kCapacity) newest.resize(kCapacity);
  nlohmann::json document = {
      {"schemaVersion", 1}, {"updatedAt", Json::encodeDateISO(now)}, {"observations", newest}};
  AtomicFile::write(url, Json::write(document, {Json::Style::pretty}) + "\n");
}

// Returns names in their original case, searching a lowercased copy and cutting from path.
// "Z:\steamapps\common\Foo\bin\Run.exe -x" gives the pieces Foo, bin and Run.exe, hence executable
// "Run.exe" and folder "Foo". The launch wrapper is ruled out first, because its arguments may
// hold a game path.
std::optional<SteamGameWindowSampler::GameExecutable> SteamGameWindowSampler::gameExecutable(std::string_view command) {
  std::string path(command);
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::string lower = Text::asciiLowercased(path);  // same byte positions as `path`
  if (namesLaunchWrapper(path, lower)) return std::nullopt;
  static constexpr std::string_view marker = "steamapps/common/";
  const auto at = lower.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + marker.size();
  const auto exe = lower.find(".exe", start);
  if (exe == std::string::npos) return std::nullopt;
  std::vector<std::string> pieces;
  const std::string_view rest = std::string_view(path).substr(start, exe + 4 - start);
  for (std::size_t from = 0; from <= rest.size();) {
    // Without a further slash the position is clipped to the end, and the next from lies beyond
    // it, which ends the loop. Doubled slashes produce no empty piece.
    const auto slash = std::min(rest.find('/', from), rest.size());
    if (slash > from) pieces.emplace_back(rest.substr(from, slash - from));
    from = slash + 1;
  }
  if (pieces.empty()) return std::nullopt;
  GameExecutable found;
  found.executableName = pieces.back();
  // An executable directly under "common" has a single piece and so no folder.
  if (pieces.size() >= 2) found.installDirectoryName = pieces.front();
  return found;
}

std::vector<SteamGameWindowSampler::HostProcess> SteamGameWindowSampler::hostProcesses(
    const std::map<std::int32_t, std::string>& commandLines) {
  std::vector<HostProcess> hosts;
  for (const auto& [pid, commandLine] : commandLines) {
    auto found = gameExecutable(commandLine);
    if (!found) continue;
    hosts.push_back({pid, std::move(found->executableName), std::move(found->installDirectoryName)});
  }
  return hosts;  // the map is already ordered by process ID
}

// Each host either extends one recent observation or starts a new one. The observations are taken
// by value, so the caller's list changes only if it stores the result.
std::vector<SteamGameWindowObservation> SteamGameWindowSampler::merge(const std::vector<HostProcess>& sample,
                                                                      const std::set<std::int32_t>& windowedProcessIDs,
                                                                      std::vector<SteamGameWindowObservation> observations,
                                                                      std::chrono::system_clock::time_point now) {
  for (const auto& host : sample) {
    const bool windowed = windowedProcessIDs.count(host.processID) > 0;
    SteamGameWindowObservation* current = nullptr;
    for (auto& observation : observations) {
      if (observation.hostProcessID != host.processID || observation.executableName != host.executableName) continue;
      // A longer gap than the limit starts a new observation, so a process id used again later
      // does not stretch an old one. Entries last seen after now, as when the clock was set back,
      // are not continued either.
      if (observation.lastSeenAt < now - kContinuationLimit || observation.lastSeenAt > now) continue;
      if (!current || observation.lastSeenAt >= current->lastSeenAt) current = &observation;
    }
    if (current) {
      current->lastSeenAt = now;
      // The first window time is kept once set; later samples with or without a window leave it
      // alone.
      if (!current->firstWindowAt && windowed) current->firstWindowAt = now;
      continue;
    }
    SteamGameWindowObservation added;
    added.executableName = host.executableName;
    added.hostProcessID = host.processID;
    added.firstSeenAt = now;
    added.lastSeenAt = now;
    if (windowed) added.firstWindowAt = now;
    // May move the elements, which is harmless to current because this line is reached only when
    // it is null.
    observations.push_back(std::move(added));
  }
  return observations;
}

// All or nothing: one candidate that is doubtful makes the whole answer absent, rather than being
// left out.
std::optional<std::vector<SteamGameWindowObservation>> SteamGameWindowAttribution::samples(
    const Record& record, const std::vector<Record>& allRecords, const std::vector<SteamGameWindowObservation>& observations,
    std::chrono::system_clock::time_point now) {
  const Date end = endOf(record, now);
  std::vector<SteamGameWindowObservation> candidates;
  for (const auto& observation : observations) {
    if (observation.covers(record.executableName, record.startedAt, end)) candidates.push_back(observation);
  }
  if (candidates.empty()) return std::nullopt;
  for (const auto& candidate : candidates) {
    if (candidate.firstSeenAt < history::SteamLogTime::movedBy(record.startedAt, -std::chrono::seconds(2))) return std::nullopt;
    // An observation may outlast the run by up to three seconds: with an end at 100, last seen at
    // 103 passes and 104 does not. The start has a similar margin of two seconds.
    if (candidate.lastSeenAt > end + std::chrono::seconds(3)) return std::nullopt;
    const Record* only = nullptr;
    int covered = 0;
    for (const auto& other : allRecords) {
      if (!candidate.covers(other.executableName, other.startedAt, endOf(other, now))) continue;
      ++covered;
      only = &other;
    }
    // The candidate must cover exactly one run, and that run must be this record, so allRecords
    // has to include it. The count is tested first because only is null when nothing was covered.
    if (covered != 1 || only->id != record.id) return std::nullopt;
  }
  return candidates;
}

std::optional<bool> SteamGameWindowAttribution::showedWindow(const Record& record, const std::vector<Record>& allRecords,
                                                             const std::vector<SteamGameWindowObservation>& observations,
                                                             std::chrono::system_clock::time_point now) {
  const auto attributed = samples(record, allRecords, observations, now);
  // Absent means unknown, whereas false means the run was observed and no window was seen. Callers
  // should keep the two apart.
  if (!attributed) return std::nullopt;
  return std::any_of(attributed->begin(), attributed->end(), [](const auto& o) { return o.sawWindow(); });
}

}  // namespace kelmar::evidence
