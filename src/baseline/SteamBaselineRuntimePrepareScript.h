#pragma once
// Running the prepare script: its preparation log, its environment, and the progress
// lines read back from the log while it runs. The script is run by /bin/bash with its
// path as the only argument, output and errors appended to the log; a watcher polls the
// log every 150 ms and is also the safety net for a termination that is never reported.
// The run completes exactly once, after a last forced read of the log.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "baseline/digests/SteamBaselineRuntimeFingerprint.h"
#include "baseline/SteamBaselineRuntimePreparationTypes.h"
#include "baseline/SteamBaselineRuntimeProgressLog.h"

namespace kelmar::components {
struct RuntimeComponentResolvedSet;
}

namespace kelmar::baseline {

// Reads the log from the last offset to its end and hands the bytes to the parser.
class SteamBaselineRuntimeProgressLogReader {
 public:
  SteamBaselineRuntimeProgressLogReader(std::filesystem::path logURL, SteamBaselineRuntimeProgressLogParser& parser)
      : logURL_(std::move(logURL)), parser_(parser) {}

  // With `force` false, nothing is read once `unlessCompleted` reports completion.
  void readPending(bool force, const std::atomic<bool>* unlessCompleted = nullptr);
  void flush();
  uint64_t offset() const;

 private:
  std::filesystem::path logURL_;
  SteamBaselineRuntimeProgressLogParser& parser_;
  mutable std::mutex lock_;
  uint64_t offset_ = 0;
};

// Makes sure a run completes once, whoever comes first.
class SteamBaselinePrepareProcessCompletion {
 public:
  // True for the first caller only.
  bool markComplete();
  bool isComplete() const;
  const std::atomic<bool>& flag() const { return completed_; }

 private:
  mutable std::mutex lock_;
  std::atomic<bool> completed_{false};
};

namespace SteamBaselineRuntimePreparer {

// Reads the log from `offset` to its end, advances `offset`, feeds the parser. A log
// that cannot be opened or positioned is skipped; the offset stays.
void readProgressUpdates(const std::filesystem::path& logURL, uint64_t& offset, SteamBaselineRuntimeProgressLogParser& parser);

// <log folder>/<yyyyMMdd'T'HHmmss'Z'>-<8 upper-case hex>-steam-baseline-runtime-prepare.log,
// where the log folder is the application's when `runtimeDir` is the application's
// runtime folder, else <runtimeDir>/logs. Creates nothing.
std::filesystem::path preparationLogURL(const std::filesystem::path& runtimeDir);

struct PrepareScriptLocations {
  std::optional<std::filesystem::path> gptkAppURL;
  std::optional<std::filesystem::path> gptkPrefixURL;
  std::optional<std::filesystem::path> gptkRedistURL;
};

// The folder the Apple graphics overlay is taken from: the redistributable folder when
// one is given, else <runtimeDir>/gptk-overlay-cache. The required fingerprint's Apple
// graphics identity is read there, and the script builds the same folder in.
std::filesystem::path appleGraphicsOverlayRoot(const std::filesystem::path& runtimeDir, const PrepareScriptLocations& gptk);

// The script's environment: `inherited` (the application's own environment when
// absent) with the contract's changes. When the required fingerprint names an Apple
// graphics digest, the overlay folder and that identity are passed too, so that the
// script builds that overlay in and records the identity the locator will require;
// otherwise those variables are removed. Throws std::out_of_range when the set lacks
// one of the four archives.
std::map<std::string, std::string> prepareEnvironment(
    const std::filesystem::path& runtimeDir, const PrepareScriptLocations& gptk,
    const std::optional<SteamBaselineRuntimeFingerprint>& requiredFingerprint,
    const components::RuntimeComponentResolvedSet& runtimeComponents, bool refreshRuntime,
    const std::optional<std::map<std::string, std::string>>& inherited = std::nullopt);

// What only tests change about a run.
struct PrepareScriptRunSeams {
  // False: the process's termination never reaches the run, so only the watcher can
  // complete it.
  bool deliverTermination = true;
};

// Runs the script and waits for it without a time limit. A stop request ends the script
// (SIGTERM, SIGKILL a second later) and the run returns once it has ended. Returns the exit status (the signal number when a signal ended it);
// a non-zero status is returned, not thrown. Throws the file system's errors (log) and
// the launcher's (PosixError) after the log was read.
int32_t runPrepareScript(const std::filesystem::path& scriptURL, const std::filesystem::path& runtimeDir,
                         const std::filesystem::path& logURL, const PrepareScriptLocations& gptk,
                         const std::optional<SteamBaselineRuntimeFingerprint>& requiredFingerprint,
                         const components::RuntimeComponentResolvedSet& runtimeComponents, bool refreshRuntime,
                         const PreparationProgressHandler& progress, const PrepareScriptRunSeams& seams = {},
                         std::stop_token stop = {});

}  // namespace SteamBaselineRuntimePreparer
}  // namespace kelmar::baseline
