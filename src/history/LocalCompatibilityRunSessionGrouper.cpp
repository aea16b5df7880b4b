#include "history/LocalCompatibilityRunSessionGrouper.h"

#include <algorithm>
#include <optional>
#include <map>
#include <string>

#include "history/LocalCompatibilityRunSessionVerdicts.h"

namespace kelmar::history::LocalCompatibilityRunSessionGrouper {

std::int64_t wholeUnixSeconds(std::chrono::system_clock::time_point at) {
  // Whole seconds, the fraction dropped toward zero.
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

namespace {

using Record = LocalCompatibilityRunRecord;

struct Entry {
  Record record;
};

void putInRunOrder(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.record.startedAt != b.record.startedAt) return a.record.startedAt < b.record.startedAt;
    return a.record.processID < b.record.processID;
  });
}

bool shouldCoalesce(const Entry& entry, const std::vector<Entry>& group) {
  if (entry.record.runBoundary)
    return std::all_of(group.begin(), group.end(), [&](const Entry& member) {
      return member.record.runBoundary && member.record.runBoundary->id == entry.record.runBoundary->id;
    });
  if (group.empty()) return false;
  if (std::any_of(group.begin(), group.end(), [](const Entry& member) { return member.record.runBoundary.has_value(); }))
    return false;
  return std::any_of(group.begin(), group.end(), [&](const Entry& member) {
    if (member.record.endedAt) return entry.record.startedAt <= *member.record.endedAt;
    return member.record.startedAt == entry.record.startedAt;
  });
}


LocalCompatibilityRunSession build(std::vector<Entry> entries) {
  putInRunOrder(entries);
  LocalCompatibilityRunSession session;
  session.steamAppID = entries.front().record.steamAppID;
  session.startedAt = entries.front().record.startedAt;
  std::optional<std::chrono::system_clock::time_point> latest;
  bool allEnded = true;
  for (const auto& entry : entries) {
    if (!entry.record.endedAt) allEnded = false;
    else if (!latest || *entry.record.endedAt > *latest) latest = entry.record.endedAt;
  }
  if (allEnded) {
    session.endedAt = latest;
    session.durationSeconds = std::max(0.0, std::chrono::duration<double>(*latest - session.startedAt).count());
  }
  std::vector<std::int64_t> processIDs;
  for (const auto& entry : entries) processIDs.push_back(entry.record.processID);
  std::sort(processIDs.begin(), processIDs.end());
  session.id = std::to_string(session.steamAppID) + "-session-" + std::to_string(wholeUnixSeconds(session.startedAt));
  for (auto pid : processIDs) session.id += "-" + std::to_string(pid);
  for (auto& entry : entries) session.records.push_back(std::move(entry.record));
  return session;
}

}  // namespace

std::string reportKey(const LocalCompatibilityRunSession& session) {
  auto anchor = session.startedAt;
  if (!session.records.empty() && session.records.front().runBoundary)
    anchor = session.records.front().runBoundary->startedAt;
  return "compatibility:" + std::to_string(session.steamAppID) + "-session-" + std::to_string(wholeUnixSeconds(anchor));
}

std::string stableReportKey(std::string_view key) {
  constexpr std::string_view prefix = "compatibility:", marker = "-session-";
  if (key.substr(0, prefix.size()) != prefix) return std::string(key);
  const size_t at = key.find(marker);
  if (at == std::string_view::npos) return std::string(key);
  const size_t dash = key.find('-', at + marker.size());
  if (dash == std::string_view::npos) return std::string(key);
  return std::string(key.substr(0, dash));
}

LocalCompatibilityRunSession session(std::vector<LocalCompatibilityRunRecord> records) {
  std::vector<Entry> entries;
  for (auto& record : records) entries.push_back({std::move(record)});
  return build(std::move(entries));
}

std::vector<LocalCompatibilityRunSession> sessions(const std::vector<LocalCompatibilityRunRecord>& records) {
  std::map<std::uint64_t, std::vector<Entry>> byApp;
  for (const auto& record : records) byApp[record.steamAppID].push_back({record});
  std::vector<LocalCompatibilityRunSession> out;
  for (auto& [app, entries] : byApp) {
    putInRunOrder(entries);
    std::vector<Entry> group;
    for (auto& entry : entries) {
      if (!group.empty() && !shouldCoalesce(entry, group)) {
        out.push_back(build(std::move(group)));
        group.clear();
      }
      group.push_back(std::move(entry));
    }
    if (!group.empty()) out.push_back(build(std::move(group)));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.startedAt != b.startedAt) return a.startedAt > b.startedAt;
    return a.id < b.id;
  });
  return out;
}

}  // namespace kelmar::history::LocalCompatibilityRunSessionGrouper
