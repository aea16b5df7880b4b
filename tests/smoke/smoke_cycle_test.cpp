// The smoke run and its launch cycles over a fake Steam: a scripted process probe on a
// manual clock, a start flow on its own thread that ends when Steam is stopped (or
// never), scripted lingering processes, and the reports the run writes.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/Clock.h"
#include "base/CancellationError.h"
#include "smoke/SmokeFailure.h"
#include "smoke/SteamGatewaySmokeRunner.h"
#include "support/TestSupport.h"

namespace kelmar::smoke {
namespace {

namespace fs = std::filesystem;
namespace Runner = SteamGatewaySmokeRunner;
using steam::SteamProcessSnapshot;

// How long a fake waits on the runner before it gives up on its own: a runner that lost
// one of its limits fails the test then, rather than hanging it.
constexpr auto kFakeBound = std::chrono::seconds(20);
// The most probes of lingering processes a run of a few seconds' stop time-out takes.
constexpr int kLingeringProbeBound = 10000;

// The start flow's side: it reports two phases, then returns its status once Steam is
// stopped or it is cancelled, unless it is told to hang (released at the end, or by
// itself after kFakeBound).
struct FakeStartFlow {
  // Guards the flags and the count below. `hangs` and `onStart` are set before a run starts and
  // not changed while it goes on.
  std::mutex lock;
  std::condition_variable changed;
  bool stopped = false;
  bool released = false;
  bool hangs = false;
  bool sawCancel = false;
  int starts = 0;
  std::function<void()> onStart;

  int32_t launch(const std::function<void(steam::SteamLaunchPhase)>& progress, std::stop_token stop) {
    // Runs on the start flow's thread before any phase is reported, so a test can put files in
    // place before the runner hears of progress.
    if (onStart) onStart();
    progress(steam::SteamLaunchPhase::startingTask);
    progress(steam::SteamLaunchPhase::startingSteam);
    // Registered before the lock is taken: a stop already requested runs it at once.
    std::stop_callback wake(stop, [this] {
      std::lock_guard inner(lock);
      sawCancel = true;
      changed.notify_all();
    });
    // Declared after `wake`, so it is destroyed first: the mutex is free again before the
    // callback's destructor, which waits for a callback running on another thread. The other order
    // could deadlock, since that callback needs this mutex.
    std::unique_lock guard(lock);
    ++starts;
    // The flags stay set, so a stop or cancellation that arrives before this wait is not lost.
    // With `hangs` set neither of them counts, and only `release()` or the bound ends the wait.
    changed.wait_for(guard, kFakeBound, [&] { return released || (!hangs && (stopped || sawCancel)); });
    // Uses up the stop, because the relaunch cycle starts the same fake again. Left set, it would
    // let the second launch return at once instead of waiting for its own stop.
    stopped = false;
    // A release wins over a cancellation: a hung flow let go at the end returns normally, even if
    // it was cancelled before.
    if (sawCancel && !released) throw CancellationError();
    // Differs from the 0 of the fake stop, so a report that mixed up the launch and the stop exit
    // codes would fail the tests.
    return 7;
  }
  void stop() {
    std::lock_guard guard(lock);
    stopped = true;
    changed.notify_all();
  }
  void release() {
    std::lock_guard guard(lock);
    released = true;
    changed.notify_all();
  }
};

class SmokeCycle : public ::testing::Test {
 public:
  // Also called by hand between the cases of the table test. It sets the configuration and the
  // service hooks only; probe counts, lingering processes and written reports have to be reset by
  // the caller.
  void SetUp() override {
    config.reportURL = temp / "result.json";
    config.relaunch = false;
    config.launchTimeoutSeconds = 20;
    config.stopTimeoutSeconds = 5;
    services.clock = &clock;
    services.prefixURL = temp / "bottles/steam";
    services.locateRuntime = [this]() -> std::optional<baseline::SteamBaselineRuntime> {
      if (!runtimePresent) return std::nullopt;
      return runtime;
    };
    services.searchedPaths = [] { return std::vector<std::string>{"/a/wine", "/b/wine"}; };
    services.prepareRuntime = [this](bool force, const std::optional<fs::path>&, std::stop_token) {
      prepares.push_back(force);
      return baseline::SteamBaselineRuntimePreparationResult{runtime, temp / "prepare.log"};
    };
    services.processOutput = [](const fs::path&, const std::vector<std::string>&,
                                const std::optional<SmokeServices::Environment>&) {
      return ProcessOutput{0, "wine-8.0 (Debian)\n", ""};
    };
    // The hooks take a shared pointer of their own rather than reading `flow_` through `this`. A
    // start flow that is still hanging when the fixture moves on to a new fake thus keeps its old
    // one alive. It also means `flow_` must be replaced before `SetUp()` runs, never after.
    auto flow = flow_;
    services.launchSteam = [flow](const baseline::SteamBaselineRuntime&,
                                  std::function<void(steam::SteamLaunchPhase)> progress,
                                  std::stop_token stop) { return flow->launch(progress, stop); };
    services.stopSteam = [this, flow](const baseline::SteamBaselineRuntime&) {
      ++stops;
      flow->stop();
      return 0;
    };
    services.snapshot = [this](const fs::path& prefix) -> std::optional<SteamProcessSnapshot> {
      EXPECT_EQ(prefix, services.prefixURL);
      // Numbers the probes from 0 over the whole run, so a test's script can act at one exact
      // probe. Without a script, each probe sees a healthy Steam.
      const int probe = probes++;
      return probe_ ? probe_(probe) : readySnapshot();
    };
    services.runningProcessDescriptions = [this](const fs::path& root, const fs::path& prefix) {
      EXPECT_EQ(root, runtime.rootURL());
      EXPECT_EQ(prefix, services.prefixURL);
      // Past any stop time-out the processes are gone, so a wait without its limit ends
      // as a clean stop and fails the test.
      if (++lingeringProbes > kLingeringProbeBound) return std::vector<std::string>();
      return lingering;
    };
    services.terminateLingering = [this](const fs::path&, const fs::path&) { ++terminations; };
    services.writeReport = [this](const SmokeReport& report) {
      // Recorded before the failure is thrown, so a test can also look at a report whose write
      // failed.
      written.push_back(report);
      if (writeFails) throw std::runtime_error("disk full");
    };
  }
  // Frees a start flow still waiting on the current fake, which would otherwise hold its thread
  // until its bound runs out.
  void TearDown() override { flow_->release(); }

  // The healthy baseline that the tests' scripts copy and then spoil in one field, so that a
  // failure can be traced to that field.
  SteamProcessSnapshot readySnapshot() const {
    SteamProcessSnapshot s;
    s.steamPID = 41;
    s.webhelperPID = 42;
    s.processCount = 3;
    // Taken from the manual clock, so sample times follow the runner's simulated waits and not
    // real time.
    s.sampledAt = clock.now();
    // The fourth value is the same process number as `steamPID`, so the window belongs to the
    // Steam process of the snapshot.
    s.window = steam::SteamWindowSnapshot{"Steam", 640, 400, 41, "steam.exe"};
    return s;
  }
  // The run's failure text; empty when it passed.
  std::string runSmoke(std::stop_token stop = {}, std::function<std::optional<std::string>()> cancelled = {}) {
    try {
      Runner::run(config, services, stop, std::move(cancelled));
      return {};
    } catch (...) {
      // Turns whatever was thrown into text, so tests compare one string whether the cause was a
      // smoke failure, a cancellation or a plain `std::runtime_error`.
      return localizedDescription(std::current_exception());
    }
  }
  // Puts name, status and a missing end time into one string a step, which lets a test compare the
  // whole sequence at once. A launch step that was never finished reads
  // "initial-launch:running(open)", a finished one "initial-launch:detected".
  std::vector<std::string> stepNames(const SmokeReport& report) const {
    std::vector<std::string> names;
    for (const auto& step : report.steps) names.push_back(step.name + ":" + step.status + (step.endedAt ? "" : "(open)"));
    return names;
  }

  kelmar::testing::TempDir temp;
  async::ManualClock clock;
  SmokeConfig config;
  SmokeServices services;
  baseline::SteamBaselineRuntime runtime{"/rt", "/rt/wine/bin/wine", "/rt/D3DMetal", "/rt/GStreamer.framework"};
  bool runtimePresent = true;
  std::vector<bool> prepares;
  std::shared_ptr<FakeStartFlow> flow_ = std::make_shared<FakeStartFlow>();
  // Optional script for the snapshots. It gets the probe's number from 0; returning `std::nullopt`
  // means no Steam process was found.
  std::function<std::optional<SteamProcessSnapshot>(int probe)> probe_;
  std::atomic<int> probes{0};
  int stops = 0;
  int terminations = 0;
  std::vector<std::string> lingering;
  int lingeringProbes = 0;
  bool writeFails = false;
  std::vector<SmokeReport> written;
};

TEST_F(SmokeCycle, AHealthyRunWithRelaunchPassesWithSevenClosedSteps) {
  // Two cycles share one runtime step: 1 + 2 * 3 (launch, samples, stop) gives the seven steps
  // expected below.
  config.relaunch = true;
  EXPECT_EQ(runSmoke(), "");
  ASSERT_EQ(written.size(), 1u);
  const auto& report = written[0];
  EXPECT_EQ(report.status, "passed");
  EXPECT_TRUE(report.endedAt);
  EXPECT_EQ(report.failure, std::nullopt);
  EXPECT_EQ(stepNames(report),
            (std::vector<std::string>{"runtime:ready", "initial-launch:detected", "initial-samples:sampled",
                                      "initial-stop:clean", "relaunch-launch:detected", "relaunch-samples:sampled",
                                      "relaunch-stop:clean"}));
  EXPECT_TRUE(report.steps[0].details.empty());
  EXPECT_TRUE(prepares.empty()) << "a current runtime is not prepared again";
  ASSERT_TRUE(report.runtime);
  EXPECT_EQ(report.runtime->wineVersion, "wine-8.0 (Debian)");
  EXPECT_EQ(report.prefixPath, services.prefixURL.string());
  ASSERT_EQ(report.launches.size(), 2u);
  EXPECT_EQ(report.launches[0].name, "initial");
  EXPECT_EQ(report.launches[1].name, "relaunch");
  for (const auto& cycle : report.launches) {
    // The probe that found Steam ready counts as the first sample and twelve more follow, so
    // probes 0 to 12 make 13 samples.
    EXPECT_EQ(cycle.samples.size(), 13u);
    EXPECT_EQ(cycle.launchDetectedInSeconds, 0.0) << "ready at the first probe";
    ASSERT_TRUE(cycle.health);
    EXPECT_TRUE(cycle.health->failureReasons.empty());
    EXPECT_EQ(cycle.stopExitCode, 0);
    // The value the fake start flow returns after a stop, which shows that the runner waited for
    // the flow to end and kept its status.
    EXPECT_EQ(cycle.launchExitCode, 7);
    EXPECT_TRUE(cycle.lingeringAfterStop.empty());
    EXPECT_TRUE(cycle.endedAt);
  }
  EXPECT_EQ(report.steps[1].details, (std::map<std::string, std::string>{
                                         {"detectedInSeconds", "0.00"}, {"steamPID", "41"}, {"webhelperPID", "42"}}));
  EXPECT_EQ(report.steps[2].details, (std::map<std::string, std::string>{
                                         {"samples", "13"}, {"stableWebhelperPID", "42"}, {"webhelperRestartCount", "0"}}));
  EXPECT_EQ(report.steps[3].details, (std::map<std::string, std::string>{
                                         {"stopExitCode", "0"}, {"launchExitCode", "7"}, {"lingeringProcesses", "0"}}));
  EXPECT_EQ(report.lingeringProcesses, std::vector<std::string>{});
  // One stop for each cycle. A third would mean that a run that passed had stopped Steam again
  // while cleaning up.
  EXPECT_EQ(stops, 2);
}

TEST_F(SmokeCycle, SteamNeverReadyFailsAfterTheLaunchTimeoutAndCleansUp) {
  // Both processes are there but no window is, so the probes keep finding Steam that is not ready,
  // and the wait can end only at its limit.
  probe_ = [this](int) {
    auto s = readySnapshot();
    s.window.reset();
    return s;
  };
  lingering = {"77 C:\\steam.exe"};
  EXPECT_EQ(runSmoke(), "Steam did not become ready within 20 seconds");
  // With a limit of 20 seconds the probes fall at seconds 0 to 19. At second 20 the time is up and
  // no further probe is made.
  EXPECT_EQ(probes, 20) << "one probe a second, the first at once";
  ASSERT_EQ(written.size(), 1u);
  const auto& report = written[0];
  EXPECT_EQ(report.status, "failed");
  EXPECT_EQ(report.failure, "Steam did not become ready within 20 seconds");
  // The failure is thrown before the step is replaced, so the step keeps its first status and has
  // no end time. That open step shows where the run broke off.
  EXPECT_EQ(stepNames(report), (std::vector<std::string>{"runtime:ready", "initial-launch:running(open)"}));
  ASSERT_EQ(report.launches.size(), 1u);
  const auto& cycle = report.launches[0];
  EXPECT_TRUE(cycle.endedAt);
  // Phases reported by the start flow are kept even though the launch failed, which tells how far
  // it had come.
  EXPECT_EQ(cycle.progressPhases, (std::vector<std::string>{"startingTask", "startingSteam"}));
  EXPECT_TRUE(cycle.samples.empty());
  EXPECT_FALSE(cycle.launchDetectedInSeconds);
  EXPECT_FALSE(cycle.health);
  // The cancelled flow ends with `CancellationError` instead of returning, so there is no status
  // to record.
  EXPECT_FALSE(cycle.launchExitCode);
  EXPECT_EQ(cycle.lingeringAfterStop, lingering);
  EXPECT_EQ(report.lingeringProcesses, lingering) << "the run's own clean-up records what is left";
  EXPECT_TRUE(flow_->sawCancel) << "the launch task is cancelled";
}

// Each case runs a single cycle, spoils one thing, and checks the exact failure text together with
// the step at which the run stopped. The texts show numbers cut toward zero: a launch time-out of
// -3.5 is reported as -3 seconds.
TEST_F(SmokeCycle, TheCycleFailuresNameTheirCause) {
  struct Case {
    const char* name;
    std::function<void(SmokeCycle&)> arrange;
    std::string failure;
    std::vector<std::string> steps;
  } cases[] = {
      {"Steam vanishes at the third probe after the ready one",
       [](SmokeCycle& t) {
         t.probe_ = [&t](int probe) -> std::optional<SteamProcessSnapshot> {
           // Probe 0 is sample 1, so probe 3 is sample 4, the number in the expected text. Losing
           // the process ends the sampling at once, unlike a poor snapshot, which is judged after
           // the last sample.
           if (probe == 3) return std::nullopt;
           return t.readySnapshot();
         };
       },
       "Steam process disappeared while collecting running sample 4",
       {"runtime:ready", "initial-launch:detected", "initial-samples:running(open)"}},
      {"unhealthy log text",
       [](SmokeCycle& t) {
         const fs::path log = t.services.prefixURL / "drive_c/Program Files (x86)/Steam/logs/console_log.txt";
         // Written before the run starts. This earlier restart line is old text to the runner and
         // must not count toward the verdict.
         kelmar::testing::writeFile(log, "restart webhelper process (before the checkpoint)\n");
         // Steam is seen only once the start flow has written its log.
         auto written = std::make_shared<std::promise<void>>();
         t.flow_->onStart = [log, written] {
           // Repeats the old line and adds two new ones in different letter case, so the repeated
           // restarts are found only if the match ignores case.
           kelmar::testing::writeFile(log, "restart webhelper process (before the checkpoint)\n"
                                           "Restart WebHelper process\nrestart webhelper process\n");
           // A promise can be fulfilled only once; a second call would throw. That holds here
           // because the case runs without a relaunch and so starts the flow a single time.
           written->set_value();
         };
         // Shared, because `std::function` needs a callable that can be copied and a plain
         // `std::future` cannot be.
         t.probe_ = [&t, seen = written->get_future().share()](int) {
           // The start flow runs on its own thread while the clock is manual, so without this wait
           // all samples could be taken before the log has its new lines.
           seen.wait();
           return t.readySnapshot();
         };
       },
       "Steam did not remain healthy during stability sampling: Steam webhelper restarted repeatedly",
       {"runtime:ready", "initial-launch:detected", "initial-samples:running(open)"}},
      {"a recovery window and a changing web helper",
       [](SmokeCycle& t) {
         // Two oddities in different samples give three reasons in one text, joined by "; ".
         // Sampling therefore goes on after the first bad sample, and the verdict gathers all it
         // saw.
         t.probe_ = [&t](int probe) {
           auto s = t.readySnapshot();
           if (probe == 5) s.window->title = "Steam Web Helper";
           if (probe == 6) s.webhelperPID = 43;
           return s;
         };
       },
       "Steam did not remain healthy during stability sampling: Steam webhelper recovery window detected; Steam UI "
       "was not user-ready in every stability sample; Steam webhelper PID changed or disappeared during stability "
       "sampling",
       {"runtime:ready", "initial-launch:detected", "initial-samples:running(open)"}},
      {"processes linger after the stop",
       [](SmokeCycle& t) {
         t.config.stopTimeoutSeconds = 3;
         // The expected text lists these below its first line, one process to a line and in this
         // order.
         t.lingering = {"501 C:\\steam.exe", "502 wineserver"};
       },
       "Steam/Wine processes still linger after stop:\n501 C:\\steam.exe\n502 wineserver",
       {"runtime:ready", "initial-launch:detected", "initial-samples:sampled", "initial-stop:running(open)"}},
      {"a stop time-out of 0 with nothing left",
       [](SmokeCycle& t) { t.config.stopTimeoutSeconds = 0; },
       "Steam/Wine processes still linger after stop:\n",
       {"runtime:ready", "initial-launch:detected", "initial-samples:sampled", "initial-stop:running(open)"}},
      {"a negative launch time-out",
       [](SmokeCycle& t) { t.config.launchTimeoutSeconds = -3.5; },
       "Steam did not become ready within -3 seconds",
       {"runtime:ready", "initial-launch:running(open)"}},
      {"a start flow that never returns",
       [](SmokeCycle& t) {
         // The expected text names 1 second and not 0: a stop time-out below one second still
         // leaves the start flow a whole second to end.
         t.config.stopTimeoutSeconds = 0.25;
         // Now neither the stop nor the cancellation ends the flow, so the runner has to give up
         // waiting for it by its own limit.
         t.flow_->hangs = true;
       },
       "Steam launch did not end within 1 seconds after stop",
       {"runtime:ready", "initial-launch:detected", "initial-samples:sampled", "initial-stop:running(open)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world per case.
    flow_->release();
    // Has to come before `SetUp()`, whose hooks keep the fake they find here. The old one was
    // released just above, so that its thread can end.
    flow_ = std::make_shared<FakeStartFlow>();
    SetUp();
    probe_ = {};
    // The scripts of the cases act at fixed probe numbers, so each run has to count from 0 again.
    probes = 0;
    lingeringProbes = 0;
    lingering.clear();
    written.clear();
    // Removes the log of an earlier case, whose restart lines would otherwise be there in the
    // cases after it.
    fs::remove_all(services.prefixURL);
    // Last of the preparations, since the resets above would undo what the case sets.
    c.arrange(*this);
    EXPECT_EQ(runSmoke(), c.failure);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].failure, c.failure);
    EXPECT_EQ(stepNames(written[0]), c.steps);
    ASSERT_EQ(written[0].launches.size(), 1u);
    EXPECT_TRUE(written[0].launches[0].endedAt);
  }
}

TEST_F(SmokeCycle, AHealthVerdictIsRecordedBeforeItFailsTheCycle) {
  probe_ = [this](int probe) {
    auto s = readySnapshot();
    // Only the third sample shows another Steam process. The numbers before and after it agree, so
    // comparing just the first and last sample would miss the change.
    if (probe == 2) s.steamPID = 99;
    return s;
  };
  EXPECT_EQ(runSmoke(),
            "Steam did not remain healthy during stability sampling: Steam PID changed or disappeared during "
            "stability sampling");
  const auto& cycle = written.at(0).launches.at(0);
  ASSERT_TRUE(cycle.health);
  // The full set although sample 3 was already bad: health is judged once the sampling is over.
  EXPECT_EQ(cycle.samples.size(), 13u);
  // The failed verdict ends the cycle before its stop step, so no stop status is recorded there.
  EXPECT_FALSE(cycle.stopExitCode);
}

TEST_F(SmokeCycle, TheRuntimeStepSaysHowTheRuntimeCame) {
  runtimePresent = false;
  config.prepareIfMissing = false;
  EXPECT_EQ(runSmoke(), "Steam Baseline runtime is missing and prepare-if-missing is disabled");
  ASSERT_EQ(written.size(), 1u);
  // No "(open)" mark: unlike a step broken off by a failure in the cycle, the missing runtime is a
  // finished finding with an end time.
  EXPECT_EQ(stepNames(written[0]), std::vector<std::string>{"runtime:missing"});
  EXPECT_EQ(written[0].steps[0].details,
            (std::map<std::string, std::string>{{"searched", "/a/wine\n/b/wine"}}));
  EXPECT_FALSE(written[0].runtime);
  EXPECT_FALSE(written[0].prefixPath);
  EXPECT_TRUE(written[0].launches.empty());
  EXPECT_TRUE(written[0].lingeringProcesses.empty());
  EXPECT_EQ(stops, 0) << "no runtime, no stop";

  // Missing, preparing allowed; then forced over a present one.
  for (bool present : {false, true}) {
    written.clear();
    runtimePresent = present;
    config.prepareIfMissing = true;
    // Forced only in the second round, where a runtime is present and would otherwise be used as
    // it is. In the first round the runtime is still not found afterwards, so the run has to go on
    // with the one the preparer returned.
    config.forcePrepare = present;
    EXPECT_EQ(runSmoke(), "");
    EXPECT_EQ(written.at(0).steps.at(0).status, "prepared");
    EXPECT_EQ(written.at(0).steps.at(0).details.at("prepareLog"), (temp / "prepare.log").string());
  }
  // Two entries for three runs: the first run, with preparing disabled, did not call the preparer
  // at all.
  EXPECT_EQ(prepares, (std::vector<bool>{false, true}));

  // A preparer that fails leaves the step running, with its end time.
  written.clear();
  services.prepareRuntime = [](bool, const std::optional<fs::path>&, std::stop_token)
      -> baseline::SteamBaselineRuntimePreparationResult { throw std::runtime_error("script failed"); };
  // The last round left preparing forced, so the replaced preparer is reached although a runtime
  // is present.
  EXPECT_EQ(runSmoke(), "script failed");
  EXPECT_EQ(stepNames(written.at(0)), std::vector<std::string>{"runtime:running"});
}

TEST_F(SmokeCycle, AFailedFinalWriteFailsTheRunAndIsTriedOnceMore) {
  writeFails = true;
  EXPECT_EQ(runSmoke(), "disk full");
  ASSERT_EQ(written.size(), 2u);
  // The fake throws on both writes. The first report still says the run passed; its failed write
  // turns the run into a failure, and the second attempt carries that failure. The second error
  // does not hide the first or lead to a third write.
  EXPECT_EQ(written[0].status, "passed");
  EXPECT_EQ(written[1].status, "failed");
  EXPECT_EQ(written[1].failure, "disk full");
}

TEST_F(SmokeCycle, ACancelledRunWritesItsReportWithTheGivenFailure) {
  probe_ = [this](int) {
    auto s = readySnapshot();
    s.webhelperPID.reset();
    return s;
  };
  std::stop_source cancel;
  // Cancelled during the ready wait's pauses.
  services.snapshot = [this, &cancel](const fs::path&) -> std::optional<SteamProcessSnapshot> {
    // Asks for the stop from inside the third probe, so the runner notices it only after that
    // probe, in the pause that follows.
    if (++probes == 3) cancel.request_stop();
    return std::nullopt;
  };
  // The callback supplies the text for a cancelled run. It takes the place of the general
  // cancellation message, both in what is thrown and in the report.
  EXPECT_EQ(runSmoke(cancel.get_token(), [] { return std::optional<std::string>("smoke run did not finish within 9 seconds"); }),
            "smoke run did not finish within 9 seconds");
  EXPECT_EQ(written.at(0).failure, "smoke run did not finish within 9 seconds");
  // No fourth probe: the pause ends the wait when it is cancelled, long before the launch time-out
  // of 20 seconds.
  EXPECT_EQ(probes, 3);
}

TEST(SmokeSteps, ReplacingTheLastStepMergesItsDetails) {
  SmokeReport empty;
  // With no step to replace, the call does nothing; it neither adds a step nor reads past the
  // empty list.
  Runner::replaceLastStep(empty, "clean", {{"a", "1"}}, {});
  EXPECT_TRUE(empty.steps.empty());
  SmokeReport report;
  report.steps = {SmokeStep::started("one", {}), SmokeStep::started("two", {})};
  report.steps[1].details = {{"a", "old"}, {"b", "kept"}};
  const SmokeDate at(std::chrono::seconds(5));
  // The new details are laid over the old: "a" is overwritten, "b" stays and "c" is added. Name
  // and position of the step stay the same, and the step before it is untouched.
  Runner::replaceLastStep(report, "done", {{"a", "new"}, {"c", "3"}}, at);
  EXPECT_EQ(report.steps[0].status, "running");
  EXPECT_EQ(report.steps[1].status, "done");
  EXPECT_EQ(report.steps[1].endedAt, at);
  EXPECT_EQ(report.steps[1].details, (std::map<std::string, std::string>{{"a", "new"}, {"b", "kept"}, {"c", "3"}}));
}

TEST_F(SmokeCycle, TheCleanUpWithoutARuntimeLeavesTheReportAsItWas) {
  runtimePresent = false;
  SmokeReport report;
  // A value from before, which shows whether the clean-up left the list alone or replaced it with
  // an empty one.
  report.lingeringProcesses = {"earlier"};
  Runner::stopAndRecordCleanup(report, services);
  EXPECT_EQ(report.lingeringProcesses, std::vector<std::string>{"earlier"});
  EXPECT_EQ(stops, 0);
  runtimePresent = true;
  lingering = {"9 C:\\x.exe"};
  // A stop that throws must not end the clean-up: what lingers is still terminated and recorded,
  // and the error does not reach the caller.
  services.stopSteam = [](const baseline::SteamBaselineRuntime&) -> int32_t { throw std::runtime_error("no stop"); };
  Runner::stopAndRecordCleanup(report, services);
  EXPECT_EQ(report.lingeringProcesses, lingering);
  EXPECT_EQ(terminations, 1);
}

TEST(SmokeLimits, TheMainThreadWaitsForTheCyclesPlusSlack) {
  SmokeConfig config;  // 120 + 12 * 1 + 2 * 45 + 60 = 282 per cycle, two cycles, and preparing
  EXPECT_EQ(Runner::runTimeLimitSeconds(config), 2 * 282 + 3600);
  config.relaunch = false;
  config.prepareIfMissing = false;
  // Negative time-outs count as 0, so the limit is 0 + 12 + 0 + 60 = 72. Added as they are, they
  // would give -50 + 12 - 2 + 60 = 20 and cut the run short.
  config.launchTimeoutSeconds = -50;
  config.stopTimeoutSeconds = -1;
  EXPECT_EQ(Runner::runTimeLimitSeconds(config), 0 + 12 + 0 + 60);
}

TEST(SmokeProcessOutput, BothStreamsDrainTogetherAndAHungChildIsEnded) {
  // 256 KiB on standard error before anything on standard output: reading one stream
  // to its end first would stall on the other's full pipe.
  const auto output = Runner::processOutput(
      "/bin/sh", {"-c", "head -c 262144 /dev/zero | tr '\\0' e >&2; echo \"  $SMOKE_VALUE  \""}, 
      std::map<std::string, std::string>{{"SMOKE_VALUE", "wine-9.0"}});
  EXPECT_EQ(output.exitCode, 0);
  // Spaces and the line break are kept, so trimming is up to the caller. The value also shows that
  // the given environment reached the child.
  EXPECT_EQ(output.standardOutput, "  wine-9.0  \n");
  EXPECT_EQ(output.standardError.size(), 262144u);

  // The limit of 0.2 seconds ends a child that would sleep for 30. The -1 marks that there is no
  // exit status of its own.
  const auto hung = Runner::processOutput("/bin/sleep", {"30"}, std::nullopt, 0.2);
  EXPECT_EQ(hung.exitCode, -1);
  EXPECT_TRUE(hung.standardOutput.empty());

  // A program that cannot be started gives a result as well, not an exception: -1 again, with the
  // reason in the error text.
  const auto missing = Runner::processOutput("/nonexistent/wine", {"--version"}, std::nullopt);
  EXPECT_EQ(missing.exitCode, -1);
  EXPECT_FALSE(missing.standardError.empty());

  // Octal 377 is the byte 255, which cannot occur in UTF-8. Output that is not valid text comes
  // back empty rather than as raw bytes.
  const auto invalid = Runner::processOutput("/usr/bin/printf", {"\\377"}, std::nullopt);
  EXPECT_EQ(invalid.standardOutput, "");
}

}  // namespace
}  // namespace kelmar::smoke

namespace kelmar::smoke {
namespace {

// A run that ends only when it is cancelled (failing as a cancelled run does), or never.
struct HeldRun {
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
  bool outlived = false;  // it gave up waiting by itself
  void release() {
    std::lock_guard guard(lock);
    released = true;
    changed.notify_all();
  }
};

TEST(SmokeSupervision, ARunPastItsLimitIsCancelledThenAbandoned) {
  // Ends at once.
  EXPECT_EQ(Runner::superviseRun(30, 1, [](std::stop_token, auto) {}), 0);

  // Cancelled at the limit, it fails with the limit's text through its own failure tail.
  ::testing::internal::CaptureStderr();
  std::string failure;
  // Each run gives up by itself after a bound of its own: a supervisor that lost its
  // limit fails the test then, rather than hanging it.
  constexpr auto kOwnBound = std::chrono::seconds(20);
  // The first number is the run's limit, the second how long the supervisor then waits for the
  // cancelled run to end. The run writes to `failure` by reference, so it has to end before this
  // test does; the long second limit allows for that.
  const int cancelled = Runner::superviseRun(0.2, 30, [&failure, kOwnBound](std::stop_token stop, auto cancelledFailure) {
    std::mutex lock;
    // The plain `std::condition_variable` has no wait that takes a stop token; this one wakes by
    // itself when the stop is requested.
    std::condition_variable_any wake;
    std::unique_lock guard(lock);
    // The predicate is never true, so the wait returns false both when cancelled and when the
    // bound runs out. Only the token tells the two apart.
    if (!wake.wait_for(guard, stop, kOwnBound, [] { return false; }) && !stop.stop_requested()) {
      failure = "never cancelled";
      return;
    }
    failure = cancelledFailure().value_or("none");
    throw SmokeFailure(failure);
  });
  EXPECT_EQ(cancelled, 1);
  // The limit of 0.2 is cut to whole seconds in the text, as 1.5 becomes 1 further down.
  EXPECT_EQ(failure, "smoke run did not finish within 0 seconds");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Steam Gateway smoke failed: smoke run did not finish within 0 seconds\n");

  // A run that does not end even then is left behind with the line of the main thread.
  auto held = std::make_shared<HeldRun>();
  ::testing::internal::CaptureStderr();
  // This run ignores its token, so it is left running after 1.5 + 0.2 seconds. It holds `held` by
  // shared pointer, since its thread still uses it after the call has returned.
  const int abandoned = Runner::superviseRun(1.5, 0.2, [held, kOwnBound](std::stop_token, auto) {
    std::unique_lock guard(held->lock);
    if (!held->changed.wait_for(guard, kOwnBound, [&] { return held->released; })) held->outlived = true;
  });
  EXPECT_EQ(abandoned, 1);
  {
    std::lock_guard guard(held->lock);
    // Looked at before the release below. If the supervisor had waited for the run to end, the run
    // would have reached its own bound and set this.
    EXPECT_FALSE(held->outlived) << "the supervisor waited for the run instead of leaving it";
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Steam Gateway smoke failed: smoke run did not finish within 1 seconds\n");
  // Lets the abandoned run end now instead of at its bound.
  held->release();
}

TEST(SmokeSupervision, AnInterruptionCancelsTheRunAtOnceWithTheSignalsNumber) {
  ::testing::internal::CaptureStderr();
  std::string failure;
  auto started = std::make_shared<std::promise<void>>();
  std::shared_future<void> running = started->get_future().share();
  // With a limit of an hour, only the interruption can end this run within the time of a test.
  const int status = Runner::superviseRun(
      3600, 30,
      [&failure, started](std::stop_token stop, auto cancelledFailure) {
        started->set_value();
        std::mutex lock;
        std::condition_variable_any wake;
        std::unique_lock guard(lock);
        wake.wait(guard, stop, [] { return false; });
        failure = cancelledFailure().value_or("none");
        throw SmokeFailure(failure);
      },
      [running]() -> std::optional<int> {
        // Holds the signal back until the run's body has begun, so the test covers a run
        // interrupted in progress and not one that never started.
        running.wait();
        return SIGTERM;
      });
  EXPECT_EQ(status, 1);
  const std::string expected = "Steam Gateway smoke interrupted by signal " + std::to_string(SIGTERM);
  EXPECT_EQ(failure, expected) << "the run's failure tail reports the signal";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Steam Gateway smoke failed: " + expected + "\n");
}

}  // namespace
}  // namespace kelmar::smoke
