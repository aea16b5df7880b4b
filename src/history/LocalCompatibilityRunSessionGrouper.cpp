#include "history/LocalCompatibilityRunSessionGrouper.h"

#include <algorithm>
#include <optional>
#include <map>
#include <numeric>
#include <string>

#include "history/LocalCompatibilityRunSessionVerdicts.h"

namespace kelmar::history::LocalCompatibilityRunSessionGrouper {

std::int64_t wholeUnixSeconds(std::chrono::system_clock::time_point at) {
  // Whole seconds, the fraction dropped toward zero.
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

namespace {

using Record = LocalCompatibilityRunRecord;

// Records are grouped through pointers and copied only into the sessions made of them.
using Group = std::vector<const Record*>;

void putInRunOrder(Group& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Record* a, const Record* b) {
    if (a->startedAt != b->startedAt) return a->startedAt < b->startedAt;
    return a->processID < b->processID;
  });
}

bool shouldCoalesce(const Record& entry, const Group& group) {
  if (entry.runBoundary)
    return std::all_of(group.begin(), group.end(), [&](const Record* member) {
      return member->runBoundary && member->runBoundary->id == entry.runBoundary->id;
    });
  if (group.empty()) return false;
  if (std::any_of(group.begin(), group.end(), [](const Record* member) { return member->runBoundary.has_value(); }))
    return false;
  return std::any_of(group.begin(), group.end(), [&](const Record* member) {
    if (member->endedAt) return entry.startedAt <= *member->endedAt;
    return member->startedAt == entry.startedAt;
  });
}

// The groups of every app, each in run order.
std::vector<Group> groups(const std::vector<Record>& records) {
  std::map<std::uint64_t, Group> byApp;
  for (const auto& record : records) byApp[record.steamAppID].push_back(&record);
  std::vector<Group> out;
  for (auto& [app, entries] : byApp) {
    putInRunOrder(entries);
    Group group;
    for (const Record* entry : entries) {
      if (!group.empty() && !shouldCoalesce(*entry, group)) {
        out.push_back(std::move(group));
        group.clear();
      }
      group.push_back(entry);
    }
    if (!group.empty()) out.push_back(std::move(group));
  }
  return out;
}

std::string sessionID(const Group& group) {
  std::vector<std::int64_t> processIDs;
  for (const Record* entry : group) processIDs.push_back(entry->processID);
  std::sort(processIDs.begin(), processIDs.end());
  std::string id =
      std::to_string(group.front()->steamAppID) + "-session-" + std::to_string(wholeUnixSeconds(group.front()->startedAt));
  for (auto pid : processIDs) id += "-" + std::to_string(pid);
  return id;
}

// A group in run order.
LocalCompatibilityRunSession build(const Group& group) {
  LocalCompatibilityRunSession session;
  session.steamAppID = group.front()->steamAppID;
  session.startedAt = group.front()->startedAt;
  std::optional<std::chrono::system_clock::time_point> latest;
  bool allEnded = true;
  for (const Record* entry : group) {
    if (!entry->endedAt) allEnded = false;
    else if (!latest || *entry->endedAt > *latest) latest = entry->endedAt;
  }
  if (allEnded) {
    session.endedAt = latest;
    session.durationSeconds = std::max(0.0, std::chrono::duration<double>(*latest - session.startedAt).count());
  }
  session.id = sessionID(group);
  session.records.reserve(group.size());
  for (const Record* entry : group) session.records.push_back(*entry);
  return session;
}

std::string reportKeyOf(std::uint64_t app, std::chrono::system_clock::time_point startedAt, const Record& first) {
  const auto anchor = first.runBoundary ? first.runBoundary->startedAt : startedAt;
  return "compatibility:" + std::to_string(app) + "-session-" + std::to_string(wholeUnixSeconds(anchor));
}

}  // namespace

std::string reportKey(const LocalCompatibilityRunSession& session) {
  if (session.records.empty())
    return "compatibility:" + std::to_string(session.steamAppID) + "-session-" +
           std::to_string(wholeUnixSeconds(session.startedAt));
  return reportKeyOf(session.steamAppID, session.startedAt, session.records.front());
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
  Group group;
  for (const auto& record : records) group.push_back(&record);
  putInRunOrder(group);
  return build(group);
}

std::vector<LocalCompatibilityRunSession> sessions(const std::vector<LocalCompatibilityRunRecord>& records) {
  const auto grouped = groups(records);
  std::vector<LocalCompatibilityRunSession> built;
  built.reserve(grouped.size());
  for (const auto& group : grouped) built.push_back(build(group));
  // Sorted through their places: a session is large to move, and a history holds
  // tens of thousands.
  std::vector<size_t> order(built.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&built](size_t x, size_t y) {
    const auto& a = built[x];
    const auto& b = built[y];
    if (a.startedAt != b.startedAt) return a.startedAt > b.startedAt;
    return a.id < b.id;
  });
  std::vector<LocalCompatibilityRunSession> out;
  out.reserve(built.size());
  for (const size_t at : order) out.push_back(std::move(built[at]));
  return out;
}

namespace {

// A session's keys beside its start, for putting them in the sessions' order.
struct Keyed {
  std::chrono::system_clock::time_point startedAt;
  SessionKeys keys;
};

// Newest start first, then by id; a stable sort, so equal entries keep their order.
std::vector<SessionKeys> inSessionOrder(std::vector<Keyed> out) {
  std::stable_sort(out.begin(), out.end(), [](const Keyed& a, const Keyed& b) {
    if (a.startedAt != b.startedAt) return a.startedAt > b.startedAt;
    return a.keys.id < b.keys.id;
  });
  std::vector<SessionKeys> keys;
  keys.reserve(out.size());
  for (auto& keyed : out) keys.push_back(std::move(keyed.keys));
  return keys;
}

}  // namespace

std::vector<SessionKeys> sessionKeys(const std::vector<LocalCompatibilityRunRecord>& records) {
  std::vector<Keyed> out;
  for (const auto& group : groups(records)) {
    const Record& first = *group.front();
    out.push_back({first.startedAt, {sessionID(group), reportKeyOf(first.steamAppID, first.startedAt, first)}});
  }
  return inSessionOrder(std::move(out));
}

std::vector<SessionKeys> movedReportKeys(const std::vector<LocalCompatibilityRunRecord>& records) {
  std::vector<Keyed> out;
  for (const auto& group : groups(records)) {
    const Record& first = *group.front();
    // Keyed on its own start, the report key is the stable key of the id, which begins
    // with the same app and start, unless the start is before 1970 (its minus sign is
    // where the stable key ends).
    if (!first.runBoundary && wholeUnixSeconds(first.startedAt) >= 0) continue;
    SessionKeys keys{sessionID(group), reportKeyOf(first.steamAppID, first.startedAt, first)};
    if (keys.reportKey == stableReportKey("compatibility:" + keys.id)) continue;
    out.push_back({first.startedAt, std::move(keys)});
  }
  // sessionKeys' order, which a stable sort keeps for any part of its list.
  return inSessionOrder(std::move(out));
}

}  // namespace kelmar::history::LocalCompatibilityRunSessionGrouper
