#pragma once
// The runtime health check: an ordered list of named checks of the baseline runtime and
// the Steam bottle (Rosetta, the Wine build, D3DMetal, GnuTLS, GStreamer, the Direct3D 10
// bridge, the seed's currentness, Windows Steam, DXMT, DXVK, Wine Mono). A report with a
// failure keeps the runtime from counting as launchable.
//
// The report carries English texts; screens translate them by key when they show a row.
// Nothing here writes to disk, and nothing is kept between calls.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/JsonFwd.h"
#include "baseline/SteamBaselineRuntime.h"
#include "baseline/digests/SteamBaselineRuntimeFingerprint.h"
#include "components/RuntimeComponentModels.h"

namespace kelmar::async {
class MainThread;
class WorkerPool;
}  // namespace kelmar::async

namespace kelmar::baseline {

enum class SteamBaselineRuntimeDoctorCheckState { ok, warning, failure };

std::string toString(SteamBaselineRuntimeDoctorCheckState state);
// Throws Json::DecodingError for any other text.
SteamBaselineRuntimeDoctorCheckState parseSteamBaselineRuntimeDoctorCheckState(std::string_view text);

struct SteamBaselineRuntimeDoctorCheck {
  std::string id;
  std::string title;
  std::string value;
  SteamBaselineRuntimeDoctorCheckState state = SteamBaselineRuntimeDoctorCheckState::ok;
  std::optional<std::string> detail;
  // Only the seed check's "Behind latest" outcome sets it.
  std::optional<std::vector<components::RuntimeComponentBehind>> behind;

  bool operator==(const SteamBaselineRuntimeDoctorCheck&) const = default;
};

struct SteamBaselineRuntimeDoctorReport {
  Json::Date generatedAt;
  std::string runtimeRootPath;
  std::vector<std::string> searchedWinePaths;
  std::vector<SteamBaselineRuntimeDoctorCheck> checks;

  size_t failureCount() const;
  std::optional<SteamBaselineRuntimeDoctorCheck> check(std::string_view id) const;

  // The placeholder shown before the first inspection.
  static const SteamBaselineRuntimeDoctorReport& loading();

  bool operator==(const SteamBaselineRuntimeDoctorReport&) const = default;
};

// The earliest date a report can carry (the placeholder's), written as the platform's
// distant past.
Json::Date distantPast();

// Keys as the field names; `detail` and `behind` only when present; `generatedAt` in
// seconds since 2001-01-01. Decoding needs all four report keys and throws
// Json::DecodingError otherwise.
nlohmann::json encode(const SteamBaselineRuntimeDoctorCheck& check);
nlohmann::json encode(const SteamBaselineRuntimeDoctorReport& report);
SteamBaselineRuntimeDoctorCheck decodeSteamBaselineRuntimeDoctorCheck(const nlohmann::json& value);
SteamBaselineRuntimeDoctorReport decodeSteamBaselineRuntimeDoctorReport(const nlohmann::json& value);

namespace SteamBaselineRuntimeDoctor {

// `wine --version` normally answers at once; a build that hangs must not hold the
// report (and the screen that waits for it) for ever.
inline constexpr double kWineVersionTimeLimitSeconds = 10;

using WineVersionProvider = std::function<std::optional<std::string>(const SteamBaselineRuntime&)>;

// Every field absent means the application's own value.
struct Inputs {
  std::optional<std::filesystem::path> runtimeRoot;
  std::optional<std::filesystem::path> steamPrefixURL;  // default: <bottles>/<Steam preset id>
  std::optional<Json::Date> now;
  WineVersionProvider wineVersionProvider;              // empty: wineVersion() below
  std::optional<bool> rosettaIsInstalled;
  std::optional<std::vector<components::RuntimeComponentBehind>> componentsBehind;
  // Default: the required fingerprint of the component lock (no script URL).
  std::function<std::optional<SteamBaselineRuntimeFingerprint>()> requiredFingerprint;
};

// Synchronous and never fails: every unreadable file, failed decode or failed probe
// becomes the row it stands for. Blocks while `wine --version` runs, so call it from a
// worker (inspectInBackground does).
SteamBaselineRuntimeDoctorReport inspect(const SteamBaselineRuntime* runtime, const Inputs& inputs = {});

// Runs inspect on `workers` and hands the report to `completion` on `main`.
void inspectInBackground(std::optional<SteamBaselineRuntime> runtime, Inputs inputs, async::WorkerPool& workers,
                         async::MainThread& main, std::function<void(SteamBaselineRuntimeDoctorReport)> completion);

// The default version probe: `<wine> --version` with the runtime's environment over
// this process's, both output streams drained together, ended after `timeLimitSeconds`.
// Absent when the file is not executable, cannot start, outlives the limit, exits
// non-zero or prints nothing but white space.
std::optional<std::string> wineVersion(const SteamBaselineRuntime& runtime,
                                       double timeLimitSeconds = kWineVersionTimeLimitSeconds);

}  // namespace SteamBaselineRuntimeDoctor
}  // namespace kelmar::baseline
