/*
 * Declares the record that a launch is timed by, together with the signatures that feed it. A
 * caller takes signatures repeatedly, compares each with the one before through activitySources,
 * and applies the sources to the evidence with recordingActivity. decision reads the resulting
 * record, and recordingTimeout notes a timeout in it. Nothing here keeps state between calls, so
 * the caller holds the current record and the previous signatures.
 */
#pragma once
// The launch watchdog's pieces: its limits, the record of one watched launch and its
// transitions, the timeout rule, and the probes that turn Steam's processes and files
// into activity. Values and stateless functions; the probe reads the file system.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/FontPreparationEvidence.h"
#include "steam/SteamLaunchPhase.h"
#include "steam/SteamProcessMonitorSnapshots.h"
#include "steam/SystemResources.h"

namespace kelmar::steam {

struct SteamLaunchWatchdogConfiguration {
  // In seconds; started copies it into the evidence, where decision reads it.
  double inactivityTimeout = 300;
  double stopSettleTimeout = 15;
  double stopUnknownGracePeriod = 30;

  static const SteamLaunchWatchdogConfiguration& standard();
};

// Stored by name in the evidence, so the order of the enumerators may change but their raw values
// must stay.
enum class SteamLaunchActivitySource { launchPhase, fontDownload, processTopology, updaterLog, updaterPackage };
enum class SteamLaunchTimeoutReason { inactivity, absoluteLimit };

std::string_view rawValue(SteamLaunchActivitySource source);
std::optional<SteamLaunchActivitySource> activitySourceNamed(std::string_view text);
std::string_view rawValue(SteamLaunchTimeoutReason reason);
std::optional<SteamLaunchTimeoutReason> timeoutReasonNamed(std::string_view text);

struct SteamLaunchWatchdogEvidence {
  Date startedAt;
  // Starts equal to startedAt and is never moved backwards by recordingActivity.
  Date lastActivityAt;
  // Absent until an activity has been recorded. It belongs to the time in lastActivityAt, so a
  // late report doesn't change it.
  std::optional<SteamLaunchActivitySource> lastActivitySource;
  // Counts each recorded activity, including late ones that leave lastActivityAt alone.
  int64_t activityCount = 0;
  double inactivityTimeoutSeconds = 0;
  std::optional<double> absoluteTimeoutSeconds;
  // Set together with timeoutReason and memoryAtTimeout, and cleared with them by the next
  // activity. Its presence also blocks further font evidence.
  std::optional<Date> timedOutAt;
  std::optional<SteamLaunchTimeoutReason> timeoutReason;
  // None of the transitions sets this; they carry it along in the copies they return.
  std::optional<SteamLaunchPhase> preparationPhase;
  // The newest evidence accepted, which serves as the baseline of sequence and bytes for the next.
  std::optional<host::FontPreparationEvidence> fontPreparation;
  std::optional<SystemMemorySnapshot> memoryAtTimeout;

  bool operator==(const SteamLaunchWatchdogEvidence&) const = default;

  static SteamLaunchWatchdogEvidence started(Date at, const SteamLaunchWatchdogConfiguration& configuration =
                                                          SteamLaunchWatchdogConfiguration::standard());
  SteamLaunchWatchdogEvidence recordingActivity(SteamLaunchActivitySource source, Date at) const;
  SteamLaunchWatchdogEvidence recordingFontPreparation(const host::FontPreparationEvidence& font) const;
  // Records the timeout without judging it; whether one is due comes from
  // SteamLaunchWatchdogPolicy::decision.
  SteamLaunchWatchdogEvidence recordingTimeout(SteamLaunchTimeoutReason reason, Date at,
                                               const std::optional<SystemMemorySnapshot>& memory) const;

  nlohmann::json toJSON(DateEncoding dates = DateEncoding::iso8601) const;
  // Throws Json::DecodingError on a missing required key or an unknown raw value.
  static SteamLaunchWatchdogEvidence fromJSON(const nlohmann::json& object, DateEncoding dates = DateEncoding::iso8601);
};

// Exactly one of three answers, of which only Timeout carries data. A default-constructed value
// holds StaleLaunch, the first alternative.
struct SteamLaunchWatchdogDecision {
  struct StaleLaunch {
    bool operator==(const StaleLaunch&) const = default;
  };
  struct KeepWatching {
    bool operator==(const KeepWatching&) const = default;
  };
  struct Timeout {
    SteamLaunchTimeoutReason reason;
    bool operator==(const Timeout&) const = default;
  };
  std::variant<StaleLaunch, KeepWatching, Timeout> value;
  bool operator==(const SteamLaunchWatchdogDecision&) const = default;
};

namespace SteamLaunchWatchdogPolicy {
SteamLaunchWatchdogDecision decision(const SteamLaunchWatchdogEvidence& evidence, Date now, bool isCurrentLaunch);
}  // namespace SteamLaunchWatchdogPolicy

// What is compared between two process snapshots to notice a change. Each field takes part in the
// equality, so a field added here that varies while Steam is stuck would keep the launch from
// timing out.
struct SteamLaunchProcessActivitySignature {
  std::optional<int32_t> steamPID;
  std::optional<int32_t> webhelperPID;
  int processCount = 0;
  std::optional<std::string> windowTitle;
  std::optional<int> windowWidth;
  std::optional<int> windowHeight;

  bool operator==(const SteamLaunchProcessActivitySignature&) const = default;

  // No snapshot: none. A snapshot with unverified processes: `previous` unchanged.
  static std::optional<SteamLaunchProcessActivitySignature> make(
      const std::optional<SteamProcessSnapshot>& snapshot,
      const std::optional<SteamLaunchProcessActivitySignature>& previous);
};

// Holds the size alone, so a file rewritten at the same length, or merely touched, doesn't count
// as activity.
struct SteamLaunchFileActivityStamp {
  int64_t size = 0;
  bool operator==(const SteamLaunchFileActivityStamp&) const = default;
};

struct SteamLaunchPackageActivityStamp {
  std::string name;
  int64_t size = 0;
  bool operator==(const SteamLaunchPackageActivityStamp&) const = default;
};

struct SteamUpdaterActivitySignature {
  // Absent when the log is missing or isn't a regular file, which differs from a log of size 0.
  std::optional<SteamLaunchFileActivityStamp> bootstrapLog;
  std::vector<SteamLaunchPackageActivityStamp> packages;  // name order
  bool operator==(const SteamUpdaterActivitySignature&) const = default;
};

namespace SteamLaunchActivityProbe {

// At most this many package files (the first in name order) are looked at.
inline constexpr size_t kPackageListLimit = 256;

// The Steam preset's bottle.
std::filesystem::path defaultSteamPrefixURL();
// Reads the disk anew on each call. Two results are comparable only if they were taken from the
// same prefix.
SteamUpdaterActivitySignature snapshot(const std::filesystem::path& steamPrefixURL);
// Pass the older signatures as the previous ones: growth has a direction, and swapped arguments
// would report shrinking files as progress.
std::vector<SteamLaunchActivitySource> activitySources(
    const std::optional<SteamLaunchProcessActivitySignature>& previousProcess,
    const std::optional<SteamLaunchProcessActivitySignature>& currentProcess,
    const SteamUpdaterActivitySignature& previousUpdater, const SteamUpdaterActivitySignature& currentUpdater);

// The probe's steps, public for their tests.
std::optional<SteamLaunchFileActivityStamp> fileStamp(const std::filesystem::path& path);
std::vector<SteamLaunchPackageActivityStamp> packageStamps(const std::filesystem::path& folder);
bool fileAdvanced(const std::optional<SteamLaunchFileActivityStamp>& previous,
                  const std::optional<SteamLaunchFileActivityStamp>& current);
bool packageAdvanced(const std::vector<SteamLaunchPackageActivityStamp>& previous,
                     const std::vector<SteamLaunchPackageActivityStamp>& current);

}  // namespace SteamLaunchActivityProbe

}  // namespace kelmar::steam
