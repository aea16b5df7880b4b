// The WineMetalGL recovery over real recovery and plan files: the in-session decision,
// the pass (decide, blocker, request, advisory) with each way it is abandoned, and the
// Steam stop.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "async/MainThread.h"
#include "app/compatibility/RuntimeGatewayWineMetalGLRecovery.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/gateway/gateway_fixture.h"
#include "base/Json.h"
#include "core/AppPaths.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "history/RunRecordFixtures.h"
#include "platform/SystemLog.h"
#include "steam/SteamAppRequestLog.h"
#include "support/TestSupport.h"
#include "support/LogLines.h"

namespace kelmar::app::compatibility {
namespace {
namespace winemetalgl_recovery_step_test {

using kelmar::testing::LogLines;

namespace Model = compatibility;
namespace RecoveryStore = graphics::installers::WineMetalGLRecoveryStore;
namespace PlanStore = graphics::plans::GraphicsBackendPlanStore;
using graphics::installers::WineMetalGLRecoveryAttempt;
using graphics::plans::GraphicsBackendPlan;
using history::testing::legacyOpenGLFailure;
using history::testing::t;
using Date = Model::Date;

// Covers three entry points: wineMetalGLRecoveryStep() decides on a retry and records it,
// runWineMetalGLRecovery() carries that decision through to the request and the advisory, and
// closeWineMetalGLRecovery() ends a session's attempts. A Scene supplies one failed OpenGL run,
// its plan and a recovery store in a temporary folder. The run history must be written before a
// step, because the plans are re-derived from it. Times are offsets on one scale: the session
// starts at t(0), the failure is at t(10) and the decision is normally at t(60). ModelRecoveryPass
// repeats the pass through the gateway model.
const std::string kSession = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
// An attempt with this ID belongs to a session other than the one under test, which is what makes
// it a leftover.
const std::string kOtherSession = "11111111-2222-4333-8444-555555555555";

// The game is ready for WineMetalGL: its API is OpenGL, the component is there and Game.exe is
// listed for it. Both backends still name the built-in one, so a plan that later names WineMetalGL
// must have been re-derived.
GraphicsBackendPlan openGLPlan(std::uint64_t appID) {
  GraphicsBackendPlan plan;
  plan.steamAppID = appID;
  plan.gameName = "Game " + std::to_string(appID);
  plan.analysis.api = graphics::plans::GraphicsAPIKind::openGL;
  plan.analysis.executableNames = {"Game.exe"};
  plan.wineMetalGLComponent = graphics::plans::GraphicsComponentSnapshot{true, "1.0", "/runtime/winemetalgl", {}};
  plan.wineMetalGLExecutables = std::vector<std::string>{"Game.exe"};
  plan.stableBackend = graphics::plans::GraphicsBackend::wineBuiltin;
  plan.recommendedBackend = graphics::plans::GraphicsBackend::wineBuiltin;
  plan.updatedAt = t(0);
  return plan;
}

// Registry text with an opengl32 override for Game.exe, the executable that openGLPlan() names,
// which the recovery did not put there. Key separators are doubled in the registry file and
// doubled again for C++, hence four backslashes.
std::string foreignOverride() {
  return "WINE REGISTRY Version 2\n\n[Software\\\\Wine\\\\AppDefaults\\\\Game.exe\\\\DllOverrides] 1765000000\n"
         "\"opengl32\"=\"builtin\"\n\n";
}

// The application's run history, as a test found it: put back when the test ends.
class KeptRunHistory {
 public:
  KeptRunHistory() {
    // With no file there, text_ stays empty, and the destructor then removes whatever the test
    // wrote instead of writing an empty history.
    if (std::filesystem::exists(url_)) text_ = kelmar::testing::readFile(url_);
  }
  ~KeptRunHistory() {
    if (text_)
      kelmar::testing::writeFile(url_, *text_);
    else
      std::filesystem::remove(url_);
  }
  // A copy would put the file back a second time when it is destroyed, perhaps in the middle of a
  // test.
  KeptRunHistory(const KeptRunHistory&) = delete;
  KeptRunHistory& operator=(const KeptRunHistory&) = delete;

 private:
  std::filesystem::path url_ = core::AppPaths::localCompatibilityResultsURL();
  std::optional<std::string> text_;
};

// Each scene leaves the process as it found it: the app request log (which a request
// fills before it can fail), the Steam sessions ended in this process and the run
// history it publishes.
struct Scene {
  steam::SteamAppRequestLog::ScopedLogForTesting requestLog;
  RecoveryStore::ScopedEndedSessionsForTesting endedSessions;
  // Reads the old history when the scene is made, before the first publish() replaces the file.
  KeptRunHistory runHistory;
  kelmar::testing::TempDir dir;
  std::filesystem::path store = dir / "compatibility/winemetalgl-recovery.json";
  std::filesystem::path plans = dir / "compatibility/backend-plans.json";
  std::uint64_t app;
  Model::RunRecords records;
  // Counts the reads, so a test can tell a refusal made after looking at the registry from one
  // made without it.
  int registryReads = 0;
  std::string registry;
  bool running = false;
  std::vector<std::string> advisories;

  // The run ID starts with the app ID, as in "7001-100-10", and is what the candidate must name.
  // The failure at t(10) falls within the session that starts at t(0).
  explicit Scene(std::uint64_t appID) : app(appID) {
    PlanStore::save({openGLPlan(app)}, plans, t(0));
    records = {legacyOpenGLFailure(std::to_string(app) + "-100-10", app, t(10))};
  }
  Model::UserRegistry userRegistry() {
    // Returns the text as it is when called, so a test may set the registry after the scene is
    // made. The function points to the scene and must not outlive it.
    return [this] {
      ++registryReads;
      return registry;
    };
  }
  // The session's records are the run history's, as where the application takes them
  // from: re-deriving the plans reads them there.
  void publish() const {
    // Starts as an array so that a scene without records writes an empty list; a default JSON
    // value would be written as null.
    nlohmann::json stored = nlohmann::json::array();
    for (const auto& record : records) stored.push_back(nlohmann::json(record));
    kelmar::testing::writeFile(
        core::AppPaths::localCompatibilityResultsURL(),
        nlohmann::json{{"schemaVersion", 1}, {"updatedAt", Json::iso8601(t(0))}, {"records", stored}}.dump());
  }
  WineMetalGLRecoveryStep step(bool helperAnswers = true, Date now = t(60)) {
    // Written again before each step, so records that a test added or cleared since the last one
    // are in the history too.
    publish();
    return Model::wineMetalGLRecoveryStep(records, kSession, t(0), now, helperAnswers, store, plans, userRegistry());
  }
  // The request checks its usability, then starts the app, as the Play flow's does.
  Model::WineMetalGLRecoveryServices services(std::function<void(std::uint64_t)> startApp, bool current = true,
                                              std::optional<std::string> blocker = std::nullopt) {
    publish();
    Model::WineMetalGLRecoveryServices s;
    // Takes the flag only when it is free: the first call sets it and returns true, and a second
    // one before end() returns false and changes nothing.
    s.begin = [this] { return !running && (running = true); };
    s.end = [this] { running = false; };
    s.helperAnswers = [] { return true; };
    s.sessionIsCurrent = [current](const std::string&) { return current; };
    s.retryBlocker = [blocker](const auto&) { return blocker; };
    s.requestApp = [startApp = std::move(startApp)](std::uint64_t appID, std::function<bool()> notStartedAgain) {
      if (!notStartedAgain()) throw std::runtime_error("Steam is not usable");
      // Recorded before startApp, which may throw, so a failed start leaves an entry in the
      // request log as well.
      steam::SteamAppRequestLog::record(appID);
      startApp(appID);
    };
    s.requested = [this](const auto& candidate, const std::string& recipeSession) {
      // Joins the app ID and the recipe session, as in "7010 recipe", so one comparison checks
      // both.
      advisories.push_back(std::to_string(candidate.appID) + " " + recipeSession);
    };
    s.storeURL = store;
    s.plansURL = plans;
    s.userRegistry = userRegistry();
    // Fixed at 50 seconds after the failed run, so the times stored by a pass can be compared
    // exactly.
    s.now = [] { return t(60); };
    return s;
  }
};

TEST(WineMetalGLRecoveryStep, RecordsOneRetryPerSteamSessionAndClosesLeftovers) {
  Scene scene(7001);
  WineMetalGLRecoveryAttempt leftover;
  leftover.appID = 9;
  leftover.steamSessionID = kOtherSession;
  leftover.nativeRunID = "9-1-1";
  leftover.requestedAt = t(-500);
  RecoveryStore::save({leftover}, scene.store);

  const auto step = scene.step();
  ASSERT_EQ(step.kind, WineMetalGLRecoveryStep::Kind::retry);
  EXPECT_EQ(step.candidate->nativeRunID, "7001-100-10");
  auto attempts = RecoveryStore::load(scene.store);
  // One step did two things: it closed the leftover, which keeps its place, and added the new
  // attempt behind it.
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].closedAt, t(60));
  EXPECT_EQ(attempts[0].reason, "left over from another Steam session");
  // The new attempt names the failed run and the time of the decision. The fields after those are
  // empty, as it is neither closed nor refused.
  EXPECT_EQ(attempts[1], (WineMetalGLRecoveryAttempt{7001, kSession, "7001-100-10", t(60), std::nullopt, std::nullopt,
                                                     std::nullopt}));

  // A second failure of the same game in this Steam session gets no second attempt.
  scene.records.push_back(legacyOpenGLFailure("7001-200-70", 7001, t(70)));
  // The step is taken at t(80) so that the second failure, at t(70), already lies in the past.
  EXPECT_EQ(scene.step(true, t(80)), WineMetalGLRecoveryStep::none());
  EXPECT_EQ(RecoveryStore::load(scene.store).size(), 2u);
}

TEST(WineMetalGLRecoveryStep, NoAttemptWhenTheRetryCouldNotRunOnWineMetalGL) {
  {
    Scene scene(7002);
    EXPECT_EQ(scene.step(false), WineMetalGLRecoveryStep::none());
    EXPECT_TRUE(RecoveryStore::load(scene.store).empty());
  }
  {
    Scene scene(7003);
    scene.registry = foreignOverride();
    EXPECT_EQ(scene.step(), WineMetalGLRecoveryStep::none());
    EXPECT_TRUE(RecoveryStore::load(scene.store).empty());
    // The registry was read, so the refusal rests on the override found there and not on an
    // earlier check.
    EXPECT_GT(scene.registryReads, 0);
  }
  {
    // The user's own backend choice is left alone.
    Scene scene(7004);
    auto plan = openGLPlan(7004);
    plan.userBackendPreference = graphics::plans::ForcedBackendPreference::dxmtOff;
    // Replaces the plan file the scene wrote when it was made, so the plan with the user's
    // preference is the only one.
    PlanStore::save({plan}, scene.plans, t(0));
    EXPECT_EQ(scene.step(), WineMetalGLRecoveryStep::none());
  }
  {
    // Without a candidate the bottle's registry is never read.
    Scene scene(7005);
    scene.records.clear();
    EXPECT_EQ(scene.step(), WineMetalGLRecoveryStep::none());
    EXPECT_EQ(scene.registryReads, 0);
  }
}

// The retry goes out only while the re-derived plan selects WineMetalGL: with the run
// history unreadable the plans are not re-derived and still name the built-in backend,
// although the route (which assumes the recovery pending) would apply.
TEST(WineMetalGLRecoveryStep, TheRetryWaitsForTheReDerivedPlanToSelectWineMetalGL) {
  const struct {
    const char* name;
    bool runHistoryReadable;
    WineMetalGLRecoveryStep::Kind kind;
    std::optional<std::string> reason;
  } rows[] = {
      {"the re-derived plan selects WineMetalGL", true, WineMetalGLRecoveryStep::Kind::retry, std::nullopt},
      {"the plan still names the built-in backend", false, WineMetalGLRecoveryStep::Kind::none,
       "plan would not select WineMetalGL"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scene scene(7008);
    // Published by hand and followed by a direct call, because scene.step() would publish again
    // and overwrite the broken history written on the next line.
    scene.publish();
    if (!row.runHistoryReadable) kelmar::testing::writeFile(core::AppPaths::localCompatibilityResultsURL(), "{broken");
    const auto step = Model::wineMetalGLRecoveryStep(scene.records, kSession, t(0), t(60), true, scene.store, scene.plans,
                                                     scene.userRegistry());
    EXPECT_EQ(step.kind, row.kind);
    const auto plans = PlanStore::load(scene.plans);
    ASSERT_EQ(plans.size(), 1u);
    // With the history readable the stored plan itself has changed to WineMetalGL; with it broken
    // the plan is still the one the scene saved.
    EXPECT_EQ(plans[0].recommendedBackend == graphics::plans::GraphicsBackend::wineMetalGL, row.runHistoryReadable);
    const auto attempts = RecoveryStore::load(scene.store);
    // An attempt is recorded in both rows. The refused one stays in the store with its reason and
    // the not-sent mark.
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].reason, row.reason);
    // The mark is optional and unset for a retry that may go out, so unset is read as false.
    EXPECT_EQ(attempts[0].notSent.value_or(false), !row.runHistoryReadable);
  }
}

TEST(WineMetalGLRecoveryStep, AStoppedSteamSessionClosesItsAttemptsAndTakesNoMore) {
  Scene scene(7006);
  ASSERT_EQ(scene.step().kind, WineMetalGLRecoveryStep::Kind::retry);
  Model::closeWineMetalGLRecovery(kSession, t(90), scene.store, scene.plans);
  auto attempts = RecoveryStore::load(scene.store);
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts[0].closedAt, t(90));
  EXPECT_EQ(attempts[0].reason, "Steam stopped");
  // Closed again (the stop request and the end of the diagnostics session both close
  // it): the first close and its time stay.
  Model::closeWineMetalGLRecovery(kSession, t(120), scene.store, scene.plans);
  EXPECT_EQ(RecoveryStore::load(scene.store), attempts);

  // A late step of the ended session changes nothing, even for another game.
  auto plans = PlanStore::load(scene.plans);
  // The second game gets a plan as well, so its refusal cannot come from a missing one.
  plans.push_back(openGLPlan(7007));
  PlanStore::save(plans, scene.plans, t(0));
  // The failure at t(95) comes after the close at t(90), and the step still carries the ID of the
  // closed session. That session takes no new attempt, whichever game failed.
  scene.records = {legacyOpenGLFailure("7007-100-95", 7007, t(95))};
  EXPECT_EQ(scene.step(true, t(100)), WineMetalGLRecoveryStep::none());
  EXPECT_EQ(RecoveryStore::load(scene.store), attempts);
}

TEST(WineMetalGLRecoveryPass, DecidesThenChecksTheBlockerThenRequestsThenQueuesTheAdvisory) {
  Scene scene(7010);
  std::vector<std::uint64_t> started;
  // "recipe" is the ID of the recipe session. The pass hands it on to the advisory and does not
  // use it to check the Steam session, which has its own ID, kSession.
  Model::runWineMetalGLRecovery(scene.records, {kSession, t(0)}, "recipe",
                                scene.services([&](std::uint64_t appID) { started.push_back(appID); }));
  EXPECT_EQ(started, std::vector<std::uint64_t>{7010});
  EXPECT_EQ(scene.advisories, std::vector<std::string>{"7010 recipe"});
  EXPECT_FALSE(scene.running) << "the pass cleared the model's flag";
  const auto attempts = RecoveryStore::load(scene.store);
  ASSERT_EQ(attempts.size(), 1u);
  // Sending the request does not close the attempt; in the test above it is the Steam stop that
  // does so.
  EXPECT_TRUE(attempts[0].isOpen());
  EXPECT_FALSE(attempts[0].notSent);
}

TEST(WineMetalGLRecoveryPass, EachAbandonMarksTheAttemptNotSentAndQueuesNoAdvisory) {
  // The row for app 7014 has both an ended session and a blocker, and the blocker gives the
  // reason, so the blocker is asked about before the session is checked. App 7011 has an ended
  // session alone and gets the session's reason.
  const struct {
    std::uint64_t app;
    bool current;
    std::optional<std::string> blocker;
    bool requestFails;
    std::string reason;
  } cases[] = {
      {7011, false, std::nullopt, false, "Steam session ended before the request"},
      {7012, true, "game directory in use", false, "game directory in use"},
      {7014, false, "plan unavailable", false, "plan unavailable"},
      {7015, true, std::nullopt, true, "request failed"},
  };
  for (const auto& c : cases) {
    // Each case has its own store and app ID, so an attempt left by one cannot use up the retry of
    // the next.
    Scene scene(c.app);
    LogLines log;
    bool started = false;
    Model::runWineMetalGLRecovery(scene.records, {kSession, t(0)}, "recipe", scene.services([&](std::uint64_t) {
      if (c.requestFails) throw std::runtime_error("Steam refused");
      started = true;
    }, c.current, c.blocker));
    EXPECT_FALSE(started) << c.reason;
    EXPECT_TRUE(scene.advisories.empty()) << c.reason;
    const auto attempts = RecoveryStore::load(scene.store);
    ASSERT_EQ(attempts.size(), 1u) << c.reason;
    EXPECT_EQ(attempts[0].notSent, true) << c.reason;
    EXPECT_EQ(attempts[0].reason, c.reason);
    // Not sent and closed are separate marks: an abandoned attempt has a reason but is still open.
    EXPECT_TRUE(attempts[0].isOpen()) << c.reason;
    EXPECT_TRUE(log.contains("WineMetalGL recovery: appID=" + std::to_string(c.app) + " not sent: " + c.reason))
        << c.reason;
    // The exception's own text goes to the log, while the store keeps the general reason "request
    // failed".
    if (c.requestFails) { EXPECT_TRUE(log.contains("WineMetalGL recovery request failed: Steam refused")); }
  }
}

TEST(WineMetalGLRecoveryPass, APassWhileAnotherRunsDoesNothing) {
  Scene scene(7016);
  // begin() now returns false, so the pass has to leave before it decides anything.
  scene.running = true;
  bool started = false;
  Model::runWineMetalGLRecovery(scene.records, {kSession, t(0)}, "recipe",
                                scene.services([&](std::uint64_t) { started = true; }));
  EXPECT_FALSE(started);
  EXPECT_TRUE(RecoveryStore::load(scene.store).empty());
  // A pass that did not get the flag must not call end(), or it would free the flag under the pass
  // that holds it.
  EXPECT_TRUE(scene.running) << "the other pass's flag stays";
}

TEST(WineMetalGLRecoveryPass, ARequestSinceTheFailedRunMeansTheUserStartedItAgain) {
  Scene scene(7013);
  // t(30) lies between the failed run at t(10) and the pass at t(60). The game has been asked for
  // again since it failed, so not even an attempt is recorded.
  steam::SteamAppRequestLog::record(7013, t(30));
  bool started = false;
  Model::runWineMetalGLRecovery(scene.records, {kSession, t(0)}, "recipe",
                                scene.services([&](std::uint64_t) { started = true; }));
  EXPECT_FALSE(started);
  EXPECT_TRUE(RecoveryStore::load(scene.store).empty());
}

// The model's pass: its own flag, the Steam session check, the Play flow's request.
class ModelRecoveryPass : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.configureEnvironment = [this](gateway::RuntimeGatewayModel::Environment& environment) {
      // These go into the environment before make(), so the model works on the scene's files and
      // clock from the start.
      auto& seams = environment.wineMetalGLRecovery;
      seams.storeURL = scene_.store;
      seams.plansURL = scene_.plans;
      seams.userRegistry = scene_.userRegistry();
      seams.helperAnswers = [] { return true; };
      seams.retryBlocker = [](const auto&) { return std::optional<std::string>(); };
      seams.now = [] { return t(60); };
    };
    fixture_.make();
    // runPass() hands the records over directly, without the scene's step() or services() that
    // would publish them, so the history is written here.
    scene_.publish();
    // Set after make(), because the operations belong to the model that it builds. Only kSession
    // counts as active.
    fixture_.model().operations().isSteamDiagnosticsSessionActive = [](const std::string& id) { return id == kSession; };
    fixture_.model().set(&gateway::RuntimeGatewayState::steamState, gateway::SteamGatewaySteamState::running);
    recipeSession_ = fixture_.model().beginCompatibilityRecipeSteamSession();
  }
  void runPass() {
    bool done = false;
    // The callback's result is ignored: done means that the pass has ended, however it went, and
    // the tests read the outcome from the store and the state.
    fixture_.model().runWineMetalGLRecovery(scene_.records, {kSession, t(0)}, recipeSession_, [&](bool) { done = true; });
    ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return done; }, std::chrono::seconds(60)));
  }
  std::optional<std::string> reason() {
    const auto attempts = RecoveryStore::load(scene_.store);
    // With none or several attempts the count is returned as text, so a failed comparison shows it
    // and attempts[0] is not read from an empty list.
    if (attempts.size() != 1) return "attempts: " + std::to_string(attempts.size());
    return attempts[0].reason;
  }

  Scene scene_{7020};
  // The model's worker jobs use this test's fakes: they end before the fakes go.
  void TearDown() override { fixture_.finish(); }

  // Declared after the scene, so it is destroyed first, while the files and the registry text it
  // was given still exist.
  gateway::testing::GatewayFixture fixture_;
  std::string recipeSession_;
};

TEST_F(ModelRecoveryPass, ARequestTheSessionCannotTakeIsMarkedFailedWithoutAnAdvisory) {
  // Steam does not accept requests yet; then the runtime-change slot is taken.
  for (const auto mutation : {ui::RuntimeGatewayMutation::idle, ui::RuntimeGatewayMutation::preparingRuntime}) {
    fixture_.model().set(&gateway::RuntimeGatewayState::runtimeMutation, mutation);
    // A session gets one retry for a game, so the attempt from the first round would keep the
    // second from making its own.
    std::filesystem::remove(scene_.store);
    runPass();
    EXPECT_EQ(reason(), "request failed");
    EXPECT_FALSE(fixture_.state().compatibilityRecipeAdvisoryState().current());
    EXPECT_FALSE(fixture_.state().isRunningWineMetalGLRecovery);
    EXPECT_EQ(fixture_.state().runtimeMutation(), mutation) << "the request gave back only what it took";
  }
}

TEST_F(ModelRecoveryPass, AnotherDiagnosticsSessionOrARunningPassSendsNothing) {
  // Replaces the answer given in SetUp. The step still records its attempt, and the session check
  // before the request then marks it.
  fixture_.model().operations().isSteamDiagnosticsSessionActive = [](const std::string&) { return false; };
  runPass();
  EXPECT_EQ(reason(), "Steam session ended before the request");

  std::filesystem::remove(scene_.store);
  fixture_.model().state().isRunningWineMetalGLRecovery = true;
  runPass();
  // The file was removed above, and its absence shows that the pass left before writing to the
  // store.
  EXPECT_FALSE(std::filesystem::exists(scene_.store)) << "a pass while another runs decides nothing";
  EXPECT_TRUE(fixture_.state().isRunningWineMetalGLRecovery);
}

}  // namespace winemetalgl_recovery_step_test
}  // namespace
}  // namespace kelmar::app::compatibility
