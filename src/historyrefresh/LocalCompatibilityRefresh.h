#pragma once
// The one operation that turns Steam's logs and the rest of the system's state on disk
// into the saved run history: import, stamp with the run-time modes, merge, annotate,
// bind the outcomes to the backend plans, save, tie the launch snapshots to the play
// sessions, and refresh the observed backends of games that just ran. While none of its
// inputs changed it answers from the last rebuild kept in memory.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "baseline/SteamBaselineRuntime.h"
#include "historyrefresh/LocalCompatibilityMerge.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "historyrefresh/SteamGameWindowEvidence.h"

namespace kelmar::historyrefresh::LocalCompatibilityRefresh {

using Date = std::chrono::system_clock::time_point;
using Path = std::filesystem::path;

// The files a refresh reads and writes; every caller passes the application's.
struct RefreshLocations {
  Path steamPrefixURL;       // the Steam bottle
  Path storeURL;             // local-results.json
  Path backendPlanStoreURL;  // backend-plans.json
  Path backendLaunchesURL;   // backend-launches.json
  Path logsDirectory;        // the application's logs folder
  Path snapshotsURL;         // launch-snapshots.json
  Path observedBackendsURL;  // observed-backends.json
  Path windowObservationsURL;
  Path wineMetalGLRecoveryURL;
  std::string bottleID;  // the Steam bottle's preset id
  // The application's own folders.
  static RefreshLocations standard();
};

// One per-session Wine log of the bottle.
struct SessionLog {
  Path url;
  Date startedAt{};
  std::optional<Date> endedAt;
};

// The scanners of the game evidence and the outcomes that annotate the merged records,
// each taking the previous step's list. The standard set attaches what this build has
// scanners for; a subsystem that adds one puts it here.
struct RefreshEvidence {
  std::function<std::vector<SessionLog>(const Path& logsDirectory, const std::string& bottleID)> sessionLogs;
  std::function<bool(const history::LocalCompatibilityRunRecord&)> awaitsSessionLogScan;
  std::function<std::vector<history::LocalCompatibilityRunRecord>(
      std::vector<history::LocalCompatibilityRunRecord>, const Path& logsDirectory, const std::string& bottleID,
      const std::vector<evidence::SteamGameWindowObservation>& observations, Date now)>
      attachSessionLogEvidence;
  std::function<std::vector<history::LocalCompatibilityRunRecord>(std::vector<history::LocalCompatibilityRunRecord>, const Path& logsDirectory,
                                                         const std::string& bottleID, Date now)>
      attachWindowTeardownEvidence;
  std::function<std::vector<history::LocalCompatibilityRunRecord>(std::vector<history::LocalCompatibilityRunRecord>, const Path& driveC, Date now)>
      attachUnityShutdownEvidence;
  std::function<std::vector<history::LocalCompatibilityRunRecord>(std::vector<history::LocalCompatibilityRunRecord>, const Path& steamPrefixURL,
                                                         Date now)>
      attachD3DMetalStartupCrashEvidence;
  static RefreshEvidence standard();
};

// The Unity player logs under drive_c/users/*/AppData/LocalLow/*/ with the given names,
// with their modification dates; unreadable folders are skipped.
std::vector<std::pair<Path, Date>> unityPlayerLogs(const Path& driveC, const std::vector<std::string>& names);
// The record's run ended on fail-fast (0xC0000409) from the game's own executable and
// has no window-teardown verdict yet.
bool awaitsWindowTeardownVerdict(const history::LocalCompatibilityRunRecord& record);
// The record's run was short and ended without a Steam relaunch verdict yet.
bool awaitsRelaunchVerdict(const history::LocalCompatibilityRunRecord& record);
// "missing", or "<size>|<modification seconds since 2001>|<file number>".
std::string inputStamp(const Path& url);

// The whole refresh on a new background thread, awaited. Throws the error of the step
// that failed (launch records, stored history, outcome binding, key aliases, the save,
// launch aliases, or CorrelationError snapshotsNotCommitted when the correlated
// snapshots could not be written).
std::vector<history::LocalCompatibilityRunRecord> refreshFromSteamLogs(const RefreshLocations& locations,
                                                              FailureReportAliasStore& failureReportStore,
                                                              const std::optional<baseline::SteamBaselineRuntime>& runtime,
                                                              Date now,
                                                              const RefreshEvidence& evidence = RefreshEvidence::standard());
// The modification date of the bottle's gameprocess_log.txt; absent when unreadable.
std::optional<Date> gameProcessLogModifiedAt(const Path& steamPrefixURL);

// Forgets every kept rebuild (a new process starts with none).
void resetRefreshCacheForTesting();

}  // namespace kelmar::historyrefresh::LocalCompatibilityRefresh
