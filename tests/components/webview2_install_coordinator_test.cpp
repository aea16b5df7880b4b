// The WebView2 install transaction and its sequence as a state machine: a fake
// environment whose asynchronous operations wait until the test answers them, a manual
// clock, and the test's main run loop drained between steps.
#include <gtest/gtest.h>

#include <deque>

#include "async/MainThread.h"
#include "async/Cancellation.h"
#include "async/Clock.h"
#include "base/CancellationError.h"
#include "components/RuntimeComponentStoreError.h"
#include "support/TestSupport.h"
#include "webview2/WebView2InstallCoordinator.h"
#include "webview2/WebView2LaunchSupport.h"

namespace {

using namespace kelmar;
using namespace kelmar::webview2;
using Phase = WebView2InstallPhase;
using Coordinator = WebView2InstallCoordinator;
using components::RuntimeComponentStoreError;
using WebView2Release = WebView2RuntimeRelease;
using WebView2Progress = WebView2DownloadProgress;
using WebView2ProgressPhase = WebView2DownloadProgress::Phase;
using Env = WebView2InstallEnvironment;

// A callback may post further work, so the loop is emptied again until a pass runs nothing.
void drain() {
  while (kelmar::testing::testMainThread().drain() > 0) {
  }
}

// The default size makes the space rule easy to follow: four times 100,000,000 is 400,000,000
// bytes.
WebView2Release release(std::string version, int64_t size = 100'000'000) {
  WebView2Release r;
  r.version = std::move(version);
  r.sizeBytes = size;
  return r;
}

WebView2RuntimeStatus installed(const std::string& version) {
  return WebView2RuntimeStatus::installed(version, "/p/drive_c/Program Files (x86)/Microsoft/EdgeWebView/Application/" +
                                                       version + "/msedgewebview2.exe");
}

// Asynchronous operations are queued here with their replies and go no further until a test
// answers them, oldest first. The environment's lambdas point at this object, so it must stay in
// place while a coordinator uses it; fake = Fake{} replaces the contents but keeps the address.
struct Fake {
  // Held by pointer so that assigning a new Fake swaps in a new clock without having to move one.
  std::unique_ptr<async::ManualClock> clock = std::make_unique<async::ManualClock>();
  std::optional<std::string> offered = "120.0.0.1";
  bool supports = true;
  WebView2RuntimeStatus status = WebView2RuntimeStatus::missing();
  // The status once the installer has run (absent: unchanged).
  std::optional<WebView2RuntimeStatus> statusAfterInstall;
  SteamGatewaySteamState steam = SteamGatewaySteamState::stopped;
  // Left empty, it does not stop the install: the space check needs a known figure to refuse.
  std::optional<int64_t> free;
  // Stands for the situation the user confirmed in. If it changes before the install, the game is
  // not launched afterwards.
  std::optional<std::string> context = "12|player";

  // Records the asynchronous operations in the order they are started. Plain queries such as the
  // runtime status or the free space leave no entry.
  std::vector<std::string> calls;
  std::deque<Env::Reply<WebView2Release>> releases;
  // Holds the handler of the latest download; a retry replaces it.
  std::function<void(const WebView2Progress&)> progress;
  std::deque<Env::Reply<std::filesystem::path>> downloads;
  std::vector<std::stop_token> downloadStops;
  std::deque<std::function<void(std::optional<Phase::Blocker>)>> blockers;
  std::deque<Env::Done> sleeps, stops, starts;
  std::deque<Env::Reply<int32_t>> installs;
  std::deque<std::pair<std::uint64_t, std::function<void(bool)>>> resumes;

  Env environment() {
    Env e;
    e.offeredVersion = [this] { return offered; };
    e.runtimeSupportsWebView2 = [this] { return supports; };
    e.runtimeStatus = [this] { return status; };
    e.release = [this](std::stop_token, Env::Reply<WebView2Release> reply) {
      calls.push_back("release");
      releases.push_back(std::move(reply));
    };
    e.download = [this](std::stop_token stop, std::function<void(const WebView2Progress&)> handler,
                        Env::Reply<std::filesystem::path> reply) {
      calls.push_back("download");
      progress = std::move(handler);
      downloadStops.push_back(stop);
      downloads.push_back(std::move(reply));
    };
    e.freeBytes = [this] { return free; };
    e.steamState = [this] { return steam; };
    e.runningBlocker = [this](std::stop_token, std::function<void(std::optional<Phase::Blocker>)> reply) {
      calls.push_back("runningBlocker");
      blockers.push_back(std::move(reply));
    };
    e.stopSteam = [this](std::stop_token, Env::Done done) {
      calls.push_back("stopSteam");
      stops.push_back(std::move(done));
    };
    e.install = [this](std::stop_token, const std::filesystem::path& file, Env::Reply<int32_t> reply) {
      calls.push_back("install " + file.string());
      installs.push_back(std::move(reply));
    };
    e.startSteam = [this](std::stop_token, Env::Done done) {
      calls.push_back("startSteam");
      starts.push_back(std::move(done));
    };
    e.resumeLaunch = [this](std::uint64_t appID, std::function<void(bool)> reply) {
      calls.push_back("resume " + std::to_string(appID));
      resumes.emplace_back(appID, std::move(reply));
    };
    e.context = [this] { return context; };
    e.now = [this] { return clock->now(); };
    // std::to_string writes six decimals, so a wait of two seconds appears as "sleep 2.000000".
    e.sleep = [this](double seconds, std::stop_token, Env::Done done) {
      calls.push_back("sleep " + std::to_string(seconds));
      sleeps.push_back(std::move(done));
    };
    return e;
  }

  template <class Queue, class... Args>
  static void answer(Queue& queue, Args&&... args) {
    // A failed assertion leaves this function but not the test that called it, so later
    // expectations still run.
    ASSERT_FALSE(queue.empty());
    // The reply is taken out of the queue before it is called, because it may start the next
    // operation. A test then finds just unanswered operations in the queue.
    auto reply = std::move(queue.front());
    queue.pop_front();
    reply(std::forward<Args>(args)...);
    // Runs what the reply posted, so the coordinator has settled by the time the test looks at it.
    drain();
  }
  void answerRelease(std::optional<WebView2Release> r, std::exception_ptr e = nullptr) { answer(releases, std::move(r), e); }
  void answerDownload(std::exception_ptr e = nullptr) {
    // A download answers with a file or an error, never both.
    answer(downloads, e ? std::nullopt : std::optional<std::filesystem::path>("/cache/webview2.exe"), e);
  }
  void answerBlocker(std::optional<Phase::Blocker> b) { answer(blockers, std::move(b)); }
  void answerInstall(std::optional<int32_t> code, std::exception_ptr e = nullptr) {
    // The status changes before the reply because the coordinator judges the install by the
    // runtime it finds afterwards. Set later, a good install would look like a missing runtime.
    if (statusAfterInstall) status = *statusAfterInstall;
    answer(installs, code, e);
  }
  // Does the same as answer for a queue whose entries pair the app id with the reply.
  void answerResume(bool started) {
    ASSERT_FALSE(resumes.empty());
    auto reply = std::move(resumes.front().second);
    resumes.pop_front();
    reply(started);
    drain();
  }
};

class WebView2InstallCoordinatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped versions and the install log are shared by the whole process, so they are cleared
    // before each test. Otherwise a version declined in one test would not be offered in the next.
    Coordinator::resetSkippedUpdatesForTesting();
    WebView2InstallLog::update([](WebView2InstallLog::Entry& entry) { entry = {}; });
  }
  std::shared_ptr<Coordinator> make() {
    auto coordinator = Coordinator::make(fake.environment());
    coordinator->setObserver([this] { ++publications; });
    return coordinator;
  }
  // A transaction for app 7 whose release is known and that the user confirmed.
  std::shared_ptr<Coordinator> confirmed(WebView2Release r = release("120.0.0.1")) {
    auto c = make();
    c->request(7, true);
    fake.answerRelease(r);
    // With Steam not stopped, the confirmation card asks about running games and that question is
    // answered here. With Steam stopped nothing is queued, and answering would fail.
    if (!fake.blockers.empty()) fake.answerBlocker(std::nullopt);  // the confirmation's Steam situation
    c->confirm();
    // The sequence begins on the main loop, so the download is requested during this drain and not
    // inside confirm.
    drain();
    return c;
  }
  // The fallback text gives a readable mismatch when no phase was logged.
  static std::string lastPhase() { return WebView2InstallLog::current().lastPhase.value_or("<none>"); }
  static std::optional<std::string> lastError() { return WebView2InstallLog::current().lastError; }

  Fake fake;
  int publications = 0;
};

TEST_F(WebView2InstallCoordinatorTest, ConfirmedInstallWithSteamStoppedResumesTheLaunch) {
  fake.statusAfterInstall = installed("120.0.0.1");
  auto c = make();
  c->request(7, true);
  ASSERT_TRUE(c->transaction());
  // The card is shown before the release is known, with the size left empty until the answer fills
  // it in.
  EXPECT_EQ(c->transaction()->phase, Phase(Phase::AwaitingConfirmation{std::nullopt, Phase::SteamSituation::steamStopped}));
  EXPECT_FALSE(c->transaction()->confirmationResolved);
  EXPECT_FALSE(c->transaction()->isUpdate);
  EXPECT_EQ(lastPhase(), "awaitingConfirmation");
  EXPECT_EQ(c->actions(7), (std::vector{WebView2InstallAction::cancel, WebView2InstallAction::confirm}));
  // Actions belong to the transaction's own app; another app is offered none.
  EXPECT_TRUE(c->actions(8).empty());

  fake.answerRelease(release("120.0.0.1"));
  EXPECT_EQ(c->transaction()->phase,
            Phase(Phase::AwaitingConfirmation{100'000'000, Phase::SteamSituation::steamStopped}));
  EXPECT_TRUE(c->transaction()->confirmationResolved);
  ASSERT_TRUE(c->presentation());
  EXPECT_EQ(c->presentation()->kind, Coordinator::Presentation::Kind::confirmationCard);
  EXPECT_EQ(c->expectedVersion(), "120.0.0.1");

  c->confirm();
  // The card gives way to the detail page inside confirm itself, before the sequence has started
  // on the main loop.
  EXPECT_EQ(c->presentation()->kind, Coordinator::Presentation::Kind::detailPage);
  EXPECT_EQ(c->presentation()->reason, Coordinator::Presentation::Reason::confirmed);
  const auto confirmedPresentation = c->presentation()->id;
  drain();
  // The total comes from the release's size, so it is known before the first progress report.
  EXPECT_EQ(c->transaction()->phase, Phase(Phase::Downloading{0, 100'000'000, std::nullopt}));
  EXPECT_EQ(c->actions(7), std::vector{WebView2InstallAction::cancel});

  fake.answerDownload();
  EXPECT_TRUE(c->transaction()->phase.is<Phase::Installing>());
  EXPECT_EQ(lastPhase(), "installing");
  EXPECT_TRUE(c->holdsSteam());
  fake.answerInstall(0);
  EXPECT_TRUE(c->transaction()->phase.is<Phase::LaunchRequested>());
  fake.answerResume(true);
  EXPECT_FALSE(c->transaction());
  EXPECT_EQ(lastPhase(), "launch requested");
  // The complete order of operations also proves what was left out, such as any question about
  // running games.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"release", "download", "install /cache/webview2.exe", "resume 7"}));
  // Steam was stopped at the start: no blocker asked, no stop, no restart, no
  // presentation of its own.
  EXPECT_EQ(c->presentation()->id, confirmedPresentation);
  EXPECT_FALSE(lastError());
}

TEST_F(WebView2InstallCoordinatorTest, ReleaseTaskOutcomes) {
  {  // No release: the game starts without the runtime.
    auto c = make();
    c->request(7, true);
    fake.answerRelease(std::nullopt, std::make_exception_ptr(RuntimeComponentStoreError::invalidFeed()));
    EXPECT_FALSE(c->transaction());
    EXPECT_EQ(lastPhase(), "no release");
    // Failing to learn the release must not keep the player from the game, so the launch is
    // resumed without an install.
    ASSERT_EQ(fake.resumes.size(), 1u);
    EXPECT_EQ(fake.resumes.front().first, 7u);
    fake.answerResume(false);
  }
  {  // Confirmed before the release was known: the late answer ends nothing and the
     // sequence fetches the release itself.
    fake.calls.clear();
    fake.statusAfterInstall = installed("121.0.0.0");
    auto c = make();
    c->request(9, false);
    c->confirm();
    drain();
    // While the card was open, such an empty answer ended the transaction, as in the block above.
    // After the confirmation it is ignored.
    fake.answerRelease(std::nullopt);
    ASSERT_TRUE(c->transaction());
    EXPECT_TRUE(c->transaction()->phase.is<Phase::Downloading>());
    EXPECT_FALSE(c->transaction()->release);
    fake.answerDownload();
    // The version is needed to judge the install, so the release is asked for again once the
    // download has finished.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"release", "download", "release"}));
    fake.answerRelease(release("121.0.0.0"));
    EXPECT_EQ(c->expectedVersion(), "121.0.0.0");
    EXPECT_EQ(c->transaction()->release, release("121.0.0.0"));
    fake.answerInstall(0);
    fake.answerResume(true);
    EXPECT_FALSE(c->transaction());
  }
  {  // With Steam running, a running game makes the confirmation say so.
    fake.steam = SteamGatewaySteamState::running;
    auto c = make();
    c->request(7, false);
    fake.answerRelease(release("120.0.0.1"));
    // The card's situation says that another game is running but does not carry its name.
    fake.answerBlocker(Phase::Blocker{"Other"});
    EXPECT_EQ(c->transaction()->phase,
              Phase(Phase::AwaitingConfirmation{100'000'000, Phase::SteamSituation::otherGameRunning}));
    EXPECT_FALSE(c->presentation());  // no card asked for
  }
}

TEST_F(WebView2InstallCoordinatorTest, ProgressIsThrottledAndMeasured) {
  auto c = confirmed();
  const std::string id = c->transaction()->id;
  auto report = [&](int64_t written, std::optional<int64_t> expected,
                    WebView2ProgressPhase phase = WebView2ProgressPhase::downloading) {
    WebView2Progress p;
    p.phase = phase;
    p.totalBytesWritten = written;
    p.totalBytesExpected = expected;
    // The handler posts to the main loop, so the report takes effect in the drain that follows.
    fake.progress(p);  // as the download's thread would: a posted report
    drain();
  };
  auto bytes = [&] { return c->transaction()->phase.as<Phase::Downloading>()->bytes; };

  // 10 %, 10 % 0.1 s later, 10 % 0.3 s after the first: the first and third only.
  report(1'000'000, 10'000'000);
  EXPECT_EQ(bytes(), 1'000'000);
  EXPECT_FALSE(c->transaction()->phase.as<Phase::Downloading>()->bytesPerSecond);
  fake.clock->advance(async::Seconds(0.1));
  // One byte more is still 10 % of the total and just 0.1 s has passed, so neither reason to
  // publish applies.
  report(1'000'001, 10'000'000);
  EXPECT_EQ(bytes(), 1'000'000);
  fake.clock->advance(async::Seconds(0.2));
  report(1'000'002, 10'000'000);
  // Now 0.3 s have passed since the last publication, so the report goes through although the
  // percentage is unchanged.
  EXPECT_EQ(bytes(), 1'000'002);
  // A new whole percentage is published at once.
  fake.clock->advance(async::Seconds(0.05));
  report(1'100'000, 10'000'000);
  EXPECT_EQ(bytes(), 1'100'000);
  // The rate is the average since the first report, once a second has passed.
  fake.clock->advance(async::Seconds(1.65));
  // The steps of 0.1, 0.2, 0.05 and 1.65 s make 2 s since the first report. From 1,000,000 to
  // 5,000,000 bytes that is 4,000,000 / 2 = 2,000,000 bytes per second.
  report(5'000'000, 10'000'000);
  EXPECT_EQ(bytes(), 5'000'000);
  ASSERT_TRUE(c->transaction()->phase.as<Phase::Downloading>()->bytesPerSecond);
  EXPECT_DOUBLE_EQ(*c->transaction()->phase.as<Phase::Downloading>()->bytesPerSecond, 2'000'000.0);

  // A report for another transaction id changes nothing; verifying moves on once.
  WebView2Progress verifying;
  verifying.phase = WebView2ProgressPhase::verifying;
  // Calls record directly, as the environment's handler is tied to the current transaction and
  // could not carry another id.
  c->record(verifying, "other");
  EXPECT_TRUE(c->transaction()->phase.is<Phase::Downloading>());
  report(0, std::nullopt, WebView2ProgressPhase::other);
  EXPECT_TRUE(c->transaction()->phase.is<Phase::Downloading>());
  report(0, std::nullopt, WebView2ProgressPhase::verifying);
  EXPECT_TRUE(c->transaction()->phase.is<Phase::Verifying>());
  EXPECT_EQ(lastPhase(), "verifying");
  report(6'000'000, 10'000'000);  // late report: the phase is no longer downloading
  EXPECT_TRUE(c->transaction()->phase.is<Phase::Verifying>());
  EXPECT_EQ(id, c->transaction()->id);
}

TEST_F(WebView2InstallCoordinatorTest, ProgressWithoutTotalIsPublishedEveryFifthOfASecond) {
  // A total of zero is treated like an absent one, since no percentage can be taken from it.
  for (const std::optional<int64_t> total : {std::optional<int64_t>(), std::optional<int64_t>(0)}) {
    auto c = confirmed();
    auto report = [&](int64_t written) {
      c->record(WebView2Progress{WebView2ProgressPhase::downloading, written, total},
                c->transaction()->id);
      return c->transaction()->phase.as<Phase::Downloading>()->bytes;
    };
    EXPECT_EQ(report(10), 10);
    fake.clock->advance(async::Seconds(0.19));
    // After 0.19 s the report is held back and the earlier figure stays. The next one comes at
    // 0.20 s, which shows that reaching the interval is enough.
    EXPECT_EQ(report(20), 10);
    fake.clock->advance(async::Seconds(0.01));
    EXPECT_EQ(report(30), 30);
    // Ends this transaction before the next pass builds a new coordinator on the same fake.
    c->cancel();
    EXPECT_FALSE(c->transaction());
  }
}

TEST_F(WebView2InstallCoordinatorTest, DownloadFailuresByError) {
  struct Case {
    std::exception_ptr error;
    std::optional<Phase::DownloadFailure> failure;  // absent: a cancellation
  };
  const std::vector<Case> cases = {
      {std::make_exception_ptr(RuntimeComponentStoreError::checksumMismatch("webview2-runtime", "a", "b")),
       Phase::DownloadFailure::hash},
      {std::make_exception_ptr(RuntimeComponentStoreError::artifactNotFound("webview2-runtime", 404)),
       Phase::DownloadFailure::notFound},
      {std::make_exception_ptr(RuntimeComponentStoreError::missingComponent("webview2-runtime")),
       Phase::DownloadFailure::notFound},
      {std::make_exception_ptr(RuntimeComponentStoreError::invalidFeed()), Phase::DownloadFailure::notFound},
      {std::make_exception_ptr(RuntimeComponentStoreError::authenticationRequired()), Phase::DownloadFailure::network},
      {std::make_exception_ptr(RuntimeComponentStoreError::downloadFailed("reset")), Phase::DownloadFailure::network},
      {std::make_exception_ptr(std::runtime_error("other")), Phase::DownloadFailure::network},
      {std::make_exception_ptr(CancellationError()), std::nullopt},
  };
  for (const auto& test : cases) {
    // Cleared for each case, so the error read below cannot come from the one before.
    WebView2InstallLog::update([](WebView2InstallLog::Entry& entry) { entry = {}; });
    auto c = confirmed();
    fake.answerDownload(test.error);
    if (!test.failure) {
      // A cancelled download is not a failure: the phase stays as it was and no error is logged.
      EXPECT_TRUE(c->transaction()->phase.is<Phase::Downloading>());
      EXPECT_FALSE(lastError());
      continue;
    }
    EXPECT_EQ(c->transaction()->phase, Phase(Phase::DownloadFailed{*test.failure}));
    EXPECT_EQ(lastError(), Phase(Phase::DownloadFailed{*test.failure}).description() + ": " + localizedDescription(test.error));
    // A file that fails its checksum offers to put the install off, while the other failures lead
    // to the diagnostics. Each of them can be retried.
    const auto expected = *test.failure == Phase::DownloadFailure::hash
                              ? std::vector{WebView2InstallAction::notNow, WebView2InstallAction::retry}
                              : std::vector{WebView2InstallAction::openDiagnostics, WebView2InstallAction::retry};
    EXPECT_EQ(c->actions(7), expected);
  }
}

TEST_F(WebView2InstallCoordinatorTest, SpaceRuleNeedsFourTimesTheInstaller) {
  // One byte short of the 4 × 100,000,000 bytes needed.
  fake.free = 399'999'999;
  auto c = confirmed();
  fake.answerDownload();
  EXPECT_EQ(c->transaction()->phase, Phase(Phase::InsufficientSpace{400'000'000}));
  EXPECT_EQ(lastError(), "insufficientSpace(requiredBytes: 400000000)");
  // The space is checked after the download and before the installer, which must not have been
  // started.
  EXPECT_TRUE(fake.installs.empty());
  EXPECT_EQ(c->actions(7), (std::vector{WebView2InstallAction::notNow, WebView2InstallAction::retry}));

  // Exactly the requirement passes; a retry starts a new sequence.
  fake.free = 400'000'000;
  // The retry goes back to the download, which is why a second one is answered below.
  c->retry();
  drain();
  fake.answerDownload();
  EXPECT_TRUE(c->transaction()->phase.is<Phase::Installing>());

  // A size whose fourfold does not fit is refused, not wrapped round.
  fake.free = INT64_MAX - 1;
  // Four times INT64_MAX / 2 is beyond the type, so the requirement stops at INT64_MAX. The free
  // space set above is one byte less and is refused, where a wrapped product could have let it
  // pass.
  auto big = confirmed(release("120.0.0.1", INT64_MAX / 2));
  EXPECT_EQ(big->spaceFailure(), Phase(Phase::InsufficientSpace{INT64_MAX}));
}

TEST_F(WebView2InstallCoordinatorTest, WaitsForOtherGamesThenStopsSteam) {
  fake.steam = SteamGatewaySteamState::running;
  fake.statusAfterInstall = installed("120.0.0.1");
  auto c = make();
  c->request(7, false);
  fake.answerRelease(release("120.0.0.1"));
  // This answers the question asked for the confirmation card. The sequence asks again after the
  // download, since a game may have been started in between.
  fake.answerBlocker(std::nullopt);
  c->confirm();
  drain();
  fake.answerDownload();
  fake.answerBlocker(Phase::Blocker{"Big Game"});
  EXPECT_EQ(c->transaction()->phase, Phase(Phase::WaitingForOtherGames{"Big Game"}));
  EXPECT_EQ(lastPhase(), "waitingForOtherGames(name: \"Big Game\")");
  EXPECT_EQ(fake.calls.back(), "sleep 2.000000");
  // The end of the pause makes the sequence ask about running games again; it repeats this every
  // two seconds until none is left.
  Fake::answer(fake.sleeps, nullptr);
  fake.answerBlocker(Phase::Blocker{std::nullopt});
  // A running game may have no known name. The phase is still updated, so the old name does not
  // linger.
  EXPECT_EQ(c->transaction()->phase, Phase(Phase::WaitingForOtherGames{std::nullopt}));
  Fake::answer(fake.sleeps, nullptr);
  fake.answerBlocker(std::nullopt);
  EXPECT_TRUE(c->transaction()->phase.is<Phase::StoppingSteam>());
  // Remembered because Steam's state can no longer tell, once it is stopped, whether it has to be
  // started again.
  EXPECT_TRUE(c->transaction()->steamWasRunning);
  EXPECT_EQ(c->presentation()->reason, Coordinator::Presentation::Reason::stoppingSteam);
  // From here on the launch can be called off but not the install.
  EXPECT_EQ(c->actions(7), std::vector{WebView2InstallAction::cancelLaunch});
  Fake::answer(fake.stops, nullptr);
  fake.answerInstall(3);  // a non-zero exit with the runtime installed is a success
  fake.answerResume(true);
  EXPECT_FALSE(c->transaction());
  EXPECT_EQ(lastPhase(), "launch requested");
  EXPECT_TRUE(fake.starts.empty());  // the resumed launch starts Steam itself
}

TEST_F(WebView2InstallCoordinatorTest, CancelWhileWaitingStopsTheSequence) {
  // A Steam that is still launching is handled as running: the sequence asks about games and would
  // have to stop it.
  fake.steam = SteamGatewaySteamState::launching;
  auto c = confirmed();
  fake.answerDownload();
  fake.answerBlocker(Phase::Blocker{"Big Game"});
  EXPECT_EQ(c->actions(7), std::vector{WebView2InstallAction::cancel});
  c->cancel();
  EXPECT_FALSE(c->transaction());
  EXPECT_EQ(lastPhase(), "cancelled");
  const auto callsBefore = fake.calls;
  // The pause ends late, after its transaction has gone. Unchanged calls show that the sequence
  // does not go on to ask about games.
  Fake::answer(fake.sleeps, std::make_exception_ptr(CancellationError()));
  EXPECT_EQ(fake.calls, callsBefore);
  EXPECT_FALSE(c->transaction());
}

TEST_F(WebView2InstallCoordinatorTest, SteamStopFailureKeepsTheTransaction) {
  fake.steam = SteamGatewaySteamState::running;
  auto c = confirmed();
  fake.answerDownload();
  fake.answerBlocker(std::nullopt);
  Fake::answer(fake.stops, std::make_exception_ptr(std::runtime_error("still running")));
  EXPECT_TRUE(c->transaction()->phase.is<Phase::SteamStopFailed>());
  // The flag is set although the stop failed, so the transaction still knows Steam was up.
  EXPECT_TRUE(c->transaction()->steamWasRunning);
  EXPECT_EQ(lastError(), "steamStopFailed: still running");
  c->notNow();
  EXPECT_FALSE(c->transaction());
  EXPECT_EQ(lastPhase(), "not now");
  // Putting off a first install does not mark the version as skipped, so it is offered again.
  EXPECT_TRUE(Coordinator::wantsInstall(WebView2RuntimeStatus::missing(), "120.0.0.1"));
}

// The outcome table of a sequence that does not stop early.
TEST_F(WebView2InstallCoordinatorTest, OutcomeTable) {
  // One row gives what the sequence finds at its decisions and how it must end. steamStopped means
  // that the sequence had to stop Steam, so such a row starts with Steam running.
  struct Row {
    bool installedAfter;
    bool contextMatches;
    std::optional<bool> resumed;  // absent: not tried
    bool steamStopped;
    std::string result;  // the end reason, or "installFailed"
  };
  const std::vector<Row> rows = {
      {true, true, true, true, "launch requested"},
      {true, true, true, false, "launch requested"},
      {true, true, false, true, "installed without launch"},
      {true, true, false, false, "installed without launch"},
      {true, false, std::nullopt, true, "installed without launch"},
      {true, false, std::nullopt, false, "installed without launch"},
      {false, true, std::nullopt, true, "installFailed"},
      {false, false, std::nullopt, false, "installFailed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.installedAfter << row.contextMatches << row.resumed.value_or(2) << row.steamStopped);
    fake = Fake{};
    fake.steam = row.steamStopped ? SteamGatewaySteamState::running : SteamGatewaySteamState::stopped;
    fake.statusAfterInstall = row.installedAfter ? installed("120.0.0.1") : installed("119.0.0.0");
    auto c = confirmed();
    // Changed after the confirmation, so it no longer matches what the user agreed to.
    if (!row.contextMatches) fake.context = "13|other";  // another account since the confirmation
    fake.answerDownload();
    if (row.steamStopped) {
      fake.answerBlocker(std::nullopt);
      Fake::answer(fake.stops, nullptr);
    }
    ASSERT_TRUE(c->transaction());
    // Whether to launch is settled before the installer has answered, from the context alone.
    EXPECT_EQ(c->transaction()->autoLaunch, row.contextMatches);
    fake.answerInstall(0);
    if (row.resumed) {
      EXPECT_TRUE(c->transaction()->phase.is<Phase::LaunchRequested>());
      fake.answerResume(*row.resumed);
    } else {
      EXPECT_TRUE(fake.resumes.empty());
    }
    // Steam is started again if the sequence stopped it and no launch succeeded. A successful
    // launch brings Steam up by itself.
    const bool restarts = row.steamStopped && row.result != "launch requested";
    EXPECT_EQ(fake.starts.size(), restarts ? 1u : 0u);
    if (restarts) {
      // The restart comes before the result is shown, so even a failed install passes through this
      // phase first.
      EXPECT_TRUE(c->transaction()->phase.is<Phase::StartingSteam>());
      EXPECT_TRUE(c->holdsSteam());
      EXPECT_TRUE(c->actions(7).empty());
      Fake::answer(fake.starts, nullptr);
    }
    if (row.result == "installFailed") {
      ASSERT_TRUE(c->transaction());
      EXPECT_TRUE(c->transaction()->phase.is<Phase::InstallFailed>());
      // The installer reported no error of its own, so the message is the bare phase without a
      // colon and a cause.
      EXPECT_EQ(lastError(), "installFailed");
      EXPECT_EQ(c->actions(7), (std::vector{WebView2InstallAction::openDiagnostics, WebView2InstallAction::retry}));
    } else {
      EXPECT_FALSE(c->transaction());
      EXPECT_EQ(lastPhase(), row.result);
    }
  }
}

TEST_F(WebView2InstallCoordinatorTest, InstallerResultsAndCurrentRuntime) {
  {  // The installer cannot run and the runtime stays missing: its error is kept.
    auto c = confirmed();
    fake.answerDownload();
    // No exit code and an error, with the runtime left missing. The cause is added to the logged
    // message.
    fake.answerInstall(std::nullopt, std::make_exception_ptr(std::runtime_error("timed out")));
    EXPECT_TRUE(c->transaction()->phase.is<Phase::InstallFailed>());
    EXPECT_EQ(lastError(), "installFailed: timed out");
  }
  {  // Exit 0 but still missing.
    auto c = confirmed();
    fake.answerDownload();
    fake.answerInstall(0);
    EXPECT_TRUE(c->transaction()->phase.is<Phase::InstallFailed>());
    EXPECT_EQ(lastError(), "installFailed");
    // A request in a failure phase retries and presents nothing.
    const auto presented = c->presentation();
    // The failure is taken up again through the existing transaction: the download restarts and
    // the presentation is the one shown before.
    c->request(7, true);
    EXPECT_EQ(c->presentation(), presented);
    drain();
    EXPECT_TRUE(c->transaction()->phase.is<Phase::Downloading>());
  }
  {  // Already the release's version (or newer): no installer, never `installing`.
    fake = Fake{};
    fake.status = installed("120.0.0.2");
    auto c = confirmed();
    // A runtime is already installed, which makes this an update even though nothing older than
    // the release is there.
    EXPECT_TRUE(c->transaction()->isUpdate);
    fake.answerDownload();
    EXPECT_TRUE(fake.installs.empty());
    EXPECT_TRUE(c->transaction()->phase.is<Phase::LaunchRequested>());
    fake.answerResume(true);
    EXPECT_FALSE(c->transaction());
  }
  {  // A failed restart of Steam is only logged.
    fake = Fake{};
    // A Steam whose state cannot be verified is handled as running: it is asked about games,
    // stopped and started again.
    fake.steam = SteamGatewaySteamState::unverified;
    fake.statusAfterInstall = installed("120.0.0.1");
    auto c = confirmed();
    fake.answerDownload();
    fake.answerBlocker(std::nullopt);
    Fake::answer(fake.stops, nullptr);
    EXPECT_TRUE(c->transaction()->phase.is<Phase::Installing>());
    // The installer is already at work and carries on. Calling off the launch drops just the
    // resume that would have followed.
    c->cancelLaunch();
    EXPECT_TRUE(c->launchCancelled(7));
    EXPECT_TRUE(c->actions(7).empty());
    fake.answerInstall(0);
    EXPECT_TRUE(fake.resumes.empty());
    // The runtime is installed by now, so the failed restart changes neither the end of the
    // transaction nor its logged reason.
    Fake::answer(fake.starts, std::make_exception_ptr(std::runtime_error("no")));
    EXPECT_FALSE(c->transaction());
    EXPECT_EQ(lastPhase(), "installed without launch");
  }
}

TEST_F(WebView2InstallCoordinatorTest, RequestsFromOtherGames) {
  fake.statusAfterInstall = installed("120.0.0.1");
  auto c = confirmed();
  // The running download is kept and handed to app 8, and no second one begins.
  c->request(8, true);  // game B takes the download over
  EXPECT_EQ(c->transaction()->appID, 8u);
  EXPECT_TRUE(c->transaction()->phase.is<Phase::Downloading>());
  EXPECT_EQ(c->presentation()->appID, 8u);
  EXPECT_EQ(c->presentation()->kind, Coordinator::Presentation::Kind::detailPage);
  EXPECT_EQ(c->presentation()->reason, Coordinator::Presentation::Reason::repeatPlay);
  // App 7 no longer owns the transaction, so it is shown neither a phase nor actions.
  EXPECT_FALSE(c->phase(7));
  EXPECT_TRUE(c->actions(7).empty());
  fake.answerDownload();
  fake.answerInstall(0);
  EXPECT_EQ(fake.resumes.front().first, 8u);
  // While the launch is requested the app id stays; the requested app is presented.
  c->request(9, true);
  EXPECT_EQ(c->transaction()->appID, 8u);
  EXPECT_EQ(c->presentation()->appID, 9u);
  // The resume has already been sent. Clearing the intent turns off the automatic launch but
  // leaves the transaction to end with the reply.
  c->clearIntent();
  EXPECT_FALSE(c->transaction()->autoLaunch);
  // presentationHandled with another id leaves the presentation.
  c->presentationHandled("other");
  // Matching by id keeps a late acknowledgement of an older presentation from removing the one now
  // shown.
  EXPECT_TRUE(c->presentation());
  c->presentationHandled(c->presentation()->id);
  EXPECT_FALSE(c->presentation());
  fake.answerResume(true);
  EXPECT_FALSE(c->transaction());
}

TEST_F(WebView2InstallCoordinatorTest, DeclinedUpdatesAreSkippedUntilRestart) {
  fake.status = installed("119.0.0.0");
  const auto required = WebView2Requirement::required(WebView2Requirement::Source::detected);
  {
    auto c = make();
    EXPECT_EQ(c->readiness(required), WebView2Readiness::needsInstall);
    // An outdated runtime can already render, so the game counts as using it even while an update
    // is on offer.
    EXPECT_TRUE(c->rendersThroughWebView2(required));
    c->request(7, true);
    fake.answerRelease(release("120.0.0.1"));
    c->cancel();
    EXPECT_FALSE(c->transaction());
    EXPECT_EQ(lastPhase(), "cancelled");
    drain();
    // Declining an update differs from declining a first install: the game can run with what it
    // has, so its launch goes on.
    ASSERT_EQ(fake.resumes.size(), 1u);  // the update was declined: the game goes on
    EXPECT_FALSE(Coordinator::wantsInstall(installed("119.0.0.0"), "120.0.0.1"));
    EXPECT_EQ(c->readiness(required), WebView2Readiness::ready);
    EXPECT_TRUE(Coordinator::wantsInstall(installed("119.0.0.0"), "121.0"));
  }
  {  // Without a release the offered version is skipped; with a new context nothing resumes.
    fake = Fake{};
    fake.status = installed("119.0.0.0");
    fake.offered = "122.0.0.0";
    auto c = make();
    c->request(7, true);
    fake.context = "14|someone";
    c->cancel();
    drain();
    EXPECT_TRUE(Coordinator::isSkipped("122.0.0.0"));
    EXPECT_TRUE(fake.resumes.empty());
  }
  {  // A declined first install skips nothing and resumes nothing.
    fake = Fake{};
    // The new fake reports a missing runtime, so this is a first install.
    auto c = make();
    c->request(7, true);
    fake.answerRelease(release("123.0.0.0"));
    c->cancel();
    drain();
    EXPECT_FALSE(Coordinator::isSkipped("123.0.0.0"));
    EXPECT_TRUE(fake.resumes.empty());
  }
}

TEST_F(WebView2InstallCoordinatorTest, ReadinessAndWantsInstall) {
  const auto required = WebView2Requirement::required(WebView2Requirement::Source::recipe);
  auto c = make();
  EXPECT_EQ(c->readiness(WebView2Requirement::ineligible(WebView2Requirement::IneligibleReason::fixedVersion)),
            WebView2Readiness::notRequired);
  EXPECT_EQ(c->readiness(WebView2Requirement::notRequired()), WebView2Readiness::notRequired);
  EXPECT_EQ(c->readiness(required), WebView2Readiness::needsInstall);
  EXPECT_FALSE(c->rendersThroughWebView2(required));
  fake.supports = false;
  // A runtime set without WebView2 support is reported first, even though the install itself is
  // still missing.
  EXPECT_EQ(c->readiness(required), WebView2Readiness::runtimeTooOld);
  fake.supports = true;
  fake.status = WebView2RuntimeStatus::broken(WebView2RuntimeStatus::BrokenReason::invalidLocation);
  // A broken install is left alone: none is offered over it and the game is not held back.
  EXPECT_EQ(c->readiness(required), WebView2Readiness::notRequired);
  fake.status = WebView2RuntimeStatus::missing();
  fake.offered.reset();
  // Missing with nothing on offer gives nothing to wait for, so the launch is not held up.
  EXPECT_EQ(c->readiness(required), WebView2Readiness::notRequired);
  fake.status = installed("1.0");
  EXPECT_EQ(c->readiness(required), WebView2Readiness::ready);

  EXPECT_FALSE(Coordinator::wantsInstall(WebView2RuntimeStatus::missing(), std::nullopt));
  EXPECT_FALSE(Coordinator::wantsInstall(installed("120.0"), "120.0.0.0"));
  // The parts are compared as numbers: 10 is newer than 9, where comparing text would put "10"
  // before "9".
  EXPECT_FALSE(Coordinator::wantsInstall(installed("120.0.0.10"), "120.0.0.9"));
  EXPECT_TRUE(Coordinator::wantsInstall(installed("120.0.0.9"), "120.0.0.10"));
  EXPECT_FALSE(Coordinator::wantsInstall(WebView2RuntimeStatus::broken(WebView2RuntimeStatus::BrokenReason::unregisteredFiles, "1"), "2"));
}

TEST_F(WebView2InstallCoordinatorTest, StaleIdsChangeNothingButFailStillRecordsTheError) {
  auto c = confirmed();
  const auto before = *c->transaction();
  // Wiped so that the checks below see what the stale calls wrote and nothing from the setup.
  WebView2InstallLog::update([](WebView2InstallLog::Entry& entry) { entry = {}; });
  EXPECT_FALSE(c->set(Phase::Installing{}, "stale"));
  EXPECT_EQ(*c->transaction(), before);
  EXPECT_FALSE(WebView2InstallLog::current().lastPhase);
  // An id that matches no transaction may not move the phase, yet the error is logged so that its
  // cause is not lost.
  c->fail(Phase::InstallFailed{}, "stale", std::make_exception_ptr(std::runtime_error("x")));
  EXPECT_EQ(*c->transaction(), before);
  EXPECT_FALSE(WebView2InstallLog::current().lastPhase);
  EXPECT_EQ(lastError(), "installFailed: x");
  // Operations out of their phase are ignored.
  const int published = publications;
  // The transaction is downloading, a phase in which none of these four applies. An unchanged
  // count shows that nothing was published.
  c->confirm();
  c->retry();
  c->notNow();
  c->cancelLaunch();
  EXPECT_EQ(publications, published);
  c.reset();  // a coordinator gone: late answers find nothing
  // The reply still sits in the fake's queue and now runs without its coordinator, so it must not
  // rely on the object being there.
  fake.answerDownload();
}

}  // namespace

namespace {

// The default sleep is a main-thread timer that a stop ends at once with a cancellation.
TEST(WebView2InstallEnvironmentDefaults, SleepEndsOnItsTimerOrOnStop) {
  const auto environment = Env::withDefaults();
  auto& main = kelmar::testing::testMainThread();
  {
    // Two levels: the optional tells whether the callback came, and the pointer inside is null
    // when the sleep ended normally.
    std::optional<std::exception_ptr> result;
    environment.sleep(0.0, {}, [&](std::exception_ptr error) { result = error; });
    ASSERT_TRUE(main.runUntil([&] { return result.has_value(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(*result);
  }
  {
    std::stop_source stop;
    int calls = 0;
    std::optional<std::exception_ptr> result;
    // An hour is far beyond the 30 s limit below, so the sleep can end in time just through the
    // stop.
    environment.sleep(3600.0, stop.get_token(), [&](std::exception_ptr error) {
      ++calls;
      result = error;
    });
    stop.request_stop();
    ASSERT_TRUE(main.runUntil([&] { return result.has_value(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(kelmar::async::isCancellation(*result));
    drain();
    // Drained first, so a second callback from the timer would have been counted.
    EXPECT_EQ(calls, 1);
  }
  {
    std::stop_source stop;
    stop.request_stop();
    std::optional<std::exception_ptr> result;
    environment.sleep(1.0, stop.get_token(), [&](std::exception_ptr error) { result = error; });
    // The loop is not run in between: with a stop already requested, the callback comes before
    // sleep returns.
    ASSERT_TRUE(result);
    EXPECT_TRUE(kelmar::async::isCancellation(*result));
  }
}

}  // namespace
