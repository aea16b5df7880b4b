/*
 * Decides from Wine session logs which finished runs ended on a fail-fast raised after the window
 * teardown. The attach step picks the records still without a verdict, finds the logs covering
 * each one, and has every such log's text turned into per-process answers, which a cache keeps for
 * the length of one call. Decisions are gathered by record id first and written into the list at
 * the end. A run whose evidence may still arrive stays undecided, so a later call can judge it.
 */
#include "evidence/WindowTeardownExitEvidence.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>

#include "evidence/SteamGameLogEvidenceScanner.h"
#include "evidence/SteamSessionLogEvidenceAttacher.h"
#include "library/LogText.h"
#include "base/OutsideFile.h"
#include "history/SteamLogTime.h"

namespace kelmar::evidence::WindowTeardownExitEvidence {

namespace {

namespace fs = std::filesystem;
using SessionLog = SteamSessionLogEvidenceAttacher::SessionLog;
using Verdicts = std::map<std::int32_t, bool>;

// A line counts as this step when its channel is equal and its message starts with the function
// name, so whatever the log prints after the name does not matter.
struct TeardownMarker {
  std::string_view channel;
  std::string_view function;
};
constexpr std::array<TeardownMarker, 3> kTeardownMarkers = {{
    {"msctf", "ThreadMgr_Destructor"},
    {"wtsapi", "WTSUnRegisterSessionNotification"},
    {"ui", "uisettings2_remove_TextScaleFactorChanged"},
}};

// An id outside the 32-bit range yields no id, because a plain cast could turn it into the id of
// some other process in the log.
std::optional<std::int32_t> teardownProcessID(const Record& record) {
  if (record.processID < INT32_MIN || record.processID > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(record.processID);
}

// One attach call's reads: each covering log at most once.
class TeardownLogCache {
 public:
  // Absent for a log above the limit.
  std::optional<Verdicts> scan(const fs::path& url) {
    struct stat status {};
    const std::uint64_t size = ::stat(url.c_str(), &status) == 0 ? std::uint64_t(status.st_size) : 0;
    // Too large is reported as no map, while an unreadable log gives an empty map: the caller
    // rules the first out at once and treats the second as a log without evidence.
    if (size > kScanLimit) return std::nullopt;
    if (auto cached = scanned_.find(url.string()); cached != scanned_.end()) return cached->second;
    Verdicts map;
    if (const auto bytes = readOutsideFile(url, kScanLimit)) map = verdicts(library::LogText::lossyUTF8(*bytes));
    scanned_.emplace(url.string(), map);
    return map;
  }

 private:
  std::map<std::string, Verdicts> scanned_;
};

}  // namespace

bool awaitsVerdict(const Record& record) {
  return !record.failFastAfterWindowTeardown && record.endedAt && record.exitCode == kFailFastExitCode &&
         record.ranTheGamesOwnExecutable();
}

Verdicts verdicts(std::string_view logText) {
  // Steps are kept per process and thread, as a set, so a step logged twice counts once. The
  // stored views point into kTeardownMarkers, not into the log text.
  std::map<std::int32_t, std::map<std::int32_t, std::set<std::string_view>>> steps;
  Verdicts result;
  for (const auto line : SteamGameLogEvidenceScanner::lines(logText)) {
    if (line.empty()) continue;
    // A cheap text test that spares most lines the full parse; the parsed class is still checked
    // below.
    if (line.find(":fixme:") == std::string_view::npos && line.find(":err:seh:") == std::string_view::npos) continue;
    const auto parsed = SteamGameLogEvidenceScanner::parse(line);
    if (!parsed || !parsed->processID || !parsed->threadID) continue;
    const auto pid = *parsed->processID, tid = *parsed->threadID;
    if (parsed->severityClass == "fixme") {
      for (const auto& marker : kTeardownMarkers) {
        if (parsed->channel == marker.channel && std::string_view(parsed->message).starts_with(marker.function)) {
          steps[pid][tid].insert(marker.function);
          break;
        }
      }
    } else if (parsed->severityClass == "err" && parsed->message.find("Unhandled exception code ") != std::string::npos) {
      // A second unhandled exception in the same process turns its verdict to false, whatever the
      // first one was.
      if (result.count(pid)) {
        result[pid] = false;
        continue;
      }
      const bool failFast = parsed->message.find("Unhandled exception code c0000409 ") != std::string::npos;
      // Only steps logged so far on the raising thread count. If one thread logged two steps and
      // another the third, the set has size 2, not 3, and the verdict is false.
      result[pid] = failFast && steps[pid][tid].size() == kTeardownMarkers.size();
    }
  }
  return result;
}

std::vector<Record> attach(std::vector<Record> records, const fs::path& logsDirectory, std::string_view bottle,
                           Date now) {
  std::vector<const Record*> candidates;
  for (const auto& record : records) {
    if (awaitsVerdict(record)) candidates.push_back(&record);
  }
  if (candidates.empty()) return records;
  const auto logs = SteamSessionLogEvidenceAttacher::sessionLogs(logsDirectory, bottle);
  TeardownLogCache cache;
  std::map<std::string, bool> decided;
  for (const Record* candidate : candidates) {
    if (!candidate->endedAt) continue;
    std::vector<const SessionLog*> covering;
    for (const auto& log : logs) {
      if (log.covers(*candidate)) covering.push_back(&log);
    }
    bool tooLarge = false;
    std::vector<bool> values;
    const auto pid = teardownProcessID(*candidate);
    for (const SessionLog* log : covering) {
      const auto map = cache.scan(log->url);
      if (!map) {
        tooLarge = true;
        continue;
      }
      if (!pid) continue;
      if (auto found = map->find(*pid); found != map->end()) values.push_back(found->second);
    }
    // Process ids can repeat within a log. If another record has the same id and one of these logs
    // covers it too, the exception cannot be tied to this run.
    const bool unique = std::none_of(records.begin(), records.end(), [&](const Record& other) {
      return other.id != candidate->id && other.processID == candidate->processID &&
             std::any_of(covering.begin(), covering.end(), [&](const SessionLog* log) { return log->covers(other); });
    });
    if (tooLarge) {
      decided[candidate->id] = false;
    } else if (!values.empty()) {
      // Exactly one covering log may know the process: the values {true} give true when the id is
      // unique, but {true, true} gives false.
      decided[candidate->id] = values.size() == 1 && values.front() && unique;
    } else {
      const auto end = *candidate->endedAt;
      const bool recent = history::SteamLogTime::after(end, now) <= kFinalAfter;
      const bool stillWriting = std::any_of(logs.begin(), logs.end(), [&](const SessionLog& log) {
        const auto apart = history::SteamLogTime::apart(log.endedAt, end);
        return log.startedAt <= candidate->startedAt && apart <= kStillWritingSlack;
      });
      // Leaves the record without a verdict. A run that ended 120 seconds ago with no covering log
      // waits; at 601 seconds the same run is decided as false.
      if (recent && (covering.empty() || stillWriting)) continue;
      decided[candidate->id] = false;
    }
  }
  // Every verdict is decided before any record changes: the candidates point into the list.
  for (auto& record : records) {
    if (auto verdict = decided.find(record.id); verdict != decided.end()) record.failFastAfterWindowTeardown = verdict->second;
  }
  return records;
}

}  // namespace kelmar::evidence::WindowTeardownExitEvidence
