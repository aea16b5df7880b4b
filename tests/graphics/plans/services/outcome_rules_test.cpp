// The elementary outcome rules: mode match, failures since success, the built-in
// Direct3D rules, the OpenGL and WineMetalGL failure evidence and applicability.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "graphics/plans/services/GraphicsBackendOutcomeRules.h"
#include "history/RunRecordFixtures.h"

namespace kelmar::graphics::plans {
namespace {

namespace Store = GraphicsBackendPlanStore;
using history::LocalCompatibilityBackend;
using history::LocalCompatibilityRunRecord;
using history::LocalCompatibilityRunSession;
using history::testing::RecordBuilder;
using history::testing::t;
using json = nlohmann::json;
using Resolved = installers::WineMetalGLRecovery::Resolved;
using Outcome = WineMetalGLRecoveryOutcome;
using Sessions = std::vector<LocalCompatibilityRunSession>;

// Every fixture in this file belongs to this app, so the app check passes by default; only the
// applicability test swaps in another number.
constexpr std::uint64_t kApp = 1;

// One ended session of app 1 from `start` lasting `seconds` (absent: unknown length).
LocalCompatibilityRunSession session(double start, std::vector<LocalCompatibilityRunRecord> records,
                                     std::optional<double> seconds = 30) {
  // The id is derived from the start alone, so two sessions with the same start share an id, as in
  // the rows that put a crash and a success both at 100.
  LocalCompatibilityRunSession out;
  out.id = "session-" + std::to_string(start);
  out.steamAppID = kApp;
  out.startedAt = t(start);
  // A session of unknown length still gets an end, one second after its start, because an absent
  // end means it is still running. Only durationSeconds stays empty, which keeps "ended, length
  // unknown" apart from "not ended".
  out.endedAt = t(start + seconds.value_or(1));
  out.durationSeconds = seconds;
  out.records = std::move(records);
  return out;
}

// Hands back the unfinished builder so that callers chain on length, exit code and evidence. What
// a caller leaves out stays at the builder's default, which some rows rely on, such as a run
// without any length.
RecordBuilder run(const std::string& id, double start, LocalCompatibilityBackend backend = LocalCompatibilityBackend::wineBuiltin) {
  return RecordBuilder(id, kApp, t(start)).backend(backend);
}

// A run that showed a window and quit cleanly, its backend confirmed.
LocalCompatibilityRunSession success(double start, LocalCompatibilityBackend backend = LocalCompatibilityBackend::wineBuiltin) {
  // The record's 30 seconds equal the default length of session(), so the run and its session
  // agree.
  return session(start, {run("ok-" + std::to_string(start), start, backend)
                             .ran(30)
                             .exit(0)
                             .evidence({{"showedWindow", true}, {"backendInitializationFailed", false}})});
}

// A crash after `seconds`: a strong failure on the built-in path when short enough.
LocalCompatibilityRunSession crash(double start, LocalCompatibilityBackend backend = LocalCompatibilityBackend::wineBuiltin,
                                   std::optional<double> seconds = 5) {
  // With no length given, the record still says 5 seconds and only the session's length is
  // unknown. With a length, both carry it: crash(0, backend, 200) is a 200 second run in a 200
  // second session.
  return session(start, {run("crash-" + std::to_string(start), start, backend).ran(seconds.value_or(5)).exit(-2)}, seconds);
}

// Takes its argument by value, so a table row keeps its own order and can be passed in both
// directions within one loop pass.
Sessions reversed(Sessions sessions) {
  std::reverse(sessions.begin(), sessions.end());
  return sessions;
}

// Turns a fixture time into the epoch seconds that a manifest date is written in, so an install
// date can be placed exactly on a session start: planInstalledAt with epochSeconds(100) has the
// game installed at t(100).
std::int64_t epochSeconds(double at) {
  return std::chrono::duration_cast<std::chrono::seconds>(t(at).time_since_epoch()).count();
}

// The fingerprint is present even when the date is absent, so std::nullopt here tests a missing
// date and not a missing fingerprint.
GraphicsBackendPlan planInstalledAt(std::optional<std::string> manifestLastUpdated) {
  GraphicsBackendPlan plan;
  plan.steamAppID = kApp;
  plan.analysisFingerprint = SteamGameAnalysisFingerprint{};
  plan.analysisFingerprint->manifestLastUpdated = std::move(manifestLastUpdated);
  return plan;
}

// ---- backend session success and failures since success

TEST(RunMatchesMode, MissingModesCountAsOffAndUnknownNeverMatches) {
  // A null json value means the record never gets that mode, which differs from the text
  // "unknown": absent counts as off and can match, while "unknown" fails even against a plan that
  // wants the mode off.
  struct Case {
    json highResolution, msync;
    std::optional<bool> planHighResolution, planMSync;
    bool matches;
  };
  // Both modes must agree. In the third row the record has no msync, which reads as off, while the
  // plan wants it on, so the result is false although high resolution matches.
  const Case cases[] = {
      {nullptr, nullptr, std::nullopt, std::nullopt, true},
      {nullptr, nullptr, false, false, true},
      {nullptr, nullptr, std::nullopt, true, false},
      {"on", "off", true, false, true},
      {"on", nullptr, false, std::nullopt, false},
      {"off", "on", std::nullopt, true, true},
      {"unknown", "off", false, false, false},
      {"on", "unknown", true, true, false},
      {"unknown", "unknown", std::nullopt, std::nullopt, false},
      // A mode this build cannot read makes the record undecodable: the run history
      // skips it on load, so no such record reaches the rules.
  };
  for (const auto& c : cases) {
    auto record = run("r", 0).ran(30).exit(0);
    // The field is set only for a real value, so the rows with nullptr test a record that lacks
    // the field and not one holding an explicit null.
    if (!c.highResolution.is_null()) record.set("highResolution", c.highResolution);
    if (!c.msync.is_null()) record.set("msync", c.msync);
    GraphicsBackendPlan plan;
    plan.outcomeHighResolution = c.planHighResolution;
    plan.outcomeMSync = c.planMSync;
    EXPECT_EQ(Store::runMatchesMode(session(0, {record}), plan), c.matches)
        << c.highResolution << " " << c.msync << " plan " << c.planHighResolution.value_or(false) << "/"
        << c.planMSync.value_or(false);
  }
}

TEST(RunMatchesMode, ReadsTheFailureRecordOfTheSession) {
  // The launcher ran in MSync mode; the game's crash, the diagnostics record, did not.
  const auto mixed = session(0, {run("launcher", 0).executable("Launcher.exe", "C:\\Launcher.exe").ran(30).exit(0).set("msync", "on"),
                                 run("game", 1).ran(5).exit(-2)});
  GraphicsBackendPlan plan;
  // The two expectations together pin down which record is read. The game's record has no msync
  // and so counts as off: it matches the bare plan and fails the MSync plan. Reading the
  // launcher's record would turn both results around.
  EXPECT_TRUE(Store::runMatchesMode(mixed, plan));
  plan.outcomeMSync = true;
  EXPECT_FALSE(Store::runMatchesMode(mixed, plan));
}

TEST(FailedSinceSuccess, ComparesTheLatestFailureWithTheLatestSuccessOnTheSameBackend) {
  const auto builtin = GraphicsBackend::wineBuiltin;
  // The expected value has three states: no value when there is no backend to ask about, otherwise
  // whether a failure is newer than the last success.
  struct Case {
    const char* name;
    std::optional<GraphicsBackend> backend;
    Sessions sessions;
    std::optional<bool> expected;
  };
  // A failure must start strictly later than the success, so crash(100) with success(100) gives
  // false. Sessions of other backends neither add a failure nor clear one: a DXVK success at 200
  // leaves the built-in crash at 100 standing. For auto_, the runs that count are those with an
  // unknown backend.
  const Case cases[] = {
      {"no backend", std::nullopt, {crash(10)}, std::nullopt},
      {"no sessions", builtin, {}, false},
      {"successes only", builtin, {success(0)}, false},
      {"failure after success", builtin, {success(9 * 3600), crash(10 * 3600)}, true},
      {"success after failure", builtin, {crash(9 * 3600), success(10 * 3600)}, false},
      {"same start", builtin, {crash(100), success(100)}, false},
      {"failure without any success", builtin, {crash(100)}, true},
      {"another backend fails", builtin, {success(0), crash(100, LocalCompatibilityBackend::dxvk)}, false},
      {"another backend succeeds", builtin, {crash(100), success(200, LocalCompatibilityBackend::dxvk)}, true},
      {"too long to be the backend's fault", builtin, {success(0), crash(100, LocalCompatibilityBackend::wineBuiltin, 200)}, false},
      {"auto reads unknown runs", GraphicsBackend::auto_, {crash(100, LocalCompatibilityBackend::unknown)}, true},
      {"auto ignores named backends", GraphicsBackend::auto_, {crash(100)}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Store::failedSinceSuccess(c.backend, c.sessions), c.expected) << c.name;
    // The same answer is required for the reversed list, so the rule has to compare start times
    // and may not lean on the position of a session, not even for equal starts.
    EXPECT_EQ(Store::failedSinceSuccess(c.backend, reversed(c.sessions)), c.expected) << c.name << " (reversed)";
  }
}

TEST(IsStrongBuiltinFailure, ShortBuiltinFailuresThatCrashedOrLoggedHardErrors) {
  struct Case {
    const char* name;
    LocalCompatibilityRunSession session;
    bool strong;
  };
  // One logged hard error is enough to make a short non-zero exit strong. It is paired with exit
  // code 1, which does not count as a crash by itself.
  const auto hardErrors = json{{"hardErrorCount", 1}};
  // The limit of 60 seconds is inclusive, and an unknown length does not rule a session out. A
  // failure category alone is too weak, as the exit -1 row shows. Shutdown, breakpoint and restart
  // markers each cancel a failure that would otherwise be strong. The last row needs the whole
  // session looked at, since its first record exits cleanly.
  const Case cases[] = {
      {"crash at exactly 60 s", crash(0, LocalCompatibilityBackend::wineBuiltin, 60), true},
      {"crash at 61 s", crash(0, LocalCompatibilityBackend::wineBuiltin, 61), false},
      {"unknown length with hard errors", session(0, {run("r", 0).exit(1).evidence(hardErrors)}, std::nullopt), true},
      {"error exit without hard errors", session(0, {run("r", 0).ran(5).exit(-1).set("failureCategory", "graphics_backend_failure")}), false},
      {"no failure", session(0, {run("r", 0).ran(5).exit(0).evidence({{"showedWindow", true}})}), false},
      {"another backend", crash(0, LocalCompatibilityBackend::dxvk), false},
      {"after Unity shut down", session(0, {run("r", 0).ran(5).exit(-2).set("unityShutdownCompleted", true)}), false},
      {"Rosetta breakpoints",
       session(0, {run("r", 0).ran(5).exit(-2).evidence({{"rosettaHardwareBreakpointsUnsupported", true}})}), false},
      {"Steam restart", session(0, {run("r", 0).ran(5).exit(1).evidence(hardErrors).set("steamRelaunchRequested", true)}),
       false},
      {"crash of a second record", session(0, {run("a", 0).ran(5).exit(0), run("b", 1).ran(3).exit(-1073741819)}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(Store::isStrongBuiltinFailure(c.session), c.strong) << c.name;
  // A session may hold no records at all, so the rule must give false here without reaching for a
  // first record.
  EXPECT_FALSE(Store::isStrongBuiltinFailure(session(0, {})));
}

// ---- built-in Direct3D outcome rules

TEST(LatestDecisiveOutcome, TheLatestSuccessDecidesUnlessTwoStrongBuiltinFailuresFollowedIt) {
  const auto dxvk = LocalCompatibilityBackend::dxvk;
  // A session without an end cannot decide anything, even though its record already looks like a
  // success. On its own it leaves the question open.
  auto running = success(0);
  running.endedAt.reset();
  // A quiet exit on a legacy-only OpenGL context: no window, exit 0 within 15 s.
  const auto quietLegacy =
      session(0, {run("quiet", 0).ran(5).exit(0).evidence({{"openGLLegacyContextOnly", true}, {"showedWindow", false}})}, 5);
  // True means a built-in success decides, false means the evidence points away from the built-in
  // path, and no value means nothing decisive was found.
  struct Case {
    const char* name;
    Sessions sessions;
    std::optional<bool> expected;
  };
  // After a success at 0, one strong crash keeps true and a second turns it to false. The weak
  // pair does not count: one lasts 90 seconds, over the limit of 60, and the other exits with 1
  // without hard errors. With no success, one strong crash leaves the question open, two give
  // false, and a single quiet legacy OpenGL exit is enough for false. For equal starts the success
  // given last wins, so here list order does matter.
  const Case cases[] = {
      {"no sessions", {}, std::nullopt},
      {"only a running session", {running}, std::nullopt},
      {"only unknown backends", {success(0, LocalCompatibilityBackend::unknown)}, std::nullopt},
      {"builtin success", {success(0)}, true},
      {"one strong failure after it", {success(0), crash(100)}, true},
      {"two strong failures after it", {success(0), crash(100), crash(200)}, false},
      {"two weak failures after it",
       {success(0), crash(100, LocalCompatibilityBackend::wineBuiltin, 90),
        session(200, {run("error", 200).ran(5).exit(1).set("failureCategory", "graphics_backend_failure")})},
       true},
      {"strong failures before it", {crash(0), crash(100), success(200)}, true},
      {"builtin then DXVK success", {success(10 * 3600), success(11 * 3600, dxvk)}, false},
      {"DXVK then builtin success", {success(10 * 3600, dxvk), success(11 * 3600)}, true},
      {"equal starts, builtin given last", {success(100, dxvk), success(100)}, true},
      {"equal starts, DXVK given last", {success(100), success(100, dxvk)}, false},
      {"running success ignored", {success(0, dxvk), [] { auto s = success(100); s.endedAt.reset(); return s; }()}, false},
      {"no success, one strong failure", {crash(0)}, std::nullopt},
      {"no success, two strong failures", {crash(0), crash(100)}, false},
      {"no success, quiet legacy OpenGL failure", {quietLegacy}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Store::latestDecisiveOutcomeIsBuiltinSuccess(c.sessions), c.expected) << c.name;
  // Sessions come newest first from the grouper; only start times order them.
  EXPECT_EQ(Store::latestDecisiveOutcomeIsBuiltinSuccess(reversed({success(10 * 3600), success(11 * 3600, dxvk)})), false);
}

TEST(LatestDecisiveOutcome, APlanCountsOnlyRunsOfTheInstalledBuildInItsMode) {
  // The install falls at t(100) and both plan modes are left unset, which stands for off and so
  // matches the plain success fixtures.
  auto plan = planInstalledAt(std::to_string(epochSeconds(100)));
  EXPECT_EQ(Store::latestDecisiveOutcomeIsBuiltinSuccess({success(0)}), true);
  // The same session that decides without a plan is dropped here because it started before the
  // install. With nothing left the result is no value, not false.
  EXPECT_EQ(Store::latestDecisiveOutcomeIsBuiltinSuccess({success(0)}, plan), std::nullopt);
  // A run that starts exactly at the install time already belongs to the installed build.
  EXPECT_EQ(Store::latestDecisiveOutcomeIsBuiltinSuccess({success(100)}, plan), true);
  EXPECT_EQ(Store::latestDecisiveOutcomeIsBuiltinSuccess({success(100, LocalCompatibilityBackend::dxvk), success(0)}, plan), false);

  // The plan now wants MSync, while success(200) carries no msync value and so counts as off. It
  // starts late enough and is left out for its mode alone.
  plan.outcomeMSync = true;
  EXPECT_EQ(Store::latestDecisiveOutcomeIsBuiltinSuccess({success(200)}, plan), std::nullopt);
  auto msyncRun = success(200);
  // The mode is written into the finished record, as the builder is already gone by now. The msync
  // field shares its enum type with the high resolution mode.
  msyncRun.records.front().msync = history::HighResolutionRunMode::on;
  EXPECT_EQ(Store::latestDecisiveOutcomeIsBuiltinSuccess({msyncRun}, plan), true);
}

TEST(WineBuiltinD3DFailed, ABuiltinBackendFailureWithTheFeatureLevelMarker) {
  const auto marker = json{{"wineD3DFeatureLevelUnsupported", true}};
  // Session and record get the same length, so a row cannot pass or fail because the two disagree.
  const auto markedRun = [&](std::int32_t code, double seconds, LocalCompatibilityBackend backend) {
    return session(0, {run("r", 0, backend).ran(seconds).exit(code).evidence(marker)}, seconds);
  };
  struct Case {
    const char* name;
    Sessions sessions;
    bool expected;
  };
  // The marker alone is not enough and neither is a failure alone: exit 0 with the marker and a
  // crash without it both give false. The run must also be short, as 20 seconds counts and 200
  // does not. Unlike failedSinceSuccess, a built-in success at 100 leaves the earlier marked
  // failure in force.
  const Case cases[] = {
      {"no sessions", {}, false},
      {"exit 1 after 20 s", {markedRun(1, 20, LocalCompatibilityBackend::wineBuiltin)}, true},
      {"exit 0", {markedRun(0, 20, LocalCompatibilityBackend::wineBuiltin)}, false},
      {"exit 1 after 200 s", {markedRun(1, 200, LocalCompatibilityBackend::wineBuiltin)}, false},
      {"another backend", {markedRun(1, 20, LocalCompatibilityBackend::d3DMetal)}, false},
      {"crash without the marker", {crash(0)}, false},
      {"a later success does not clear it", {markedRun(1, 20, LocalCompatibilityBackend::wineBuiltin), success(100)}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(Store::wineBuiltinD3DFailedSinceSuccess(c.sessions), c.expected) << c.name;
}

// ---- OpenGL and WineMetalGL failure evidence

Resolved answered(const std::string& nativeRunID, Outcome outcome) {
  // A retry is tied to the native run it answers through that run's record id, so nativeRunID must
  // equal the id given to run() or the attempt has no effect on the row.
  Resolved resolved;
  resolved.attempt.appID = kApp;
  resolved.attempt.nativeRunID = nativeRunID;
  resolved.outcome = outcome;
  return resolved;
}

TEST(NativeOpenGLFailure, BuiltinBackendFailuresThatOpenGLExplains) {
  using Names = std::vector<std::string>;
  const auto legacy = session(0, {history::testing::legacyOpenGLFailure("legacy", kApp, t(0))}, 5);
  const auto quiet =
      session(0, {run("quiet", 0).ran(5).exit(0).evidence({{"openGLLegacyContextOnly", true}, {"showedWindow", false}})}, 5);
  // Kept in a variable because a later row needs the generated id of its record to build an
  // attempt that answers this very crash.
  const auto crashed = crash(0);
  // The two results come from separate functions. The list of executables takes no attempts, so a
  // row can expect false and still name Game.exe.
  struct Case {
    const char* name;
    Sessions sessions;
    GraphicsAPIKind api;
    std::vector<Resolved> attempts;
    bool failed;
    Names executables;
  };
  // A legacy context failure speaks for itself even when the API is unknown, while a crash needs
  // the game to be known as OpenGL. A retry that failed or was inconclusive withdraws the
  // evidence; pending and abandoned ones leave it as it was. The quiet exit works the other way
  // round: it counts only once a retry has succeeded.
  const Case cases[] = {
      {"no sessions", {}, GraphicsAPIKind::openGL, {}, false, {}},
      {"legacy context", {legacy}, GraphicsAPIKind::unknown, {}, true, {"Game.exe"}},
      {"legacy context, retry pending", {legacy}, GraphicsAPIKind::unknown, {answered("legacy", Outcome::pending)}, true, {"Game.exe"}},
      {"legacy context, retry abandoned", {legacy}, GraphicsAPIKind::unknown, {answered("legacy", Outcome::abandoned)}, true,
       {"Game.exe"}},
      {"legacy context, retry failed", {legacy}, GraphicsAPIKind::openGL, {answered("legacy", Outcome::failed)}, false, {"Game.exe"}},
      {"legacy context, retry inconclusive", {legacy}, GraphicsAPIKind::openGL, {answered("legacy", Outcome::inconclusive)}, false,
       {"Game.exe"}},
      {"attempt for another run", {legacy}, GraphicsAPIKind::unknown, {answered("other", Outcome::failed)}, true, {"Game.exe"}},
      {"quiet exit, no attempt", {quiet}, GraphicsAPIKind::unknown, {}, false, {"Game.exe"}},
      {"quiet exit, retry succeeded", {quiet}, GraphicsAPIKind::unknown, {answered("quiet", Outcome::succeeded)}, true,
       {"Game.exe"}},
      {"crash of an OpenGL game", {crashed}, GraphicsAPIKind::openGL, {}, true, {"Game.exe"}},
      {"crash of an OpenGL game, retry failed", {crashed}, GraphicsAPIKind::openGL, {answered(crashed.records[0].id, Outcome::failed)},
       false, {"Game.exe"}},
      {"crash, API unknown", {crashed}, GraphicsAPIKind::unknown, {}, false, {}},
      {"crash, Vulkan", {crashed}, GraphicsAPIKind::vulkan, {}, false, {}},
      {"crash, Direct3D 11", {crashed}, GraphicsAPIKind::d3d10Or11, {}, false, {}},
      {"crash after 200 s", {crash(0, LocalCompatibilityBackend::wineBuiltin, 200)}, GraphicsAPIKind::openGL, {}, false, {}},
      {"crash of unknown length", {crash(0, LocalCompatibilityBackend::wineBuiltin, std::nullopt)}, GraphicsAPIKind::openGL, {}, true,
       {"Game.exe"}},
      {"crash on DXVK", {crash(0, LocalCompatibilityBackend::dxvk)}, GraphicsAPIKind::openGL, {}, false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Store::nativeOpenGLFailedSinceSuccess(c.sessions, c.api, c.attempts), c.failed) << c.name;
    EXPECT_EQ(Store::nativeOpenGLFailureExecutables(c.sessions, c.api), c.executables) << c.name;
  }
}

TEST(NativeOpenGLFailure, ExecutablesAreNamedOnceInAscendingOrder) {
  // The path is built from the name, so two runs with the same name also share a path and stand
  // for one executable.
  const auto crashing = [](const std::string& id, double start, const std::string& name) {
    return run(id, start).executable(name, std::string("C:\\Games\\") + name).ran(5).exit(-2);
  };
  // The first session holds two crashing programs, and both must be found, so records are judged
  // one by one and not by session. b.exe crashes again in the second session but is named once,
  // c.exe exits with 0 and is left out, and b1 comes before a1 so that the expected order can only
  // come from sorting.
  const Sessions sessions = {
      session(0, {crashing("b1", 0, "b.exe"), crashing("a1", 1, "A.exe"),
                  run("clean", 2).executable("c.exe", "C:\\Games\\c.exe").ran(5).exit(0)}),
      session(100, {crashing("b2", 100, "b.exe")}),
  };
  EXPECT_EQ(Store::nativeOpenGLFailureExecutables(sessions, GraphicsAPIKind::openGL),
            (std::vector<std::string>{"A.exe", "b.exe"}));
}

TEST(WineMetalGLFailed, TheLatestStartupFailureAgainstTheLatestSuccess) {
  const auto wmgl = LocalCompatibilityBackend::wineMetalGL;
  // A short non-zero exit that the run history did not mark as failed: weak evidence only.
  const auto exited = [&](double start, std::int32_t code, double seconds) {
    return session(start, {run("exit-" + std::to_string(start), start, wmgl).ran(seconds).exit(code)}, seconds);
  };
  const auto worked = [&](double start) {
    return session(start, {history::testing::wineMetalGLSuccess("ok-" + std::to_string(start), kApp, t(start))}, 40);
  };
  // The two flags are the expected results for the second argument of
  // wineMetalGLFailedSinceSuccess: unproven is for false and proven for true, where weak evidence
  // no longer counts.
  struct Case {
    const char* name;
    Sessions sessions;
    bool unproven, proven;
  };
  // A plain exit with 1 or -1 after 30 seconds counts only while unproven; after 61 seconds it
  // does not count at all. A crash counts either way until a success starts at the same time or
  // later, so crash(100) with worked(100) gives false twice.
  const Case cases[] = {
      {"no sessions", {}, false, false},
      {"exit 1 after 30 s", {exited(0, 1, 30)}, true, false},
      {"exit -1 after 30 s", {exited(0, -1, 30)}, true, false},
      {"exit 0", {exited(0, 0, 5)}, false, false},
      {"exit 1 after 61 s", {exited(0, 1, 61)}, false, false},
      {"crash", {crash(0, wmgl)}, true, true},
      {"crash, then success", {crash(0, wmgl), worked(100)}, false, false},
      {"success, then crash", {worked(0), crash(100, wmgl)}, true, true},
      {"crash and success at the same start", {crash(100, wmgl), worked(100)}, false, false},
      {"crash on the built-in path", {crash(0)}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Store::wineMetalGLFailedSinceSuccess(c.sessions, false), c.unproven) << c.name;
    EXPECT_EQ(Store::wineMetalGLFailedSinceSuccess(reversed(c.sessions), false), c.unproven) << c.name << " (reversed)";
    EXPECT_EQ(Store::wineMetalGLFailedSinceSuccess(c.sessions, true), c.proven) << c.name << " (proven)";
  }
}

// ---- outcome applicability

TEST(GameInstalledAt, OnlyAWholePositiveFiniteNumber) {
  struct Case {
    std::optional<std::string> text;
    std::optional<double> seconds;
  };
  // The whole text must be the number: "12abc" and " 12" are refused, though a lenient parser
  // would read 12 from both. "1e400" is beyond the range of a double, and "0" means no date
  // instead of the epoch. A fraction is allowed and kept.
  const Case cases[] = {
      {std::nullopt, std::nullopt}, {"0", std::nullopt},   {"-5", std::nullopt},        {"word", std::nullopt},
      {"", std::nullopt},           {"1e400", std::nullopt}, {"12abc", std::nullopt},   {" 12", std::nullopt},
      {"nan", std::nullopt},        {"1700000000", 1700000000}, {"1700000000.5", 1700000000.5},
  };
  for (const auto& c : cases) {
    const auto installed = Store::gameInstalledAt(planInstalledAt(c.text));
    // This has to be an ASSERT, since the lines below dereference the optional. On a mismatch the
    // test ends here and does not read an empty value.
    ASSERT_EQ(installed.has_value(), c.seconds.has_value()) << c.text.value_or("(absent)");
    if (c.seconds) {
      // The expected time goes through the same step from double seconds to clock ticks, so the
      // comparison can be exact, including the half second of the last row.
      EXPECT_EQ(*installed, std::chrono::system_clock::time_point{} +
                                std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(*c.seconds)))
          << *c.text;
    }
  }
  // No fingerprint at all is a separate case from a fingerprint without a date, and it must also
  // give no install time.
  GraphicsBackendPlan withoutFingerprint;
  EXPECT_EQ(Store::gameInstalledAt(withoutFingerprint), std::nullopt);
}

TEST(OutcomeIsApplicable, SameAppSameModeAndNoEarlierThanInstallAndValidAfter) {
  auto plan = planInstalledAt(std::to_string(epochSeconds(100)));
  // One limit lies after the install at t(100) and the other before it, so the rows can show that
  // both have to be met and that the later one decides.
  plan.backendOutcomeValidAfter = std::map<std::string, Date>{{"dxmt", t(200)}, {"dxvk", t(50)}};
  // Only the app id of the session is replaced; the record inside still names app 1. The row for
  // another app therefore shows that the session's own id is compared.
  const auto at = [](double start, LocalCompatibilityBackend backend, std::uint64_t app = kApp) {
    auto s = success(start, backend);
    s.steamAppID = app;
    return s;
  };
  const auto builtin = LocalCompatibilityBackend::wineBuiltin;
  struct Case {
    const char* name;
    LocalCompatibilityRunSession session;
    bool applicable;
  };
  // DXVK at 99 is past its own limit of 50 but before the install at 100, so it is refused. DXMT
  // at 199 is past the install but short of its limit of 200, so it is refused too. The built-in
  // path has no entry in the map and is held to the install time alone. Both limits include their
  // exact start.
  const Case cases[] = {
      {"another app", at(500, builtin, 2), false},
      {"builtin at the install time", at(100, builtin), true},
      {"builtin a second earlier", at(99, builtin), false},
      {"DXMT at its valid-after time", at(200, LocalCompatibilityBackend::dxmt), true},
      {"DXMT a second earlier", at(199, LocalCompatibilityBackend::dxmt), false},
      {"DXVK valid before the install", at(99, LocalCompatibilityBackend::dxvk), false},
      {"DXVK after the install", at(100, LocalCompatibilityBackend::dxvk), true},
  };
  for (const auto& c : cases) EXPECT_EQ(Store::outcomeIsApplicable(c.session, plan), c.applicable) << c.name;

  // A start at 500 passes the time checks, so the refusal can only come from the mode: the run has
  // no high resolution value and counts as off.
  plan.outcomeHighResolution = true;
  EXPECT_FALSE(Store::outcomeIsApplicable(at(500, builtin), plan));

  // An install date past what the clock holds still lies after every run.
  plan.outcomeHighResolution.reset();
  // Unlike "1e400", this value is finite and so is a proper install date, yet it is far more
  // seconds than a 64-bit tick count can hold. The assertion below makes sure the date is not
  // simply dropped, which would let the run pass.
  plan.analysisFingerprint->manifestLastUpdated = "1e300";
  ASSERT_TRUE(Store::gameInstalledAt(plan).has_value());
  EXPECT_FALSE(Store::outcomeIsApplicable(at(1e9, builtin), plan));

  // With neither a fingerprint nor a map there is no lower bound, so even a start far before the
  // fixtures' zero point is accepted.
  GraphicsBackendPlan bare;
  bare.steamAppID = kApp;
  EXPECT_TRUE(Store::outcomeIsApplicable(at(-1e6, builtin), bare));
  bare.analysisFingerprint = SteamGameAnalysisFingerprint{};
  // A date of "0" gives no install time, which leaves the map entry as the only bound: 299 is
  // refused and 300 accepted. The entry must work without an install date, and its key has to be
  // the backend's text name.
  bare.analysisFingerprint->manifestLastUpdated = "0";
  bare.backendOutcomeValidAfter = std::map<std::string, Date>{{"wine_builtin", t(300)}};
  EXPECT_FALSE(Store::outcomeIsApplicable(at(299, builtin), bare));
  EXPECT_TRUE(Store::outcomeIsApplicable(at(300, builtin), bare));
}

}  // namespace
}  // namespace kelmar::graphics::plans
