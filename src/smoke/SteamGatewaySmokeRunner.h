#pragma once
// The end-to-end smoke mode: prepare or locate the baseline runtime, start Windows
// Steam through the ordinary start flow, wait until it is ready, sample it, judge its
// health, stop it, check that nothing of the bottle is left, write one JSON report and
// end the process with 0 (passed), 1 (failed) or 2 (refused).
//
// Everything is blocking and runs on the run's own thread; nothing needs the event
// loop or the main thread, which waits for the run. The outside world comes through
// SmokeServices, whose live() form is the real start flow, process watch and runtime.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "async/Clock.h"
#include "baseline/SteamBaselineRuntime.h"
#include "baseline/SteamBaselineRuntimePreparationTypes.h"
#include "smoke/SmokeConfig.h"
#include "smoke/SmokeReport.h"
#include "steam/SteamLaunchPhase.h"
#include "steam/SteamProcessMonitorSnapshots.h"

namespace kelmar::smoke {

struct ProcessOutput {
  int32_t exitCode = -1;  // -1: the process could not be started, or outlived its limit
  std::string standardOutput;
  std::string standardError;
};

struct LaunchDetection {
  steam::SteamProcessSnapshot snapshot;
  double detectedInSeconds = 0;
};

// The phases the start flow reports, appended from its own thread.
class LockedProgress {
 public:
  void append(std::string phase);
  std::vector<std::string> values() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> phases_;
};

struct SmokeServices {
  using Runtime = baseline::SteamBaselineRuntime;
  using Environment = std::map<std::string, std::string>;

  // The current prepared runtime (the required fingerprint, then the locator), else none.
  std::function<std::optional<Runtime>()> locateRuntime;
  std::function<std::vector<std::string>()> searchedPaths;
  std::function<baseline::SteamBaselineRuntimePreparationResult(
      bool force, const std::optional<std::filesystem::path>& script, std::stop_token)>
      prepareRuntime;
  std::function<ProcessOutput(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                              const std::optional<Environment>& environment)>
      processOutput;
  // GameLauncher's start with a provider of `runtime`; the progress may come from any thread.
  std::function<int32_t(const Runtime&, std::function<void(steam::SteamLaunchPhase)> progress, std::stop_token)>
      launchSteam;
  std::function<int32_t(const Runtime&)> stopSteam;
  std::function<std::optional<steam::SteamProcessSnapshot>(const std::filesystem::path& prefix)> snapshot;
  std::function<std::vector<std::string>(const std::filesystem::path& runtimeRoot, const std::filesystem::path& prefix)>
      runningProcessDescriptions;
  std::function<void(const std::filesystem::path& runtimeRoot, const std::filesystem::path& prefix)>
      terminateLingering;
  std::function<void(const SmokeReport&)> writeReport;
  async::Clock* clock = nullptr;  // null: the system clock
  std::filesystem::path prefixURL;  // the Steam bottle

  static SmokeServices live();
};

namespace SteamGatewaySmokeRunner {

inline constexpr double kProbeIntervalSeconds = 1;
// The longest pause: what 64-bit nanoseconds hold from any moment of a machine's uptime.
inline constexpr double kLongestPauseSeconds = 9.0e9;
// The Wine version query's limit; past it the child is killed and the version absent.
inline constexpr double kProcessOutputLimitSeconds = 60;
// What the main thread adds to the cycles' own limits, and when the run may prepare.
inline constexpr double kRunSlackSeconds = 60;
inline constexpr double kPrepareAllowanceSeconds = 3600;
inline constexpr double kAbandonSlackSeconds = 30;

inline constexpr const char* kRefusedPrefix = "Steam Gateway smoke refused: ";
inline constexpr const char* kFailedPrefix = "Steam Gateway smoke failed: ";

// The entry: returns at once unless KELMAR_ENABLE_STEAM_GATEWAY_SMOKE is exactly "1";
// otherwise the process ends inside it.
// It is main()'s first statement, so no Qt object exists yet, and it ends the process
// with _Exit: the run's thread may still be alive, and no static destructor may run
// under it.
void runIfRequestedAndExit();

// The whole run over `services`; returns normally only when the report says "passed"
// and was written. `stop` cancels it (the failure tail still writes the report);
// `cancelledFailure`, when given, names the failure of a run cancelled that way.
void run(const SmokeConfig& config, const SmokeServices& services, std::stop_token stop = {},
         std::function<std::optional<std::string>()> cancelledFailure = {});

// The main thread's limit on a run of `config`.
double runTimeLimitSeconds(const SmokeConfig& config);

// What the entry does once the guard allowed the run: `body` runs on a thread of its
// own (with the cancellation and the failure a cancelled run reports) while the calling
// thread waits up to `limitSeconds`; past it the run is cancelled, and when it has not
// ended `graceSeconds` later the line "...smoke run did not finish within N seconds" is
// written. `awaitInterruption`, when given, blocks on a thread of its own until a
// signal comes and answers its number: the run is then cancelled at once with
// interruptedFailure(N), with the same grace. Returns the exit status: 0 when the body
// returned, else 1 (its failure line written to standard error).
using SmokeRunBody = std::function<void(std::stop_token, std::function<std::optional<std::string>()>)>;
using SmokeInterruption = std::function<std::optional<int>()>;
int superviseRun(double limitSeconds, double graceSeconds, SmokeRunBody body, SmokeInterruption awaitInterruption = {});
// "Steam Gateway smoke interrupted by signal N".
std::string interruptedFailure(int signalNumber);

baseline::SteamBaselineRuntime prepareOrLocateRuntime(const SmokeConfig& config, SmokeReport& report,
                                                      const SmokeServices& services, std::stop_token stop);
RuntimeInfo runtimeInfo(const baseline::SteamBaselineRuntime& runtime, const SmokeServices& services);
// Both streams drained together; past `limitSeconds` the child is killed (exit code -1).
ProcessOutput processOutput(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                            const std::optional<std::map<std::string, std::string>>& environment,
                            double limitSeconds = kProcessOutputLimitSeconds);

void runCycle(const std::string& name, const baseline::SteamBaselineRuntime& runtime, const SmokeConfig& config,
              SmokeReport& report, const SmokeServices& services, std::stop_token stop);
LaunchDetection waitForSteamReady(double timeoutSeconds, const SmokeServices& services, std::stop_token stop);
std::vector<steam::SteamProcessSnapshot> collectSamples(const steam::SteamProcessSnapshot& initialSnapshot,
                                                        int64_t count, double intervalSeconds,
                                                        const SmokeServices& services, std::stop_token stop);
std::vector<std::string> waitForCleanRuntime(const baseline::SteamBaselineRuntime& runtime, double timeoutSeconds,
                                             const SmokeServices& services, std::stop_token stop);
// After a failed run: stop Steam when a current runtime exists and record what is left.
void stopAndRecordCleanup(SmokeReport& report, const SmokeServices& services);
void replaceLastStep(SmokeReport& report, const std::string& status, const std::map<std::string, std::string>& details,
                     SmokeDate now);

}  // namespace SteamGatewaySmokeRunner
}  // namespace kelmar::smoke
