#pragma once
// Attaches what the bottle's Wine session logs say about each finished run to its run
// record: the scanner's evidence for the run's process, whether its graphics backend
// failed to initialise, and whether it showed a window (from the window observations).
// Also the session log listing, the covering test and the bounded reader of a log's
// text, which the teardown evidence and the diagnostics use. Synchronous; nothing
// throws: an unreadable folder or log is left out.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/SteamGameWindowObservation.h"
#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::evidence::SteamSessionLogEvidenceAttacher {

using Date = std::chrono::system_clock::time_point;
using Record = history::LocalCompatibilityRunRecord;
using Records = std::vector<Record>;
using Observations = std::vector<SteamGameWindowObservation>;

// A log at most this large is scanned whole; a larger one as its head and tail.
inline constexpr std::uint64_t kWholeLogLimit = 20 * 1024 * 1024;
inline constexpr std::uint64_t kHeadBytes = 4 * 1024 * 1024;
inline constexpr std::uint64_t kTailBytes = 16 * 1024 * 1024;
// The window verdict follows the observations for this long after a run's end.
inline constexpr std::chrono::seconds kWindowRefreshPeriod{600};

// One Wine session log: its start from its name, its end from its modification time.
struct SessionLog {
  std::filesystem::path url;
  Date startedAt{};
  Date endedAt{};
  bool operator==(const SessionLog&) const = default;

  // The run has an end and lies within the log's span, both bounds inclusive.
  bool covers(Date runStartedAt, std::optional<Date> runEndedAt) const;
  bool covers(const Record& record) const { return covers(record.startedAt, record.endedAt); }
};

// "<yyyyMMddTHHmmssZ>-<bottle>-<anything>.log" gives its UTC stamp.
std::optional<Date> sessionStart(std::string_view fileName, std::string_view bottle);
// The bottle's logs directly in the folder, in listing order; empty when unlistable.
std::vector<SessionLog> sessionLogs(const std::filesystem::path& logsDirectory, std::string_view bottle);
// The whole log up to kWholeLogLimit bytes (strict UTF-8), else its first 4 MiB cut
// before their last line feed, a line feed, and its last 16 MiB from after their first
// line feed (both decoded leniently). Absent when unreadable or, when small, not UTF-8.
std::optional<std::string> scannedText(const std::filesystem::path& url);

bool isQuietExitCandidate(const Record& record);
// The record still lacks evidence of the current scanner rules.
bool needsEvidence(const Record& record);
// The record has no evidence and only the backend start-up check applies.
bool needsInitializationCheckOnly(const Record& record);
// Whether a stored record still waits for a session log scan.
bool awaitsScan(const Record& record);

std::optional<bool> windowVerdict(const Record& record, const Records& allRecords, const Observations& observations);
bool keepsWindowVerdict(const Record& record, std::optional<bool> legacyContextOnly);
// Of the records one log covers: the backends whose start-up failure in it can be
// charged to a single session.
std::set<history::LocalCompatibilityBackend> resolvableBackends(const Records& records);

// The evidence reduced to its legacy-context flag.
history::SteamGameLogEvidence legacyContextOnlyPart(const history::SteamGameLogEvidence& evidence);

struct Matches {
  std::vector<history::SteamGameLogEvidence> matches;
  std::optional<bool> initFailed;
};
history::SteamGameLogEvidence resolvedEvidence(const Record& record, const Matches& entry,
                                      const std::optional<history::SteamGameLogEvidence>& previous,
                                      std::optional<bool> windowVerdict);

Records attachingEvidence(const Records& records, const std::filesystem::path& logsDirectory, std::string_view bottle,
                          const Observations& observations);
Records refreshingRecentWindowVerdicts(const Records& records, const Observations& observations, Date now);
// attachingEvidence, then refreshingRecentWindowVerdicts with the same observations;
// records handed over are changed in place rather than copied.
Records attach(Records records, const std::filesystem::path& logsDirectory, std::string_view bottle,
               const Observations& observations, Date now);

}  // namespace kelmar::evidence::SteamSessionLogEvidenceAttacher
