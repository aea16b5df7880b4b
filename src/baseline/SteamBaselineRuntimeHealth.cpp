/*
 * Turns the state of a baseline runtime and the Steam bottle into a report of ten rows, or eleven
 * when a seed fingerprint is required. inspect first settles the root and the paths of Wine,
 * D3DMetal and GStreamer, then appends the rows in a fixed order; the later rows build on the Wine
 * root found at the start. A problem becomes a warning or a failure row, and failureCount adds up
 * the failures. The encode and decode functions carry a report through JSON, and
 * inspectInBackground runs the blocking inspection on a worker and delivers the result on the main
 * thread.
 */
#include "baseline/SteamBaselineRuntimeHealth.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <sstream>

#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "base/ChildProcess.h"
#include "base/Json.h"
#include "baseline/digests/FileContentSearch.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "baseline/SteamBaselineRuntimeIntegrity.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "baseline/SteamBaselineRuntimePreparer.h"
#include "baseline/WineMonoComponentSnapshot.h"
#include "components/RuntimeComponentStore.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/RosettaSupport.h"
#include "core/WineRunner.h"
#include "graphics/plans/vocabulary/GraphicsBackendInstaller.h"
#include "graphics/prefix/DXMTComponentLocator.h"
#include "graphics/prefix/DXVKComponentLocator.h"

namespace fs = std::filesystem;

namespace kelmar::baseline {

using State = SteamBaselineRuntimeDoctorCheckState;
using Check = SteamBaselineRuntimeDoctorCheck;

namespace {

// The platform's distant past: 0001-01-01, in seconds since 2001-01-01.
constexpr double kDistantPastReferenceSeconds = -63114076800.0;
// The most of `wine --version`'s output kept; a version is one short line.
constexpr std::size_t kVersionOutputLimit = 4096;

using SteamBaselineRuntimeLocator::isExecutableFile;
using SteamBaselineRuntimeLocator::isFile;
using SteamBaselineRuntimeLocator::isFolder;

// Any kind of entry counts here, folders included. stat follows symbolic links, so a link whose
// target is gone counts as absent, as does a path that cannot be reached.
bool existsAt(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The order of the candidates is their order of preference. The match is returned as a copy, so
// callers can pass the temporary lists the locator builds.
template <class Test>
std::optional<fs::path> firstMatching(const std::vector<fs::path>& candidates, Test test) {
  for (const auto& candidate : candidates) {
    if (test(candidate)) return candidate;
  }
  return std::nullopt;
}

// Cuts white space from both ends and keeps what lies inside. For "wine-9.0\n" first is 0 and last
// is 7, so 8 characters stay. Text of nothing but white space gives an empty string, which
// wineVersion reports as no version.
std::string trimmed(std::string_view text) {
  const char* space = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

// Leaves `behind` absent; the seed check fills it in afterwards for its one outcome that needs it.
Check row(const char* id, const char* title, std::string value, State state,
          std::optional<std::string> detail = std::nullopt) {
  return {id, title, std::move(value), state, std::move(detail), std::nullopt};
}

// The last resort for the root, when inspect gets neither a runtime nor an input root. A variable
// that is set but empty counts as unset. The value is used as written, without the normalizing
// that the locator's searchRoots applies.
fs::path fallbackRoot() {
  if (const char* value = std::getenv("KELMAR_STEAM_BASELINE_ROOT"); value && *value) return fs::path(value);
  return SteamBaselineRuntimeLocator::defaultRoot(core::AppPaths::runtimeDir());
}

// An unavailable component is a warning, so it never adds to failureCount. The root path goes into
// the detail whether or not the component is available.
Check componentRow(const char* id, const char* title, const graphics::plans::GraphicsComponentSnapshot& snapshot) {
  return row(id, title, snapshot.statusLabel(), snapshot.available ? State::ok : State::warning, snapshot.rootPath);
}

// Shown by the rows that look below the Wine root while no Wine binary has been found, as there is
// nothing to examine yet.
const char* const kWaitingForSetup = "Waiting for Steam setup";
const char* const kMediaDetail = "Some Steam or game videos need an additional media component.";
// The locator's source holds the same text for its own bridge test. Change both together, or this
// report and the locator will judge the same runtime differently.
const char* const kBuildFolderGStreamer = "steam-baseline-work/deps/gstreamer";

}  // namespace

// These words are also the JSON form of a state, so they must stay in step with
// parseSteamBaselineRuntimeDoctorCheckState. The return after the switch covers a value outside
// the enumeration, which reads as a failure.
std::string toString(State state) {
  switch (state) {
    case State::ok: return "ok";
    case State::warning: return "warning";
    case State::failure: return "failure";
  }
  return "failure";
}

// The match is exact and case-sensitive: "OK" throws. An unknown state therefore fails the
// decoding of the whole report instead of passing as some default.
State parseSteamBaselineRuntimeDoctorCheckState(std::string_view text) {
  if (text == "ok") return State::ok;
  if (text == "warning") return State::warning;
  if (text == "failure") return State::failure;
  throw Json::DecodingError("unknown check state \"" + std::string(text) + "\"");
}

// Warnings do not count, so a report with nothing but warnings gives 0.
size_t SteamBaselineRuntimeDoctorReport::failureCount() const {
  size_t count = 0;
  for (const auto& c : checks) count += c.state == State::failure ? 1 : 0;
  return count;
}

// Returns a copy of the first row with this id. Absence is a normal answer: the seed row, for one,
// is left out when no fingerprint is required.
std::optional<Check> SteamBaselineRuntimeDoctorReport::check(std::string_view id) const {
  for (const auto& c : checks) {
    if (c.id == id) return c;
  }
  return std::nullopt;
}

// Serves as a marker as well as a date: encode compares against exactly this value, and decoding
// restores it, so the placeholder report survives a round trip unchanged.
Json::Date distantPast() { return Json::Date::min(); }

const SteamBaselineRuntimeDoctorReport& SteamBaselineRuntimeDoctorReport::loading() {
  // Built once on first use and never destroyed, so the reference stays valid even while other
  // static objects are being torn down at exit. Its single row is a warning, which keeps
  // failureCount at 0 while nothing has been inspected.
  static const SteamBaselineRuntimeDoctorReport& report = *new SteamBaselineRuntimeDoctorReport{
      distantPast(), "", {}, {row("runtime-doctor", "Setup check", "Loading", State::warning)}};
  return report;
}

nlohmann::json encode(const Check& check) {
  nlohmann::json out = nlohmann::json::object();
  out["id"] = check.id;
  out["title"] = check.title;
  out["value"] = check.value;
  out["state"] = toString(check.state);
  Json::setOptional(out, "detail", check.detail);
  // An absent list leaves the key out, while a list that is present but empty is written as [].
  // Decoding keeps the two apart, which matters because the equality of checks does too.
  if (check.behind) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& b : *check.behind) list.push_back(components::encode(b));
    out["behind"] = std::move(list);
  }
  return out;
}

nlohmann::json encode(const SteamBaselineRuntimeDoctorReport& report) {
  nlohmann::json out = nlohmann::json::object();
  // The marker is swapped for the fixed number instead of being converted, since the clock's own
  // minimum is not the platform's distant past. Other dates go through the normal conversion.
  out["generatedAt"] =
      report.generatedAt == distantPast() ? kDistantPastReferenceSeconds : Json::referenceSeconds(report.generatedAt);
  out["runtimeRootPath"] = report.runtimeRootPath;
  out["searchedWinePaths"] = report.searchedWinePaths;
  nlohmann::json checks = nlohmann::json::array();
  for (const auto& c : report.checks) checks.push_back(encode(c));
  out["checks"] = std::move(checks);
  return out;
}

// The four texts are required and the first one missing ends the decoding with an exception, so no
// half-filled check is returned.
Check decodeSteamBaselineRuntimeDoctorCheck(const nlohmann::json& value) {
  if (!value.is_object()) throw Json::DecodingError("a check must be an object");
  Check check;
  check.id = Json::required<std::string>(value, "id");
  check.title = Json::required<std::string>(value, "title");
  check.value = Json::required<std::string>(value, "value");
  check.state = parseSteamBaselineRuntimeDoctorCheckState(Json::required<std::string>(value, "state"));
  check.detail = Json::optional<std::string>(value, "detail");
  // A null is treated like a missing key. Another type that is not a list throws, and so the field
  // cannot be dropped unnoticed.
  if (auto it = value.find("behind"); it != value.end() && !it->is_null()) {
    if (!it->is_array()) throw Json::DecodingError("\"behind\" must be a list");
    std::vector<components::RuntimeComponentBehind> behind;
    for (const auto& b : *it) behind.push_back(components::decodeBehind(b));
    check.behind = std::move(behind);
  }
  return check;
}

SteamBaselineRuntimeDoctorReport decodeSteamBaselineRuntimeDoctorReport(const nlohmann::json& value) {
  if (!value.is_object()) throw Json::DecodingError("a report must be an object");
  SteamBaselineRuntimeDoctorReport report;
  const double seconds = Json::required<double>(value, "generatedAt");
  // Anything at or before the distant past becomes the marker, so -63114076800.0 comes back as
  // distantPast() and such numbers never reach the conversion to the clock's type.
  report.generatedAt = seconds <= kDistantPastReferenceSeconds ? distantPast() : Json::fromReferenceSeconds(seconds);
  report.runtimeRootPath = Json::required<std::string>(value, "runtimeRootPath");
  report.searchedWinePaths = Json::required<std::vector<std::string>>(value, "searchedWinePaths");
  // A value of the wrong type gets the same message as a missing key. An empty list is accepted
  // and gives a report without rows.
  auto checks = value.find("checks");
  if (checks == value.end() || !checks->is_array()) throw Json::DecodingError("missing key \"checks\"");
  for (const auto& c : *checks) report.checks.push_back(decodeSteamBaselineRuntimeDoctorCheck(c));
  return report;
}

namespace SteamBaselineRuntimeDoctor {

// Nothing thrown in here gets out: each way of failing ends as an absent value, and inspect then
// shows the file name of the binary in place of a version.
std::optional<std::string> wineVersion(const SteamBaselineRuntime& runtime, double timeLimitSeconds) {
  try {
    const fs::path wine = runtime.wineBinaryURL();
    // Tested first so that a missing or non-executable file costs no attempt to start a process.
    if (!isExecutableFile(wine)) return std::nullopt;
    auto environment = core::WineRunner::currentProcessEnvironment();
    try {
      for (const auto& [key, value] : runtime.wineEnvironmentOverrides()) environment[key] = value;
    } catch (...) {
      // The probe still runs, with the inherited environment alone.
    }
    ChildProcess::Options options;
    options.executable = wine;
    options.arguments = {"--version"};
    options.environment = core::WineRunner::withUTF8CharacterType(std::move(environment));
    // A version is one short line: a flood of output is read and discarded, never kept.
    options.standardOutput = ChildProcess::Stream::capture(kVersionOutputLimit + 1);
    // Nobody reads it, so it goes straight to /dev/null: a chatty child neither blocks
    // on a full pipe nor grows this process's memory with what it writes.
    options.standardError = ChildProcess::Stream::null();
    ChildProcess child = ChildProcess::start(options);
    // The limit is a floating-point number of seconds, so it has to be cast to the clock's whole
    // ticks; 2.5 becomes two and a half seconds, not two. The steady clock keeps the deadline
    // independent of changes to the system time, and counting begins once the child has been
    // started.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                 std::chrono::duration<double>(timeLimitSeconds));
    const auto exit = child.waitUntil(deadline);
    // No exit status means the deadline passed with the child still running. It is ended here, and
    // the second given to terminate can come on top of the limit, so callers may wait slightly
    // longer than they asked for.
    if (!exit) {
      child.terminate(std::chrono::seconds(1));
      return std::nullopt;
    }
    // The exit code counts only for a child that ended by itself, so death by a signal is ruled
    // out first.
    if (exit->signalled || exit->code != 0) return std::nullopt;
    // The capture limit is one byte above the accepted size so that an overflow can be seen: 4096
    // bytes pass, while 4097 captured bytes mean the output was too long. With equal limits a
    // cut-off flood would look like a complete answer.
    if (child.standardOutput().size() > kVersionOutputLimit) return std::nullopt;  // a flood is no version
    std::string text = trimmed(child.standardOutput());
    if (text.empty()) return std::nullopt;
    return text;
  } catch (...) {
    return std::nullopt;
  }
}

// Rows are appended in a fixed order. `runtime` may be null, in which case the parts are searched
// for below the root one by one, so a runtime that the locator rejects as a whole still gets a row
// for each part.
SteamBaselineRuntimeDoctorReport inspect(const SteamBaselineRuntime* runtime, const Inputs& inputs) {
  namespace locator = SteamBaselineRuntimeLocator;
  // A located runtime decides the root, even over an input root; the environment variable and the
  // default location come last.
  const fs::path root = runtime ? runtime->rootURL() : inputs.runtimeRoot ? *inputs.runtimeRoot : fallbackRoot();
  const bool rootExists = isFolder(root);
  // Parts missing from an existing root mean a damaged runtime and count as failures. Without a
  // root nothing has been set up yet, so the same gaps are mere warnings.
  const State missingState = rootExists ? State::failure : State::warning;

  // A given runtime supplies its paths without a new search. Otherwise each path is looked up
  // separately with the locator's candidate lists, and each may stay absent without affecting the
  // others.
  std::optional<fs::path> wine, d3dMetal, gstreamer;
  if (runtime) {
    wine = runtime->wineBinaryURL();
    d3dMetal = runtime->d3dMetalURL();
    gstreamer = runtime->gstreamerFrameworkURL();
  } else {
    wine = firstMatching(locator::wineCandidates(root), isExecutableFile);
    d3dMetal = firstMatching(locator::d3dMetalCandidates(root), isFile);
    gstreamer = firstMatching(locator::gstreamerCandidates(root), isFolder);
  }
  std::optional<fs::path> wineRoot;
  // The Wine root is two levels above the binary: <root>/wine/bin/wine gives <root>/wine. The
  // GnuTLS, GStreamer and bridge rows look below it.
  if (wine) wineRoot = wine->parent_path().parent_path();

  std::vector<Check> checks;

  // 1. Rosetta
  const bool rosetta = inputs.rosettaIsInstalled ? *inputs.rosettaIsInstalled : core::RosettaSupport::isInstalled();
  // Missing Rosetta is a failure even before any setup, unlike the rows that use missingState.
  checks.push_back(rosetta ? row("rosetta", "Apple Rosetta", "Ready", State::ok)
                           : row("rosetta", "Apple Rosetta", "Missing", State::failure,
                                 "Kelmar needs Apple Rosetta to run Windows Steam."));

  // 2. The Wine build
  if (!wine) {
    checks.push_back(row("patched-wine", "Compatibility engine", rootExists ? "Missing" : "Not prepared", missingState));
  } else {
    std::optional<std::string> version;
    // The probe needs a runtime object for its environment, so a binary found by searching is not
    // run. The row then shows the file name, such as "wine64", and stays ok, because it stands for
    // the presence of the binary.
    if (runtime) {
      version = inputs.wineVersionProvider ? inputs.wineVersionProvider(*runtime) : wineVersion(*runtime);
    }
    checks.push_back(row("patched-wine", "Compatibility engine", version ? *version : wine->filename().string(), State::ok,
                         wine->string()));
  }

  // 3. D3DMetal
  checks.push_back(d3dMetal ? row("d3dmetal-overlay", "Apple graphics components", "Detected from local install", State::ok,
                                  d3dMetal->string())
                            : row("d3dmetal-overlay", "Apple graphics components", "Missing", missingState));

  // 4. GnuTLS and iconv
  if (!wineRoot) {
    checks.push_back(row("gnutls-libiconv", "GnuTLS / libiconv", kWaitingForSetup, missingState));
  } else {
    const auto gnutls = firstMatching(locator::gnutlsCandidates(*wineRoot), isFile);
    const auto iconv = firstMatching(locator::gnutlsDependencyCandidates(*wineRoot), isFile);
    std::optional<fs::path> module;
    // The modules are searched for text only once both libraries exist, since without either one
    // the row is incomplete anyway. One module that names the library is enough.
    if (gnutls && iconv) {
      module = firstMatching(locator::gnutlsModuleCandidates(*wineRoot), [](const fs::path& candidate) {
        return isFile(candidate) && FileContentSearch::containsCString(candidate, "libgnutls.dylib");
      });
    }
    checks.push_back(module ? row("gnutls-libiconv", "GnuTLS / libiconv", "Validated by runtime locator", State::ok,
                                  module->string())
                            : row("gnutls-libiconv", "GnuTLS / libiconv", "Incomplete", State::failure,
                                  "Steam sign-in needs a required security component that is missing or not loaded."));
  }

  // 5. GStreamer
  if (!wineRoot) {
    checks.push_back(row("wine-gstreamer", "Media playback component", kWaitingForSetup, missingState));
  } else if (!gstreamer) {
    // Finding Wine but no framework is a plain failure: the Wine root was found, so the runtime is
    // more than unprepared.
    checks.push_back(
        row("wine-gstreamer", "Media playback component", "Missing bundled media runtime", State::failure, kMediaDetail));
  } else {
    const fs::path unixBridge = *wineRoot / "lib/wine/x86_64-unix/winegstreamer.so";
    // Four parts are needed together: both halves of the Wine bridge, one of the H.264 plugins and
    // the plugin scanner. The tests stop at the first one missing, so the row cannot say which it
    // was.
    const bool complete = isFile(unixBridge) && isFile(*wineRoot / "lib/wine/x86_64-windows/winegstreamer.dll") &&
                          firstMatching(locator::gstreamerH264PluginCandidates(*gstreamer), isFile) &&
                          existsAt(*gstreamer / "Versions/1.0/libexec/gstreamer-1.0/gst-plugin-scanner");
    if (!complete) {
      checks.push_back(row("wine-gstreamer", "Media playback component", "Incomplete", State::failure, kMediaDetail));
    } else if (FileContentSearch::contains(unixBridge, kBuildFolderGStreamer)) {
      // Every file is present, but the bridge still carries the path of the build folder. The
      // detail therefore names the bridge, not the framework.
      checks.push_back(
          row("wine-gstreamer", "Media playback component", "Build-cache linked", State::failure, unixBridge.string()));
    } else {
      checks.push_back(row("wine-gstreamer", "Media playback component", "Media-ready", State::ok, gstreamer->string()));
    }
  }

  // 6. The Direct3D 10 bridge
  if (!wineRoot) {
    checks.push_back(row("d2d-d3d10-bridge", "D2D / D3D10.1 bridge", kWaitingForSetup, missingState));
  } else {
    const auto status = SteamBaselineRuntimeIntegrity::d3d10BridgeStatus(*wineRoot);
    if (status.isReady()) {
      checks.push_back(row("d2d-d3d10-bridge", "D2D / D3D10.1 bridge", "Ready", State::ok,
                           (*wineRoot / "lib/wine/x86_64-windows/d3d10_1.dll").string()));
    } else {
      std::string missing;
      // The separator goes in front of each path but the first, giving "Missing: a, b" for two
      // paths.
      for (const auto& path : status.missingRelativePaths) missing += (missing.empty() ? "" : ", ") + path;
      checks.push_back(row("d2d-d3d10-bridge", "D2D / D3D10.1 bridge", "Incomplete", State::failure, "Missing: " + missing));
    }
  }

  // 7. The seed's currentness, only when a fingerprint is required at all
  std::optional<SteamBaselineRuntimeFingerprint> required;
  // An exception counts as no requirement. That drops the row below instead of failing the whole
  // report.
  try {
    required = inputs.requiredFingerprint ? inputs.requiredFingerprint()
                                          : SteamBaselineRuntimePreparer::currentRequiredFingerprint(std::nullopt);
  } catch (...) {
    required.reset();
  }
  if (required) {
    const char* id = "runtime-seed-currentness";
    const char* title = "Runtime seed version";
    std::optional<SteamBaselineRuntimeManifest> manifest;
    // Without a root there is no manifest to read, and the first branch below then answers before
    // `recorded` is looked at.
    if (rootExists) manifest = SteamBaselineRuntimeCurrentness::manifest(root);
    // Absent both when there is no manifest and when the manifest holds no fingerprint; with an
    // existing root both lead to "Needs repair".
    const auto recorded = manifest ? manifest->fingerprint() : std::nullopt;
    if (!rootExists) {
      checks.push_back(row(id, title, "Not prepared", missingState));
    } else if (!recorded) {
      checks.push_back(row(id, title, "Needs repair", State::failure,
                           "Prepared runtime manifest does not record the current seed fingerprint."));
    } else if (!recorded->matchesRuntimeComponentSet(*required)) {
      checks.push_back(row(id, title, "Update required", State::failure,
                           "Prepared runtime does not match the current runtime component set."));
    } else {
      // Reached only when the prepared runtime matches the required component set. Newer
      // components are then a warning, so they do not add to the failures. An input list that is
      // present but empty means up to date and keeps the store from being asked.
      const auto behind = inputs.componentsBehind ? *inputs.componentsBehind
                                                  : components::RuntimeComponentStore::lastUpdateBehind();
      if (!behind.empty()) {
        Check c = row(id, title, "Behind latest", State::warning);
        c.behind = behind;
        checks.push_back(std::move(c));
      } else {
        // The manifest can be dereferenced here because a recorded fingerprint can only have come
        // from one.
        checks.push_back(row(id, title, "Current", State::ok, manifest->createdAt));
      }
    }
  }

  // 8. Windows Steam in the bottle
  const fs::path bottle = inputs.steamPrefixURL ? *inputs.steamPrefixURL : core::BottleManager::steamBottleURL();
  const fs::path steamExe = bottle / "drive_c/Program Files (x86)/Steam/Steam.exe";
  const fs::path system32 = bottle / "drive_c/windows/system32";
  // The install is tested first, as the state of the managed manifest is of interest only for a
  // bottle that has Steam. Both problems are warnings, because they concern the bottle and not the
  // runtime.
  if (!existsAt(steamExe)) {
    checks.push_back(row("windows-steam-install", "Windows Steam install", "Steam.exe missing", State::warning, steamExe.string()));
  } else if (graphics::plans::GraphicsBackendInstaller::readManagedManifestState(system32).isUnreadable()) {
    // The detail points at the manifest that could not be read instead of at Steam.exe.
    checks.push_back(row("windows-steam-install", "Windows Steam install", "Upgrade unfinished", State::warning,
                         graphics::plans::GraphicsBackendInstaller::managedManifestURL(system32).string()));
  } else {
    checks.push_back(row("windows-steam-install", "Windows Steam install", "Steam.exe installed", State::ok, steamExe.string()));
  }

  // 9 to 11. Components
  checks.push_back(componentRow("dxmt-component", "DXMT component", graphics::prefix::DXMTComponentLocator::snapshot(runtime)));
  // The three component locators are given the runtime pointer as it is, null included.
  checks.push_back(componentRow("dxvk-component", "DXVK component", graphics::prefix::DXVKComponentLocator::snapshot(runtime)));
  checks.push_back(componentRow("wine-mono-component", "Wine Mono component", WineMonoComponentLocator::snapshot(runtime)));

  SteamBaselineRuntimeDoctorReport report;
  report.generatedAt = inputs.now ? *inputs.now : std::chrono::system_clock::now();
  report.runtimeRootPath = root.string();
  // Listed even when a runtime was given. The paths show where Wine is looked for below this root,
  // not which of them exist.
  for (const auto& candidate : locator::wineCandidates(root)) report.searchedWinePaths.push_back(candidate.string());
  report.checks = std::move(checks);
  return report;
}

// The job owns the runtime, inputs and completion, so the caller may let go of its own at once.
// `main` is held by reference and must outlive the job. Callbacks within `inputs` run on the
// worker, whereas `completion` runs on the main thread.
void inspectInBackground(std::optional<SteamBaselineRuntime> runtime, Inputs inputs, async::WorkerPool& workers,
                         async::MainThread& main, std::function<void(SteamBaselineRuntimeDoctorReport)> completion) {
  workers.detach(async::Priority::utility, [runtime = std::move(runtime), inputs = std::move(inputs), &main,
                                            completion = std::move(completion)]() mutable {
    // The pointer refers to the job's own copy of the runtime, which lives until inspect has
    // returned.
    auto report = inspect(runtime ? &*runtime : nullptr, inputs);
    main.post([completion = std::move(completion), report = std::move(report)]() mutable { completion(std::move(report)); });
  });
}

}  // namespace SteamBaselineRuntimeDoctor
}  // namespace kelmar::baseline
