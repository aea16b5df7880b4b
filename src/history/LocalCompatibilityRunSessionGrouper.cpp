#include "history/LocalCompatibilityRunSessionGrouper.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <string>

#include "history/LocalCompatibilityRunSessionVerdicts.h"

namespace kelmar::history::LocalCompatibilityRunSessionGrouper {

std::int64_t wholeUnixSeconds(std::chrono::system_clock::time_point at) {
  // Whole seconds, the fraction dropped toward zero.
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

namespace {

using Record = LocalCompatibilityRunRecord;
using TimePoint = std::chrono::system_clock::time_point;

// A record with its grouping keys beside it, so that sorting reads no record; records
// are copied only into the sessions made of them.
struct Entry {
  std::uint64_t app;
  TimePoint startedAt;
  std::int64_t processID;
  const Record* record;
};

// A run of entries in run order: one session's records.
using Group = std::span<const Entry>;

Entry entryOf(const Record& record) { return {record.steamAppID, record.startedAt, record.processID, &record}; }

bool beforeInRunOrder(const Entry& a, const Entry& b) {
  if (a.startedAt != b.startedAt) return a.startedAt < b.startedAt;
  return a.processID < b.processID;
}

bool shouldCoalesce(const Record& record, Group group) {
  if (record.runBoundary)
    return std::all_of(group.begin(), group.end(), [&](const Entry& member) {
      return member.record->runBoundary && member.record->runBoundary->id == record.runBoundary->id;
    });
  if (group.empty()) return false;
  if (std::any_of(group.begin(), group.end(),
                  [](const Entry& member) { return member.record->runBoundary.has_value(); }))
    return false;
  return std::any_of(group.begin(), group.end(), [&](const Entry& member) {
    if (member.record->endedAt) return record.startedAt <= *member.record->endedAt;
    return member.startedAt == record.startedAt;
  });
}

// The groups of every app, each in run order: one list of entries, sorted by app and
// then in run order (a stable sort, so records equal in both keep their input order, as
// a partition by app that keeps input order and then a stable run-order sort would),
// and where each group begins in it.
class Grouping {
 public:
  explicit Grouping(const std::vector<Record>& records) {
    entries_.reserve(records.size());
    for (const auto& record : records) entries_.push_back(entryOf(record));
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      if (a.app != b.app) return a.app < b.app;
      return beforeInRunOrder(a, b);
    });
    for (size_t at = 0; at < entries_.size(); ++at) {
      if (at == 0 || entries_[at].app != entries_[at - 1].app) {
        starts_.push_back(at);
        continue;
      }
      const Group open = Group(entries_).subspan(starts_.back(), at - starts_.back());
      if (!shouldCoalesce(*entries_[at].record, open)) starts_.push_back(at);
    }
    starts_.push_back(entries_.size());
  }
  size_t size() const { return starts_.size() - 1; }
  Group operator[](size_t group) const {
    return Group(entries_).subspan(starts_[group], starts_[group + 1] - starts_[group]);
  }

 private:
  std::vector<Entry> entries_;
  std::vector<size_t> starts_;
};

// Decimal digits of a value, with its minus sign.
size_t decimalWidth(std::uint64_t value) {
  size_t width = 1;
  for (; value >= 10; value /= 10) ++width;
  return width;
}
size_t decimalWidth(std::int64_t value) {
  if (value >= 0) return decimalWidth(static_cast<std::uint64_t>(value));
  return 1 + decimalWidth(std::uint64_t{0} - static_cast<std::uint64_t>(value));
}

// "<app>-session-<whole seconds of the start>", then "-<process ID>" for each record in
// ascending numeric order, written in place into a string made at its final length.
std::string sessionID(Group group) {
  constexpr std::string_view marker = "-session-";
  std::array<std::int64_t, 16> few;
  std::vector<std::int64_t> many;
  std::int64_t* processIDs = few.data();
  if (group.size() > few.size()) {
    many.resize(group.size());
    processIDs = many.data();
  }
  size_t length = 0;
  for (size_t at = 0; at < group.size(); ++at) {
    processIDs[at] = group[at].processID;
    length += 1 + decimalWidth(processIDs[at]);
  }
  std::sort(processIDs, processIDs + group.size());
  const std::uint64_t app = group.front().app;
  const std::int64_t seconds = wholeUnixSeconds(group.front().startedAt);
  length += decimalWidth(app) + marker.size() + decimalWidth(seconds);

  std::string id(length, '\0');
  char* at = id.data();
  char* const end = at + id.size();
  at = std::to_chars(at, end, app).ptr;
  at = std::copy(marker.begin(), marker.end(), at);
  at = std::to_chars(at, end, seconds).ptr;
  for (size_t i = 0; i < group.size(); ++i) {
    *at++ = '-';
    at = std::to_chars(at, end, processIDs[i]).ptr;
  }
  return id;
}

LocalCompatibilityRunSession build(Group group, std::string id) {
  LocalCompatibilityRunSession session;
  session.steamAppID = group.front().record->steamAppID;
  session.startedAt = group.front().startedAt;
  std::optional<TimePoint> latest;
  bool allEnded = true;
  for (const Entry& entry : group) {
    const auto& endedAt = entry.record->endedAt;
    if (!endedAt) allEnded = false;
    else if (!latest || *endedAt > *latest) latest = endedAt;
  }
  if (allEnded) {
    session.endedAt = latest;
    session.durationSeconds = std::max(0.0, std::chrono::duration<double>(*latest - session.startedAt).count());
  }
  session.id = std::move(id);
  session.records.reserve(group.size());
  for (const Entry& entry : group) session.records.push_back(*entry.record);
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
  std::vector<Entry> entries;
  entries.reserve(records.size());
  for (const auto& record : records) entries.push_back(entryOf(record));
  std::stable_sort(entries.begin(), entries.end(), beforeInRunOrder);
  return build(entries, sessionID(entries));
}

std::vector<LocalCompatibilityRunSession> sessions(const std::vector<LocalCompatibilityRunRecord>& records) {
  const Grouping grouping(records);
  // Built app by app, so that one app's sessions lie near one another in memory for
  // those who read them app by app.
  std::vector<LocalCompatibilityRunSession> built;
  built.reserve(grouping.size());
  for (size_t group = 0; group < grouping.size(); ++group)
    built.push_back(build(grouping[group], sessionID(grouping[group])));
  // Then sorted through their starts and places: a session is large to move, and a
  // history holds tens of thousands.
  struct Place {
    TimePoint startedAt;
    size_t session;
  };
  std::vector<Place> order;
  order.reserve(built.size());
  for (size_t at = 0; at < built.size(); ++at) order.push_back({built[at].startedAt, at});
  std::stable_sort(order.begin(), order.end(), [&built](const Place& a, const Place& b) {
    if (a.startedAt != b.startedAt) return a.startedAt > b.startedAt;
    return built[a.session].id < built[b.session].id;
  });
  std::vector<LocalCompatibilityRunSession> out;
  out.reserve(built.size());
  for (const Place& place : order) out.push_back(std::move(built[place.session]));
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
  const Grouping grouping(records);
  for (size_t at = 0; at < grouping.size(); ++at) {
    const Group group = grouping[at];
    const Record& first = *group.front().record;
    out.push_back({first.startedAt, {sessionID(group), reportKeyOf(first.steamAppID, first.startedAt, first)}});
  }
  return inSessionOrder(std::move(out));
}

std::vector<SessionKeys> movedReportKeys(const std::vector<LocalCompatibilityRunRecord>& records) {
  std::vector<Keyed> out;
  const Grouping grouping(records);
  for (size_t at = 0; at < grouping.size(); ++at) {
    const Group group = grouping[at];
    const Record& first = *group.front().record;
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
