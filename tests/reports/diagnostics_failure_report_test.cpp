// The failure report model (its coding, derived texts, upload rule and prompt mute) and
// the factory's signal rules, evidence, keys, titles and summaries.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "platform/UserDefaults.h"
#include "reports/DiagnosticsFailureReport.h"
#include "reports/DiagnosticsFailureReportFactory.h"

namespace kelmar::reports {
namespace {
namespace diagnostics_failure_report_test {

namespace Factory = DiagnosticsFailureReportFactory;
using Category = DiagnosticsFailureCategory;
using Trigger = DiagnosticsFailureReportTrigger;
using Confidence = DiagnosticsFailureReportConfidence;
using std::chrono::seconds;
using graphics::plans::GraphicsBackend;

// A fixed instant instead of the clock keeps the expected times the same on each run.
const Date kNoon = Date(seconds(1'769'860'800));
// The letters are upper case here, while the launch key and the launch sentence expected below are
// lower case, so a lost case conversion makes those checks fail.
const std::string kLaunchID = "5F0C7B9A-1111-4222-8333-ABCDEFABCDEF";

// The bare report that the model tests start from. It sets no game, evidence, session ID or
// protected startup flag, and several checks depend on those being absent, so a value added here
// changes what they prove.
DiagnosticsFailureReport storedReport() {
  DiagnosticsFailureReport r;
  r.id = "AAAAAAAA-0000-4000-8000-000000000000";
  r.createdAt = kNoon;
  r.dedupeKey = "launch:x";
  r.title = "t";
  r.summary = "s";
  r.trigger = Trigger::steamSetupFailed;
  r.packagePath = "/p/KelmarDiagnostics-1";
  return r;
}

// Starts from a full encoding and edits the JSON by hand to imitate older stored forms, then
// decodes and encodes again. This guards reports already on disk: optional fields that are unset
// must stay out of the JSON instead of appearing as null.
TEST(DiagnosticsFailureReport, OlderFormsDecodeAndKeepTheirShape) {
  auto r = storedReport();
  r.game = DiagnosticsFailureReportGame{730, "Game", "", "", kNoon};
  nlohmann::json json = r;
  // Without its source key the game must still decode, and it comes back as unknownLegacy. The
  // second encoding then writes that value out as "unknown_legacy".
  json["game"].erase("source");
  EXPECT_FALSE(json.contains("uploadIdempotencyKey"));
  EXPECT_FALSE(json.contains("protectedStartupBlocker"));
  EXPECT_FALSE(json.contains("launchSnapshot"));
  // An explicit null must read the same as a key that is not there.
  json["steamSessionID"] = nullptr;
  const auto decoded = json.get<DiagnosticsFailureReport>();
  EXPECT_EQ(decoded.game->source, DiagnosticsFailureReportGame::Source::unknownLegacy);
  EXPECT_FALSE(decoded.steamSessionID);
  const nlohmann::json again = decoded;
  EXPECT_EQ(again["game"]["source"], "unknown_legacy");
  EXPECT_FALSE(again.contains("uploadIdempotencyKey"));
  EXPECT_EQ(decoded, r);

  // Each pass spoils one enum text in an otherwise valid report. An unknown value has to fail the
  // whole decode rather than fall back to a default.
  for (const auto& [key, value] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"trigger", "steam_launcher_exited"}, {"confidence", "low"}, {"failureCategory", "other"}}) {
    // A new copy on each pass keeps the previous bad value from causing the throw.
    auto broken = nlohmann::json(r);
    broken[key] = value;
    EXPECT_ANY_THROW(broken.get<DiagnosticsFailureReport>()) << key;
  }
  // IDs are brought to one letter case on decoding: the lower case form compares equal to the
  // upper case r.id. Text that is not a UUID throws instead of being kept.
  auto lower = nlohmann::json(r);
  lower["id"] = "aaaaaaaa-0000-4000-8000-000000000000";
  EXPECT_EQ(lower.get<DiagnosticsFailureReport>().id, r.id);
  lower["id"] = "not-a-uuid";
  EXPECT_ANY_THROW(lower.get<DiagnosticsFailureReport>());
  // The package path is required, unlike the optional fields above, so its absence is an error.
  auto missing = nlohmann::json(r);
  missing.erase("packagePath");
  EXPECT_ANY_THROW(missing.get<DiagnosticsFailureReport>());
}

TEST(DiagnosticsFailureReport, TheProtectedStartupRule) {
  auto r = storedReport();
  r.failureCategory = Category::antiCheatOrDRM;
  // With no stored flag, no game and no evidence, the category alone does not decide. The same
  // report gives false or true depending on the second argument.
  EXPECT_FALSE(DiagnosticsFailureReportUploadPolicy::isProtectedStartupBlocker(r, false));
  EXPECT_TRUE(DiagnosticsFailureReportUploadPolicy::isProtectedStartupBlocker(r, true));
  // A stored true settles the matter even when the second argument is false.
  r.protectedStartupBlocker = true;
  EXPECT_TRUE(DiagnosticsFailureReportUploadPolicy::isProtectedStartupBlocker(r, false));
  r.protectedStartupBlocker = false;
  r.game = DiagnosticsFailureReportGame{730, "Game", "", "", kNoon};
  r.failureCategory = Category::graphicsBackendFailure;
  EXPECT_TRUE(DiagnosticsFailureReportUploadPolicy::canUpload(r, false));
  // The main category is still a graphics failure and the stored flag is still false, yet one
  // piece of anti-cheat evidence is enough to refuse the upload. A stored false therefore does not
  // overrule the evidence.
  r.evidence.push_back({"0-x-y", Category::antiCheatOrDRM, "x", "y", "l"});
  EXPECT_FALSE(DiagnosticsFailureReportUploadPolicy::canUpload(r, false));
}

TEST(DiagnosticsFailureReport, TheAutomaticPromptMute) {
  const kelmar::testing::TempDir dir;
  platform::UserDefaults defaults(dir.path() / "defaults.json");
  // The setting is written under a literal key, not through autoPromptMutedKey, so a renamed key
  // fails here instead of silently dropping mutes that users have already saved.
  defaults.set("kelmar.failureReportAutoPromptMuted.730", true);
  EXPECT_EQ(DiagnosticsFailureReport::autoPromptMutedKey(730), "kelmar.failureReportAutoPromptMuted.730");
  // Without an app ID there is no key to look up, and the prompt stays allowed. The last check
  // shows that muting 730 leaves 440 alone.
  EXPECT_TRUE(DiagnosticsFailureReport::allowsAutoPrompt(std::nullopt, defaults));
  EXPECT_FALSE(DiagnosticsFailureReport::allowsAutoPrompt(730, defaults));
  EXPECT_TRUE(DiagnosticsFailureReport::allowsAutoPrompt(440, defaults));
}

TEST(DiagnosticsFailureReport, UploadStatesAndLabels) {
  namespace State = DiagnosticsFailureReportUploadState;
  // Equality has to compare what a state carries and not just its kind: two Failed states differ
  // by message, and two Accepted states differ by their second value alone.
  EXPECT_NE(State::State(State::Failed{"a"}), State::State(State::Failed{"b"}));
  EXPECT_NE(State::State(State::Accepted{"L", "R"}), State::State(State::Accepted{"L", "S"}));
  EXPECT_EQ(State::State(State::Accepted{"L", "R"}), State::State(State::Accepted{"L", "R"}));
  EXPECT_TRUE(State::isBusy(State::Uploading{3}));
  EXPECT_FALSE(State::isBusy(State::Idle{}));
  // The count travels with Uploading. Preparing answers with no value rather than 0, so a caller
  // can tell "not known yet" from "nothing replaced".
  EXPECT_EQ(State::redactionReplacementCount(State::Uploading{3}), 3);
  EXPECT_EQ(State::redactionReplacementCount(State::Preparing{}), std::nullopt);
  EXPECT_EQ(storedReport().primaryContextLabel(), "Setup issue detected");
  EXPECT_FALSE(describesGameResult(Trigger::launchInterrupted));
  // This is the same text that the decoding test uses as a bad trigger, so parsing by hand and
  // decoding from JSON agree on refusing it.
  EXPECT_EQ(triggerFromRaw("steam_launcher_exited"), std::nullopt);
}

// Builds a package result whose evidence entries share the main category and are numbered rule0,
// rule1 and so on, which lets a test see which ones were kept. The two replacement counts, 2 and
// 1, add up to the 3 expected in ARunsReport.
diagnostics::DiagnosticsPackageResult package(Category category = Category::unknown, int evidence = 0) {
  diagnostics::DiagnosticsPackageResult result;
  result.packageURL = "/packages/KelmarDiagnostics-1";
  result.classification.primaryCategory = category;
  for (int i = 0; i < evidence; ++i) {
    result.classification.evidence.push_back({category, "rule" + std::to_string(i), "games/log.txt", "line"});
  }
  result.includedLogCount = 2;
  result.redactionSummary.replacements = {{"uuid", 2}, {"email", 1}};
  return result;
}

// A run that ended with exit code -3. The end time stays 12 seconds after the start whatever
// duration is passed, so cases that vary the duration test durationSeconds alone.
history::DiagnosticsCompatibilityRunSnapshot crashedRun(std::optional<double> duration) {
  history::DiagnosticsCompatibilityRunSnapshot run;
  run.sourceRecordID = "730-session-1769860800-4";
  run.steamAppID = 730;
  run.gameName = "Game";
  run.executableName = "game.exe";
  run.backend = "dxmt";
  run.startedAt = kNoon;
  run.endedAt = kNoon + seconds(12);
  run.durationSeconds = duration;
  run.exitCode = -3;
  return run;
}

// A finished launch on DXMT with its cleanup committed. Callers choose the outcome, the reason and
// whether a window was seen, and then overwrite single fields for rarer states such as an
// interrupted stage.
LaunchSnapshot launch(std::optional<LaunchSnapshot::Outcome> outcome, std::optional<std::string> reason,
                      bool window) {
  LaunchSnapshot snapshot;
  snapshot.id = kLaunchID;
  snapshot.startedAt = kNoon;
  snapshot.stage = LaunchSnapshot::Stage::finished;
  snapshot.outcome = outcome;
  snapshot.failureReason = std::move(reason);
  if (window) snapshot.firstWindowAt = kNoon + seconds(3);
  snapshot.cleanup = LaunchSnapshot::Cleanup::committed;
  snapshot.backend = GraphicsBackend::dxmt;
  return snapshot;
}

// Gives a report with one failed check, or one with no checks at all.
baseline::SteamBaselineRuntimeDoctorReport doctor(bool failing) {
  baseline::SteamBaselineRuntimeDoctorReport report;
  if (failing) report.checks.push_back({"wine", "Wine", "missing", baseline::SteamBaselineRuntimeDoctorCheckState::failure});
  return report;
}

// One row of the signal table. The confidence counts only when a trigger is expected, because the
// test returns early when no report is made.
struct SignalCase {
  const char* name;
  Factory::Failure failure;
  std::optional<Trigger> trigger;  // absent: no report
  Confidence confidence = Confidence::high;
};

// GoogleTest finds this by argument type and prints the case name. Without it a failing row would
// be shown as the raw bytes of the struct.
void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

// Builds the rows that pin which signal wins and how sure the report is. Each row starts from the
// same quiet failure, with an unknown category and no evidence, so what a row changes is what
// causes its result.
std::vector<SignalCase> signalCases() {
  const auto base = [] {
    Factory::Failure f;
    f.packageResult = package();
    f.now = kNoon + seconds(100);
    return f;
  };
  // Applies a change to a newly built failure, so no row sees another row's edits.
  const auto with = [&](auto change) {
    auto f = base();
    change(f);
    return f;
  };
  using O = LaunchSnapshot::Outcome;
  return {
      {"NoWindowAtAll", with([](auto& f) { f.launchSnapshot = launch(O::failed, "no_window", false); }),
       Trigger::gameExitedDuringStartup},
      {"NoWindowButAWindow", with([](auto& f) { f.launchSnapshot = launch(O::failed, "no_window", true); }),
       Trigger::launchCleanupDidNotFinish},
      {"FailedBeforeTheGame", with([](auto& f) { f.launchSnapshot = launch(O::failed, "x", false); }),
       Trigger::launchDidNotReachTheGame},
      {"CancelledGoesOn",
       with([](auto& f) {
         // A cancelled launch is not a failure in itself, so the search moves on to the next
         // signal. The timeout set beside it becomes the trigger.
         f.launchSnapshot = launch(O::failed, "cancelled", false);
         f.failureKind = SteamSessionFailureKind::steamLaunchTimeout;
       }),
       Trigger::steamLaunchTimeout},
      {"Interrupted",
       with([](auto& f) {
         // An interrupted launch has no outcome, so the stage has to carry the signal. The helper
         // sets the stage to finished, which is why it is replaced here.
         f.launchSnapshot = launch(std::nullopt, std::nullopt, false);
         f.launchSnapshot->stage = LaunchSnapshot::Stage::interrupted;
       }),
       Trigger::launchInterrupted},
      {"RanWithAWindow", with([](auto& f) { f.launchSnapshot = launch(O::ranWithWindow, std::nullopt, true); }),
       std::nullopt},
      {"DoctorWithAMessage",
       with([](auto& f) {
         // A failed check needs a failure message beside it to count. The next row has the same
         // failed check without a message and expects no report.
         f.doctorReport = doctor(true);
         f.failureMessage = "Wine missing";
       }),
       Trigger::runtimeDoctorFailure},
      {"DoctorWithoutAMessage", with([](auto& f) { f.doctorReport = doctor(true); }), std::nullopt},
      {"LauncherExited", with([](auto& f) { f.failureKind = SteamSessionFailureKind::steamLauncherExited; }),
       Trigger::steamLauncherFailed},
      {"SetupFailed", with([](auto& f) { f.failureKind = SteamSessionFailureKind::steamSetupFailed; }),
       Trigger::steamSetupFailed},
      {"ClassifiedWithAMessage",
       with([](auto& f) {
         // A classified log with one piece of evidence and a message is enough for a report, but
         // only at medium confidence.
         f.packageResult = package(Category::mediaFailure, 1);
         f.failureMessage = "boom";
       }),
       Trigger::classifiedLogFailure, Confidence::medium},
      {"CrashedAtStartup", with([](auto& f) { f.compatibilityRun = crashedRun(12.5); }), Trigger::gameExitedDuringStartup,
       Confidence::medium},
      {"CrashedAtTheLimit", with([](auto& f) { f.compatibilityRun = crashedRun(180.0); }),
       Trigger::gameExitedDuringStartup, Confidence::medium},
      {"CrashedLater",
       with([](auto& f) {
         // The startup limit includes its end: 180.0 seconds in the row above still counts as
         // startup, while 180.5 does not. The classified evidence here also raises the confidence
         // to high, where the row without a duration or evidence stays at medium.
         f.compatibilityRun = crashedRun(180.5);
         f.packageResult = package(Category::graphicsBackendFailure, 1);
       }),
       Trigger::gameExitedUnexpectedly, Confidence::high},
      {"CrashedWithoutDuration", with([](auto& f) { f.compatibilityRun = crashedRun(std::nullopt); }),
       Trigger::gameExitedUnexpectedly, Confidence::medium},
      {"QuitWithMinusOne",
       with([](auto& f) {
         // Exit code -1 is read as an ordinary quit, so this run gives no report, although -3
         // after a similar time would.
         f.compatibilityRun = crashedRun(60);
         f.compatibilityRun->exitCode = -1;
       }),
       std::nullopt},
      {"QuitWithMinusOneReportedByTheUser",
       with([](auto& f) {
         // The same quit becomes a report once the user asks for one. At 60 seconds it falls under
         // the 180 second limit, hence the startup trigger.
         f.compatibilityRun = crashedRun(60);
         f.compatibilityRun->exitCode = -1;
         f.allowUserInitiatedCompatibilityFailure = true;
       }),
       Trigger::gameExitedDuringStartup, Confidence::medium},
      {"UserReportWithoutLogs",
       with([](auto& f) {
         // The exit code is still -3 here, but a report asked for by the user needs at least one
         // included log, and a count of 0 gives none.
         f.compatibilityRun = crashedRun(60);
         f.allowUserInitiatedCompatibilityFailure = true;
         f.packageResult.includedLogCount = 0;
       }),
       std::nullopt},
      {"Nothing", base(), std::nullopt},
  };
}

class FactorySignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(FactorySignals, TriggerAndConfidence) {
  const auto& c = GetParam();
  const auto report = Factory::makeReportIfStrongFailure(c.failure);
  // Must be an ASSERT: a mismatch stops the test here, before the code below dereferences a
  // trigger that may be absent.
  ASSERT_EQ(report.has_value(), c.trigger.has_value());
  if (!report) return;
  EXPECT_EQ(report->trigger, *c.trigger);
  EXPECT_EQ(report->confidence, c.confidence);
}

// The case names become part of the test names, so each has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, FactorySignals, ::testing::ValuesIn(signalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Follows one crashed run through the texts and keys, then adds stronger key sources one at a time
// to show their order: the run's record ID, then its own reportKey, then the launch ID.
TEST(DiagnosticsFailureReportFactory, ARunsReport) {
  Factory::Failure f;
  f.packageResult = package();
  f.compatibilityRun = crashedRun(12.5);
  f.now = kNoon + seconds(100);
  const auto report = *Factory::makeReportIfStrongFailure(f);
  // The duration of 12.5 seconds appears as whole seconds, 12s.
  EXPECT_EQ(report.summary, "Game quit during startup \u00B7 Medium confidence \u00B7 Exit code: -3 \u00B7 Duration: 12s");
  EXPECT_EQ(report.title, "Game quit during startup");
  // The key is the source record ID without its last part: 730-session-1769860800-4 loses the
  // "-4", so records that differ only there share one key.
  EXPECT_EQ(report.dedupeKey, "compatibility:730-session-1769860800");
  EXPECT_EQ(report.game->source, DiagnosticsFailureReportGame::Source::steamRun);
  EXPECT_EQ(report.redactionReplacementCount, 3);
  EXPECT_EQ(report.protectedStartupBlocker, false);
  EXPECT_EQ(report.packagePath, "/packages/KelmarDiagnostics-1");
  // The upload key is an identifier of its own and must not reuse the report ID.
  EXPECT_NE(report.id, *report.uploadIdempotencyKey);
  f.compatibilityRun->reportKey = "compatibility:730-session-5";
  EXPECT_EQ(Factory::makeReportIfStrongFailure(f)->dedupeKey, "compatibility:730-session-5");
  // The run and its reportKey are still set, so this shows that a launch snapshot takes over the
  // key.
  f.launchSnapshot = launch(LaunchSnapshot::Outcome::failed, "x", false);
  EXPECT_EQ(Factory::makeReportIfStrongFailure(f)->dedupeKey, "launch:5f0c7b9a-1111-4222-8333-abcdefabcdef");
}

// The launch gives three sentences and the package eight entries, eleven in all. The cut to six
// keeps the three sentences and rule0 to rule2, so launch facts are not pushed out by log matches.
TEST(DiagnosticsFailureReportFactory, LaunchSentencesComeFirstAndSixAreKept) {
  Factory::Failure f;
  f.packageResult = package(Category::graphicsBackendFailure, 8);
  f.launchSnapshot = launch(LaunchSnapshot::Outcome::failed, "x", false);
  f.launchSnapshot->cleanup = LaunchSnapshot::Cleanup::restored;
  const auto report = *Factory::makeReportIfStrongFailure(f);
  ASSERT_EQ(report.evidence.size(), 6u);
  EXPECT_EQ(report.evidence[0].line,
            "Launch with Kelmar 5f0c7b9a-1111-4222-8333-abcdefabcdef changed settings for DXMT while preparing");
  EXPECT_EQ(report.evidence[0].id, "0-kelmar.launch-Launch with Kelmar");
  EXPECT_EQ(report.evidence[1].line, "Previous settings restored");
  EXPECT_EQ(report.evidence[2].line, "No window was ever observed for this launch");
  // The leading number is the place in the merged list, not in the package: rule0 comes first in
  // its package but gets 3 here, after sentences 0 to 2.
  EXPECT_EQ(report.evidence[3].id, "3-rule0-games/log.txt");
  EXPECT_EQ(report.evidence[5].rule, "rule2");
  EXPECT_EQ(report.title, "Launch stopped before the game started");
}

TEST(DiagnosticsFailureReportFactory, NoSentencesForAFailedNWJSPreparation) {
  // A window is reported as seen, so the sentence about no window has no cause to appear and the
  // empty list is the whole result.
  auto snapshot = launch(LaunchSnapshot::Outcome::failed, "NW.js launch preparation failed: x", true);
  snapshot.cleanup = LaunchSnapshot::Cleanup::notApplied;
  EXPECT_TRUE(Factory::launchEvidenceLines(&snapshot).empty());
  // A fallback still earns its sentence, and it is the only one.
  snapshot.fallbackUsed = true;
  snapshot.fallbackBackend = GraphicsBackend::dxvk;
  EXPECT_EQ(Factory::launchEvidenceLines(&snapshot), std::vector<std::string>{"Fell back to DXVK once"});
}

// Without a launch or a run the key comes from the failure kind and message, until a Steam session
// is known and takes over.
TEST(DiagnosticsFailureReportFactory, MessageAndSessionKeys) {
  Factory::Failure f;
  f.packageResult = package();
  f.failureKind = SteamSessionFailureKind::steamLaunchTimeout;
  EXPECT_EQ(Factory::makeReportIfStrongFailure(f)->dedupeKey, "message:steam_launch_timeout:unknown");
  // A blank message is treated in two ways: the key keeps it exactly as given, spaces and line
  // break included, while the summary leaves it out.
  f.failureMessage = "  \n ";
  const auto blank = *Factory::makeReportIfStrongFailure(f);
  EXPECT_EQ(blank.dedupeKey, "message:steam_launch_timeout:  \n ");
  EXPECT_EQ(blank.summary, "Steam launch timeout \u00B7 High confidence");
  // The session ID is raised to upper case in both the key and the report, the opposite of launch
  // IDs, which are lowered. The blank message is still set but no longer shapes the key.
  f.steamSession = diagnostics::SteamDiagnosticsSession{"abcdef00-1111-4222-8333-444455556666"};
  const auto session = *Factory::makeReportIfStrongFailure(f);
  EXPECT_EQ(session.dedupeKey, "steam-session:ABCDEF00-1111-4222-8333-444455556666:steam_launch_timeout");
  EXPECT_EQ(session.steamSessionID, "ABCDEF00-1111-4222-8333-444455556666");
  EXPECT_EQ(session.title, "Steam did not become ready");
}

TEST(DiagnosticsFailureReportFactory, ALaunchScopeNamesTheGame) {
  Factory::Failure f;
  f.packageResult = package();
  f.launchSnapshot = launch(LaunchSnapshot::Outcome::failed, "x", true);
  // The scope's times differ from the launch's on purpose of comparison: the report takes its
  // start from the launch at noon, not from the scope five seconds earlier, and its end from the
  // scope. The name and the first listed executable also come from the scope, and the backend from
  // the launch.
  f.gameLogScope = diagnostics::DiagnosticsGameLogScope{440, "Other", {"other.exe", "b.exe"}, std::nullopt,
                                                        kNoon - seconds(5), kNoon + seconds(50)};
  const auto report = *Factory::makeReportIfStrongFailure(f);
  EXPECT_EQ(report.game->title, "Other");
  EXPECT_EQ(report.game->executableName, "other.exe");
  EXPECT_EQ(report.game->backend, "DXMT");
  EXPECT_EQ(report.game->startedAt, kNoon);
  EXPECT_EQ(report.game->endedAt, kNoon + seconds(50));
  EXPECT_EQ(report.game->source, DiagnosticsFailureReportGame::Source::launchScope);
  EXPECT_EQ(report.title, "Other started, but Kelmar could not finish tidying up");
}

}  // namespace diagnostics_failure_report_test
}  // namespace
}  // namespace kelmar::reports
