#include "smoke/SmokeConfig.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "platform/StandardFolders.h"
#include "smoke/SteamGatewaySmokeHealthPolicy.h"

namespace kelmar::smoke {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> value(const SmokeEnvironment& environment, const char* name) {
  const auto found = environment.find(name);
  if (found == environment.end()) return std::nullopt;
  return found->second;
}

// from_chars takes no leading "+"; the platform's number parsing does.
std::string_view withoutPlus(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return text;
}

// Relative paths are taken from the current folder, as a file URL made from a path is.
fs::path absoluteFile(const std::string& text) {
  std::error_code ec;
  fs::path path = fs::absolute(text, ec);
  return ec ? fs::path(text) : path.lexically_normal();
}

}  // namespace

namespace SmokeSettings {

std::optional<double> parseSeconds(const std::string& text) {
  const std::string_view digits = withoutPlus(text);
  double parsed = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(parsed))
    return std::nullopt;
  return parsed;
}

std::optional<int64_t> parseCount(const std::string& text) {
  const std::string_view digits = withoutPlus(text);
  int64_t parsed = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return parsed;
}

fs::path perUserTemporaryFolder(const SmokeEnvironment& environment) {
  for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"})
    if (auto folder = value(environment, name); folder && !folder->empty() && fs::path(*folder).is_absolute())
      return *folder;
  return platform::StandardFolders::homeDirectory() / ".cache";
}

std::string wholeSeconds(double seconds) {
  // Adding 0 turns the -0 of a small negative value into 0.
  return fmt::format("{:.0f}", std::trunc(seconds) + 0.0);
}

}  // namespace SmokeSettings

SmokeConfig SmokeConfig::fromEnvironment(const SmokeEnvironment& environment) {
  using namespace SmokeSettings;
  SmokeConfig config;
  const auto reportPath = value(environment, kReportPathVariable);
  config.reportURL = reportPath ? absoluteFile(*reportPath) : perUserTemporaryFolder(environment) / kDefaultReportName;
  config.forcePrepare = value(environment, kForcePrepareVariable) == "1";
  config.prepareIfMissing = value(environment, kPrepareIfMissingVariable) != "0";
  config.relaunch = value(environment, kRelaunchVariable) != "0";
  if (auto text = value(environment, kLaunchTimeoutVariable))
    config.launchTimeoutSeconds = parseSeconds(*text).value_or(config.launchTimeoutSeconds);
  if (auto text = value(environment, kStopTimeoutVariable))
    config.stopTimeoutSeconds = parseSeconds(*text).value_or(config.stopTimeoutSeconds);
  const auto countText = value(environment, kSampleCountVariable);
  const auto intervalText = value(environment, kSampleIntervalVariable);
  const auto sampling = SteamGatewaySmokeHealthPolicy::samplingConfiguration(
      countText ? parseCount(*countText) : std::nullopt, intervalText ? parseSeconds(*intervalText) : std::nullopt);
  config.sampleCount = sampling.count;
  config.sampleIntervalSeconds = sampling.intervalSeconds;
  config.gitCommit = value(environment, kGitCommitVariable);
  if (auto script = value(environment, kPrepareScriptVariable); script && !script->empty())
    config.prepareScriptURL = absoluteFile(*script);
  return config;
}

}  // namespace kelmar::smoke
