// The WineMetalGL recovery: which failed native run gets its one retry, how an attempt
// and the recorded runs turn into an outcome, the recovery file with its lock and ended
// Steam sessions, and the re-derivation of the plans.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/Json.h"
#include "base/Text.h"
#include "core/AppPaths.h"
#include "graphics/installers/WineMetalGLRecovery.h"
#include "graphics/plans/services/GraphicsBackendPlanServices.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "history/RunRecordFixtures.h"
#include "platform/SystemLog.h"
#include "support/TestSupport.h"
#include "support/LogLines.h"

namespace kelmar::graphics::installers {
namespace {

using kelmar::testing::LogLines;

namespace fs = std::filesystem;
namespace Recovery = WineMetalGLRecovery;
namespace Store = WineMetalGLRecoveryStore;
namespace Grouper = history::LocalCompatibilityRunSessionGrouper;
using history::LocalCompatibilityBackend;
using history::LocalCompatibilityRunRecord;
using history::LocalCompatibilityRunSession;
using history::testing::legacyOpenGLFailure;
using history::testing::RecordBuilder;
using history::testing::t;
using history::testing::wineMetalGLSuccess;
using kelmar::testing::TempDir;
using Outcome = WineMetalGLRecoveryAttempt::Outcome;

// Times in these tests are offsets in seconds through t(): t(0) is 2026-12-15T12:00:00Z, which
// follows from the store test, where t(100) is written as 12:01:40Z. Most scenes use this app ID,
// and a different ID such as 9 or 5000 marks a game that must not be mixed up with it.
constexpr std::uint64_t kApp = 4000;
// Written in upper case on purpose for the schema 1 test, which spells the same session in lower
// case and still expects the loaded attempt to equal one built from this constant.
const std::string kSteamSession = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
const std::string kOtherSession = "11111111-2222-4333-8444-555555555555";

LocalCompatibilityRunSession sessionOf(std::vector<LocalCompatibilityRunRecord> records) {
  return Grouper::session(std::move(records));
}

// The smallest plan the candidate rule accepts. The game name returns in the expected Candidate,
// and "Game.exe" is the executable that the launcher row of the rule table deliberately does not
// match.
plans::GraphicsBackendPlan planFor(std::uint64_t appID) {
  plans::GraphicsBackendPlan plan;
  plan.steamAppID = appID;
  plan.gameName = "Game " + std::to_string(appID);
  plan.analysis.api = plans::GraphicsAPIKind::openGL;
  plan.analysis.executableNames = {"Game.exe"};
  return plan;
}

// Builds an open attempt that counts as sent: no close time, no reason and notSent left alone.
// Tests that need another state call close() or set notSent afterwards.
WineMetalGLRecoveryAttempt attemptOf(std::uint64_t appID, const std::string& session, std::string nativeRunID,
                                     Date requestedAt) {
  WineMetalGLRecoveryAttempt attempt;
  attempt.appID = appID;
  attempt.steamSessionID = session;
  attempt.nativeRunID = std::move(nativeRunID);
  attempt.requestedAt = requestedAt;
  return attempt;
}

// ---- run identity

TEST(WineMetalGLRecoveryRunID, FirstStartedRecordWithTheSmallerIDOnEqualStarts) {
  // The order is shuffled so that neither position nor pid can explain the result. "0-later" has
  // the smallest ID and pid but starts a second late, so it drops out first. Of the two records at
  // t(0), "a-run" wins on its ID although it comes second and has the larger pid.
  const auto session = sessionOf({RecordBuilder("b-run", kApp, t(0)).pid(2).ran(3),
                                  RecordBuilder("a-run", kApp, t(0)).pid(3).ran(3),
                                  RecordBuilder("0-later", kApp, t(1)).pid(1).ran(3)});
  EXPECT_EQ(Recovery::runID(session), "a-run");

  // With no record to name the run, the session's own ID stands in, so a caller still gets a
  // usable identity.
  LocalCompatibilityRunSession empty;
  empty.id = "4000-session-1";
  EXPECT_EQ(Recovery::runID(empty), "4000-session-1");
}

// ---- candidate

struct CandidateScene {
  // The defaults form a scene that qualifies, so a test changes one input and sees the effect of
  // that input alone. The failed run starts at t(10) and ends at t(15), well inside the limits
  // when now is t(60).
  std::vector<LocalCompatibilityRunRecord> records{legacyOpenGLFailure("4000-100-1", kApp, t(10))};
  std::map<std::uint64_t, plans::GraphicsBackendPlan> plans{{kApp, planFor(kApp)}};
  std::vector<WineMetalGLRecoveryAttempt> attempts;
  Date steamStart = t(0);
  Date now = t(60);
  std::optional<Date> lastRequest;

  // Sessions are grouped again on every call, so a test may edit records after building the scene.
  // The request lookup ignores the app ID it is given and answers lastRequest for whichever game
  // is asked about.
  std::optional<Recovery::Candidate> run() const {
    return Recovery::candidate(Grouper::sessions(records), plans, attempts, kSteamSession, steamStart, now,
                               [&](std::uint64_t) { return lastRequest; });
  }
};

TEST(WineMetalGLRecoveryCandidate, AFreshLegacyOpenGLFailureQualifies) {
  CandidateScene scene;
  auto candidate = scene.run();
  ASSERT_TRUE(candidate);
  // Besides the app and the plan's game name, the candidate carries the native run's ID and its
  // start and end. The end at t(15) is what the 120 s age limit below is measured from.
  EXPECT_EQ(*candidate, (Recovery::Candidate{kApp, "Game 4000", "4000-100-1", t(10), t(15)}));
}

TEST(WineMetalGLRecoveryCandidate, EveryTestOfTheRule) {
  struct Case {
    const char* name;
    std::function<void(CandidateScene&)> change;
    bool qualifies;
  };
  // Limits are tested in pairs, one row on the limit and one just past it. The run ends at t(15),
  // so now = t(135) gives an age of exactly 120 s and still qualifies, while t(136) gives 121 s
  // and does not. The same pairing covers the 15 s run length and the 1 s request slack, where
  // t(10) + 1 s = t(11) is still allowed.
  const std::vector<Case> cases = {
      {"ended exactly 120 s ago", [](auto& s) { s.now = t(135); }, true},
      {"ended 121 s ago", [](auto& s) { s.now = t(136); }, false},
      {"lasted exactly 15 s", [](auto& s) { s.records = {legacyOpenGLFailure("4000-100-1", kApp, t(10), 15)}; }, true},
      {"lasted 16 s", [](auto& s) { s.records = {legacyOpenGLFailure("4000-100-1", kApp, t(10), 16)}; }, false},
      {"still running",
       [](auto& s) {
         // Without ran() the record has no end, so neither its length nor its age can be judged.
         // The legacy context evidence is present, which leaves the missing end as the reason for
         // the refusal.
         s.records = {RecordBuilder("4000-100-1", kApp, t(10)).exit(1).evidence({{"openGLLegacyContextOnly", true}})};
       },
       false},
      {"started before the Steam session", [](auto& s) { s.steamStart = t(11); }, false},
      {"not a legacy OpenGL start",
       [](auto& s) { s.records = {RecordBuilder("4000-100-1", kApp, t(10)).ran(5).exit(1).evidence({{"showedWindow", false}})}; },
       false},
      {"the game was started again",
       [](auto& s) { s.records.push_back(RecordBuilder("4000-200-30", kApp, t(30)).pid(200).ran(2).exit(0)); }, false},
      {"requested more than 1 s after the native start", [](auto& s) { s.lastRequest = t(11.5); }, false},
      {"requested exactly 1 s after the native start", [](auto& s) { s.lastRequest = t(11); }, true},
      {"an attempt of this Steam session exists",
       [](auto& s) {
         // The attempt is already closed and names a different native run, yet it still blocks.
         // The limit is one attempt per game and Steam session, whatever became of that attempt.
         auto attempt = attemptOf(kApp, kSteamSession, "4000-1-1", t(1));
         attempt.close("no run after the request", t(5));
         s.attempts = {attempt};
       },
       false},
      {"an attempt of another Steam session exists",
       [](auto& s) { s.attempts = {attemptOf(kApp, kOtherSession, "4000-1-1", t(1))}; }, true},
      {"no plan for the game", [](auto& s) { s.plans.clear(); }, false},
      {"the plan substitutes the game's executable and the run was a launcher",
       [](auto& s) {
         // The record has the evidence and length of a real legacy failure. It is refused because
         // the plan replaces the game's executable and this run was a different program, so its
         // failure says nothing about the game itself.
         s.plans[kApp].substitutesGameExecutable = true;
         s.records = {RecordBuilder("4000-100-1", kApp, t(10))
                          .executable("Launcher.exe", "C:\\Launchers\\Launcher.exe")
                          .ran(5)
                          .exit(1)
                          .evidence({{"openGLLegacyContextOnly", true}})};
       },
       false},
  };
  for (const auto& c : cases) {
    // A new scene per row keeps one row's change from leaking into the next.
    CandidateScene scene;
    c.change(scene);
    EXPECT_EQ(scene.run().has_value(), c.qualifies) << c.name;
  }
}

TEST(WineMetalGLRecoveryCandidate, TheNewestQualifyingRunWins) {
  CandidateScene scene;
  // Both runs must qualify by themselves for this to test the choice between them, which is why
  // app 5000 also gets a plan. Without that plan it would be dropped and the older run from t(10)
  // would win.
  scene.records = {legacyOpenGLFailure("4000-100-1", kApp, t(10)), legacyOpenGLFailure("5000-300-1", 5000, t(20))};
  scene.plans[5000] = planFor(5000);
  auto candidate = scene.run();
  ASSERT_TRUE(candidate);
  EXPECT_EQ(candidate->appID, 5000u);
}

TEST(WineMetalGLRecoveryCandidate, TheKnownInputSourceCrashStartsNoRetry) {
  CandidateScene scene;
  const std::uint64_t app = 1382330;
  scene.plans = {{app, planFor(app)}};
  // The exit code is 0xC0000005, an access violation, read as a signed 32-bit number, and the
  // excerpt names the same code. The legacy context flag is set as well, so on that evidence alone
  // the run would pass for a legacy OpenGL failure.
  scene.records = {RecordBuilder("1382330-100-1", app, t(10))
                       .ran(5)
                       .exit(-1073741819)
                       .evidence({{"openGLLegacyContextOnly", true},
                                  {"showedWindow", false},
                                  {"excerpt", {"0024:err:seh:user_callback_handler ignoring exception c0000005"}}})};
  EXPECT_FALSE(scene.run());
  // The same app with an ordinary legacy failure does qualify. The crash pattern blocks the retry,
  // not the app ID.
  scene.records = {legacyOpenGLFailure("1382330-100-1", app, t(10))};
  EXPECT_TRUE(scene.run());
}

TEST(WineMetalGLRecoveryCandidate, UserStartedAgain) {
  const std::vector<LocalCompatibilityRunRecord> records = {RecordBuilder("other-app", 9, t(30)),
                                                            RecordBuilder("same-at-end", kApp, t(15))};
  // Both comparisons are strict. A record starting exactly at the native run's end, t(15), is not
  // a new start, but with the end at t(14.9) it is. The other app's record at t(30) is later than
  // both ends and must be ignored.
  EXPECT_FALSE(Recovery::userStartedAgain(kApp, t(10), t(15), records, std::nullopt));
  EXPECT_TRUE(Recovery::userStartedAgain(kApp, t(10), t(14.9), records, std::nullopt));
  // With no records, only the last request decides. It may lie up to 1 s after the native start at
  // t(10), so t(11) still belongs to that start and t(11.001) counts as the user starting the game
  // again.
  EXPECT_FALSE(Recovery::userStartedAgain(kApp, t(10), t(15), {}, t(11)));
  EXPECT_TRUE(Recovery::userStartedAgain(kApp, t(10), t(15), {}, t(11.001)));
}

// ---- retry run

TEST(WineMetalGLRecoveryRetryRun, StartsWithinTheSlackAndNeverIsTheNativeRun) {
  const auto attempt = attemptOf(kApp, kSteamSession, "4000-100-1", t(100));
  // Takes the attempt by value so that the same helper serves the open attempt and its closed
  // copy. The lone session holds one record, which makes its start the session's start.
  auto retryStartingAt = [&](double start, WineMetalGLRecoveryAttempt a) {
    return Recovery::retryRun(a, {sessionOf({wineMetalGLSuccess("retry", kApp, t(start))})});
  };
  // The request was made at t(100) and a run may start up to 2 s before it: t(98) is accepted,
  // t(97) is not.
  EXPECT_TRUE(retryStartingAt(99, attempt));
  EXPECT_TRUE(retryStartingAt(98, attempt));
  EXPECT_FALSE(retryStartingAt(97, attempt));
  // Closing puts an upper end on the window, and that end is inclusive: closed at t(200), a run
  // starting at t(200) still belongs to the attempt and one at t(201) does not.
  auto closed = attempt;
  closed.close("Steam stopped", t(200));
  EXPECT_TRUE(retryStartingAt(200, closed));
  EXPECT_FALSE(retryStartingAt(201, closed));

  // The native run (matched by record id) never counts, another app's run neither; of
  // the rest the earliest wins.
  const std::vector<LocalCompatibilityRunSession> sessions = {
      sessionOf({wineMetalGLSuccess("later", kApp, t(150))}),
      sessionOf({wineMetalGLSuccess("4000-100-1", kApp, t(101))}),
      sessionOf({wineMetalGLSuccess("other", 9, t(100))}),
      sessionOf({wineMetalGLSuccess("first", kApp, t(120))}),
  };
  // Two sessions remain after the exclusions, starting at t(150) and t(120). The later one is
  // listed first, so taking the first match instead of the earliest start would return "later".
  auto run = Recovery::retryRun(attempt, sessions);
  ASSERT_TRUE(run);
  EXPECT_EQ(Recovery::runID(*run), "first");
}

// ---- outcome

TEST(WineMetalGLRecoveryOutcome, TheElevenRows) {
  const Date requested = t(100);
  auto open = attemptOf(kApp, kSteamSession, "4000-100-1", requested);
  auto closedAt = [&](double seconds) {
    auto a = open;
    a.close("Steam stopped", t(seconds));
    return a;
  };
  // A request that was not sent stays formally open here, with no close time. The outcome
  // therefore has to look at notSent itself and cannot rely on the attempt being closed.
  auto notSent = [&](std::optional<std::string> reason) {
    auto a = open;
    a.notSent = true;
    a.reason = std::move(reason);
    return a;
  };
  // Leaving out ran() makes a record that is still in progress. The records without backend()
  // stand for a retry that came up on something other than WineMetalGL.
  const auto running = RecordBuilder("retry", kApp, t(101)).backend(LocalCompatibilityBackend::wineMetalGL).build();
  const auto runningNative = RecordBuilder("retry", kApp, t(101)).build();
  const auto endedNative = RecordBuilder("retry", kApp, t(101)).ran(30).exit(0).evidence({{"showedWindow", true}}).build();
  const auto failedFast = RecordBuilder("retry", kApp, t(101)).backend(LocalCompatibilityBackend::wineMetalGL).ran(5).exit(1).build();
  // Exit code 0 does not save this run: it ended after 5 s without showing a window, which counts
  // as a failure just like the non-zero exit above.
  const auto quiet = RecordBuilder("retry", kApp, t(101))
                         .backend(LocalCompatibilityBackend::wineMetalGL)
                         .ran(5)
                         .exit(0)
                         .evidence({{"showedWindow", false}})
                         .build();
  // Both records start at t(101), so this one ends at t(116) and the next at t(141). A window
  // shown for exactly 15 s is too little for success, which takes a longer run. The end at t(141)
  // is the reference for the rows with a close time.
  const auto fifteen = wineMetalGLSuccess("retry", kApp, t(101), 15);
  const auto success = wineMetalGLSuccess("retry", kApp, t(101), 40);

  struct Case {
    const char* name;
    WineMetalGLRecoveryAttempt attempt;
    std::optional<LocalCompatibilityRunRecord> run;
    Outcome outcome;
    std::string reason;
  };
  // The leading number in a name is the row of the rule, and some rules have two cases. Rows 8 and
  // 10 differ only in the close time: the run ends at t(141), so a close at t(143) may itself have
  // ended the run and proves nothing, while a close at t(145) is far enough away for the success
  // to count. In row 3 the attempt's own close reason, "Steam stopped", does not show up in the
  // result.
  const std::vector<Case> cases = {
      {"1 waiting", open, std::nullopt, Outcome::pending, "waiting for the run"},
      {"2 not sent", notSent("request failed"), std::nullopt, Outcome::abandoned, "request failed"},
      {"2 not sent without a reason", notSent(std::nullopt), std::nullopt, Outcome::abandoned, "request not sent"},
      {"3 closed without a run", closedAt(200), std::nullopt, Outcome::abandoned, "no run after the request"},
      {"4 native run in progress", open, runningNative, Outcome::pending, "run is not on WineMetalGL"},
      {"5 native run ended", open, endedNative, Outcome::abandoned, "run was not on WineMetalGL"},
      {"5 native run in progress, not sent", notSent("request failed"), runningNative, Outcome::abandoned,
       "run was not on WineMetalGL"},
      {"6 WineMetalGL run in progress", open, running, Outcome::pending, "WineMetalGL run in progress"},
      {"7 closed while running", closedAt(200), running, Outcome::inconclusive, "closed before the WineMetalGL run ended"},
      {"8 ended 2 s before the close", closedAt(143), success, Outcome::inconclusive,
       "WineMetalGL run ended as the attempt closed"},
      {"9 failed fast", open, failedFast, Outcome::failed, "WineMetalGL run failed"},
      {"9 quiet exit", open, quiet, Outcome::failed, "WineMetalGL run failed"},
      {"10 succeeded", open, success, Outcome::succeeded, "WineMetalGL run succeeded with a window"},
      {"10 succeeded, closed 4 s after", closedAt(145), success, Outcome::succeeded,
       "WineMetalGL run succeeded with a window"},
      {"11 exactly 15 s", open, fifteen, Outcome::inconclusive, "WineMetalGL run proved nothing"},
  };
  for (const auto& c : cases) {
    std::vector<LocalCompatibilityRunSession> sessions;
    // An absent run becomes an empty session list, not a session without records.
    if (c.run) sessions.push_back(sessionOf({*c.run}));
    const auto judged = Recovery::outcome(c.attempt, sessions);
    EXPECT_EQ(judged.outcome, c.outcome) << c.name;
    EXPECT_EQ(judged.reason, c.reason) << c.name;
    // The run is reported back in every row that has one, including those where it was on the
    // wrong backend or proved nothing.
    EXPECT_EQ(judged.run.has_value(), c.run.has_value()) << c.name;
  }
}

TEST(WineMetalGLRecoveryResolved, PlanStatesUnprovenRunsAndTheAnsweringAttempt) {
  const auto native = sessionOf({legacyOpenGLFailure("4000-100-1", kApp, t(10))});
  // Exactly 15 s long, so whichever attempt owns this run becomes inconclusive instead of
  // succeeded.
  const auto retry = sessionOf({wineMetalGLSuccess("retry", kApp, t(101), 15)});
  auto first = attemptOf(kApp, kOtherSession, "4000-100-1", t(100));
  auto second = attemptOf(kApp, kSteamSession, "4000-100-1", t(100));
  second.notSent = true;
  // Closing at t(100) ends this attempt's window before the retry starts at t(101). The run
  // therefore goes to the first attempt only, although both name the same native run and request
  // time.
  second.close("Steam stopped", t(100));
  auto other = attemptOf(9, kSteamSession, "9-1-1", t(50));
  other.close("Steam stopped", t(60));
  const auto resolved = Recovery::resolve({first, second, other}, {native, retry});
  ASSERT_EQ(resolved.size(), 3u);
  EXPECT_EQ(resolved[0].outcome, Outcome::inconclusive);
  EXPECT_EQ(resolved[0].runSessionID, retry.id);
  EXPECT_EQ(resolved[1].outcome, Outcome::abandoned);
  // As the request was not sent, the attempt's stored reason is passed through, unlike for a sent
  // attempt closed without a run.
  EXPECT_EQ(resolved[1].reason, "Steam stopped");
  EXPECT_EQ(resolved[2].outcome, Outcome::abandoned);
  EXPECT_FALSE(resolved[2].runSessionID);

  // Equal request times: the later entry stands for the game.
  const auto states = Recovery::planStates(resolved);
  EXPECT_EQ(states, (std::map<std::uint64_t, Outcome>{{kApp, Outcome::abandoned}, {9, Outcome::abandoned}}));
  // Swapping the two entries flips the answer, which shows that list order decides a tie.
  EXPECT_EQ(Recovery::planStates({resolved[1], resolved[0]}).at(kApp), Outcome::inconclusive);
  auto newer = resolved[0];
  newer.attempt.requestedAt = t(101);
  // The newer request now comes first in the list and still wins, so the request time outranks the
  // position.
  EXPECT_EQ(Recovery::planStates({newer, resolved[1]}).at(kApp), Outcome::inconclusive);

  // Holds the session ID of the inconclusive retry. The two abandoned attempts have no run and add
  // nothing.
  EXPECT_EQ(Recovery::unprovenRuns(resolved), (std::set<std::string>{retry.id}));

  // An attempt is looked up by the native run it answers. Both attempts for this game name that
  // run, and the later entry is returned. The retry's own session is no attempt's native run, so
  // it finds nothing.
  auto answering = Recovery::attempt(native, resolved);
  ASSERT_TRUE(answering);
  EXPECT_EQ(answering->attempt, second);
  EXPECT_FALSE(Recovery::attempt(retry, resolved));

  const auto encoded = Recovery::encode(resolved[0]);
  EXPECT_EQ(encoded.at("outcome"), "inconclusive");
  EXPECT_EQ(encoded.at("runSessionID"), retry.id);
  EXPECT_FALSE(Recovery::encode(resolved[2]).contains("runSessionID"));
}

// ---- the recovery file

TEST(WineMetalGLRecoveryStore, UnusableFilesReadAsNoAttempts) {
  TempDir dir;
  const auto url = dir / "compatibility/winemetalgl-recovery.json";
  // Neither the file nor its folder exists yet, and this too must read as an empty list without an
  // error.
  EXPECT_TRUE(Store::load(url).empty());
  for (const char* text : {"not json", "[]", "{\"schemaVersion\":2}",
                           "{\"schemaVersion\":2,\"attempts\":[{\"appID\":1,\"steamSessionID\":\"not-a-uuid\","
                           "\"nativeRunID\":\"r\",\"requestedAt\":\"2026-12-15T12:00:00Z\"}]}"}) {
    kelmar::testing::writeFile(url, text);
    EXPECT_TRUE(Store::load(url).empty()) << text;
  }
}

TEST(WineMetalGLRecoveryStore, SavesSchemaTwoAndLoadsSchemaOne) {
  TempDir dir;
  // The two folders do not exist, so save has to create them.
  const auto url = dir / "nested/folder/winemetalgl-recovery.json";
  auto open = attemptOf(kApp, kSteamSession, "4000-100-1", t(100));
  auto closed = attemptOf(9, kOtherSession, "9-1-1", t(50));
  closed.close("Steam stopped", t(60));
  // Setting notSent on the closed attempt puts all the optional fields through the round trip,
  // while the open one covers their absence.
  closed.notSent = true;
  Store::save({open, closed}, url);
  EXPECT_EQ(Store::load(url), (Store::Attempts{open, closed}));

  const auto document = Json::parse(kelmar::testing::readFile(url));
  EXPECT_EQ(document.at("schemaVersion"), 2);
  EXPECT_EQ(document.at("attempts")[0].at("requestedAt"), "2026-12-15T12:01:40Z");
  // Unset values are left out of the document, not written as null or false.
  EXPECT_FALSE(document.at("attempts")[0].contains("closedAt"));
  EXPECT_FALSE(document.at("attempts")[0].contains("notSent"));
  EXPECT_FALSE(document.at("attempts")[0].contains("reason"));
  EXPECT_EQ(kelmar::testing::readFile(url), Json::write(document, {.style = Json::Style::pretty}));

  // The older schema must still load although save writes version 2. The session ID is in lower
  // case here and must match the upper-case constant in the open attempt.
  kelmar::testing::writeFile(url, R"({"schemaVersion":1,"attempts":[{"appID":4000,)"
                                  R"("steamSessionID":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","nativeRunID":"4000-100-1",)"
                                  R"("requestedAt":"2026-12-15T12:01:40Z"}]})");
  EXPECT_EQ(Store::load(url), (Store::Attempts{open}));
}

TEST(WineMetalGLRecoveryStore, MutateWithoutChangeLeavesTheFileAlone) {
  TempDir dir;
  const auto url = dir / "winemetalgl-recovery.json";
  Store::save({attemptOf(kApp, kSteamSession, "4000-100-1", t(100))}, url);
  // Moving the file's time back an hour makes a rewrite show up however coarse the file system's
  // clock is. Without this, a rewrite within the same tick could go unnoticed.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(url, old);
  bool called = false;
  // The edit does run, but it leaves the list as it was, so mutate returns false and writes
  // nothing. The nullopt means the edit is not tied to a Steam session.
  EXPECT_FALSE(Store::mutate(url, std::nullopt, [&](Store::Attempts&) { called = true; }));
  EXPECT_TRUE(called);
  EXPECT_EQ(fs::last_write_time(url), old);

  EXPECT_TRUE(Store::mutate(url, std::nullopt, [](Store::Attempts& attempts) { attempts.clear(); }));
  EXPECT_TRUE(Store::load(url).empty());
  EXPECT_NE(fs::last_write_time(url), old);
}

TEST(WineMetalGLRecoveryStore, SaveErrorsAreThrown) {
  TempDir dir;
  // A plain file in place of the parent folder makes the save fail even for a process with full
  // rights, which a read-only folder would not.
  kelmar::testing::writeFile(dir / "blocker", "a file where the folder should be");
  const auto url = dir / "blocker/winemetalgl-recovery.json";
  EXPECT_ANY_THROW(Store::save({}, url));
  // The edit has to change something, because an unchanged list is not written and a write error
  // would then have no chance to appear.
  EXPECT_ANY_THROW(Store::mutate(url, std::nullopt, [](Store::Attempts& attempts) {
    attempts.push_back(attemptOf(kApp, kSteamSession, "r", t(0)));
  }));
}

TEST(WineMetalGLRecoveryStore, EndingASteamSessionClosesItsAttemptsAndRefusesItsGuardedEdits) {
  TempDir dir;
  const auto url = dir / "winemetalgl-recovery.json";
  // A session ID of its own keeps this ending apart from the tests that make guarded edits under
  // kSteamSession.
  const std::string session = "22222222-3333-4444-8555-666666666666";
  auto open = attemptOf(kApp, session, "open", t(100));
  auto closedEarlier = attemptOf(kApp, session, "earlier", t(50));
  closedEarlier.close("left over from another Steam session", t(150));
  auto closedLater = attemptOf(kApp, session, "later", t(60));
  closedLater.close("Steam was stopped when the next session was prepared", t(400));
  auto otherSession = attemptOf(kApp, kOtherSession, "other", t(70));
  Store::save({open, closedEarlier, closedLater, otherSession}, url);

  // Ending at t(300) moves close times back but not forward. The open attempt gets t(300), the one
  // closed at t(150) keeps its time and reason, and the one closed at t(400) is pulled back to
  // t(300) with the new reason. The attempt of the other session is untouched.
  EXPECT_TRUE(Store::endSteamSession(session, "Steam stopped", t(300), url));
  const auto attempts = Store::load(url);
  ASSERT_EQ(attempts.size(), 4u);
  EXPECT_EQ(attempts[0].closedAt, t(300));
  EXPECT_EQ(attempts[0].reason, "Steam stopped");
  EXPECT_EQ(attempts[1], closedEarlier);
  EXPECT_EQ(attempts[2].closedAt, t(300));
  EXPECT_EQ(attempts[2].reason, "Steam stopped");
  EXPECT_EQ(attempts[3], otherSession);

  // Lower-case text names the same session.
  bool called = false;
  // The guard is checked before the edit runs. The clear() in the edit would empty the file if the
  // refusal came too late, and the four attempts loaded afterwards show that it did not.
  EXPECT_FALSE(Store::mutate(url, Text::lowercased(session), [&](Store::Attempts& a) {
    called = true;
    a.clear();
  }));
  EXPECT_FALSE(called);
  EXPECT_EQ(Store::load(url).size(), 4u);
  EXPECT_TRUE(Store::mutate(url, kOtherSession, [](Store::Attempts& a) {
    a.push_back(attemptOf(kApp, kOtherSession, "another", t(310)));
  }));

  // This closes attempts of any session, here the two still open under kOtherSession. The second
  // call finds nothing open and reports no change.
  EXPECT_TRUE(Store::closeAllOpen("Steam was stopped when the next session was prepared", t(500), url));
  for (const auto& attempt : Store::load(url)) EXPECT_FALSE(attempt.isOpen());
  EXPECT_FALSE(Store::closeAllOpen("again", t(600), url));
}

TEST(WineMetalGLRecoveryStore, TheEndedMarkStaysWhenTheWriteFails) {
  TempDir dir;
  const auto url = dir / "winemetalgl-recovery.json";
  const std::string session = "33333333-3333-4444-8555-666666666666";
  // Saved before the limit is set, so there is a good file whose contents can be compared after
  // the failed write.
  Store::save({attemptOf(kApp, session, "open", t(100))}, url);
  {
    // A file size limit makes every write fail, whatever the process's rights.
    struct FileSizeLimit {
      rlimit saved{};
      void (*handler)(int) = nullptr;
      FileSizeLimit() {
        // Exceeding the size limit raises SIGXFSZ, whose default action ends the process. While it
        // is ignored, the write returns an error instead, which the store can throw.
        handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit tiny = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without special rights.
        tiny.rlim_cur = 1;
        setrlimit(RLIMIT_FSIZE, &tiny);
      }
      ~FileSizeLimit() {
        // The limit is restored before the signal handler. In the other order, a write in between
        // could still hit the tiny limit with the default action back in force.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, handler);
      }
    } limit;
    EXPECT_ANY_THROW(Store::endSteamSession(session, "Steam stopped", t(300), url));
  }
  // The failed write left the old file in place, so the attempt still reads as open. The refusal
  // below can therefore not come from the file: the session is remembered as ended apart from it.
  EXPECT_TRUE(Store::load(url).front().isOpen());
  bool called = false;
  EXPECT_FALSE(Store::mutate(url, session, [&](Store::Attempts&) { called = true; }));
  EXPECT_FALSE(called);
}

TEST(WineMetalGLRecoveryStore, ConcurrentMutationsLoseNoAttempt) {
  TempDir dir;
  const auto url = dir / "winemetalgl-recovery.json";
  constexpr int kThreads = 6, kEach = 15;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int j = 0; j < kEach; ++j)
        Store::mutate(url, kSteamSession, [&](Store::Attempts& attempts) {
          // The IDs run from "0-0" to "5-14", so an attempt that is overwritten by another thread
          // can be told from one that is added twice.
          attempts.push_back(attemptOf(kApp, kSteamSession, std::to_string(i) + "-" + std::to_string(j), t(j)));
        });
    });
  for (auto& thread : threads) thread.join();
  const auto attempts = Store::load(url);
  // Every mutate reads the list, adds to it and writes it back. Without a lock around all three
  // steps two threads could start from the same list and one addition would be lost, leaving fewer
  // than 6 × 15 = 90. The ID count below rules out a total of 90 reached through duplicates.
  EXPECT_EQ(attempts.size(), static_cast<size_t>(kThreads * kEach));
  std::set<std::string> ids;
  for (const auto& attempt : attempts) ids.insert(attempt.nativeRunID);
  EXPECT_EQ(ids.size(), attempts.size());
}

// ---- re-deriving the plans

TEST(WineMetalGLRecoveryRederive, ABadRunHistoryIsLoggedAndSwallowed) {
  TempDir dir;
  const auto plansURL = dir / "backend-plans.json";
  const auto recoveryURL = dir / "winemetalgl-recovery.json";
  auto plan = planFor(kApp);
  plan.updatedAt = t(0);
  // Both the plan and the save carry the fixed time t(0), so a later save at the current time must
  // produce different bytes.
  plans::GraphicsBackendPlanStore::save({plan}, plansURL, t(0));
  const auto before = kelmar::testing::readFile(plansURL);

  // rederivePlans is given only the plan and recovery paths. It finds the run history through
  // AppPaths, so the broken file has to be put there and not in the temporary folder.
  const auto history = core::AppPaths::localCompatibilityResultsURL();
  kelmar::testing::writeFile(history, "{ not the run history");
  {
    LogLines log;
    EXPECT_NO_THROW(plans::GraphicsBackendPlanStore::rederivePlans(plansURL, recoveryURL));
    EXPECT_TRUE(log.contains("Re-derive plans after WineMetalGL recovery failed"));
  }
  // The history fails to read before anything is saved, so the plans keep their exact bytes.
  EXPECT_EQ(kelmar::testing::readFile(plansURL), before);

  // A missing history is no error: the plans are reconciled and saved afresh, and the
  // publication lock is free again afterwards.
  fs::remove(history);
  {
    // A second LogLines keeps the message from the first phase out of this check.
    LogLines log;
    plans::GraphicsBackendPlanStore::rederivePlans(plansURL, recoveryURL);
    EXPECT_FALSE(log.contains("Re-derive plans after WineMetalGL recovery failed"));
  }
  EXPECT_NE(kelmar::testing::readFile(plansURL), before);
  // try_to_lock does not wait, so a lock left behind is reported by the expectation below.
  std::unique_lock lock(history::LocalCompatibilityStore::publicationLock(), std::try_to_lock);
  EXPECT_TRUE(lock.owns_lock());
}

}  // namespace
}  // namespace kelmar::graphics::installers
