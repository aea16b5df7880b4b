#include "smoke/SmokeConfig.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "base/Text.h"
#include "platform/StandardFolders.h"
#include "smoke/SteamGatewaySmokeHealthPolicy.h"

namespace kelmar::smoke {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> value(const SmokeEnvironment& environment, const char* name) {
  return SmokeSettings::text(environment, name);
}

// Beyond a day no launch, stop or sample wait is meant: a larger figure would make the
// run unbounded in practice.
constexpr double kLongestSeconds = 24 * 60 * 60;

// from_chars takes no leading "+"; the platform's number parsing does.
std::string_view withoutPlus(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return text;
}

// A decimal figure that a double cannot hold is too small for it (rather than too large)
// when its exponent is negative, or without an exponent when its whole part is 0.
bool tooSmallForADouble(std::string_view number) {
  const auto exponent = number.find_first_of("eE");
  if (exponent != std::string_view::npos) return exponent + 1 < number.size() && number[exponent + 1] == '-';
  const auto whole = number.substr(0, number.find('.'));
  return whole.find_first_not_of("+-0") == std::string_view::npos;
}

// Relative paths are taken from the current folder, as a file URL made from a path is.
fs::path absoluteFile(const std::string& text) {
  std::error_code ec;
  fs::path path = fs::absolute(text, ec);
  return ec ? fs::path(text) : path.lexically_normal();
}

}  // namespace

namespace SmokeSettings {

std::optional<std::string> text(const SmokeEnvironment& environment, const char* name) {
  const auto found = environment.find(name);
  if (found == environment.end()) return std::nullopt;
  if (Text::isValidUTF8(found->second)) return found->second;
  return Text::utf8(Text::utf16(found->second)).value_or(std::string());
}

std::optional<double> parseSeconds(const std::string& text) {
  const std::string_view digits = withoutPlus(text);
  double parsed = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  if (digits.empty() || end != digits.data() + digits.size()) return std::nullopt;
  // Too small for a double is 0 s; too large for one is no figure, as "inf" is none.
  if (error == std::errc::result_out_of_range) return tooSmallForADouble(digits) ? std::optional(0.0) : std::nullopt;
  if (error != std::errc() || !std::isfinite(parsed)) return std::nullopt;
  return std::clamp(parsed, -kLongestSeconds, kLongestSeconds);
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
  // An empty path names no file: it is read as no path at all.
  const auto reportPath = value(environment, kReportPathVariable);
  config.reportURL = reportPath && !reportPath->empty() ? absoluteFile(*reportPath)
                                                       : perUserTemporaryFolder(environment) / kDefaultReportName;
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
  // At most a day of sampling, as every other wait is held to a day.
  const auto mostSamples = static_cast<int64_t>(std::floor(kLongestSeconds / sampling.intervalSeconds)) + 1;
  config.sampleCount = std::min(sampling.count, mostSamples);
  config.sampleIntervalSeconds = sampling.intervalSeconds;
  config.gitCommit = value(environment, kGitCommitVariable);
  if (auto script = value(environment, kPrepareScriptVariable); script && !script->empty())
    config.prepareScriptURL = absoluteFile(*script);
  return config;
}

}  // namespace kelmar::smoke
