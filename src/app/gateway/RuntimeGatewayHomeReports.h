#pragma once
// The Home screen's report rules: which Steam session it offers reports of, which of
// that session's pending reports it offers and in which order, and whether the running
// session's notice shows. Pure reads over any report record with the failure report's
// fields (createdAt, trigger with a rawValue, steamSessionID, sessionEndedAt, game with
// steamAppID and endedAt) and any signal with steamSessionID and leadsToReport.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/UserDefaults.h"

namespace kelmar::app::gateway::RuntimeGatewayHomeReports {

inline constexpr const char* kAutoPromptMutedKeyPrefix = "kelmar.failureReportAutoPromptMuted.";

// Reports about this game are not offered automatically.
inline bool isAutoPromptMuted(uint64_t steamAppID, const platform::UserDefaults& defaults) {
  return defaults.boolean(kAutoPromptMutedKeyPrefix + std::to_string(steamAppID)).value_or(false);
}

template <class Report>
std::optional<std::string> homeReportGroupingKey(const Report& report) {
  if (!report.steamSessionID) return std::nullopt;
  if (report.game) return "game:" + std::to_string(report.game->steamAppID);
  return "steam:" + std::string(rawValue(report.trigger));
}

// The session's end, else (a report without a game) its creation, else the game's end,
// else its creation.
template <class Report>
auto homeReportDate(const Report& report) {
  if (report.sessionEndedAt) return *report.sessionEndedAt;
  if (!report.game) return report.createdAt;
  return report.game->endedAt ? *report.game->endedAt : report.createdAt;
}

// Newest first; equal dates by the later creation.
template <class Report>
bool homeSessionReportSort(const Report& lhs, const Report& rhs) {
  const auto left = homeReportDate(lhs);
  const auto right = homeReportDate(rhs);
  if (left == right) return lhs.createdAt > rhs.createdAt;
  return left > right;
}

// At most one report per game and one per Steam-level trigger of the session, each the
// newest of its kind; muted games' reports left out.
template <class Report>
std::vector<Report> homeSessionReports(const std::vector<Report>& reports, const std::optional<std::string>& sessionID,
                                       const platform::UserDefaults& defaults) {
  if (!sessionID) return {};
  std::vector<Report> kept;
  for (const Report& report : reports) {
    if (report.steamSessionID != sessionID) continue;
    if (report.game && isAutoPromptMuted(report.game->steamAppID, defaults)) continue;
    kept.push_back(report);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Report& a, const Report& b) { return homeSessionReportSort(a, b); });
  std::vector<Report> offered;
  std::set<std::string> seen;
  for (Report& report : kept) {
    const auto key = homeReportGroupingKey(report);
    if (!key || !seen.insert(*key).second) continue;
    offered.push_back(std::move(report));
  }
  return offered;
}

template <class Report>
std::optional<std::string> latestHomeReportSessionID(const std::vector<Report>& reports) {
  const Report* latest = nullptr;
  for (const Report& report : reports) {
    if (!report.steamSessionID) continue;
    if (!latest || homeSessionReportSort(report, *latest)) latest = &report;
  }
  return latest ? latest->steamSessionID : std::nullopt;
}

template <class Report>
std::optional<std::string> resolvedHomeReportSessionID(const std::optional<std::string>& current,
                                                       const std::vector<Report>& reports) {
  return current ? current : latestHomeReportSessionID(reports);
}

// A game report of the session that is not muted, else the session's own signal that
// leads to a report. `sessionID` in the reports' upper-case UUID text form.
template <class Report, class Signal>
bool showsRunningFailureReportNotice(const std::vector<Report>& reports, const std::optional<Signal>& signal,
                                     const std::string& sessionID, const platform::UserDefaults& defaults) {
  for (const Report& report : reports) {
    if (report.steamSessionID == sessionID && report.game && !isAutoPromptMuted(report.game->steamAppID, defaults))
      return true;
  }
  return signal && signal->steamSessionID == sessionID && signal->leadsToReport;
}

}  // namespace kelmar::app::gateway::RuntimeGatewayHomeReports
