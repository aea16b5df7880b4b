#pragma once
// Judging the hand-off from Steam's launcher (the first steam.exe) to its successor:
// the record of one launcher exit, the updater-activity rule and the exit classifier.
// Plain values and pure functions; every operation returns a changed copy.
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "steam/SteamLaunchPhase.h"
#include "steam/SteamProcessMonitorSnapshots.h"
#include "steam/SystemResources.h"

namespace kelmar::steam {

struct SteamLaunchHandoffEvidence {
  enum class Outcome { pending, observed, ready, successorLost, timedOut };

  // A successor must appear within this long of the launcher's exit.
  static constexpr std::chrono::seconds kHandoffGrace{15};
  // A successor that vanished counts as gone after this long.
  static constexpr std::chrono::seconds kSuccessorGoneGrace{15};

  int32_t launcherExitStatus = 0;
  Date launcherExitedAt;
  Date deadline;
  std::optional<Date> successorFirstSeenAt;
  Outcome outcome = Outcome::pending;
  std::optional<int32_t> predecessorSteamPID;
  std::optional<std::vector<int32_t>> predecessorWebhelperPIDs;
  std::optional<int32_t> successorPID;
  std::optional<std::string> successorRole;  // "steam" or "webhelper"
  std::optional<Date> successorLastSeenAt;
  // Absent counts as true.
  std::optional<bool> usesGraceDeadline;

  bool operator==(const SteamLaunchHandoffEvidence&) const = default;

  static SteamLaunchHandoffEvidence pending(int32_t status, Date exitedAt);
  SteamLaunchHandoffEvidence observingSuccessor(const std::optional<SteamProcessSnapshot>& snapshot, Date at) const;
  SteamLaunchHandoffEvidence keepingWaiting(std::optional<Date> lastUpdaterActivityAt, Date now) const;
  bool hasExpired(Date at, const std::optional<SteamProcessSnapshot>& snapshot) const;
  bool successorGone(Date at, const std::optional<SteamProcessSnapshot>& snapshot) const;
  SteamLaunchHandoffEvidence settling(Outcome newOutcome) const;

  static std::string_view rawValue(Outcome outcome);
  static std::optional<Outcome> outcomeNamed(std::string_view text);

  // Keys are the field names; optional fields only when present.
  nlohmann::json toJSON(DateEncoding dates = DateEncoding::iso8601) const;
  // Throws Json::DecodingError on a missing required key or an unknown outcome.
  static SteamLaunchHandoffEvidence fromJSON(const nlohmann::json& object, DateEncoding dates = DateEncoding::iso8601);
};

namespace SteamLaunchHandoffPolicy {
inline constexpr std::chrono::seconds kRecentUpdaterActivity{60};
// Within the last 60 s (inclusive); a future time counts as recent.
bool hasRecentUpdaterActivity(std::optional<Date> lastUpdaterActivityAt, Date now);
}  // namespace SteamLaunchHandoffPolicy

enum class SteamLaunchExitDisposition { steamStillRunning, closedAfterUIBootstrap, awaitingSuccessor, updaterActive, failed };
std::string_view name(SteamLaunchExitDisposition disposition);

namespace SteamLaunchExitClassifier {
SteamLaunchExitDisposition disposition(int32_t status, const std::optional<SteamProcessSnapshot>& snapshot,
                                       SteamLaunchPhase phase, std::optional<Date> lastUpdaterActivityAt, Date now);
}  // namespace SteamLaunchExitClassifier

// An absent snapshot has no Steam process.
bool hasSteamProcess(const std::optional<SteamProcessSnapshot>& snapshot);

}  // namespace kelmar::steam
