#pragma once
// Run records grouped into run sessions: the records of one app that belong to one
// attempt to play. Sessions are derived on demand and never stored; the same records
// always give the same sessions with the same ids.
#include <vector>

#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::history::LocalCompatibilityRunSessionGrouper {

// Every session of the records (any apps, any order), newest first; equal starts by
// ascending id.
std::vector<LocalCompatibilityRunSession> sessions(const std::vector<LocalCompatibilityRunRecord>& records);

// One session of a non-empty group of one app's records.
LocalCompatibilityRunSession session(std::vector<LocalCompatibilityRunRecord> records);

}  // namespace kelmar::history::LocalCompatibilityRunSessionGrouper
