// The smoke report's JSON form key by key, its escaped slashes, its reading back, and
// the writer's folders and atomic replacement.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "smoke/SmokeReport.h"
#include "support/TestSupport.h"

namespace kelmar::smoke {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks the smoke report's JSON by encoding reports, parsing the text and comparing key sets and
// values, then checks the file writer on a temporary folder. A report with nearly every optional
// value set shows the full key sets, and a bare one shows which keys vanish. The full report is
// also read back and compared as a whole, and serves the writer test, which expects the file to
// hold exactly the encoder's text. All dates derive from the instant below, whose 750 milliseconds
// make the loss of fractions visible.
const SmokeDate kAt = SmokeDate(std::chrono::seconds(1'772'357'400)) + std::chrono::milliseconds(750);

// nlohmann::json keeps an object's members in a std::map, so the names come back in byte order
// whatever order the text had. Expected lists must be written in that order.
std::vector<std::string> keys(const json& object) {
  std::vector<std::string> names;
  for (const auto& [key, value] : object.items()) names.push_back(key);
  return names;
}

// Sets the optional values so that their keys appear, except the failure, which a passed report
// does not have. The spaces in the two file paths are there for the URL encoding.
SmokeReport fullReport(const fs::path& reportURL) {
  SmokeConfig config;
  config.reportURL = reportURL;
  config.gitCommit = "c0ffee";
  config.prepareScriptURL = "/opt/kelmar scripts/prepare.sh";
  // The commit and the start date are not set again below: make takes them from the config and the
  // given time.
  auto report = SmokeReport::make(config, kAt);
  report.status = "passed";
  report.endedAt = kAt + std::chrono::seconds(30);
  report.runtime = RuntimeInfo{"/rt", "/rt/wine/bin/wine", "wine-8.0", "/rt/D3DMetal", "/rt/GStreamer.framework"};
  report.prefixPath = "/home/u/bottles/steam";
  steam::SteamProcessSnapshot snapshot;
  snapshot.steamPID = 10;
  snapshot.webhelperPID = 11;
  snapshot.processCount = 4;
  // Above 4,294,967,295, so a 32-bit field anywhere on the way would change it.
  snapshot.totalResidentBytes = 5'000'000'000;
  snapshot.uptime = "100:00:05";
  snapshot.sampledAt = kAt;
  snapshot.window = steam::SteamWindowSnapshot{"Steam ✓", 640, 400, 10, "steam.exe"};
  LaunchCycleReport cycle;
  cycle.name = "initial";
  cycle.startedAt = kAt;
  cycle.endedAt = kAt;
  cycle.progressPhases = {"startingTask", "steamWindowReady"};
  cycle.launchDetectedInSeconds = 3.14159;
  cycle.detectedSnapshot = ProcessSample::from(snapshot);
  // Dereferencing is fine here because the optional was filled on the line before.
  cycle.samples = {*cycle.detectedSnapshot};
  cycle.health = SteamGatewaySmokeHealthAssessment{13, 1, {}};
  cycle.stopExitCode = 0;
  cycle.launchExitCode = -2;
  // The list copies the cycle, so later changes to the local variable would not reach the report.
  report.launches = {cycle};
  auto step = SmokeStep::started("initial-launch", kAt);
  // Details are set before finished() returns the closed step. The empty steamPID is a value, not
  // an absence, and must survive as a key.
  step.details = {{"webhelperPID", "11"}, {"detectedInSeconds", "3.14"}, {"steamPID", ""}};
  report.steps = {step.finished(kAt)};
  return report;
}

TEST(SmokeReportJSON, EveryRecordWritesItsKeysSortedWithSlashesEscaped) {
  const auto report = fullReport("/tmp/smoke out/result.json");
  const std::string text = SmokeReportFile::encode(report);
  // Two encodings stack up: the path becomes a file URL with its space as %20, then JSON writes
  // each slash as \/. The prefix path below is a plain string and gets only the second.
  EXPECT_NE(text.find(R"("reportURL" : "file:\/\/\/tmp\/smoke%20out\/result.json")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("prefixPath" : "\/home\/u\/bottles\/steam")"), std::string::npos);
  EXPECT_NE(text.find("Steam ✓"), std::string::npos) << "non-ASCII text is written as it is";
  // The text is a JSON object and starts with a brace, so no slash sits at index 0 and at - 1
  // stays in range.
  for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1))
    EXPECT_EQ(text[at - 1], '\\') << "every slash is escaped, at " << at;

  // Parsing undoes the \/ escapes, so the values below are compared with plain slashes.
  const auto document = json::parse(text);
  EXPECT_EQ(keys(document), (std::vector<std::string>{"config", "endedAt", "gitCommit", "launches",
                                                      "lingeringProcesses", "prefixPath", "runtime", "schemaVersion",
                                                      "startedAt", "status", "steps"}));
  EXPECT_EQ(document["schemaVersion"], 1);
  // kAt is 09:30:00.750; the fraction is dropped, not rounded up to 09:30:01.
  EXPECT_EQ(document["startedAt"], "2026-03-01T09:30:00Z");
  EXPECT_EQ(document["gitCommit"], "c0ffee");
  EXPECT_EQ(keys(document["config"]),
            (std::vector<std::string>{"forcePrepare", "gitCommit", "launchTimeoutSeconds", "prepareIfMissing",
                                      "prepareScriptURL", "relaunch", "reportURL", "sampleCount",
                                      "sampleIntervalSeconds", "stopTimeoutSeconds"}));
  EXPECT_EQ(document["config"]["prepareScriptURL"], "file:///opt/kelmar%20scripts/prepare.sh");
  // Nothing set this one: it is the config's default.
  EXPECT_EQ(document["config"]["launchTimeoutSeconds"], 120.0);
  EXPECT_EQ(keys(document["runtime"]),
            (std::vector<std::string>{"d3dMetalPath", "gstreamerPath", "rootPath", "wineBinaryPath", "wineVersion"}));
  const auto& launch = document["launches"][0];
  EXPECT_EQ(keys(launch), (std::vector<std::string>{"detectedSnapshot", "endedAt", "health", "launchDetectedInSeconds",
                                                    "launchExitCode", "lingeringAfterStop", "name", "progressPhases",
                                                    "samples", "startedAt", "stopExitCode"}));
  EXPECT_EQ(launch["launchDetectedInSeconds"], 3.14159);
  EXPECT_EQ(launch["launchExitCode"], -2);
  // Of the window only title, width and height are written; its owner's PID and name, though set
  // in the snapshot, have no key.
  EXPECT_EQ(keys(launch["detectedSnapshot"]),
            (std::vector<std::string>{"processCount", "sampledAt", "steamPID", "totalResidentBytes", "uptime",
                                      "webhelperPID", "windowHeight", "windowTitle", "windowWidth"}));
  EXPECT_EQ(launch["detectedSnapshot"]["totalResidentBytes"], 5'000'000'000);
  EXPECT_EQ(launch["detectedSnapshot"]["uptime"], "100:00:05");
  EXPECT_EQ(keys(launch["health"]),
            (std::vector<std::string>{"failureReasons", "stableSampleCount", "webhelperRestartCount"}));
  const auto& step = document["steps"][0];
  EXPECT_EQ(keys(step), (std::vector<std::string>{"details", "endedAt", "name", "startedAt", "status"}));
  EXPECT_EQ(keys(step["details"]), (std::vector<std::string>{"detectedInSeconds", "steamPID", "webhelperPID"}));
  EXPECT_EQ(step["details"]["steamPID"], "");

  SmokeReport back;
  // Called directly on a fresh report, so every field compared at the end comes from the document.
  from_json(document, back);
  auto expected = report;
  // Dates keep whole seconds.
  const auto whole = [](SmokeDate d) { return std::chrono::floor<std::chrono::seconds>(d); };
  // Only the dates may differ after the round trip, so each one that fullReport sets is cut to
  // whole seconds here. A date field added there needs its own line, or the comparison below fails
  // by 750 milliseconds.
  expected.startedAt = whole(expected.startedAt);
  expected.launches[0].startedAt = whole(expected.launches[0].startedAt);
  expected.launches[0].endedAt = whole(*expected.launches[0].endedAt);
  expected.launches[0].samples[0].sampledAt = whole(expected.launches[0].samples[0].sampledAt);
  expected.launches[0].detectedSnapshot->sampledAt = whole(expected.launches[0].detectedSnapshot->sampledAt);
  expected.steps[0].startedAt = whole(expected.steps[0].startedAt);
  expected.steps[0].endedAt = whole(*expected.steps[0].endedAt);
  expected.endedAt = whole(*expected.endedAt);
  EXPECT_EQ(back, expected);
}

// A reader must test for a key's presence, not for null. The exact key sets prove it for the
// report, config, launch, samples and step; plain counts and lists stay even when nothing set
// them.
TEST(SmokeReportJSON, AbsentValuesAreMissingKeysNeverNull) {
  SmokeConfig config;
  config.reportURL = "/r/result.json";
  auto report = SmokeReport::make(config, kAt);
  steam::SteamProcessSnapshot windowless;
  windowless.sampledAt = kAt;
  steam::SteamProcessSnapshot untitled = windowless;
  // A window with a size but no title: the sample must keep windowWidth and windowHeight and lose
  // only windowTitle. The windowless one loses all three.
  untitled.window = steam::SteamWindowSnapshot{std::nullopt, 300, 200, std::nullopt, std::nullopt};
  LaunchCycleReport cycle;
  cycle.name = "initial";
  cycle.startedAt = kAt;
  cycle.samples = {ProcessSample::from(windowless), ProcessSample::from(untitled)};
  report.launches = {cycle};
  report.steps = {SmokeStep::started("initial-launch", kAt)};
  const auto document = json::parse(SmokeReportFile::encode(report));
  EXPECT_EQ(keys(document), (std::vector<std::string>{"config", "launches", "lingeringProcesses", "schemaVersion",
                                                      "startedAt", "status", "steps"}));
  EXPECT_EQ(keys(document["config"]),
            (std::vector<std::string>{"forcePrepare", "launchTimeoutSeconds", "prepareIfMissing", "relaunch",
                                      "reportURL", "sampleCount", "sampleIntervalSeconds", "stopTimeoutSeconds"}));
  EXPECT_EQ(keys(document["launches"][0]),
            (std::vector<std::string>{"lingeringAfterStop", "name", "progressPhases", "samples", "startedAt"}));
  EXPECT_EQ(keys(document["launches"][0]["samples"][0]),
            (std::vector<std::string>{"processCount", "sampledAt", "totalResidentBytes"}));
  EXPECT_EQ(keys(document["launches"][0]["samples"][1]),
            (std::vector<std::string>{"processCount", "sampledAt", "totalResidentBytes", "windowHeight", "windowWidth"}));
  EXPECT_EQ(keys(document["steps"][0]), (std::vector<std::string>{"details", "name", "startedAt", "status"}));
  // Empty containers are written as {} and [], unlike absent optionals, because reading back
  // requires their keys.
  EXPECT_EQ(document["steps"][0]["details"], json::object());
  EXPECT_EQ(document["status"], "running");
  EXPECT_EQ(document["lingeringProcesses"], json::array());
}

TEST(SmokeReportJSON, ReadingRequiresEveryKeyThatIsNotOptional) {
  SmokeConfig config;
  config.reportURL = "/r/result.json";
  const auto document = json::parse(SmokeReportFile::encode(SmokeReport::make(config, kAt)));
  // These seven are exactly the keys a report without any optional value has. A new required key
  // belongs in this list too.
  for (const char* key : {"schemaVersion", "status", "startedAt", "config", "launches", "lingeringProcesses", "steps"}) {
    // A fresh copy each time, so just one key is missing and the throw can be put down to it.
    auto incomplete = document;
    incomplete.erase(key);
    SmokeReport back;
    EXPECT_ANY_THROW(from_json(incomplete, back)) << key;
  }
}

TEST(SmokeReportFileWrite, CreatesTheFoldersAndReplacesTheFileWhole) {
  kelmar::testing::TempDir temp;
  // None of the folders a, b and c exists yet; the writer has to create the whole chain. It takes
  // the target from the report's own config.
  const fs::path target = temp / "a/b/c/result.json";
  auto report = fullReport(target);
  SmokeReportFile::write(report);
  EXPECT_EQ(kelmar::testing::readFile(target), SmokeReportFile::encode(report));
  report.status = "failed";
  report.failure = "boom";
  // Without its launches the second report is shorter than the first, so overwriting in place
  // without truncation would leave old bytes at the end and fail the comparison.
  report.launches.clear();
  SmokeReportFile::write(report);
  EXPECT_EQ(kelmar::testing::readFile(target), SmokeReportFile::encode(report));
  // Only the report itself is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);

  // A folder that cannot be made (a file stands in its way): the error, and no file.
  kelmar::testing::writeFile(temp / "blocked", "");
  // "blocked" is a regular file, so no folder can be created beneath it.
  report.config.reportURL = temp / "blocked/inner/result.json";
  EXPECT_THROW(SmokeReportFile::write(report), fs::filesystem_error);
  // Looking below a regular file counts as not found for fs::exists, so this yields false rather
  // than throwing.
  EXPECT_FALSE(fs::exists(temp / "blocked/inner"));
}

}  // namespace
}  // namespace kelmar::smoke
