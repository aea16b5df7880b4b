// The self-update driver over a scripted framework: start, the launch gate on a manual
// clock, install-or-open, the feed address and the framework callbacks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "async/MainThread.h"
#include "async/Clock.h"
#include "selfupdate/AppAutoUpdater.h"
#include "platform/Bundle.h"
#include "platform/SystemLog.h"
#include "platform/Workspace.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using kelmar::selfupdate::AppAutoUpdater;
using Gate = kelmar::selfupdate::AppAutoUpdater::LaunchGate;
using kelmar::selfupdate::SelfUpdate::AppcastItem;
using kelmar::selfupdate::SelfUpdate::SelfUpdateError;
using kelmar::testing::TempDir;
using kelmar::testing::testMainThread;
using namespace std::chrono_literals;

namespace {

// Outlives the fake that writes to it: the driver owns the fake through a unique_ptr, while the
// fixture keeps this record, so tests can read the results without reaching into the driver.
struct FrameworkRecord {
  int made = 0;
  bool automaticChecks = false;
  bool automaticDownloads = false;
  double interval = 0;
  bool started = false;
  bool startFails = false;
  int checks = 0;
  int terminations = 0;
};

// Does no checking or downloading of its own. It notes what the driver asks for, and the tests
// play the framework's part by calling the driver's callbacks themselves.
class FakeUpdater final : public kelmar::selfupdate::SelfUpdate::Updater {
 public:
  explicit FakeUpdater(FrameworkRecord& r) : r_(r) {}
  void setAutomaticallyChecksForUpdates(bool v) override { r_.automaticChecks = v; }
  void setAutomaticallyDownloadsUpdates(bool v) override { r_.automaticDownloads = v; }
  void setUpdateCheckInterval(kelmar::async::Seconds i) override { r_.interval = i.count(); }
  void start() override {
    // Throws before setting started, as a framework that rejects its key would, so the driver's
    // error path can be tested without a real key check.
    if (r_.startFails) throw SelfUpdateError::invalidPublicKey();
    r_.started = true;
  }
  void checkForUpdatesInBackground() override { ++r_.checks; }
  void applicationWillTerminate() override { ++r_.terminations; }

 private:
  FrameworkRecord& r_;
};

// Keeps addresses in the order they were opened and reports success each time, so no browser
// starts during a test.
class FakeWorkspace final : public kelmar::platform::Workspace {
 public:
  std::vector<std::string> opened;
  bool openURL(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
  void openApplication(const fs::path&, const OpenConfiguration&, OpenCompletion completion) override {
    completion(nullptr);
  }
};

// Sets just the two version strings. The driver tests need no address or signature because nothing
// is downloaded here.
AppcastItem item(std::string version, std::string display) {
  AppcastItem i;
  i.versionString = std::move(version);
  i.displayVersionString = std::move(display);
  return i;
}

// Runs the driver on simulated time. Each wait the gate requests advances the manual clock, fires
// the scripted reports that have come due and posts the continuation to the main thread, so a gate
// of 30 seconds finishes without waiting for real.
class UpdaterDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    writeBundle(R"({"CFBundleIdentifier": "app.kelmar.Kelmar", "SUPublicEDKey": "c29tZSBrZXk="})");
    // The lock pairs with the one in logged(), so a message may arrive from another thread while a
    // test is searching.
    kelmar::platform::SystemLog::setSinkForTesting([this](const kelmar::platform::SystemLog::Entry& e) {
      std::lock_guard lock(logMutex);
      log.push_back(e.message);
    });
    kelmar::platform::Workspace::setSharedForTesting(workspace);
    updater.setControllerFactoryForTesting([this](auto&, auto&) {
      ++framework.made;
      return std::make_unique<FakeUpdater>(framework);
    });
    // The order matters: time moves first, reports due by then are delivered next, and the next
    // poll runs after both and sees their effect. Posting the continuation instead of calling it
    // keeps polls from nesting on the stack and leaves the gate pending until the test pumps the
    // main thread.
    updater.setTimingForTesting(&clock, [this](kelmar::async::Seconds d, std::function<void()> next) {
      clock.advance(d);
      runScript();
      testMainThread().post(std::move(next));
    });
    start = clock.monotonicNow();
    // The answer comes later from the main thread, and steamRunning is read at that moment, not
    // when the question is asked. Callers have to keep the main thread running until it arrives.
    updater.steamIsRunning = [this](std::function<void(bool)> answer) {
      testMainThread().post([this, answer] { answer(steamRunning); });
    };
    updater.confirmStoppingSteam = [this] {
      ++confirmations;
      return userConfirms;
    };
  }
  // Draining comes first because posted tasks capture this fixture and must run while it still
  // exists. The process-wide sink, workspace and bundle are then reset so that the next test does
  // not inherit them.
  void TearDown() override {
    testMainThread().drain();
    kelmar::platform::SystemLog::setSinkForTesting(nullptr);
    kelmar::platform::Workspace::setSharedForTesting(nullptr);
    kelmar::platform::Bundle::setMainForTesting(std::nullopt);
  }

  // Points the main bundle at the freshly written file. Call it before start(), because that is
  // when the tests expect the signing key to be looked up.
  void writeBundle(const std::string& info) {
    kelmar::testing::writeFile(bundleDir / "Kelmar.app/Contents/Info.json", info);
    kelmar::platform::Bundle::setMainForTesting(bundleDir / "Kelmar.app");
  }

  // Seconds since start, not since the clock was created. The clock only moves forward, so the
  // table test sets start again for each row.
  double now() const { return std::chrono::duration<double>(clock.monotonicNow() - start).count(); }

  // Framework reports at given times (seconds after the gate started).
  void at(double seconds, std::function<void()> report) { script.emplace_back(seconds, std::move(report)); }
  // Delivers due reports in the order they were added, not by time. A report must not call at(),
  // since growing the vector would invalidate this loop.
  void runScript() {
    for (auto& [when, report] : script) {
      // The small margin absorbs rounding: ten steps of 0.1 added as doubles give slightly less
      // than 1, and a report due at 1.0 would otherwise slip to the next poll.
      if (report && now() >= when - 1e-9) {
        // The report is moved out and its slot emptied before the call, so it fires once even if
        // it leads back into runScript. The explicit nullptr is needed because a moved-from
        // std::function has an unspecified state.
        auto r = std::move(report);
        report = nullptr;
        r();
      }
    }
  }
  // Matches the whole message, not a part of it, so the expected strings must follow the driver's
  // wording exactly.
  bool logged(const std::string& line) {
    std::lock_guard lock(logMutex);
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  std::vector<Gate> gateSequence() const {
    std::vector<Gate> g;
    for (auto& [gate, when] : gates) g.push_back(gate);
    return g;
  }

  TempDir bundleDir;
  FrameworkRecord framework;
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
  kelmar::async::ManualClock clock;
  kelmar::async::MonoTime start;
  // Declared after the framework record, workspace and clock, so it is destroyed before them and
  // the references it holds stay valid to the end.
  AppAutoUpdater updater;
  std::vector<std::pair<Gate, double>> gates;
  std::vector<std::pair<double, std::function<void()>>> script;
  std::mutex logMutex;
  std::vector<std::string> log;
  bool steamRunning = false;
  bool userConfirms = false;
  int confirmations = 0;
  int installs = 0;
  // Negative means not installed yet, since now() does not go below zero.
  double installedAt = -1;
};

}  // namespace

TEST_F(UpdaterDriver, StartsTheFrameworkOnlyWithAPublicKey) {
  updater.start();
  EXPECT_TRUE(updater.isRunning());
  EXPECT_EQ(framework.made, 1);
  EXPECT_TRUE(framework.automaticChecks);
  EXPECT_TRUE(framework.automaticDownloads);
  EXPECT_EQ(framework.interval, 3600);
  EXPECT_TRUE(framework.started);
  // Starting also triggers one check in the background right away, without waiting for the first
  // hourly interval to pass.
  EXPECT_EQ(framework.checks, 1);
  updater.start();  // once
  EXPECT_EQ(framework.made, 1);
  updater.applicationWillTerminate();
  EXPECT_EQ(framework.terminations, 1);
}

// Separates two ways of staying off. With a missing, empty or non-text key the factory is not
// called, so made stays 0; a framework that refuses the key has been created by then, so made is
// 1. Both end in a log line and not in an exception.
TEST_F(UpdaterDriver, WithoutAKeyOrWhenTheFrameworkFailsUpdatesStayOff) {
  struct Case {
    const char* name;
    std::string info;
    bool startFails;
    const char* logLine;
    int made;
  } cases[] = {
      {"no key", R"({"CFBundleIdentifier": "app.kelmar.Kelmar"})", false,
       "Kelmar app update: this build has no public update-signing key; updates are disabled", 0},
      {"empty key", R"({"SUPublicEDKey": ""})", false,
       "Kelmar app update: this build has no public update-signing key; updates are disabled", 0},
      {"key not text", R"({"SUPublicEDKey": 42})", false,
       "Kelmar app update: this build has no public update-signing key; updates are disabled", 0},
      {"framework refuses", R"({"SUPublicEDKey": "c29tZSBrZXk="})", true,
       "Start Kelmar app updater failed: The public update-signing key is not a valid Ed25519 key.", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    framework = FrameworkRecord{};
    // Must follow the reset above, which would otherwise clear the flag again.
    framework.startFails = c.startFails;
    writeBundle(c.info);
    AppAutoUpdater fresh;
    fresh.setControllerFactoryForTesting([this](auto&, auto&) {
      ++framework.made;
      return std::make_unique<FakeUpdater>(framework);
    });
    fresh.start();
    EXPECT_FALSE(fresh.isRunning());
    EXPECT_EQ(framework.made, c.made);
    EXPECT_EQ(framework.checks, 0);
    EXPECT_TRUE(logged(c.logLine));
    // The gate ends at once; the install action can only open addresses.
    bool finished = false;
    // No pumping of the main thread happens before the check below, so the completion has to run
    // inside this call.
    fresh.runLaunchGate(kelmar::async::Seconds(3), kelmar::async::Seconds(30), 100ms, 10s, {}, [&] { finished = true; });
    EXPECT_TRUE(finished);
    EXPECT_EQ(fresh.launchGate(), Gate::done);
  }
}

// Each row scripts when the framework reports and lists the gates and end time that follow. In the
// third row the find at 2.9 s beats the 3 s limit, the package is ready at 12.9 s, and the 10 s
// restart hold ends the gate at 22.9 s.
TEST_F(UpdaterDriver, LaunchGateFollowsWhatTheFrameworkReportsAndWhetherSteamRuns) {
  struct Case {
    const char* name;
    std::optional<double> foundAt;
    std::optional<double> readyAt;
    std::optional<double> cycleEndsAt;
    bool steamRunning;
    bool cancel;
    std::vector<Gate> expectedGates;
    // Seconds on the manual clock. The fourth row gives 32.9 because the 30 s download limit
    // counts from the find at 2.9 s, not from the start of the gate.
    double expectedEnd;
    bool installs;
  } cases[] = {
      {"ready before any found report, Steam idle", std::nullopt, 1.0, std::nullopt, false, false,
       {Gate::restarting, Gate::done}, 11.0, true},
      {"ready but Steam runs", std::nullopt, 0.5, std::nullopt, true, false, {Gate::done}, 0.5, false},
      {"found at 2.9 s, ready 10 s later", 2.9, 12.9, std::nullopt, false, false,
       {Gate::downloading, Gate::restarting, Gate::done}, 22.9, true},
      {"found at 2.9 s, never downloaded", 2.9, std::nullopt, std::nullopt, false, false,
       {Gate::downloading, Gate::done}, 32.9, false},
      {"no answer within 3 s", std::nullopt, std::nullopt, std::nullopt, false, false, {Gate::done}, 3.0, false},
      {"cycle ends with nothing", std::nullopt, std::nullopt, 1.0, false, false, {Gate::done}, 1.0, false},
      {"found, then the cycle ends (download failed)", 0.5, std::nullopt, 4.0, false, false,
       {Gate::downloading, Gate::done}, 4.0, false},
      {"ready at once, cancelled", std::nullopt, 0.0, std::nullopt, false, true, {Gate::done}, 0.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppAutoUpdater fresh;
    fresh.setControllerFactoryForTesting([this](auto&, auto&) { return std::make_unique<FakeUpdater>(framework); });
    fresh.setTimingForTesting(&clock, [this](kelmar::async::Seconds d, std::function<void()> next) {
      clock.advance(d);
      runScript();
      testMainThread().post(std::move(next));
    });
    fresh.start();
    // The clock carries over from the previous row, so the zero point moves with it. Old reports
    // are cleared as well, since they refer to an updater that no longer exists.
    start = clock.monotonicNow();
    gates.clear();
    script.clear();
    installs = 0;
    auto token = fresh.observe([&] {
      const Gate g = fresh.launchGate();
      // Observers can be told several times while the gate stays the same, so only a change is
      // recorded, with its time. The checking state is left out, which is why no row lists it.
      if (g != Gate::checking && (gates.empty() || gates.back().first != g)) gates.emplace_back(g, now());
    });
    if (c.foundAt) at(*c.foundAt, [&] { fresh.didFindValidUpdate(item("412", "1.4")); });
    if (c.readyAt) {
      at(*c.readyAt, [&] {
        fresh.willInstallUpdateOnQuit(item("412", "1.4"), [this] {
          ++installs;
          installedAt = now();
        });
      });
    }
    if (c.cycleEndsAt) at(*c.cycleEndsAt, [&] { fresh.didFinishUpdateCycle(nullptr); });
    steamRunning = c.steamRunning;
    std::stop_source stop;
    if (c.cancel) stop.request_stop();

    bool finished = false;
    // Delivers reports due at 0.0 before the gate begins. The last row needs this: the update is
    // ready and the stop already requested, and the gate must end without installing.
    runScript();
    // The arguments are the limit for finding an update, the limit for downloading it, the poll
    // interval and the hold after the install call. The callback answers whether installing may go
    // ahead, hence the negation; steamIsRunning has the opposite sense.
    fresh.runLaunchGate(kelmar::async::Seconds(3), kelmar::async::Seconds(30), 100ms, 10s,
                        [this](std::function<void(bool)> answer) { answer(!steamRunning); }, [&] { finished = true; },
                        stop.get_token());
    ASSERT_TRUE(testMainThread().runUntil([&] { return finished; }, std::chrono::seconds(10)));

    EXPECT_EQ(gateSequence(), c.expectedGates);
    // Each report is noticed within one poll interval.
    EXPECT_NEAR(now(), c.expectedEnd, 0.1 + 1e-6);
    EXPECT_EQ(installs, c.installs ? 1 : 0);
    if (c.installs) {
      // The install action runs as soon as the update is ready, not after the restart hold: ready
      // at 1.0 s means installed near 1.0 s, although the gate lasts until about 11 s.
      EXPECT_NEAR(installedAt, *c.readyAt, 0.1 + 1e-6);
      EXPECT_TRUE(logged("Kelmar app update: installing the downloaded update at launch"));
    }
    if (c.steamRunning) {
      EXPECT_TRUE(logged("Kelmar app update: update ready but Kelmar's Steam is running; installing at quit"));
    }
    // Once per process.
    bool again = false;
    const int polls = clock.sleepCount();
    fresh.runLaunchGate(kelmar::async::Seconds(3), kelmar::async::Seconds(30), 100ms, 10s, {}, [&] { again = true; });
    EXPECT_TRUE(again);
    EXPECT_EQ(clock.sleepCount(), polls);
  }
}

// The first gate waits through posted tasks, so it is still pending when the second call is made.
// That second call completes on the spot and leaves the first to run to its own end.
TEST_F(UpdaterDriver, ASecondGateWhileTheFirstRunsEndsAtOnce) {
  updater.start();
  bool first = false, second = false;
  updater.runLaunchGate(kelmar::async::Seconds(3), kelmar::async::Seconds(30), 100ms, 10s, {}, [&] { first = true; });
  updater.runLaunchGate(kelmar::async::Seconds(3), kelmar::async::Seconds(30), 100ms, 10s, {}, [&] { second = true; });
  EXPECT_TRUE(second);
  EXPECT_FALSE(first);
  ASSERT_TRUE(testMainThread().runUntil([&] { return first; }, std::chrono::seconds(10)));
  EXPECT_EQ(updater.launchGate(), Gate::done);
}

// Installing needs the requested build to equal the ready one: with 411 ready and 412 requested,
// the page is opened instead. The user is asked only if that match holds and Steam runs, and a
// refusal neither installs nor opens anything.
TEST_F(UpdaterDriver, InstallOrOpenInstallsOnlyTheReadyBuildAndAsksWhileSteamRuns) {
  struct Case {
    const char* name;
    std::optional<std::string> ready;
    std::optional<std::string> url;
    std::optional<std::string> build;
    bool steamRunning;
    bool userConfirms;
    int expectedInstalls;
    int expectedConfirmations;
    bool expectedOpen;
  } cases[] = {
      {"ready build, Steam idle", "412", "https://kelmar.example/dl/412", "412", false, false, 1, 0, false},
      {"ready build, Steam runs, user agrees", "412", "https://kelmar.example/dl/412", "412", true, true, 1, 1, false},
      {"ready build, Steam runs, user cancels", "412", "https://kelmar.example/dl/412", "412", true, false, 0, 1, false},
      {"other build is ready", "411", "https://kelmar.example/dl/412", "412", false, false, 0, 0, true},
      {"no build given", "412", "https://kelmar.example/dl/412", std::nullopt, false, false, 0, 0, true},
      {"nothing ready", std::nullopt, "https://kelmar.example/dl/412", "412", false, false, 0, 0, true},
      {"nothing ready, no address", std::nullopt, std::nullopt, "412", false, false, 0, 0, false},
      // Only a web page is opened from the policy's or the feed's address.
      {"file address", std::nullopt, "file:///usr/bin/xterm", "412", false, false, 0, 0, false},
      {"kelmar address", "411", "kelmar://steam/start", "412", false, false, 0, 0, false},
      {"plain http address", std::nullopt, "http://kelmar.example/dl/412", "412", false, false, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installs = confirmations = 0;
    workspace->opened.clear();
    // The updater is shared by all rows, so the build left ready by the previous row has to be
    // dropped before this row sets its own.
    updater.noteCycleFinished();
    if (c.ready) updater.willInstallUpdateOnQuit(item(*c.ready, "1.4"), [this] { ++installs; });
    steamRunning = c.steamRunning;
    userConfirms = c.userConfirms;
    bool finished = false;
    updater.installOrOpen(c.url, c.build, [&] { finished = true; });
    // Completion is expected in every row, including those where nothing is installed or opened.
    ASSERT_TRUE(testMainThread().runUntil([&] { return finished; }, std::chrono::seconds(10)));
    EXPECT_EQ(installs, c.expectedInstalls);
    EXPECT_EQ(confirmations, c.expectedConfirmations);
    // Comparing the full list also catches a page opened twice. The address is dereferenced just
    // in rows that expect an open, so the row without one is not touched.
    EXPECT_EQ(workspace->opened, c.expectedOpen ? std::vector<std::string>{*c.url} : std::vector<std::string>{});
  }
}

// In prod the override is ignored; in dev it wins unless it is empty. The path is appended to the
// base with exactly one slash between them, and a base that already has a path keeps it, so /base
// becomes /base/v1/app/appcast.xml.
TEST_F(UpdaterDriver, FeedAddressIsTheServiceFeedUnlessDevelopmentOverridesIt) {
  struct Case {
    const char* environment;
    const char* base;
    std::optional<std::string> overrideValue;
    const char* expected;
  } cases[] = {
      {"prod", "https://api.kelmar.example", std::nullopt, "https://api.kelmar.example/v1/app/appcast.xml"},
      {"prod", "https://api.kelmar.example/", std::nullopt, "https://api.kelmar.example/v1/app/appcast.xml"},
      {"prod", "https://api.kelmar.example/base", std::nullopt, "https://api.kelmar.example/base/v1/app/appcast.xml"},
      {"prod", "https://api.kelmar.example", "http://127.0.0.1:9/feed.xml", "https://api.kelmar.example/v1/app/appcast.xml"},
      {"dev", "https://dev.kelmar.example", "http://127.0.0.1:9/feed.xml", "http://127.0.0.1:9/feed.xml"},
      {"dev", "https://dev.kelmar.example", "", "https://dev.kelmar.example/v1/app/appcast.xml"},
      {"dev", "https://dev.kelmar.example", std::nullopt, "https://dev.kelmar.example/v1/app/appcast.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.environment) + " " + c.base + " " + c.overrideValue.value_or("(unset)"));
    EXPECT_EQ(AppAutoUpdater::feedAddress({c.environment, c.base}, c.overrideValue), c.expected);
  }

  // The callback reads the process environment and the wired configuration.
  EXPECT_EQ(updater.feedURLString(), "");  // nothing wired
  updater.setServiceSettingsProvider([] { return AppAutoUpdater::ServiceSettings{"dev", "https://dev.kelmar.example"}; });
  ::setenv(AppAutoUpdater::kFeedOverrideVariable, "http://127.0.0.1:1/appcast.xml", 1);
  EXPECT_EQ(updater.feedURLString(), "http://127.0.0.1:1/appcast.xml");
  ::setenv(AppAutoUpdater::kFeedOverrideVariable, "", 1);
  // The variable is read again on each call: emptying it brings back the service feed with no new
  // wiring. It is removed afterwards because the environment is shared by the whole process.
  EXPECT_EQ(updater.feedURLString(), "https://dev.kelmar.example/v1/app/appcast.xml");
  ::unsetenv(AppAutoUpdater::kFeedOverrideVariable);
}

TEST_F(UpdaterDriver, TheDefaultConfirmationIsTheStoppingSteamAlert) {
  const auto alert = AppAutoUpdater::stoppingSteamAlert();
  EXPECT_EQ(alert.message, "Updating will stop Steam and any running games. Continue?");
  EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Update", "Cancel"}));

  AppAutoUpdater fresh;
  EXPECT_FALSE(fresh.confirmStoppingSteam());  // nobody to ask: Steam is not stopped
  // Consent is the first button alone, so the order of the button list carries meaning: Update has
  // to stay first. Any other result, including 0, counts as a refusal.
  for (long answer : {1000L, 1001L, 0L}) {
    SCOPED_TRACE(answer);
    std::vector<std::string> shown;
    fresh.setModalAlertRunner([&](const AppAutoUpdater::ModalAlert& a) {
      shown = a.buttons;
      return answer;
    });
    EXPECT_EQ(fresh.confirmStoppingSteam(), answer == AppAutoUpdater::kAlertFirstButtonReturn);
    EXPECT_EQ(shown, alert.buttons);
  }
}

TEST_F(UpdaterDriver, FrameworkCallbacksAreRecorded) {
  int changes = 0;
  auto token = updater.observe([&] { ++changes; });
  // The display version is trimmed and the build appended, giving 1.4.212. The next call already
  // ends in the build, so it is not appended twice.
  updater.didFindValidUpdate(item("212", " 1.4 "));
  EXPECT_EQ(updater.incomingVersion(), "1.4.212");
  updater.didFindValidUpdate(item("212", "1.4.212"));
  EXPECT_EQ(updater.incomingVersion(), "1.4.212");

  EXPECT_TRUE(updater.willInstallUpdateOnQuit(item("212", "1.4"), [] {}));
  EXPECT_TRUE(logged("Kelmar app update: update 1.4 (212) ready"));
  EXPECT_EQ(updater.readyBuild(), "212");

  // A cycle that ends with an error withdraws the ready build and logs the error's text, while the
  // incoming version stays.
  updater.didFinishUpdateCycle(std::make_exception_ptr(SelfUpdateError::signatureInvalid()));
  EXPECT_EQ(updater.readyBuild(), std::nullopt);
  EXPECT_EQ(updater.incomingVersion(), "1.4.212");  // never cleared
  EXPECT_TRUE(logged("Kelmar app update: update cycle ended: "
                     "The update's signature does not match the downloaded package."));
  // Four callbacks have run so far: two finds, one ready and one cycle end.
  EXPECT_EQ(changes, 4);

  EXPECT_TRUE(updater.supportsGentleScheduledUpdateReminders());
  EXPECT_FALSE(updater.standardShouldHandleShowingScheduledUpdate(item("213", "1.5"), true));
  updater.standardWillHandleShowingUpdate(false, item("213", "1.5"));
  EXPECT_TRUE(logged("Kelmar app update: update 213 needs interaction; leaving it to the DMG path"));

  // Dropping the token ends the observation, so the cycle end that follows leaves the count at 4.
  token.reset();
  updater.noteCycleFinished();
  EXPECT_EQ(changes, 4);
}
