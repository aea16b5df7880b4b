#pragma once
// The settings of one smoke run, read once from the process environment; every value
// that does not parse takes its default, so reading never fails.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kelmar::smoke {

using SmokeEnvironment = std::map<std::string, std::string>;

struct SmokeConfig {
  std::filesystem::path reportURL;
  bool forcePrepare = false;
  bool prepareIfMissing = true;
  bool relaunch = true;
  double launchTimeoutSeconds = 120;
  double stopTimeoutSeconds = 45;
  int64_t sampleCount = 13;
  double sampleIntervalSeconds = 1;
  std::optional<std::string> gitCommit;
  std::optional<std::filesystem::path> prepareScriptURL;

  bool operator==(const SmokeConfig&) const = default;

  static constexpr const char* kDefaultReportName = "kelmar-steam-gateway-smoke-result.json";

  static SmokeConfig fromEnvironment(const SmokeEnvironment& environment);
};

namespace SmokeSettings {

inline constexpr const char* kReportPathVariable = "KELMAR_SMOKE_REPORT_PATH";
inline constexpr const char* kForcePrepareVariable = "KELMAR_SMOKE_FORCE_PREPARE";
inline constexpr const char* kPrepareIfMissingVariable = "KELMAR_SMOKE_PREPARE_IF_MISSING";
inline constexpr const char* kRelaunchVariable = "KELMAR_SMOKE_RELAUNCH";
inline constexpr const char* kLaunchTimeoutVariable = "KELMAR_SMOKE_LAUNCH_TIMEOUT_SECONDS";
inline constexpr const char* kStopTimeoutVariable = "KELMAR_SMOKE_STOP_TIMEOUT_SECONDS";
inline constexpr const char* kSampleCountVariable = "KELMAR_SMOKE_SAMPLE_COUNT";
inline constexpr const char* kSampleIntervalVariable = "KELMAR_SMOKE_SAMPLE_INTERVAL_SECONDS";
inline constexpr const char* kGitCommitVariable = "KELMAR_SMOKE_GIT_COMMIT";
inline constexpr const char* kPrepareScriptVariable = "KELMAR_STEAM_BASELINE_PREPARE_SCRIPT";

// The variable's text, absent when it is not set; bytes that are not UTF-8 are read as
// U+FFFD, so a stray byte cannot make the report unwritable.
std::optional<std::string> text(const SmokeEnvironment& environment, const char* name);

// The whole text as a finite number in the C locale (an optional sign, no blanks),
// held to at most 24 hours either way; "inf", "nan" and a figure beyond a double do not
// parse, one too small for a double (1e-400) is 0.
std::optional<double> parseSeconds(const std::string& text);
// The whole text as a decimal integer with an optional sign that fits 64 bits.
std::optional<int64_t> parseCount(const std::string& text);

// The user's own temporary folder: $TMPDIR, else $XDG_RUNTIME_DIR, else
// $XDG_CACHE_HOME, else ~/.cache. The system-wide /tmp is never used: another user
// could take the fixed report name there first.
std::filesystem::path perUserTemporaryFolder(const SmokeEnvironment& environment);

// Whole seconds as the messages print them: the fraction dropped, "%.0f".
std::string wholeSeconds(double seconds);

}  // namespace SmokeSettings
}  // namespace kelmar::smoke
