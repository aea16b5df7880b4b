// The Steam diagnostics sessions over the gateway model: begin, adopt and end, the
// setup evidence window, and the after-stop work with its pause and report step.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "async/MainThread.h"
#include "app/gateway/gateway_fixture.h"
#include "app/reports/SteamDiagnosticsSessions.h"
#include "diagnosticsources/SteamNetworkEnvironmentDetector.h"
#include "steam/flow/SteamBaselineFlowChecks.h"
#include "support/TestSupport.h"

namespace kelmar::app::reports {
namespace {

using gateway::RuntimeGatewayState;
using Date = std::chrono::system_clock::time_point;
using FailureKind = ::kelmar::reports::SteamSessionFailureKind;
using Origin = SteamDiagnosticsSession::Origin;

// One compatibility evaluation request, cut down to what the tests compare. The history records
// are kept only as a count, since the fixture hands out default-constructed ones. The recording
// lambda fills the members by position, so their order here must match the order of the values
// there.
struct EvaluateCall {
  std::size_t records = 0;
  SteamDiagnosticsSession session;
  bool presentWhenReady = false;
  bool allowReplacing = false;
};

// Puts a real sessions object on a real gateway model and replaces each outside service with a
// recorder. The lambdas capture this, so a fixture has to stay at one address for its whole life.
// The sessions member is declared after the gateway and the log directory and is therefore
// destroyed before them.
class SessionsFixture {
 public:
  SessionsFixture() {
    SteamDiagnosticsSessions::Services s;
    s.clock = &gateway.clock();
    s.steamPrefixURL = gateway.bottle();
    s.logsURL = logs.path();
    s.recordedHighResolution = [this] { return recordedHighResolution; };
    s.recordedMSync = [this] { return recordedMSync; };
    s.stopRequestServices = [this] { ++serviceStops; };
    // The work runs at once on the calling thread, but its completion is only posted. A test can
    // therefore look at the state between a stop and its after-stop step, and has to call settle()
    // before it checks what that step did.
    s.runInBackground = [](std::function<void()> work, std::function<void()> done) {
      work();
      async::mainThread().post(std::move(done));
    };
    // Notes the requested pause and goes on immediately, so the pause can be checked without
    // waiting for it.
    s.delay = [this](async::Seconds duration, std::function<void()> next) {
      delays.push_back(duration);
      next();
    };
    s.closeWineMetalGLRecovery = [this](const std::string& id, Date stoppedAt) { closed.emplace_back(id, stoppedAt); };
    // Stands for reading the run logs: it throws when refreshFails is set, otherwise it returns
    // two empty records. That two is the record count the evaluation is later expected to carry.
    s.refreshRunHistory = [this](const std::optional<baseline::SteamBaselineRuntime>&, Date) {
      if (refreshFails) throw std::runtime_error("unreadable logs");
      return std::vector<history::LocalCompatibilityRunRecord>(2);
    };
    s.reports.createPendingFailureReport = [this](PendingFailureReportCreationRequest r) { created.push_back(r); };
    s.reports.evaluateLatestCompatibilityFailure = [this](PendingCompatibilityFailureEvaluationRequest r) {
      evaluated.push_back({r.records.size(), r.steamSession, r.presentWhenReady, r.allowReplacingDisplayedReport});
    };
    s.reports.clearCurrentSteamSessionFailureSignal = [this] { ++signalClears; };
    // The services are moved in, so each hook has to be set above this line. installInto then
    // joins the sessions to the model's operations; the tests that go through operations(), or
    // that only change the model's Steam state, depend on it.
    sessions = std::make_unique<SteamDiagnosticsSessions>(gateway.model(), std::move(s));
    sessions->installInto(gateway.model());
  }

  // Drains until a pass runs nothing, because a callback run in one pass may post another. A
  // single drain could leave the later steps of the after-stop work in the queue.
  void settle() {
    while (kelmar::testing::testMainThread().drain() > 0) {
    }
  }

  gateway::testing::GatewayFixture gateway;
  kelmar::testing::TempDir logs;
  // What the bottle has on record, with nullopt for nothing recorded. The services read these at
  // call time, so a test may change them after construction.
  std::optional<bool> recordedHighResolution, recordedMSync;
  std::unique_ptr<SteamDiagnosticsSessions> sessions;
  int serviceStops = 0;
  int signalClears = 0;  // of the report creation's failure signal, the only one
  bool refreshFails = false;
  // Each pause asked for, in order. An empty list shows that the report step went ahead without
  // one.
  std::vector<async::Seconds> delays;
  std::vector<std::pair<std::string, Date>> closed;
  std::vector<PendingFailureReportCreationRequest> created;
  std::vector<EvaluateCall> evaluated;
};

// Offsets from one fixed instant, so expected times are exact and don't depend on the clock:
// at(30) is thirty seconds after at(0), and at(-1) is one second before it.
Date at(int seconds) { return Date(std::chrono::seconds(1'780'000'000 + seconds)); }

// The second end finds no active session: it returns nothing, leaves the first end time alone and
// starts no further after-stop work.
TEST(SteamDiagnosticsSessionsTest, EndingTwiceEndsOnceAndRunsOneAfterStopTask) {
  SessionsFixture f;
  f.sessions->beginSteamDiagnosticsSession(Origin::userLaunch, at(0));
  const auto id = f.sessions->steamDiagnosticsSession()->id;

  const auto first = f.sessions->endSteamDiagnosticsSessionIfActive(at(30), std::nullopt, std::nullopt, false);
  const auto second = f.sessions->endSteamDiagnosticsSessionIfActive(at(31), std::nullopt, std::nullopt, false);
  f.settle();

  ASSERT_TRUE(first);
  EXPECT_EQ(first->endedAt, at(30));
  EXPECT_FALSE(second);
  // Two service stops are counted although only one session was closed, so this count isn't tied
  // to the single after-stop task checked below.
  EXPECT_EQ(f.serviceStops, 2);
  ASSERT_EQ(f.closed.size(), 1u);
  // The recovery is closed with the first stop time, at(30). A value of at(31) would mean the
  // second end had got through.
  EXPECT_EQ(f.closed[0], std::make_pair(id, at(30)));
  ASSERT_EQ(f.evaluated.size(), 1u);
  EXPECT_EQ(f.evaluated[0].records, 2u);
  EXPECT_EQ(f.evaluated[0].session, *first);
  // The ended session stays published and is the Home report session.
  EXPECT_EQ(f.sessions->steamDiagnosticsSession(), first);
  EXPECT_EQ(f.gateway.state().homeReportSessionID(), id);
}

// Steam's own time stamp of a log line, in local time.
std::string steamStamp(Date when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  // The stamp takes 22 characters with its trailing space, plus the terminator, so it fits the 32
  // bytes. strftime leaves the buffer's contents unspecified when the result doesn't fit, so a
  // longer format needs a larger buffer.
  std::strftime(text, sizeof text, "[%Y-%m-%d %H:%M:%S] ", &tm);
  return text;
}

// The model's launch failures (launcher exits, watchdog time-outs) get their text
// through its hook: with the network advice when Steam's logs since the session began
// show it could not reach its services, and not when the runtime crashed meanwhile.
TEST(SteamDiagnosticsSessionsTest, ALaunchFailureAdvisesOnTheNetworkWhenSteamCouldNotReachItsServices) {
  SessionsFixture f;
  // A reference to the model's own hook, called again after each change below, so every answer
  // reflects the session and logs of that moment.
  auto& hook = f.gateway.model().operations().steamLaunchFailureMessage;
  ASSERT_TRUE(hook) << "the sessions join the model's failure text";
  const std::string base = "Steam did not start.";
  EXPECT_EQ(hook(base), base) << "no session: the text as it is";

  // The log stamp and the run log's name hold whole seconds only. Cutting the fraction off the
  // start keeps the offsets of 30 and 5 seconds exact once they are written as text.
  const Date start = std::chrono::floor<std::chrono::seconds>(f.gateway.clock().now());
  f.sessions->beginSteamDiagnosticsSession(Origin::userLaunch, start);
  // Moves the present to second 60, so that the log evidence written below at seconds 5 and 30
  // lies between the session's start and now.
  f.gateway.clock().advance(async::Seconds(60));
  EXPECT_EQ(hook(base), base) << "no Steam log: the text as it is";

  const auto log = f.gateway.bottle() / "drive_c/Program Files (x86)/Steam/logs/connection_log.txt";
  kelmar::testing::writeFile(log, steamStamp(start + std::chrono::seconds(30)) + "LogonFailure No Connection\n");
  // The file system would stamp the file with the real time, which has nothing to do with the
  // fixture's clock. The modification time is set to match the line inside, at second 30 of the
  // session.
  std::filesystem::last_write_time(log, std::chrono::file_clock::from_sys(start + std::chrono::seconds(30)));
  EXPECT_EQ(hook(base), base + " " + diagnosticsources::SteamNetworkEnvironmentDetector::connectivityAdvice());

  // A run log of Steam since the launch that shows the runtime aborting: no advice.
  const std::time_t t = std::chrono::system_clock::to_time_t(start + std::chrono::seconds(5));
  std::tm tm{};
  // Run log names carry UTC, as their Z suffix says, while Steam's own lines above use local time.
  // Mixing the two would shift the evidence by the zone's offset on machines outside UTC.
  gmtime_r(&t, &tm);
  char name[64];
  std::strftime(name, sizeof name, "%Y%m%dT%H%M%SZ-steam-crash.log", &tm);
  kelmar::testing::writeFile(f.logs.path() / name, "argv=C:\\Program Files (x86)\\Steam\\steam.exe\n"
                                                   "wine: Unhandled page fault on read access to 0x00000000\n");
  // The connection log that gave the advice a moment ago is still in place, so this shows that the
  // crash outweighs it.
  EXPECT_EQ(hook(base), base) << "a runtime crash is never reported as a network problem";
}

// Steam running: the open session records the bottle's high-resolution and MSync modes
// once, where it has none yet.
TEST(SteamDiagnosticsSessionsTest, RunningSteamRecordsTheSessionsModesOnce) {
  SessionsFixture f;
  // The two modes get opposite values, so a mix-up of one with the other would show. They are set
  // before Steam is reported running, because that is when they are read.
  f.recordedHighResolution = true;
  f.recordedMSync = false;
  f.sessions->beginSteamDiagnosticsSession(Origin::userLaunch, at(0));
  // Only the model's state changes here; the session has to pick up the modes from that change
  // without a call of its own.
  f.gateway.model().set(&RuntimeGatewayState::steamState, gateway::SteamGatewaySteamState::running);
  ASSERT_TRUE(f.sessions->steamDiagnosticsSession());
  EXPECT_EQ(f.sessions->steamDiagnosticsSession()->highResolution, std::optional<bool>(true));
  EXPECT_EQ(f.sessions->steamDiagnosticsSession()->msync, std::optional<bool>(false));
  // Recorded once: a later change of the bottle's record leaves the session's.
  f.recordedHighResolution = false;
  // Running is set again while the bottle's record now says false. The session must still hold the
  // true it took the first time.
  f.gateway.model().set(&RuntimeGatewayState::steamState, gateway::SteamGatewaySteamState::running);
  EXPECT_EQ(f.sessions->steamDiagnosticsSession()->highResolution, std::optional<bool>(true));
}

// The pause needs both conditions: the stop may be presented and there is no failure message. The
// first case meets both and waits once; the third is presentable too, but its message sends it
// straight to creating a report.
TEST(SteamDiagnosticsSessionsTest, TheReportStepPausesOnlyForAPresentableStopWithoutAMessage) {
  const struct {
    const char* name;
    bool presentAfterStop;
    std::optional<std::string> message;
    std::optional<FailureKind> kind;
    bool pauses;
  } cases[] = {
      {"presentable stop", true, std::nullopt, std::nullopt, true},
      {"quiet stop", false, std::nullopt, std::nullopt, false},
      {"presentable failure", true, "Steam did not start", FailureKind::steamLaunchTimeout, false},
      {"failure without a kind", false, "Steam exited", std::nullopt, false},
  };
  // A new fixture for each case, so the recorded pauses and requests start empty and the size
  // checks count this case alone.
  for (const auto& c : cases) {
    SessionsFixture f;
    f.sessions->beginSteamDiagnosticsSession(Origin::userLaunch, at(0));
    const auto ended = f.sessions->endSteamDiagnosticsSessionIfActive(at(5), c.message, c.kind, c.presentAfterStop);
    f.settle();
    // Comparing the whole list checks the number of pauses as well as the length: exactly one of
    // 0.7 seconds, or none.
    EXPECT_EQ(f.delays, c.pauses ? std::vector<async::Seconds>{async::Seconds(0.7)} : std::vector<async::Seconds>{})
        << c.name;
    // The message alone picks the route. With one, a failure report is created and nothing is
    // evaluated; without one, the latest run is evaluated and no report is created.
    if (c.message) {
      ASSERT_EQ(f.created.size(), 1u) << c.name;
      EXPECT_TRUE(f.evaluated.empty()) << c.name;
      const auto& request = f.created[0];
      EXPECT_EQ(request.failureMessage, c.message) << c.name;
      // A message may come without a kind, as in the last case, and is then filed as other.
      EXPECT_EQ(request.failureKind, c.kind.value_or(FailureKind::other)) << c.name;
      EXPECT_EQ(request.steamSession, ended) << c.name;
      EXPECT_EQ(request.presentWhenReady, c.presentAfterStop) << c.name;
      EXPECT_TRUE(request.requiresSteamStoppedForPresentation) << c.name;
      EXPECT_TRUE(request.allowReplacingDisplayedReport) << c.name;
      EXPECT_FALSE(request.allowUserInitiatedCompatibilityFailure) << c.name;
    } else {
      EXPECT_TRUE(f.created.empty()) << c.name;
      ASSERT_EQ(f.evaluated.size(), 1u) << c.name;
      EXPECT_EQ(f.evaluated[0].presentWhenReady, c.presentAfterStop) << c.name;
      EXPECT_TRUE(f.evaluated[0].allowReplacing) << c.name;
    }
  }
}

// An exception from the history refresh must not end the after-stop work. The evaluation still
// takes place, with 0 records in place of the fixture's usual 2.
TEST(SteamDiagnosticsSessionsTest, AFailedRefreshIsEvaluatedAsNoRecords) {
  SessionsFixture f;
  f.refreshFails = true;
  f.sessions->beginSteamDiagnosticsSession(Origin::userLaunch, at(0));
  f.sessions->endSteamDiagnosticsSessionIfActive(at(5), std::nullopt, std::nullopt, false);
  f.settle();
  ASSERT_EQ(f.evaluated.size(), 1u);
  EXPECT_EQ(f.evaluated[0].records, 0u);
}

// A recorded setup failure belongs to the session only from the window's start on, and the start
// itself counts. A watchdog moves that start: second 9 lies inside the session but before the
// watchdog's second 10, so it is left out, while second 10 is attached.
TEST(SteamDiagnosticsSessionsTest, TheSetupEvidenceWindowIncludesItsStart) {
  const struct {
    const char* name;
    bool watchdog;  // the window starts at the watchdog's start (second 10), else the session's (0)
    int recordedAt;
    bool attached;
  } cases[] = {
      {"before the session", false, -1, false},
      {"at the session's start", false, 0, true},
      {"inside", false, 3, true},
      {"before the watchdog", true, 9, false},
      {"at the watchdog's start", true, 10, true},
  };
  for (const auto& c : cases) {
    SessionsFixture f;
    f.sessions->beginSteamDiagnosticsSession(Origin::userLaunch, at(0));
    // This has to follow the begin, because beginning a session clears the model's watchdog
    // evidence.
    if (c.watchdog) {
      steam::SteamLaunchWatchdogEvidence evidence;
      evidence.startedAt = at(10);
      f.gateway.model().set(&RuntimeGatewayState::steamLaunchWatchdogEvidence,
                            std::optional<steam::SteamLaunchWatchdogEvidence>(evidence));
    }
    // Recorded before the session ends, since the session returned by the end already carries the
    // attached failure. The returned record is kept so the whole value can be compared.
    const auto recorded = steam::SteamBaselineFlow::recordSetupFailure(
        steam::SteamBaselineFlow::SetupStage::installer, 1, f.gateway.bottle(), f.gateway.bottle() / "../backups",
        at(c.recordedAt));
    const auto ended = f.sessions->endSteamDiagnosticsSessionIfActive(at(20), std::nullopt, std::nullopt, false);
    const auto expected = c.attached ? std::optional(recorded) : std::nullopt;
    ASSERT_TRUE(ended) << c.name;
    EXPECT_EQ(ended->steamSetupFailure, expected) << c.name;
    // The published session must equal the returned one, attached failure included, even before
    // the after-stop work has settled.
    EXPECT_EQ(f.sessions->steamDiagnosticsSession(), ended) << c.name;
    f.settle();
    // The after-stop evaluation carries the session with what it kept.
    ASSERT_EQ(f.evaluated.size(), 1u) << c.name;
    EXPECT_EQ(f.evaluated[0].session, *ended) << c.name;
  }
}

// Follows one fixture through begin, an adopt that does nothing, a begin over an open session, an
// end and an adopt that opens a session. The clear count rises by one at each step except the idle
// adopt, from 1 to 4.
TEST(SteamDiagnosticsSessionsTest, BeginAndAdoptOpenFreshSessionsAndClearTheirState) {
  SessionsFixture f;
  f.sessions->beginSteamDiagnosticsSession(Origin::userLaunch, at(0));
  const auto firstID = f.sessions->steamDiagnosticsSession()->id;
  f.sessions->adoptSteamDiagnosticsSessionIfNeeded();  // active: nothing
  EXPECT_EQ(f.sessions->steamDiagnosticsSession()->id, firstID);

  // Still 1 after the adopt above, so adopting over an active session doesn't clear the signal
  // either.
  EXPECT_EQ(f.signalClears, 1) << "a begin leaves no failure signal";
  steam::SteamLaunchWatchdogEvidence evidence;
  // Gives the next begin something to clear. Left in place, evidence of the earlier launch could
  // set the start of the new session's setup window.
  f.gateway.model().set(&RuntimeGatewayState::steamLaunchWatchdogEvidence,
                        std::optional<steam::SteamLaunchWatchdogEvidence>(evidence));
  f.sessions->beginSteamDiagnosticsSession(Origin::userLaunch, at(1));  // over an active one
  EXPECT_NE(f.sessions->steamDiagnosticsSession()->id, firstID);
  EXPECT_EQ(f.signalClears, 2);
  EXPECT_FALSE(f.gateway.state().steamLaunchWatchdogEvidence());

  f.sessions->endSteamDiagnosticsSessionIfActive(at(2), std::nullopt, std::nullopt, false);
  EXPECT_EQ(f.signalClears, 3) << "an end leaves none either";
  const auto endedID = f.sessions->steamDiagnosticsSession()->id;
  // Adopting takes no time argument and stamps the session from the gateway's clock, so the clock
  // is moved before the start time is compared.
  f.gateway.clock().advance(async::Seconds(9));
  f.sessions->adoptSteamDiagnosticsSessionIfNeeded();
  const auto adopted = *f.sessions->steamDiagnosticsSession();
  EXPECT_NE(adopted.id, endedID);
  EXPECT_EQ(adopted.origin, Origin::adoptedRunningSteam);
  EXPECT_EQ(adopted.startedAt, f.gateway.clock().now());
  EXPECT_TRUE(adopted.isActive());
  EXPECT_EQ(f.signalClears, 4);
  // Runs the after-stop work of the end above while the fixture its callbacks use still exists.
  f.settle();
}

// Asking for the package's session can open one as a side effect. With no session yet, launching,
// running and stopping lead to an adopted one; stopped and unverified give nothing.
TEST(SteamDiagnosticsSessionsTest, ThePackageSessionOpensOneOnlyForARunningSteamWithoutAny) {
  using State = gateway::SteamGatewaySteamState;
  const struct {
    State state;
    bool opens;
  } cases[] = {
      {State::stopped, false}, {State::launching, true}, {State::running, true},
      {State::stopping, true}, {State::unverified, false},
  };
  for (const auto& c : cases) {
    SessionsFixture f;
    f.gateway.model().set(&RuntimeGatewayState::steamState, c.state);
    const auto session = f.sessions->diagnosticsSessionForPackage();
    EXPECT_EQ(session.has_value(), c.opens);
    if (session) {
      EXPECT_EQ(session->origin, Origin::adoptedRunningSteam);
    }
  }
  // After a stop the ended session is kept, and no new one is opened.
  SessionsFixture f;
  f.sessions->beginSteamDiagnosticsSession(Origin::userLaunch, at(0));
  const auto ended = f.sessions->endSteamDiagnosticsSessionIfActive(at(1), std::nullopt, std::nullopt, false);
  // Running would open a session in the table above. Here an ended one is already present, so that
  // one is returned unchanged.
  f.gateway.model().set(&RuntimeGatewayState::steamState, State::running);
  EXPECT_EQ(f.sessions->diagnosticsSessionForPackage(), ended);
  f.settle();
}

// Unlike the other tests, the begin and end calls go through the model's operations. These deal in
// session ids, where the sessions object itself returns the whole session.
TEST(SteamDiagnosticsSessionsTest, TheModelsStopPathsReachTheSessionThroughItsOperations) {
  SessionsFixture f;
  f.gateway.model().operations().adoptSteamDiagnosticsSessionIfNeeded();
  const auto id = f.sessions->steamDiagnosticsSession()->id;
  EXPECT_TRUE(f.gateway.model().operations().isSteamDiagnosticsSessionActive(id));
  // The kind is passed under the gateway's type name and has to arrive in the report request as
  // the matching report kind, checked at the end.
  const auto ended = f.gateway.model().operations().endSteamDiagnosticsSessionIfActive(
      at(3), std::string("Steam's launcher exited"), gateway::SteamSessionFailureKind::steamLauncherExited, false);
  EXPECT_EQ(ended, id);
  EXPECT_FALSE(f.gateway.model().operations().isSteamDiagnosticsSessionActive(id));
  f.settle();
  ASSERT_EQ(f.created.size(), 1u);
  EXPECT_EQ(f.created[0].failureKind, FailureKind::steamLauncherExited);
}

}  // namespace
}  // namespace kelmar::app::reports
