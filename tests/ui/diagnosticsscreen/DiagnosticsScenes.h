/*
 * Builds fixed sample values for the Diagnostics page and the failure report review sheet, and
 * hands the page's over as a ready model. The doctor report and the log snapshot are plain data;
 * pageModel puts them into a screen model with its seams replaced, so the page shows the sample
 * and not the machine's own logs. The review sheet gets a report from sampleReport and an upload
 * state from the scene table, which the caller applies to its own model. Dates are taken relative
 * to the current time while ids and clock labels are fixed, so day words stay right and tests can
 * compare texts.
 */
#pragma once
// The Diagnostics page's and the review sheet's sample data, shared by the gallery and
// the text audit: a doctor report all good or needing attention, three Wine calls, and a
// failure report of a game that stopped.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/diagnostics/DiagnosticsScreenModel.h"
#include "ui/diagnostics/FailureReportReviewModel.h"

namespace kelmar::testing::diagnosticsscenes {

namespace Upload = reports::DiagnosticsFailureReportUploadState;
using baseline::SteamBaselineRuntimeDoctorCheck;
using baseline::SteamBaselineRuntimeDoctorReport;
using DoctorState = baseline::SteamBaselineRuntimeDoctorCheckState;
using ui::diagnostics::DiagnosticsLocalSnapshot;
using ui::diagnostics::DiagnosticsWineCall;
using Clock = std::chrono::system_clock;

// With attention false the eleven checks are ok. With attention true three of them differ: the
// graphics components warn and read "Missing", the media component fails, and the seed version
// check names a component that is behind.
inline SteamBaselineRuntimeDoctorReport doctorReport(bool attention) {
  SteamBaselineRuntimeDoctorReport report;
  // Relative to now, so the report's age is five minutes whenever the pictures are made.
  report.generatedAt = Clock::now() - std::chrono::minutes(5);
  // The value comes last here so that it can default to "Ready", but the check's own order is id,
  // title, value, state; hence the swap in the initializer.
  const auto add = [&](std::string id, std::string title, DoctorState state, std::string value = "Ready") {
    report.checks.push_back(SteamBaselineRuntimeDoctorCheck{std::move(id), std::move(title), std::move(value), state,
                                                            std::nullopt, std::nullopt});
  };
  add("rosetta", "Apple Rosetta", DoctorState::ok);
  add("patched-wine", "Compatibility engine", DoctorState::ok);
  add("d3dmetal-overlay", "Apple graphics components", attention ? DoctorState::warning : DoctorState::ok,
      attention ? "Missing" : "Ready");
  add("gnutls-libiconv", "GnuTLS / libiconv", DoctorState::ok);
  add("wine-gstreamer", "Media playback component", attention ? DoctorState::failure : DoctorState::ok);
  add("d2d-d3d10-bridge", "D2D / D3D10.1 bridge", DoctorState::ok);
  add("runtime-seed-currentness", "Runtime seed version", DoctorState::ok);
  add("windows-steam-install", "Windows Steam install", DoctorState::ok);
  add("dxmt-component", "DXMT component", DoctorState::ok);
  add("dxvk-component", "DXVK component", DoctorState::ok);
  add("wine-mono-component", "Wine Mono component", DoctorState::ok);
  if (attention) {
    // Index 6 is the seventh check added, "runtime-seed-currentness". A check inserted or moved
    // above it shifts the index, and the component would then hang on the wrong check.
    report.checks[6].behind = std::vector<components::RuntimeComponentBehind>{
        {components::RuntimeComponentID::gstreamer, std::nullopt, "1.24.2"}};
  }
  return report;
}

inline DiagnosticsLocalSnapshot sampleSnapshot() {
  DiagnosticsLocalSnapshot snapshot;
  snapshot.isLoading = false;
  const auto now = Clock::now();
  // Makes one call from its parts. The id doubles as the log's file name: "steam-1.log" gives the
  // source "/logs/steam-1.log" and the line ids "steam-1.log:0", "steam-1.log:1" and so on, which
  // stay distinct across calls. The time label is free text and isn't derived from date, so the
  // two must be kept plausible by hand.
  const auto call = [&](std::string id, std::string time, Clock::time_point date, std::string title, std::string command,
                        std::vector<std::string> lines, bool truncated) {
    DiagnosticsWineCall c;
    c.id = std::move(id);
    c.sourceURL = "/logs/" + c.id;
    c.time = std::move(time);
    c.date = date;
    c.title = std::move(title);
    c.command = std::move(command);
    for (std::size_t i = 0; i < lines.size(); ++i) c.lines.push_back({c.id + ":" + std::to_string(i), "", "log", lines[i]});
    c.isTruncated = truncated;
    // A copy source is given just to a call whose log is whole; the truncated first call goes
    // without one.
    if (!truncated) c.copySource = std::string("text");
    return c;
  };
  snapshot.calls = {
      call("steam-1.log", "14:05", now, "Launch a game from your library", "steam.exe",
           {"WINEPREFIX=/home/user/.local/share/Kelmar/bottles/steam", "argv=steam.exe -applaunch 570",
            "0024:err:module:import_dll Library d3dcompiler_47.dll not found"},
           true),
      call("reg-2.log", "13:52", now, "Read the registry", "reg export", {}, false),
      call("wineboot-3.log", "21:14", now - std::chrono::hours(24), "Update the Windows environment", "wineboot --update",
           {}, false),
  };
  // The newest call comes first in the list, so front() is the latest log. The list must not be
  // empty here.
  snapshot.latestLogFile = snapshot.calls.front().sourceURL;
  return snapshot;
}

// The sample's calls and 18 more, one a minute earlier than the next: more than the
// "Recent runs" box shows at once, so it scrolls.
inline DiagnosticsLocalSnapshot longSnapshot() {
  DiagnosticsLocalSnapshot snapshot = sampleSnapshot();
  const auto yesterday = Clock::now() - std::chrono::hours(24);
  // Runs from reg-10.log at 20:59 to reg-27.log at 20:42. Starting at 10 keeps the ids apart from
  // the sample's reg-2.log, and 18 entries keep the minutes at two digits without padding; from
  // the 51st on they would have one.
  for (int i = 0; i < 18; ++i) {
    DiagnosticsWineCall c;
    c.id = "reg-" + std::to_string(10 + i) + ".log";
    c.sourceURL = "/logs/" + c.id;
    c.time = "20:" + std::to_string(59 - i);
    c.date = yesterday - std::chrono::minutes(i);
    c.title = "Read the registry";
    c.command = "reg export";
    c.copySource = std::string("text");
    snapshot.calls.push_back(std::move(c));
  }
  return snapshot;
}

// The protected variant differs in its id and in protectedStartupBlocker alone, so a difference
// between the two sheets comes from that flag.
inline reports::DiagnosticsFailureReport sampleReport(bool protectedGame) {
  reports::DiagnosticsFailureReport report;
  report.id = protectedGame ? "B0000000-0000-4000-8000-000000000002" : "A0000000-0000-4000-8000-000000000001";
  report.createdAt = Clock::now();
  report.trigger = reports::DiagnosticsFailureReportTrigger::gameExitedUnexpectedly;
  report.failureCategory = history::DiagnosticsFailureCategory::graphicsBackendFailure;
  report.summary = "The game stopped.";
  report.includedLogCount = 6;
  report.redactionReplacementCount = 14;
  report.protectedStartupBlocker = protectedGame;
  reports::DiagnosticsFailureReportGame game;
  game.steamAppID = 570;
  game.title = "Dota 2";
  game.executableName = "dota2.exe";
  game.durationSeconds = 412;
  game.exitCode = -1073741819;
  game.source = reports::DiagnosticsFailureReportGame::Source::steamRun;
  report.game = game;
  const auto evidence = [](std::string id, std::string line) {
    reports::DiagnosticsFailureReportEvidence entry;
    entry.id = std::move(id);
    entry.rule = "crash";
    entry.line = std::move(line);
    return entry;
  };
  // The first two lines carry the same message at different times, and the third is much longer
  // and has a time without milliseconds, which gives the excerpt box different shapes to lay out.
  report.evidence = {evidence("e1", "14:05:09.120 0024:err:d3d:wined3d_device_create Failed to create device"),
                     evidence("e2", "14:05:10.004 0024:err:d3d:wined3d_device_create Failed to create device"),
                     evidence("e3", "14:05:11 wine: Unhandled page fault on read access to 0000000000000000 at address "
                                    "00007FFB2C1D3A10 (thread 0024), starting debugger...")};
  return report;
}

// The default snapshot is the short sample; a caller that needs the list to scroll passes
// longSnapshot(). withPackage false leaves the package path unset, as before a first package.
inline std::unique_ptr<ui::DiagnosticsScreenModel> pageModel(const SteamBaselineRuntimeDoctorReport& report, bool withPackage,
                                                             DiagnosticsLocalSnapshot snapshot = sampleSnapshot()) {
  auto model = std::make_unique<ui::DiagnosticsScreenModel>();
  // The gallery's list is fixed: the page's own load never runs.
  model->setSeams({[](std::function<void()>) {}, nullptr, "/logs", nullptr, nullptr, nullptr});
  ui::DiagnosticsScreenInputs inputs;
  inputs.steamBaselineDoctorReport = report;
  if (withPackage) inputs.lastDiagnosticsPackageURL = std::filesystem::path("/packages/latest");
  model->setInputs(inputs);
  // The snapshot goes in before the toggle, since the toggle names one of its calls. Another
  // snapshot passed in must hold "steam-1.log" as well, as longSnapshot does by starting from the
  // sample.
  model->setSnapshotForTesting(std::move(snapshot));
  model->toggleCall(QStringLiteral("steam-1.log"));
  return model;
}

// The review sheet's states, each with the report it shows.
struct ReviewScene {
  const char* name;
  Upload::State state;
  bool protectedGame;
  bool expanded;
};
// "blocked" has the same idle upload state as "review"; what sets it apart is the protected
// report. The names end up in picture file names, so they must stay unique.
inline std::vector<ReviewScene> reviewScenes() {
  return {
      {"review", Upload::Idle{}, false, false},
      {"review-expanded", Upload::Idle{}, false, true},
      {"preparing", Upload::Preparing{}, false, false},
      {"uploading", Upload::Uploading{17, 4}, false, false},
      {"accepted", Upload::Accepted{"A", "R-1"}, false, false},
      {"rejected", Upload::Rejected{"The support service refused this report: it is older than 30 days."}, false, false},
      {"failed", Upload::Failed{"The report could not be sent. Check your connection, then try again."}, false, false},
      {"blocked", Upload::Idle{}, true, false},
  };
}

}  // namespace kelmar::testing::diagnosticsscenes
