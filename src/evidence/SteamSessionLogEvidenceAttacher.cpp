/*
 * Finished runs get evidence from two sources: the session logs whose time span contains them, and
 * the observations of game windows. Records that lack current evidence are selected first, each
 * relevant log is then read and scanned once for all the runs it covers, and the matches are
 * gathered across logs before any run is resolved, so that a run found in two logs is noticed.
 * Resolving combines the scan, the window verdict and what the record already stored. Nothing is
 * kept between calls; the public entry points return a new list of records.
 */
#include "evidence/SteamSessionLogEvidenceAttacher.h"

#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <map>
#include <unordered_set>

#include "base/JsonDates.h"
#include "base/OutsideFile.h"
#include "base/Text.h"
#include "evidence/SteamGameLogEvidenceScanner.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "history/SteamLogTime.h"
#include "library/LogText.h"

namespace kelmar::evidence::SteamSessionLogEvidenceAttacher {

namespace {

namespace fs = std::filesystem;
using history::LocalCompatibilityBackend;
using history::reportsInitializationFailures;

// Wine's process ids are 32-bit; a record whose id does not fit has no lines of its own.
std::optional<std::int32_t> wineProcessID(const Record& record) {
  // The range is checked before the cast because a narrowed id could equal another process's:
  // 4294967396 would become 100.
  if (record.processID < INT32_MIN || record.processID > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(record.processID);
}

// The caller guarantees that `at + count` lies within the text. Signs and spaces are refused, and
// the four digits asked for at most cannot overflow an int.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "yyyyMMdd'T'HHmmss'Z'" in UTC.
std::optional<Date> parseStamp(std::string_view text) {
  // The length is tested first, which keeps the fixed positions read here and by `digits` in
  // bounds.
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return std::nullopt;
  const auto year = digits(text, 0, 4), month = digits(text, 4, 2), day = digits(text, 6, 2);
  const auto hour = digits(text, 9, 2), minute = digits(text, 11, 2), second = digits(text, 13, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                                         std::chrono::day(unsigned(*day))};
  // Month 13 or 30 February passes the digit checks and is stopped here, before the conversion to
  // days. A leap second, 60, is refused too.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second);
}

std::optional<Date> modificationTime(const fs::path& url) {
  struct stat status {};
  if (::stat(url.c_str(), &status) != 0) return std::nullopt;
  return Json::fromUnixTime(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
}

// Up to `count` bytes at `offset`; absent when nothing could be read there (the file
// shrank past it since it was opened, or the read failed).
std::optional<std::string> readAt(const OutsideFile& file, std::uint64_t offset, std::uint64_t count) {
  auto bytes = file.read(offset, static_cast<std::size_t>(count));
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

history::SteamGameLogEvidence emptyEvidence() { return history::SteamGameLogEvidence{}; }

}  // namespace

bool SessionLog::covers(Date runStartedAt, std::optional<Date> runEndedAt) const {
  // Both ends are inclusive and the run must lie wholly inside: a run that outlasts the log by a
  // second is not covered, nor is one that has not ended.
  return runEndedAt && runStartedAt >= startedAt && *runEndedAt <= endedAt;
}

// The bottle is the text between the first two hyphens, and whatever follows the second is
// ignored. For the bottle "games", a stamp followed by "-games-7.log" is accepted, while
// "-games.log" is refused for want of a second hyphen.
std::optional<Date> sessionStart(std::string_view fileName, std::string_view bottle) {
  if (!fileName.ends_with(".log")) return std::nullopt;
  fileName.remove_suffix(4);
  const auto first = fileName.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = fileName.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (fileName.substr(first + 1, second - first - 1) != bottle) return std::nullopt;
  return parseStamp(fileName.substr(0, first));
}

// A folder that cannot be opened gives an empty list, and an error midway ends the walk with the
// logs found so far. The order is whatever the directory yields; the merging of matches does not
// depend on it.
std::vector<SessionLog> sessionLogs(const fs::path& logsDirectory, std::string_view bottle) {
  std::vector<SessionLog> logs;
  std::error_code error;
  fs::directory_iterator entry(logsDirectory, error);
  for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
    const auto name = entry->path().filename().string();
    if (name.starts_with('.') || entry->path().extension() != ".log") continue;
    const auto start = sessionStart(name, bottle);
    if (!start) continue;
    const auto modified = modificationTime(entry->path());
    if (!modified) continue;
    // The last write serves as the session's end, so the span of a log still being written grows
    // with it.
    logs.push_back({entry->path(), *start, *modified});
  }
  return logs;
}

std::optional<std::string> scannedText(const fs::path& url) {
  // The logs folder is the application's own, but what lies in it is read without
  // blocking, so a pipe or device put there cannot stall the refresh.
  const auto file = OutsideFile::open(url);
  if (!file) return std::nullopt;
  const auto size = file->size();
  if (size <= kWholeLogLimit) {
    // An empty log is a readable one with no matches; `readAt` would report it as absent.
    if (size == 0) return std::string();
    auto whole = readAt(*file, 0, size);
    if (!whole || !Text::isValidUTF8(*whole)) return std::nullopt;
    return whole;
  }
  auto head = readAt(*file, 0, kHeadBytes);
  // The offset relies on `kTailBytes` not exceeding `kWholeLogLimit`, since the unsigned
  // subtraction would otherwise wrap.
  auto tail = readAt(*file, size - kTailBytes, kTailBytes);
  if (!head || !tail) return std::nullopt;
  // Lines cut by the two reads are dropped so that no fragment is scanned as a line: a head
  // "ab\ncd" and a tail "ef\ngh" become "ab\ngh". A piece without a newline is kept whole.
  if (const auto last = head->rfind('\n'); last != std::string::npos) head->resize(last);
  if (const auto first = tail->find('\n'); first != std::string::npos) tail->erase(0, first + 1);
  return library::LogText::lossyUTF8(*head) + "\n" + library::LogText::lossyUTF8(*tail);
}

// Decides which runs with exit code 0 still deserve a full scan. For `wineBuiltin`, 15.0 seconds
// qualifies and 15.1 does not, nor does a missing duration.
bool isQuietExitCandidate(const Record& record) {
  switch (record.backend) {
    case LocalCompatibilityBackend::wineMetalGL: return true;
    case LocalCompatibilityBackend::wineBuiltin:
      return record.durationSeconds && !std::isnan(*record.durationSeconds) && *record.durationSeconds <= 15.0;
    default: return false;
  }
}

bool needsEvidence(const Record& record) {
  // Evidence without a version counts as version 0, so raising `scannerVersion` makes older
  // evidence eligible again, subject to the tests below.
  if (record.logEvidence && record.logEvidence->scannerVersion.value_or(0) >= SteamGameLogEvidenceScanner::scannerVersion) {
    return false;
  }
  if (!record.endedAt || !record.exitCode) return false;
  if (*record.exitCode == 0) return isQuietExitCandidate(record);
  return true;
}

// Applies only while a record has no evidence at all, so the check is not repeated once evidence
// is attached, even when the scanner's version rises. It can overlap with `needsEvidence`, which
// callers building separate lists must test first.
bool needsInitializationCheckOnly(const Record& record) {
  return !record.logEvidence && record.endedAt && record.exitCode == 0 && reportsInitializationFailures(record.backend);
}

bool awaitsScan(const Record& record) { return needsEvidence(record) || needsInitializationCheckOnly(record); }

std::optional<bool> windowVerdict(const Record& record, const Records& allRecords, const Observations& observations) {
  if (!record.endedAt) return std::nullopt;
  // The run's own end is passed as `now`, so other records still running are taken to end there
  // and the verdict does not drift with the clock.
  return SteamGameWindowAttribution::showedWindow(record, allRecords, observations, *record.endedAt);
}

bool keepsWindowVerdict(const Record& record, bool legacyContextOnly) {
  // An absent exit code also compares unequal to 0 and therefore keeps the verdict.
  return record.exitCode != 0 || record.backend == LocalCompatibilityBackend::wineMetalGL || legacyContextOnly;
}

// A log's initialization failures are known per backend, not per run, so they can be assigned only
// when all runs of that backend form one session. Two sessions of the same backend leave it out,
// and a single `unknown` record empties the result because it might have used any of them.
std::set<LocalCompatibilityBackend> resolvableBackends(const Records& records) {
  std::set<LocalCompatibilityBackend> result;
  for (const auto& record : records) {
    if (record.backend == LocalCompatibilityBackend::unknown) return {};
  }
  std::set<LocalCompatibilityBackend> backends;
  for (const auto& record : records) {
    if (reportsInitializationFailures(record.backend)) backends.insert(record.backend);
  }
  for (const auto backend : backends) {
    Records same;
    for (const auto& record : records) {
      if (record.backend == backend) same.push_back(record);
    }
    if (history::LocalCompatibilityRunSessionGrouper::sessions(same).size() == 1) result.insert(backend);
  }
  return result;
}

// For runs that exited with 0: the error counts and excerpt of the match are left behind, and only
// this flag is taken over.
history::SteamGameLogEvidence legacyContextOnlyPart(const history::SteamGameLogEvidence& evidence) {
  history::SteamGameLogEvidence part;
  part.openGLLegacyContextOnly = evidence.openGLLegacyContextOnly;
  return part;
}

history::SteamGameLogEvidence resolvedEvidence(const Record& record, const Matches& entry,
                                      const std::optional<history::SteamGameLogEvidence>& previous,
                                      std::optional<bool> verdict) {
  std::optional<history::SteamGameLogEvidence> scanned;
  // The same process ID in several covering logs does not tell which match is the run's, so the
  // stored evidence stands in. With no match at all, the counts and excerpt stay unset, while the
  // flags below can still come from the stored evidence.
  if (entry.matches.size() > 1) {
    scanned = record.logEvidence;
  } else if (entry.matches.size() == 1) {
    scanned = entry.matches.front();
  }
  const auto& stored = record.logEvidence;
  history::SteamGameLogEvidence out;
  if (scanned) {
    out.hardErrorCount = scanned->hardErrorCount;
    out.softErrorCount = scanned->softErrorCount;
    out.excerpt = scanned->excerpt;
  }
  if (keepsWindowVerdict(record, scanned && scanned->openGLLegacyContextOnly == true)) {
    // A missing verdict does not erase an earlier one here, unlike in the refresh of recent runs.
    out.showedWindow = verdict ? verdict : (previous ? previous->showedWindow : std::nullopt);
  }
  out.backendInitializationFailed =
      entry.initFailed ? entry.initFailed : (stored ? stored->backendInitializationFailed : std::nullopt);
  out.scannerVersion = SteamGameLogEvidenceScanner::scannerVersion;
  const auto carried = [&](std::optional<bool> history::SteamGameLogEvidence::*flag) -> std::optional<bool> {
    // Tests whether the flag is present, not whether it is true: a scanned false replaces a stored
    // true, and only an absent flag falls back.
    if (scanned && (*scanned).*flag) return (*scanned).*flag;
    return stored ? (*stored).*flag : std::nullopt;
  };
  out.wineD3DFeatureLevelUnsupported = carried(&history::SteamGameLogEvidence::wineD3DFeatureLevelUnsupported);
  out.openGLLegacyContextOnly = carried(&history::SteamGameLogEvidence::openGLLegacyContextOnly);
  out.rosettaHardwareBreakpointsUnsupported = carried(&history::SteamGameLogEvidence::rosettaHardwareBreakpointsUnsupported);
  out.rosettaCpuFidelityInvalidatedBySystemUpdate =
      carried(&history::SteamGameLogEvidence::rosettaCpuFidelityInvalidatedBySystemUpdate);
  return out;
}

namespace {

// Every verdict is judged against the records as they came in; only then are the
// records that changed given their evidence, in place, so a refresh of thousands of
// runs copies none of the rest.
void attachEvidenceInPlace(Records& records, const fs::path& logsDirectory, std::string_view bottle,
                           const Observations& observations) {
  // These pointers go into `records`, which must not grow, shrink or be reordered before the final
  // loop has finished with them.
  std::vector<const Record*> needing, checkOnly;
  for (const auto& record : records) {
    if (needsEvidence(record)) {
      needing.push_back(&record);
    } else if (needsInitializationCheckOnly(record)) {
      checkOnly.push_back(&record);
    }
  }
  std::vector<const Record*> candidates = needing;
  candidates.insert(candidates.end(), checkOnly.begin(), checkOnly.end());
  if (candidates.empty()) return;

  std::map<std::string, history::SteamGameLogEvidence> evidenceByID;
  std::map<std::string, Matches> matchesByID;

  for (const Record* record : needing) {
    if (record->logEvidence) {
      evidenceByID[record->id] = *record->logEvidence;
    } else {
      // Matters only for repeated ids, where the last record decides the starting evidence.
      evidenceByID.erase(record->id);
    }
    // Done before any log is looked at, so a run whose log is gone or unreadable still receives
    // its window verdict.
    const auto verdict = windowVerdict(*record, records, observations);
    if (!verdict) continue;
    if (!keepsWindowVerdict(*record, record->logEvidence && record->logEvidence->openGLLegacyContextOnly == true)) continue;
    if (record->logEvidence) {
      evidenceByID[record->id] = record->logEvidence->replacingShowedWindow(verdict);
    } else {
      auto fresh = emptyEvidence();
      fresh.showedWindow = verdict;
      evidenceByID[record->id] = fresh;
    }
  }

  const auto redactor = diagnostics::DiagnosticsRedactor::forCurrentUser();
  for (const auto& log : sessionLogs(logsDirectory, bottle)) {
    std::vector<const Record*> covered;
    for (const Record* record : candidates) {
      if (log.covers(*record)) covered.push_back(record);
    }
    if (covered.empty()) continue;
    const auto text = scannedText(log.url);
    if (!text) continue;
    std::unordered_set<std::int32_t> processIDs;
    // Check-only runs contribute no process IDs; they are here for the backend failures alone.
    for (const Record* record : needing) {
      if (!log.covers(*record)) continue;
      if (const auto pid = wineProcessID(*record)) processIDs.insert(*pid);
    }
    const auto found = SteamGameLogEvidenceScanner::evidence(*text, processIDs, redactor);
    std::set<LocalCompatibilityBackend> failed, resolvable;
    const bool anyReporting = std::any_of(covered.begin(), covered.end(), [](const Record* record) {
      return reportsInitializationFailures(record->backend);
    });
    if (anyReporting) {
      failed = SteamGameLogEvidenceScanner::backendInitializationFailures(*text);
      Records inSpan;
      // Goes through all records, not just the candidates: a run scanned earlier may equally have
      // caused the failure and has to count towards the ambiguity.
      for (const auto& record : records) {
        if (log.covers(record)) inSpan.push_back(record);
      }
      resolvable = resolvableBackends(inSpan);
    }
    for (const Record* record : covered) {
      // Creates the entry even when nothing is found for the run. That marks it as scanned, so it
      // is resolved below and stamped with the current scanner version.
      auto& entry = matchesByID[record->id];
      const auto pid = wineProcessID(*record);
      if (auto hit = pid ? found.find(*pid) : found.end(); hit != found.end()) {
        entry.matches.push_back(record->exitCode == 0 ? legacyContextOnlyPart(hit->second) : hit->second);
      }
      if (resolvable.count(record->backend)) {
        // A failure in one covering log sticks: true then false stays true, and false then true
        // becomes true. An unresolvable backend leaves the value absent, so the stored one
        // survives.
        entry.initFailed = entry.initFailed == true ? true : failed.count(record->backend) > 0;
      }
    }
  }

  for (const Record* record : candidates) {
    auto entry = matchesByID.find(record->id);
    // No covering log could be read, so the run keeps what the first pass gave it, if anything.
    if (entry == matchesByID.end()) continue;
    std::optional<history::SteamGameLogEvidence> previous;
    if (auto stored = evidenceByID.find(record->id); stored != evidenceByID.end()) previous = stored->second;
    const auto verdict = windowVerdict(*record, records, observations);
    evidenceByID[record->id] = resolvedEvidence(*record, entry->second, previous, verdict);
  }

  if (evidenceByID.empty()) return;
  for (auto& record : records) {
    auto entry = evidenceByID.find(record.id);
    if (entry != evidenceByID.end()) record.logEvidence = entry->second;
  }
}

void refreshRecentWindowVerdictsInPlace(Records& records, const Observations& observations, Date now) {
  // Changes are collected first and applied afterwards, so each verdict is judged against the same
  // unmodified list.
  std::vector<std::pair<std::size_t, history::SteamGameLogEvidence>> changed;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& record = records[i];
    const auto& evidence = record.logEvidence;
    if (!evidence || !record.endedAt || history::SteamLogTime::after(*record.endedAt, now) > kWindowRefreshPeriod ||
        !keepsWindowVerdict(record, evidence->openGLLegacyContextOnly == true)) {
      continue;
    }
    const auto verdict = windowVerdict(record, records, observations);
    // An absent verdict also differs from a stored true or false and is handed on, so a run that
    // has become ambiguous is updated too.
    if (verdict != evidence->showedWindow) changed.emplace_back(i, evidence->replacingShowedWindow(verdict));
  }
  for (auto& [i, evidence] : changed) records[i].logEvidence = std::move(evidence);
}

}  // namespace

Records attachingEvidence(const Records& records, const fs::path& logsDirectory, std::string_view bottle,
                          const Observations& observations) {
  Records out = records;
  attachEvidenceInPlace(out, logsDirectory, bottle, observations);
  return out;
}

Records refreshingRecentWindowVerdicts(const Records& records, const Observations& observations, Date now) {
  Records out = records;
  refreshRecentWindowVerdictsInPlace(out, observations, now);
  return out;
}

Records attach(Records records, const fs::path& logsDirectory, std::string_view bottle, const Observations& observations,
               Date now) {
  attachEvidenceInPlace(records, logsDirectory, bottle, observations);
  // Has to come second: it skips records without evidence, and so reaches the runs that have just
  // received theirs.
  refreshRecentWindowVerdictsInPlace(records, observations, now);
  return records;
}

}  // namespace kelmar::evidence::SteamSessionLogEvidenceAttacher
