/*
 * Parses D3DMetal version text into ordered values, then judges the installed version and the
 * mounted sources against the service's policy. The resolving step first branches on whether an
 * installed version is known, and returns one variant case that carries display texts and, where
 * one qualifies, a source to import. The accessors at the end read nothing but that variant, so
 * whatever they report must have been stored in it during resolving. No state is kept between
 * calls, and neither disk nor network is touched.
 */
#include "host/AppleGraphicsSupport.h"

#include <charconv>

#include "base/Text.h"

namespace kelmar::host {

namespace {

// A plain range test also holds for bytes outside ASCII, whereas std::isdigit is undefined for
// negative char values.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A run of ASCII digits at `at`; empty when there is none.
std::string_view digits(std::string_view text, size_t& at) {
  // `at` ends on the first character that is not a digit, so the caller can test the separator
  // there.
  size_t start = at;
  while (at < text.size() && isDigit(text[at])) ++at;
  return text.substr(start, at - start);
}

std::optional<int64_t> number(std::string_view run) {
  int64_t value = 0;
  // from_chars reports overflow instead of wrapping; an empty run is refused too.
  auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
  if (ec != std::errc() || end != run.data() + run.size()) return std::nullopt;
  return value;
}

}  // namespace

// ^(\d+)\.(\d+)(?:\.(\d+))?(?:(b|beta|rc)(\d+))?$ over the trimmed, lower-cased text.
std::optional<AppleGraphicsVersion> AppleGraphicsVersion::parse(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  // The runs below are views into this string, so it must stay alive and unchanged until they are
  // converted.
  const std::string text = Text::lowercased(Text::trimmed(*raw));
  const std::string_view s = text;
  size_t at = 0;
  auto majorRun = digits(s, at);
  if (majorRun.empty() || at >= s.size() || s[at] != '.') return std::nullopt;
  ++at;
  auto minorRun = digits(s, at);
  if (minorRun.empty()) return std::nullopt;
  std::string_view patchRun;
  if (at < s.size() && s[at] == '.') {
    ++at;
    patchRun = digits(s, at);
    if (patchRun.empty()) return std::nullopt;
  }
  int64_t stage = 3;
  std::string_view buildRun;
  if (at < s.size()) {
    std::string_view rest = s.substr(at);
    // "beta" is tested before "b", since one letter taken from "beta2" would leave "eta2" and
    // fail. For "2.1beta2" the suffix starts at 3, four letters move `at` to 7, and the build run
    // "2" ends at the size, 8.
    size_t letters = rest.starts_with("beta") && rest.size() > 4 && isDigit(rest[4]) ? 4
                     : rest.starts_with("rc")                                      ? 2
                     : rest.starts_with("b")                                       ? 1
                                                                                   : 0;
    if (letters == 0) return std::nullopt;
    stage = rest.starts_with("rc") ? 2 : 1;
    at += letters;
    buildRun = digits(s, at);
    if (buildRun.empty() || at != s.size()) return std::nullopt;
  }
  auto major = number(majorRun);
  auto minor = number(minorRun);
  if (!major || !minor) return std::nullopt;
  // A patch or build too large for int64_t counts as 0, while such a major or minor number refuses
  // the whole text.
  const int64_t patch = patchRun.empty() ? 0 : number(patchRun).value_or(0);
  const int64_t build = buildRun.empty() ? 0 : number(buildRun).value_or(0);

  AppleGraphicsVersion v;
  v.core = {*major, *minor, patch};
  v.stage = stage;
  v.stageBuild = build;
  // Built from the numbers and not the raw text, so equal versions read alike: "02.1.0beta3"
  // becomes "2.1b3".
  v.displayValue = std::to_string(*major) + "." + std::to_string(*minor);
  if (patch != 0) v.displayValue += "." + std::to_string(patch);
  if (stage == 1) v.displayValue += "b" + std::to_string(build);
  if (stage == 2) v.displayValue += "rc" + std::to_string(build);
  return v;
}

bool AppleGraphicsVersion::operator<(const AppleGraphicsVersion& other) const {
  // Numbers, then stage, then build: 2.9 < 2.10b1 < 2.10b2 < 2.10rc1 < 2.10.
  if (core != other.core) return core < other.core;
  if (stage != other.stage) return stage < other.stage;
  return stageBuild < other.stageBuild;
}

std::optional<std::string> AppleGraphicsSupportSnapshot::installedVersion() const {
  // A cached source without a version does not hide the active one.
  if (cachedSource && cachedSource->d3dMetalVersion) return cachedSource->d3dMetalVersion;
  if (activeSource) return activeSource->d3dMetalVersion;
  return std::nullopt;
}

std::optional<ExternalGPTKComponentSource> AppleGraphicsSupportSnapshot::newestMountedSource() const {
  if (mountedSources.empty()) return std::nullopt;
  const ExternalGPTKComponentSource* best = &mountedSources.front();
  for (size_t i = 1; i < mountedSources.size(); ++i) {
    const auto& later = mountedSources[i];
    auto bestVersion = AppleGraphicsVersion::parse(best->d3dMetalVersion);
    // An unparsable best gives way to whatever follows, so when no version parses the last source
    // is returned. With "?", "2.1", "2.1", "3.0b1" the best moves to the first "2.1", stays there
    // on the tie, then moves to "3.0b1".
    if (!bestVersion) {
      best = &later;
      continue;
    }
    auto laterVersion = AppleGraphicsVersion::parse(later.d3dMetalVersion);
    if (laterVersion && *bestVersion < *laterVersion) best = &later;
  }
  return *best;
}

AppleGraphicsSupportState AppleGraphicsSupportState::resolve(const AppleGraphicsSupportSnapshot& snapshot,
                                                             const std::optional<AppleGraphicsPolicy>& policy) {
  using namespace AppleGraphicsSupportCase;
  const auto minimum = policy ? AppleGraphicsVersion::parse(policy->minimumVersion) : std::nullopt;
  const auto recommended = policy ? AppleGraphicsVersion::parse(policy->recommendedVersion) : std::nullopt;
  const auto newest = snapshot.newestMountedSource();
  const auto newestVersion = newest ? AppleGraphicsVersion::parse(newest->d3dMetalVersion) : std::nullopt;

  const auto installedText = snapshot.installedVersion();
  if (!installedText) {
    if (!newest) return {Missing{}};
    const std::optional<std::string> shown = newestVersion ? std::optional(newestVersion->displayValue)
                                                           : newest->d3dMetalVersion;
    // Without a usable minimum there is nothing to fail, so the source is offered. With one, a
    // source whose version does not parse falls through and counts as below it.
    if (!policy || !minimum) return {ImportAvailable{shown, *newest}};
    if (newestVersion && *newestVersion >= *minimum) return {ImportAvailable{shown, *newest}};
    return {SourceBelowMinimum{shown, minimum->displayValue}};
  }

  const auto installed = AppleGraphicsVersion::parse(installedText);
  // The raw text is kept here, since there may be no parsed version to show.
  if (!installed || !policy) return {Unknown{installedText}};
  // A mounted source is a candidate only if it reaches the target itself. With 2.0 installed, 2.1
  // mounted, minimum 2.1 and recommended 3.0 it qualifies; with 2.1 installed the target is 3.0
  // and it does not.
  auto candidateFor = [&](const AppleGraphicsVersion& target) -> std::optional<ExternalGPTKComponentSource> {
    if (newest && newestVersion && *newestVersion >= target) return newest;
    return std::nullopt;
  };
  // The minimum is judged first, so a version below both limits is reported against the minimum. A
  // limit that does not parse is skipped.
  if (minimum && *installed < *minimum)
    return {BelowMinimum{installed->displayValue, minimum->displayValue, candidateFor(*minimum)}};
  if (recommended && *installed < *recommended)
    return {UpdateAvailable{installed->displayValue, recommended->displayValue, candidateFor(*recommended)}};
  return {Ready{installed->displayValue}};
}

bool AppleGraphicsSupportState::minimumSatisfied() const {
  using namespace AppleGraphicsSupportCase;
  // Missing and Unknown also count as satisfied: only a version judged too low answers false.
  return !std::holds_alternative<SourceBelowMinimum>(value) && !std::holds_alternative<BelowMinimum>(value);
}

std::optional<AppleGraphicsPendingUpdate> AppleGraphicsSupportState::pendingUpdate() const {
  using namespace AppleGraphicsSupportCase;
  if (auto* below = std::get_if<BelowMinimum>(&value))
    return AppleGraphicsPendingUpdate{below->installed, below->minimum, below->candidate};
  if (auto* update = std::get_if<UpdateAvailable>(&value))
    return AppleGraphicsPendingUpdate{update->installed, update->recommended, update->candidate};
  return std::nullopt;
}

std::optional<AppleGraphicsMountedImportPlan> AppleGraphicsSupportState::mountedImportPlan() const {
  using namespace AppleGraphicsSupportCase;
  // With no installed version known, preparation is not forced; replacing an installed version
  // below forces it.
  if (auto* import = std::get_if<ImportAvailable>(&value)) return AppleGraphicsMountedImportPlan{import->source, false};
  if (auto* below = std::get_if<BelowMinimum>(&value))
    if (below->candidate) return AppleGraphicsMountedImportPlan{*below->candidate, true};
  if (auto* update = std::get_if<UpdateAvailable>(&value))
    if (update->candidate) return AppleGraphicsMountedImportPlan{*update->candidate, true};
  return std::nullopt;
}

}  // namespace kelmar::host
