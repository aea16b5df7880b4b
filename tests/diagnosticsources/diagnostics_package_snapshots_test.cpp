// The package's plan, run, Steam session and managed graphics documents: the plan's
// fixed texts, protection and recovery history, the run's redacted copy, the NW.js
// window of a session and its run scope, and the managed graphics state of a bottle
// from real files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "TestSupport.h"
#include "base/Json.h"
#include "diagnosticsources/DiagnosticsBackendPlanSnapshot.h"
#include "diagnosticsources/DiagnosticsCompatibilityRunDocument.h"
#include "diagnosticsources/DiagnosticsGraphicsAPIEvidence.h"
#include "diagnosticsources/DiagnosticsManagedGraphicsSnapshot.h"
#include "diagnosticsources/DiagnosticsSteamSessionSnapshot.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "launch/GraphicsRoutePublisher.h"
#include "nwjs/NWJSRuntimeComponentInstaller.h"
#include "steam/flow/SteamBaselineFlowChecks.h"

namespace kelmar::diagnostics {
namespace {

namespace fs = std::filesystem;
using kelmar::testing::TempDir;
using nlohmann::json;
using Clock = std::chrono::system_clock;
using graphics::plans::GraphicsBackendPlan;
using graphics::installers::WineMetalGLRecoveryAttempt;

// Falls on a whole second on purpose: tests add milliseconds to it to see what becomes of a
// fraction. The parse result is dereferenced unchecked, so the text has to stay valid ISO 8601.
const DiagnosticsDate kNow = *Json::parseISO8601("2026-03-05T14:07:09Z");

// One plan object serves both halves: it is first captured unprotected, then changed in place and
// captured again. Fields set for the first half, such as the DXVK component and the preference,
// are therefore still set in the second.
TEST(DiagnosticsBackendPlanSnapshot, FixedTextsProtectionAndRecoveryHistory) {
  TempDir dir;
  std::vector<WineMetalGLRecoveryAttempt> attempts;
  // All five attempts carry the same date, so only their saved order tells them apart. The
  // snapshot keeps the last three, run-2, run-3 and run-4, which is why its front is run-2.
  for (int i = 0; i < 5; ++i)
    attempts.push_back({620, "1B4E28BA-2FA1-11D2-883F-0016D3CCA42" + std::to_string(i), "run-" + std::to_string(i), kNow});
  // Saved last, so that filtering by app must come before the cut to three. Cutting first would
  // take run-3, run-4 and this one, and the front would no longer be run-2.
  attempts.push_back({730, "1B4E28BA-2FA1-11D2-883F-0016D3CCA429", "other", kNow});
  graphics::installers::WineMetalGLRecoveryStore::save(attempts, dir / "recovery.json");

  GraphicsBackendPlan plan;
  plan.steamAppID = 620;
  plan.gameName = "Portal 2";
  plan.recommendedBackend = graphics::plans::GraphicsBackend::dxmt;
  plan.dxvkComponent = graphics::plans::GraphicsComponentSnapshot{true, "2.3", "/c", {}};
  plan.userBackendPreference = graphics::plans::ForcedBackendPreference::dxmtOff;
  plan.reason = "because";
  const auto plain = diagnosticsources::DiagnosticsBackendPlanSnapshot::of(plan, dir / "recovery.json");
  EXPECT_FALSE(plain.isProtectedGame);
  EXPECT_EQ(plain.protectionConfidence, "none");
  EXPECT_TRUE(plain.antiCheatProviders.empty());
  EXPECT_EQ(plain.overridePolicy, "allow");
  // This text and the outcome unit below are constants of the snapshot: nothing set on the plan
  // above supplies them.
  EXPECT_EQ(plain.backendPolicy, "local_multi_backend_v2_protected_no_override");
  EXPECT_EQ(plain.backendOutcomeUnit, std::optional<std::string>("run_session"));
  EXPECT_EQ(plain.recommendedBackend, "dxmt");
  EXPECT_TRUE(plain.dxvkComponentAvailable);
  EXPECT_FALSE(plain.dxvkBlocked);
  // The forced preference is written as the backend it leads to: dxmtOff reads as d3dmetal, while
  // the recommended backend beside it stays dxmt.
  EXPECT_EQ(plain.userBackendPreference, std::optional<std::string>("d3dmetal"));
  EXPECT_FALSE(plain.analysisCacheReused);
  ASSERT_TRUE(plain.wineMetalGLRecoveryAttempts.has_value());
  // Asserted rather than expected, because front() on an empty list would be undefined behaviour.
  ASSERT_EQ(plain.wineMetalGLRecoveryAttempts->size(), 3u);
  EXPECT_EQ(plain.wineMetalGLRecoveryAttempts->front().nativeRunID, "run-2");
  EXPECT_EQ(diagnosticsources::decodeBackendPlanSnapshot(encode(plain)), plain);

  outcomes::AntiCheatReport report;
  report.isProtected = true;
  report.confidence = outcomes::AntiCheatConfidence::high;
  // Given in the opposite order to the one expected below: the snapshot lists provider names
  // alphabetically, so battleye comes before easy_anticheat.
  report.providers = {outcomes::AntiCheatProvider::easyAntiCheat, outcomes::AntiCheatProvider::battleEye};
  report.evidence = {{outcomes::AntiCheatProvider::battleEye, outcomes::AntiCheatEvidenceSource::steamManifest, "a", "b"}};
  plan.antiCheat = report;
  // Set to allow although the report says protected. The snapshot must still answer
  // blocked_protected_game, so protection outranks the plan's own policy.
  plan.overridePolicy = graphics::plans::GraphicsOverridePolicy::allow;
  plan.noOverrideReason = "protected at /home/kelmartester/game";
  // The recovery file has attempts for 620 and 730 but none for 999. The field then stays empty
  // instead of holding an empty list, and its key is left out of the JSON.
  plan.steamAppID = 999;
  const auto protectedPlan = diagnosticsources::DiagnosticsBackendPlanSnapshot::of(plan, dir / "recovery.json");
  EXPECT_TRUE(protectedPlan.isProtectedGame);
  EXPECT_EQ(protectedPlan.overridePolicy, "blocked_protected_game");
  EXPECT_EQ(protectedPlan.antiCheatProviders, (std::vector<std::string>{"battleye", "easy_anticheat"}));
  // One evidence record becomes one line: provider, source and the two detail texts joined by a
  // vertical bar.
  EXPECT_EQ(protectedPlan.antiCheatEvidence, (std::vector<std::string>{"battleye|steam_manifest|a|b"}));
  EXPECT_FALSE(protectedPlan.wineMetalGLRecoveryAttempts.has_value());
  EXPECT_FALSE(encode(protectedPlan).contains("wineMetalGLRecoveryAttempts"));
  // The summary puts the headline first, then the flags, the providers on one comma-separated
  // line, one line for each evidence record and last the reason. It does not redact: the home path
  // comes through unchanged, so a caller has to redact the snapshot beforehand.
  EXPECT_EQ(diagnosticsources::DiagnosticsPackageBuilder::protectedBackendPlanSummary(protectedPlan),
            "Protected startup evidence detected\nprotectedGame=true\nprotectionConfidence=high\n"
            "providers=battleye,easy_anticheat\nbattleye|steam_manifest|a|b\nprotected at /home/kelmartester/game");
  const auto redacted = diagnosticsources::DiagnosticsPackageBuilder::redactedBackendPlan(
      protectedPlan, DiagnosticsRedactor("/home/kelmartester", "kelmartester"));
  // Redaction may rewrite free text, but the provider names must come out identical. For the
  // evidence only the number of lines is compared, since their text may change.
  EXPECT_EQ(redacted.antiCheatProviders, protectedPlan.antiCheatProviders);
  EXPECT_EQ(redacted.antiCheatEvidence.size(), protectedPlan.antiCheatEvidence.size());
  EXPECT_EQ(redacted.noOverrideReason->find("kelmartester"), std::string::npos);
}

TEST(DiagnosticsCompatibilityRunDocument, RedactedCopyAndSampleWindow) {
  history::DiagnosticsCompatibilityRunSnapshot run;
  run.sourceRecordID = "r1";
  run.gameName = "Game of kelmartester";
  run.executablePath = "/home/kelmartester/Game/game.exe";
  run.executableName = "game.exe";
  // The run has three different times: start 13:57:09, end of attribution 14:02:09 and end
  // 14:05:09. Keeping the last two apart shows which one the evidence window uses.
  run.startedAt = kNow - std::chrono::minutes(10);
  run.attributionEndedAt = kNow - std::chrono::minutes(5);
  run.endedAt = kNow - std::chrono::minutes(2);
  run.reportKey = "compatibility:620:r1";
  history::SteamGameLogEvidence log;
  log.excerpt = {"err at /home/kelmartester/x"};
  // This value and the flag below are set only so that their absence from the written log evidence
  // proves they were dropped, not merely never filled in.
  log.scannerVersion = 11;
  log.backendInitializationFailed = true;
  run.logEvidence = log;
  // The evidence list is present but empty, which differs from having none: it is written as an
  // empty array, as checked further down.
  diagnosticsources::DiagnosticsCompatibilityRunDocument document{run, std::vector<diagnosticsources::DiagnosticsGraphicsAPIEvidence>{}, std::nullopt};
  // The end of attribution wins over the later end of the run, so evidence is not gathered from
  // the three minutes between them.
  EXPECT_EQ(document.evidenceEndedAt(), run.attributionEndedAt);

  DiagnosticsDate asked[2];
  // Stands in for the sample store: it notes the window it is asked for and returns a single
  // sample at the window's start. It writes to asked by reference, so the window can be checked
  // after the call.
  const auto samples = [&](DiagnosticsDate from, DiagnosticsDate to, std::size_t limit) {
    asked[0] = from;
    asked[1] = to;
    EXPECT_EQ(limit, 12u);
    return std::vector<steam::SystemResourceSample>{{from, {}, 0}};
  };
  const auto copy = diagnosticsources::DiagnosticsPackageBuilder::redactedCompatibilityRun(
      document, DiagnosticsRedactor("/home/kelmartester", "kelmartester"), kNow, samples);
  // The window is wider than the run: 30 seconds before the start and 5 after the end of
  // attribution, here 13:56:39 to 14:02:14.
  EXPECT_EQ(asked[0], run.startedAt - std::chrono::seconds(30));
  EXPECT_EQ(asked[1], *run.attributionEndedAt + std::chrono::seconds(5));
  const json out = encode(copy);
  EXPECT_FALSE(out.contains("reportKey"));
  EXPECT_FALSE(out.at("logEvidence").contains("scannerVersion"));
  EXPECT_FALSE(out.at("logEvidence").contains("backendInitializationFailed"));
  // Searching the whole dump covers the game name, the executable path and the log excerpt at
  // once, and would also catch a field added later that skips redaction.
  EXPECT_EQ(out.dump().find("kelmartester"), std::string::npos) << out.dump();
  EXPECT_EQ(out.at("systemDuringRun").size(), 1u);
  EXPECT_EQ(out.at("graphicsAPIEvidence"), json::array());
  EXPECT_EQ(diagnosticsources::decodeCompatibilityRunDocument(out), copy);

  // Only the nine required keys read back with nothing else, and write back the same.
  const json bare = {{"sourceRecordID", "r"}, {"steamAppID", 1}, {"gameName", "g"}, {"executableName", "e"},
                     {"executablePath", "p"}, {"processID", 2}, {"backend", "dxmt"}, {"runtimeName", "n"},
                     {"startedAt", "2026-03-05T14:07:09Z"}};
  // Comparing whole objects shows that absent optional keys are not added on writing as null,
  // empty lists or defaults.
  EXPECT_EQ(encode(diagnosticsources::decodeCompatibilityRunDocument(bare)), bare);
  // Without samples in the window the key stays out.
  const auto none = diagnosticsources::DiagnosticsPackageBuilder::redactedCompatibilityRun(
      document, DiagnosticsRedactor("", ""), kNow,
      [](DiagnosticsDate, DiagnosticsDate, std::size_t) { return std::vector<steam::SystemResourceSample>{}; });
  EXPECT_FALSE(encode(none).contains("systemDuringRun"));
}

TEST(DiagnosticsSteamSessionSnapshot, BareSnapshotAndTheNWJSWindow) {
  const DiagnosticsRedactor redactor("", "");
  // The session and run are handed over as pointers, so the objects they point to must outlive
  // each snapshot call. Both are unset for the first snapshot and filled in for the second.
  diagnosticsources::DiagnosticsPackageBuilder::SteamSessionInputs inputs;
  inputs.steamStateLabel = "Stopped";
  inputs.now = kNow;
  const json bare = encode(diagnosticsources::DiagnosticsPackageBuilder::steamSessionSnapshot(inputs, redactor));
  // An exact comparison, so no optional key may appear without a session. The two NW.js lists are
  // the exception among the empty values: they are written even with nothing in them.
  EXPECT_EQ(bare, (json{{"activeSession", false}, {"state", "Stopped"}, {"runtimeOperation", "Idle"}, {"processCount", 0},
                        {"totalResidentBytes", 0}, {"nwjsPreparationFailures", json::array()},
                        {"nwjsPassThroughs", json::array()}}));

  auto session = SteamDiagnosticsSession::started(SteamDiagnosticsSession::Origin::compatibilityRun, kNow - std::chrono::hours(1));
  session = session.ending(kNow - std::chrono::minutes(1) + std::chrono::milliseconds(250));
  // The end is stretched to the last moment of its second. The session ends at 14:06:09.250, and
  // the window end must lie after 14:06:09.999 but before 14:06:10, so a record from later in that
  // same second still counts.
  const DiagnosticsDate windowEnd = diagnosticsources::DiagnosticsPackageBuilder::nwjsFailureWindowEnd(session, kNow);
  EXPECT_LT(windowEnd, kNow - std::chrono::minutes(1) + std::chrono::seconds(1));
  EXPECT_GT(windowEnd, kNow - std::chrono::minutes(1) + std::chrono::milliseconds(999));

  // Pass-throughs of the run's app near its start, in the session's window.
  history::DiagnosticsCompatibilityRunSnapshot run;
  run.steamAppID = 424242;
  run.startedAt = kNow - std::chrono::minutes(30);
  // The run lasts from 13:37:09 to 13:47:09.300; the odd 300 ms matter for the last two rows of
  // the table.
  run.endedAt = kNow - std::chrono::minutes(20) + std::chrono::milliseconds(300);
  struct Case {
    std::uint64_t appID;
    DiagnosticsDate startedAt;
    DiagnosticsDate endedAt;
    bool kept;
  };
  // The first two rows bracket the tolerance before the run's start: a record that ended 44
  // seconds earlier is kept, one that ended 46 seconds earlier is not. The third differs only in
  // its app. The last two test the end of the run's second: 300 + 600 ms gives 13:47:09.900, still
  // inside, while 300 + 700 ms gives 13:47:10.000, outside.
  const std::vector<Case> cases = {
      {424242, run.startedAt - std::chrono::seconds(50), run.startedAt - std::chrono::seconds(44), true},
      {424242, run.startedAt - std::chrono::seconds(50), run.startedAt - std::chrono::seconds(46), false},
      {424243, run.startedAt, run.startedAt + std::chrono::seconds(1), false},
      {424242, *run.endedAt + std::chrono::milliseconds(600), *run.endedAt + std::chrono::seconds(2), true},
      {424242, *run.endedAt + std::chrono::milliseconds(700), *run.endedAt + std::chrono::seconds(2), false},
  };
  // The log is written without naming a folder or an instance, and the snapshot reads it without
  // being given one. The unusual app number keeps these records apart from those of other apps,
  // which the size check below relies on.
  for (const Case& c : cases) nwjs::NWJSRuntimeLaunchFailureLog::recordPass({c.appID, c.startedAt, c.endedAt, "pass_through", {}});
  inputs.session = &session;
  inputs.run = &run;
  const auto snapshot = diagnosticsources::DiagnosticsPackageBuilder::steamSessionSnapshot(inputs, redactor);
  std::size_t kept = 0;
  for (const Case& c : cases) {
    // Dates are compared at full precision, so the snapshot in memory must still hold the
    // fractions; they go only when it is written.
    const bool found = std::any_of(snapshot.nwjsPassThroughs.begin(), snapshot.nwjsPassThroughs.end(), [&](const auto& entry) {
      return entry.steamAppID == c.appID && entry.startedAt == c.startedAt && entry.endedAt == c.endedAt;
    });
    EXPECT_EQ(found, c.kept) << (c.startedAt - run.startedAt).count();
    // A bool adds as 0 or 1, so this counts the rows expected to stay, here two.
    kept += c.kept;
  }
  // Finding the expected rows would not reveal a duplicate or a stray record from elsewhere in the
  // log; the equal count rules both out.
  EXPECT_EQ(snapshot.nwjsPassThroughs.size(), kept);
  EXPECT_EQ(snapshot.sessionOrigin, std::optional<std::string>("compatibilityRun"));
  // The encoded forms are compared, not the snapshots: a kept record starts at 13:47:09.900, and
  // its fraction is lost on writing, so the decoded snapshot would not equal the original.
  EXPECT_EQ(encode(diagnosticsources::DiagnosticsPackageBuilder::decodeSteamSessionSnapshot(encode(snapshot))), encode(snapshot));
  EXPECT_FALSE(snapshot.activeSession);
}

// A package writes every date in whole seconds, also those of the records it takes over
// from the NW.js log, the component installer and the graphics-API evidence, whose own
// files keep fractions.
TEST(DiagnosticsPackageDates, NestedRecordsAreWrittenInWholeSeconds) {
  // At 750 ms, cutting off and rounding to the nearest second give different answers: 14:07:09
  // against 14:07:10. The expected text is the first.
  const DiagnosticsDate late = kNow + std::chrono::milliseconds(750);
  // Matches a date followed by a decimal point after its seconds. Run over the whole dump, it
  // finds a fraction at any depth, including in keys that the exact checks do not name.
  const std::regex fraction(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.)");
  const json whole = "2026-03-05T14:07:09Z";

  diagnosticsources::DiagnosticsPackageBuilder::SteamSessionSnapshot session;
  session.state = "Stopped";
  session.runtimeOperation = "Idle";
  session.nwjsPreparationFailures = {{620, late, late, "missing_runtime", {}}};
  session.nwjsPassThroughs = {{620, late, late, "pass_through", {}}};
  session.nwjsAutomaticLaunch = nwjs::NWJSRuntimeLaunchFailureLog::Activation{late, true, std::nullopt};
  diagnosticsources::DiagnosticsPackageBuilder::NWJSComponentState component;
  component.lastInstall = nwjs::NWJSRuntimeComponentInstaller::Outcome{late, "installed", std::nullopt, std::nullopt};
  session.nwjsComponent = component;
  const json out = encode(session);
  EXPECT_FALSE(std::regex_search(out.dump(), fraction)) << out.dump(2);
  EXPECT_EQ(out.at("nwjsPreparationFailures").at(0).at("startedAt"), whole);
  EXPECT_EQ(out.at("nwjsComponent").at("lastInstall").at("at"), whole);
  EXPECT_EQ(out.at("nwjsAutomaticLaunch").at("activatedAt"), whole);
  // What is read back is the written second.
  EXPECT_EQ(diagnosticsources::DiagnosticsPackageBuilder::decodeSteamSessionSnapshot(out).nwjsPassThroughs.at(0).endedAt, kNow);

  diagnosticsources::DiagnosticsGraphicsAPIEvidence evidence;
  evidence.source = "Player.log";
  evidence.logModifiedAt = late;
  // The assignment goes through the type's own JSON conversion instead of encode, so that path has
  // to drop the fraction as well.
  const json written = evidence;
  EXPECT_EQ(written.at("logModifiedAt"), whole);
}

// An ended session reports the setup records it kept when it ended, even when the bottle
// has newer ones (a later launch's); an open one reads the bottle's since its start.
TEST(DiagnosticsSteamSessionSnapshot, SetupEvidenceOfAnEndedSessionIsItsOwn) {
  TempDir temp;
  const fs::path bottle = temp.path() / "steam";
  fs::create_directories(bottle);
  const DiagnosticsRedactor redactor("", "");
  const DiagnosticsDate start = kNow - std::chrono::minutes(10);
  // Recorded in the bottle at 14:06:09, which is after the start that all rows share, 13:57:09,
  // and after the end of the ended ones, 13:59:09. The returned record is what the open session is
  // expected to report.
  const auto newer = steam::SteamBaselineFlow::recordSetupFailure(steam::SteamBaselineFlow::SetupStage::repair, 5, bottle,
                                                                  temp.path() / "backups", kNow - std::chrono::minutes(1));
  SteamSetupFailure kept;
  kept.stage = SteamSetupStage::installer;
  kept.exitCode = 1;
  kept.recordedAt = start + std::chrono::seconds(30);
  const SteamInstallAttempt attempt{start, "run_installer", start + std::chrono::seconds(5), std::nullopt};

  const auto open = SteamDiagnosticsSession::started(SteamDiagnosticsSession::Origin::userLaunch, start);
  // ending gives back a changed copy and leaves open as it was, so the first row can still use it
  // as a running session.
  auto endedWithRecords = open.ending(start + std::chrono::minutes(2));
  endedWithRecords.steamInstall = attempt;
  endedWithRecords.steamSetupFailure = kept;
  const struct {
    const char* name;
    SteamDiagnosticsSession session;
    std::optional<SteamInstallAttempt> install;
    std::optional<SteamSetupFailure> failure;
  } rows[] = {
      {"open: the bottle's since the start", open, std::nullopt, newer},
      {"ended with records: its own", endedWithRecords, attempt, kept},
      {"ended without records: none", open.ending(start + std::chrono::minutes(2)), std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    diagnosticsources::DiagnosticsPackageBuilder::SteamSessionInputs inputs;
    inputs.steamStateLabel = "Stopped";
    inputs.now = kNow;
    // Points into the table itself, whose rows live until the end of the test.
    inputs.session = &row.session;
    inputs.steamPrefixURL = bottle;
    const auto snapshot = diagnosticsources::DiagnosticsPackageBuilder::steamSessionSnapshot(inputs, redactor);
    EXPECT_EQ(snapshot.steamInstall, row.install) << row.name;
    EXPECT_EQ(snapshot.steamSetupFailure, row.failure) << row.name;
    // Whole snapshots can be compared here, because every date in these records is already on a
    // whole second.
    EXPECT_EQ(diagnosticsources::DiagnosticsPackageBuilder::decodeSteamSessionSnapshot(encode(snapshot)), snapshot) << row.name;
  }
}

TEST(DiagnosticsManagedGraphicsSnapshot, OverrideNames) {
  struct Case {
    std::string text;
    std::string name;
  };
  // The name is the last part between backslashes that is not empty, so a trailing backslash does
  // not hide dxgi. Text without such a part comes back unchanged: the last row is two backslashes,
  // both in and out.
  for (const Case& c : std::vector<Case>{{"HKCU\\Software\\Wine\\DllOverrides\\d3d11", "d3d11"},
                                         {"d3d11", "d3d11"},
                                         {"dxgi\\", "dxgi"},
                                         {"", ""},
                                         {"\\\\", "\\\\"}})
    EXPECT_EQ(diagnosticsources::DiagnosticsManagedGraphicsSnapshot::overrideName(c.text), c.name) << c.text;
}

TEST(DiagnosticsManagedGraphicsSnapshot, BottleStates) {
  TempDir dir;
  const fs::path bottle = dir / "bottle";
  fs::create_directories(bottle / "drive_c/windows/system32");
  const fs::path store = dir / "graphics-routes.json";

  // Without a bottle only these two keys are written; in particular there is no routes object,
  // unlike the "no state" row below, which has one reading none.
  EXPECT_EQ(encode(diagnosticsources::DiagnosticsManagedGraphicsSnapshot::capture(std::nullopt, store, std::nullopt, std::nullopt,
                                                               dir / "plans.json", std::nullopt)),
            (json{{"manifestPresent", false}, {"appDefaults", json::array()}}));

  struct Case {
    const char* label;
    std::optional<launch::GraphicsRoutePublisher::State> state;
    std::string routeState;
    std::int64_t routeCount;
    // Also decides whether fromPlans is expected: both keys are written only when a state
    // belonging to this bottle was found.
    bool metalFXListed;
  };
  // The state is keyed by what bottlePath makes of the bottle, the same form the capture has to
  // match; a path spelled differently could make it look like another bottle's.
  auto stateWith = [&](bool pending) {
    auto state = launch::GraphicsRoutePublisher::State::of(launch::GraphicsRoutePublisher::bottlePath(bottle));
    state.confirmed = std::vector<launch::GraphicsRoutePublisher::Route>{{"C:\\Games\\A", "dxmt"}};
    // An empty list, but present, and presence is what counts: the word becomes pending even with
    // a confirmed list beside it. The expected count of 1 can then only come from the confirmed
    // route.
    if (pending) state.pending = std::vector<launch::GraphicsRoutePublisher::Route>{};
    state.fromPlans = true;
    return state;
  };
  // Marked as coming from plans, so that a leak of this foreign state into the snapshot would show
  // as a fromPlans key.
  auto other = launch::GraphicsRoutePublisher::State::of("/elsewhere");
  other.fromPlans = true;
  const std::vector<Case> cases = {
      {"no state", std::nullopt, "none", 0, false},
      {"another bottle's", other, "none", 0, false},
      {"confirmed", stateWith(false), "confirmed", 1, true},
      {"pending", stateWith(true), "pending", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the previous row's file, or a row without a state would read the old one. Removing a
    // file that does not exist is no error, so the first row passes too.
    fs::remove(store);
    if (c.state) launch::GraphicsRoutePublisher::saveState(*c.state, store);
    const json out = encode(diagnosticsources::DiagnosticsManagedGraphicsSnapshot::capture(bottle, store, std::nullopt, std::nullopt,
                                                                        dir / "plans.json", std::nullopt));
    EXPECT_FALSE(out.at("manifestPresent").get<bool>());
    EXPECT_EQ(out.at("routes").at("state"), json(c.routeState));
    EXPECT_EQ(out.at("routes").at("routeCount"), json(c.routeCount));
    EXPECT_EQ(out.at("routes").contains("metalFXAppIDs"), c.metalFXListed);
    EXPECT_EQ(out.at("routes").contains("fromPlans"), c.metalFXListed);
    // Written as an empty list when there are none, whereas the two parts checked next are left
    // out altogether.
    EXPECT_EQ(out.at("modLoaderProxies"), json::array());
    EXPECT_FALSE(out.contains("webView2"));
    EXPECT_FALSE(out.contains("dxmtPlaceholders"));
    EXPECT_EQ(encode(diagnosticsources::decodeManagedGraphicsSnapshot(out)), out);
  }
}

TEST(DiagnosticsManagedGraphicsSnapshot, TheWebView2SummaryOnlyWhereWebView2PlaysAPart) {
  TempDir dir;
  const fs::path bottle = dir / "bottle";
  fs::create_directories(bottle / "drive_c/windows/system32");
  const fs::path plans = dir / "backend-plans.json";
  // The plans file is read anew at each call, so the order matters: the first capture has to run
  // before the plan is saved.
  auto capture = [&](const std::optional<fs::path>& runtimeBinary) {
    return encode(diagnosticsources::DiagnosticsManagedGraphicsSnapshot::capture(bottle, dir / "graphics-routes.json", runtimeBinary, "120.0",
                                                              plans, std::nullopt));
  };
  EXPECT_FALSE(capture(std::nullopt).contains("webView2"));  // no runtime, rows, phase or plan needing it

  GraphicsBackendPlan plan;
  plan.steamAppID = 31;
  plan.gameName = "Web Game";
  plan.recipeRequiresWebView2 = true;
  webview2::WebView2HostEvidence host;
  host.marker = webview2::WebView2HostEvidence::Marker::loader;
  host.hostExecutable = "WebGame.exe";
  host.hostIsX64 = true;
  plan.analysis.webView2Host = host;
  // Checks the premise first: the recipe flag and the host evidence together must make WebView2
  // required, otherwise a missing summary below would say nothing about the capture.
  ASSERT_EQ(plan.webView2Requirement().kind, webview2::WebView2Requirement::Kind::required);
  graphics::plans::GraphicsBackendPlanStore::save({plan}, plans, kNow);
  const json withPlan = capture(std::nullopt);
  ASSERT_TRUE(withPlan.contains("webView2")) << withPlan.dump(2);
  // A reference into withPlan, which therefore has to be a named object that lives on; the later
  // withRuntime is a copy, since its source is a temporary.
  const json& web = withPlan.at("webView2");
  // The summary appears for the plan's need alone: the bottle has no runtime, which is told as
  // missing, and the expected version is still reported.
  EXPECT_EQ(web.at("runtime"), json("missing"));
  EXPECT_EQ(web.at("expectedVersion"), json("120.0"));
  EXPECT_EQ(web.at("routedToDXMT"), json(false));
  // Without a runtime binary to look into, the two support answers are unknown and left out, which
  // is not the same as false.
  EXPECT_FALSE(web.contains("launchPrepareCancel"));
  EXPECT_FALSE(web.contains("foreignWindowSurface"));
  // With a runtime binary that carries no marker, both support answers are written false.
  kelmar::testing::writeFile(dir / "runtime/bin/wine", "#!/bin/sh\n");
  const json withRuntime = capture(dir / "runtime/bin/wine").at("webView2");
  EXPECT_EQ(withRuntime.at("launchPrepareCancel"), json(false));
  EXPECT_EQ(withRuntime.at("foreignWindowSurface"), json(false));
}

}  // namespace
}  // namespace kelmar::diagnostics
