#pragma once
// Ties the attempts of launch snapshots to the play sessions rebuilt from Steam's
// process log. Pure: reads no file, keeps no state.
#include <chrono>
#include <vector>

#include "launch/journal/LaunchSnapshot.h"
#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::historyrefresh::LaunchSnapshotCorrelator {

// Same length and order as `snapshots`. A linked attempt takes its session's id,
// start, end (when the session has one) and the exit code of the session's
// diagnostics record; an attempt with both a session id and an exit code is final.
// Each snapshot's exitCode follows its last attempt.
std::vector<launch::LaunchSnapshot> correlate(std::vector<launch::LaunchSnapshot> snapshots,
                                      const std::vector<history::LocalCompatibilityRunSession>& sessions,
                                      std::chrono::system_clock::time_point now);

}  // namespace kelmar::historyrefresh::LaunchSnapshotCorrelator
