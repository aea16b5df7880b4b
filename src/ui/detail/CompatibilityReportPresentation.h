#pragma once
// Whether a run can be reported, is being prepared, waits for review or was uploaded,
// decided in one place from a session, the game's summary, the linked launches and the
// four sets of report dedupe keys (always in the order pending, uploaded, ignored,
// unavailable). Stateless; any thread.
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/SteamGatewaySteamState.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "launch/journal/LaunchSnapshot.h"
#include "ui/library/LibraryComponentRules.h"
#include "ui/presentation/LocalCompatibilitySummarizer.h"

namespace kelmar::ui {

enum class CompatibilityRunReportState { unavailable, preparing, ready, uploaded };

// The four key sets, in their order.
struct ReportDedupeKeys {
  std::set<std::string> pending;
  std::set<std::string> uploaded;
  std::set<std::string> ignored;
  std::set<std::string> unavailable;
  bool operator==(const ReportDedupeKeys&) const = default;
};

using LinkedLaunchSnapshots = std::map<std::string, launch::LaunchSnapshot>;

namespace CompatibilityReportPresentation {

using Session = history::LocalCompatibilityRunSession;

// The snapshot stored under the session's id, when it is of the session's game.
const launch::LaunchSnapshot* linkedLaunch(const Session& session, const LinkedLaunchSnapshots& snapshots);
// "launch:" and the lower-case UUID text.
std::string launchDedupeKey(const std::string& launchID);
std::string launchDedupeKey(const launch::LaunchSnapshot& snapshot);
std::string dedupeKey(const Session& session, const std::optional<std::string>& linkedLaunchID);
// The key every rule derives: the linked launch's, else the session's reportKey.
std::string dedupeKey(const Session& session, const LinkedLaunchSnapshots& snapshots);

// The game summary takes no part in the decision; kept for the callers' shape.
CompatibilityRunReportState detailReportState(const Session& session, const CompatibilityGameSummary& game,
                                              const ReportDedupeKeys& keys,
                                              const std::optional<std::string>& preparingReportDedupeKey,
                                              const LinkedLaunchSnapshots& snapshots);
int reportableSessionCount(const CompatibilityGameSummary& game, const ReportDedupeKeys& keys,
                           const LinkedLaunchSnapshots& snapshots);
CompatibilityListReportState listReportState(const CompatibilityGameSummary& game, const ReportDedupeKeys& keys,
                                             const LinkedLaunchSnapshots& snapshots);
// A run with no end whose end is not known: its exit went unrecorded, or Steam is not
// running in the bottle (a run ended with Steam leaves no end line in Steam's log).
bool hasUnknownEnd(const Session& session, core::SteamGatewaySteamState steamState);
// "Error", "Running", "Unknown", "Warning" or "Normal" (keys).
std::string runResultLabel(const Session& session, const CompatibilityGameSummary& game,
                           core::SteamGatewaySteamState steamState);
bool isProtectedStartupBlocker(const Session& session, const CompatibilityGameSummary& game);

}  // namespace CompatibilityReportPresentation

// Follows the report the user asked for while it is prepared. The Library screen builds
// it from its view state, calls one operation and writes the three fields back.
struct FailureReportRouter {
  std::optional<std::string> activeReportDedupeKey;
  std::optional<std::string> preparingReportDedupeKey;
  std::set<std::string> unavailableDedupeKeys;

  // True (and the preparing key cleared) when `dedupeKey` is the active key.
  bool reportArrived(const std::optional<std::string>& dedupeKey);
  // The active report did not open: its key can have no report.
  void finishedPreparing(const std::optional<std::string>& openReportDedupeKey);
  bool operator==(const FailureReportRouter&) const = default;
};

}  // namespace kelmar::ui
