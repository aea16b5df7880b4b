#pragma once
// Run records grouped into run sessions: the records of one app that belong to one
// attempt to play. Sessions are derived on demand and never stored; the same records
// always give the same sessions with the same ids.
#include <string>
#include <vector>

#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::history::LocalCompatibilityRunSessionGrouper {

// Every session of the records (any apps, any order), newest first; equal starts by
// ascending id.
std::vector<LocalCompatibilityRunSession> sessions(const std::vector<LocalCompatibilityRunRecord>& records);

// The id and report key of each session `sessions(records)` gives, in the same order,
// without copying a record into a session.
struct SessionKeys {
  std::string id;
  std::string reportKey;
  bool operator==(const SessionKeys&) const = default;
};
std::vector<SessionKeys> sessionKeys(const std::vector<LocalCompatibilityRunRecord>& records);

// The keys of sessionKeys(records) whose report key differs from the stable report key
// of "compatibility:" and their id, in the same order; a session whose report key is
// anchored on its own start is never among them, and its keys are not made.
std::vector<SessionKeys> movedReportKeys(const std::vector<LocalCompatibilityRunRecord>& records);

// One session of a non-empty group of one app's records.
LocalCompatibilityRunSession session(std::vector<LocalCompatibilityRunRecord> records);

// Whole seconds since 1970, the fraction dropped toward zero (as in session ids).
std::int64_t wholeUnixSeconds(std::chrono::system_clock::time_point at);

// The session's report key: "compatibility:<app>-session-<whole seconds since 1970>" of
// the first record's run boundary start when it has one, else of the session's start.
// Process IDs never appear in it.
std::string reportKey(const LocalCompatibilityRunSession& session);
// A key formed as "compatibility:" + a session id, cut after its seconds: the report
// key the same session has without a run boundary. Other keys come back unchanged.
std::string stableReportKey(std::string_view key);

}  // namespace kelmar::history::LocalCompatibilityRunSessionGrouper
