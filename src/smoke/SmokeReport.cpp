/*
 * Turns the records of a smoke run into JSON and back, and saves the document to disk. Writing
 * goes from write through encode to the to_json overload of SmokeReport, which reaches the
 * overloads of the nested records through nlohmann's conversions; decoding walks the same tree
 * through from_json. Keys without a condition are read back as required, while optional ones are
 * written only when set, so the two overloads of a type have to change together. The small
 * factories build the records that are later encoded.
 */
#include "smoke/SmokeReport.h"

#include <nlohmann/json.hpp>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "net/URL.h"
#include "platform/Workspace.h"

namespace kelmar::smoke {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Dates are written as whole seconds, so a time point with a fraction, such as 12:00:00.7, does
// not compare equal to itself after encoding and decoding.
json date(SmokeDate value) { return Json::iso8601(value); }
SmokeDate requiredDate(const json& object, const char* key) { return Json::requiredWholeSecondDateISO(object, key); }
std::optional<SmokeDate> optionalDate(const json& object, const char* key) {
  return Json::optionalWholeSecondDateISO(object, key);
}

// Paths are stored as file URIs, so each path written with this needs pathOfFileURL on the way
// back.
std::string fileURL(const fs::path& path) { return platform::WorkspaceSupport::fileURI(path); }
// The path of a file URL this writer made.
fs::path pathOfFileURL(const std::string& text) {
  // A plain path such as /tmp/report.json has no file scheme and is rejected here instead of being
  // taken as a path.
  const auto url = net::URL::parse(text);
  if (!url || url->scheme() != "file") throw Json::DecodingError("expected a file URL: " + text);
  return net::URL::percentDecoded(url->path());
}

}  // namespace

// Flattens the snapshot's nested window into three separate optional fields; without a window they
// stay absent and their keys are left out of the JSON.
ProcessSample ProcessSample::from(const steam::SteamProcessSnapshot& snapshot) {
  ProcessSample sample;
  sample.sampledAt = snapshot.sampledAt;
  sample.steamPID = snapshot.steamPID;
  sample.webhelperPID = snapshot.webhelperPID;
  sample.processCount = snapshot.processCount;
  sample.totalResidentBytes = snapshot.totalResidentBytes;
  sample.uptime = snapshot.uptime;
  if (snapshot.window) {
    sample.windowTitle = snapshot.window->title;
    sample.windowWidth = snapshot.window->width;
    sample.windowHeight = snapshot.window->height;
  }
  return sample;
}

SmokeStep SmokeStep::started(std::string name, SmokeDate now) {
  SmokeStep step;
  step.name = std::move(name);
  step.startedAt = now;
  return step;
}

// Returns a closed copy and leaves this step as it was, so the caller has to store the result.
// Only the end time changes: a step whose status was not set beforehand still reads "running"
// after it ends.
SmokeStep SmokeStep::finished(SmokeDate now) const {
  SmokeStep copy = *this;
  copy.endedAt = now;
  return copy;
}

// Status and schema version come from the member defaults. The commit is copied to the top level
// as well as kept inside config, so it appears twice in the JSON when set.
SmokeReport SmokeReport::make(const SmokeConfig& config, SmokeDate now) {
  SmokeReport report;
  report.startedAt = now;
  report.gitCommit = config.gitCommit;
  report.config = config;
  return report;
}

void to_json(json& j, const SmokeConfig& v) {
  // Replaces whatever j held, so no key from an earlier value survives.
  j = json::object();
  j["reportURL"] = fileURL(v.reportURL);
  j["forcePrepare"] = v.forcePrepare;
  j["prepareIfMissing"] = v.prepareIfMissing;
  j["relaunch"] = v.relaunch;
  j["launchTimeoutSeconds"] = v.launchTimeoutSeconds;
  j["stopTimeoutSeconds"] = v.stopTimeoutSeconds;
  j["sampleCount"] = v.sampleCount;
  j["sampleIntervalSeconds"] = v.sampleIntervalSeconds;
  Json::setOptional(j, "gitCommit", v.gitCommit);
  // Tested by hand because the path has to become a URL before it is stored; setOptional would be
  // handed the bare path.
  if (v.prepareScriptURL) j["prepareScriptURL"] = fileURL(*v.prepareScriptURL);
}

// Assigns every field, the optional ones included, so decoding into a config that was already in
// use leaves no old value behind.
void from_json(const json& j, SmokeConfig& v) {
  v.reportURL = pathOfFileURL(Json::required<std::string>(j, "reportURL"));
  v.forcePrepare = Json::required<bool>(j, "forcePrepare");
  v.prepareIfMissing = Json::required<bool>(j, "prepareIfMissing");
  v.relaunch = Json::required<bool>(j, "relaunch");
  v.launchTimeoutSeconds = Json::required<double>(j, "launchTimeoutSeconds");
  v.stopTimeoutSeconds = Json::required<double>(j, "stopTimeoutSeconds");
  v.sampleCount = Json::required<int64_t>(j, "sampleCount");
  v.sampleIntervalSeconds = Json::required<double>(j, "sampleIntervalSeconds");
  v.gitCommit = Json::optional<std::string>(j, "gitCommit");
  const auto script = Json::optional<std::string>(j, "prepareScriptURL");
  // A missing key gives no script, but a key that is present and holds something other than a file
  // URL still throws.
  v.prepareScriptURL = script ? std::optional(pathOfFileURL(*script)) : std::nullopt;
}

void to_json(json& j, const RuntimeInfo& v) {
  // nlohmann reads a brace list as an object only if every element is a pair starting with a
  // string; one entry of another shape would turn the whole value into an array.
  j = {{"rootPath", v.rootPath}, {"wineBinaryPath", v.wineBinaryPath}, {"d3dMetalPath", v.d3dMetalPath},
       {"gstreamerPath", v.gstreamerPath}};
  Json::setOptional(j, "wineVersion", v.wineVersion);
}

void from_json(const json& j, RuntimeInfo& v) {
  v.rootPath = Json::required<std::string>(j, "rootPath");
  v.wineBinaryPath = Json::required<std::string>(j, "wineBinaryPath");
  v.wineVersion = Json::optional<std::string>(j, "wineVersion");
  v.d3dMetalPath = Json::required<std::string>(j, "d3dMetalPath");
  v.gstreamerPath = Json::required<std::string>(j, "gstreamerPath");
}

void to_json(json& j, const ProcessSample& v) {
  // Only the time and the two totals are certain to be in a sample. The process ids, uptime and
  // window fields appear when the snapshot had them, so a reader must treat a missing key as "not
  // observed", not as zero.
  j = {{"sampledAt", date(v.sampledAt)}, {"processCount", v.processCount}, {"totalResidentBytes", v.totalResidentBytes}};
  Json::setOptional(j, "steamPID", v.steamPID);
  Json::setOptional(j, "webhelperPID", v.webhelperPID);
  Json::setOptional(j, "uptime", v.uptime);
  Json::setOptional(j, "windowTitle", v.windowTitle);
  Json::setOptional(j, "windowWidth", v.windowWidth);
  Json::setOptional(j, "windowHeight", v.windowHeight);
}

void from_json(const json& j, ProcessSample& v) {
  v.sampledAt = requiredDate(j, "sampledAt");
  v.steamPID = Json::optional<int32_t>(j, "steamPID");
  v.webhelperPID = Json::optional<int32_t>(j, "webhelperPID");
  v.processCount = Json::required<int64_t>(j, "processCount");
  v.totalResidentBytes = Json::required<int64_t>(j, "totalResidentBytes");
  v.uptime = Json::optional<std::string>(j, "uptime");
  v.windowTitle = Json::optional<std::string>(j, "windowTitle");
  v.windowWidth = Json::optional<int64_t>(j, "windowWidth");
  v.windowHeight = Json::optional<int64_t>(j, "windowHeight");
}

void to_json(json& j, const SteamGatewaySmokeHealthAssessment& v) {
  // A healthy verdict still writes failureReasons, as an empty array, because decoding requires
  // the key.
  j = {{"stableSampleCount", v.stableSampleCount},
       {"webhelperRestartCount", v.webhelperRestartCount},
       {"failureReasons", v.failureReasons}};
}

void from_json(const json& j, SteamGatewaySmokeHealthAssessment& v) {
  v.stableSampleCount = Json::required<int64_t>(j, "stableSampleCount");
  v.webhelperRestartCount = Json::required<int64_t>(j, "webhelperRestartCount");
  v.failureReasons = Json::required<std::vector<std::string>>(j, "failureReasons");
}

void to_json(json& j, const LaunchCycleReport& v) {
  // The samples are converted one by one through the ProcessSample overload, in the order they
  // were added. Empty lists stay in the document as [].
  j = {{"name", v.name},
       {"startedAt", date(v.startedAt)},
       {"progressPhases", v.progressPhases},
       {"samples", v.samples},
       {"lingeringAfterStop", v.lingeringAfterStop}};
  // The end time has to pass through date() first, which is why it does not use setOptional like
  // the fields below.
  if (v.endedAt) j["endedAt"] = date(*v.endedAt);
  Json::setOptional(j, "launchDetectedInSeconds", v.launchDetectedInSeconds);
  Json::setOptional(j, "detectedSnapshot", v.detectedSnapshot);
  Json::setOptional(j, "health", v.health);
  Json::setOptional(j, "stopExitCode", v.stopExitCode);
  Json::setOptional(j, "launchExitCode", v.launchExitCode);
}

void from_json(const json& j, LaunchCycleReport& v) {
  v.name = Json::required<std::string>(j, "name");
  v.startedAt = requiredDate(j, "startedAt");
  v.endedAt = optionalDate(j, "endedAt");
  v.progressPhases = Json::required<std::vector<std::string>>(j, "progressPhases");
  v.launchDetectedInSeconds = Json::optional<double>(j, "launchDetectedInSeconds");
  // An absent snapshot or health verdict stays empty instead of becoming a default record, so a
  // cycle that was never assessed remains distinct from one with zero counts.
  v.detectedSnapshot = Json::optional<ProcessSample>(j, "detectedSnapshot");
  v.samples = Json::required<std::vector<ProcessSample>>(j, "samples");
  v.health = Json::optional<SteamGatewaySmokeHealthAssessment>(j, "health");
  v.stopExitCode = Json::optional<int32_t>(j, "stopExitCode");
  v.launchExitCode = Json::optional<int32_t>(j, "launchExitCode");
  v.lingeringAfterStop = Json::required<std::vector<std::string>>(j, "lingeringAfterStop");
}

void to_json(json& j, const SmokeStep& v) {
  // Details start as an empty object so that a step without any still has the key, which from_json
  // requires.
  j = {{"name", v.name}, {"startedAt", date(v.startedAt)}, {"status", v.status}, {"details", json::object()}};
  for (const auto& [key, text] : v.details) j["details"][key] = text;
  if (v.endedAt) j["endedAt"] = date(*v.endedAt);
}

void from_json(const json& j, SmokeStep& v) {
  v.name = Json::required<std::string>(j, "name");
  v.startedAt = requiredDate(j, "startedAt");
  v.endedAt = optionalDate(j, "endedAt");
  v.status = Json::required<std::string>(j, "status");
  v.details = Json::required<std::map<std::string, std::string>>(j, "details");
}

void to_json(json& j, const SmokeReport& v) {
  // A report that is still running encodes too: its lists are written as [] and the end time,
  // runtime and failure are simply missing.
  j = {{"schemaVersion", v.schemaVersion},
       {"status", v.status},
       {"startedAt", date(v.startedAt)},
       {"config", v.config},
       {"launches", v.launches},
       {"lingeringProcesses", v.lingeringProcesses},
       {"steps", v.steps}};
  if (v.endedAt) j["endedAt"] = date(*v.endedAt);
  Json::setOptional(j, "gitCommit", v.gitCommit);
  Json::setOptional(j, "runtime", v.runtime);
  Json::setOptional(j, "prefixPath", v.prefixPath);
  Json::setOptional(j, "failure", v.failure);
}

// Fields are assigned one after another, so if decoding throws partway the report is left partly
// filled and should be dropped.
void from_json(const json& j, SmokeReport& v) {
  v.schemaVersion = Json::required<int64_t>(j, "schemaVersion");
  v.status = Json::required<std::string>(j, "status");
  v.startedAt = requiredDate(j, "startedAt");
  v.endedAt = optionalDate(j, "endedAt");
  v.gitCommit = Json::optional<std::string>(j, "gitCommit");
  v.config = Json::required<SmokeConfig>(j, "config");
  v.runtime = Json::optional<RuntimeInfo>(j, "runtime");
  v.prefixPath = Json::optional<std::string>(j, "prefixPath");
  v.launches = Json::required<std::vector<LaunchCycleReport>>(j, "launches");
  v.lingeringProcesses = Json::required<std::vector<std::string>>(j, "lingeringProcesses");
  v.failure = Json::optional<std::string>(j, "failure");
  v.steps = Json::required<std::vector<SmokeStep>>(j, "steps");
}

namespace SmokeReportFile {

std::string encode(const SmokeReport& report) {
  // Building the json value runs the whole to_json tree. nlohmann's default object type is ordered
  // by key, so the order in which the overloads insert members has no effect on the output.
  return Json::write(json(report), {.style = Json::Style::pretty, .escapeSlashes = true});
}

void write(const SmokeReport& report) {
  const fs::path target = report.config.reportURL;
  // The folder must exist before the file is written; a folder that is already there is not an
  // error.
  fs::create_directories(target.parent_path());
  // The document is encoded in full before AtomicFile::write starts, so an encoding error leaves
  // an earlier report at the target untouched.
  AtomicFile::write(target, encode(report));
}

}  // namespace SmokeReportFile
}  // namespace kelmar::smoke
