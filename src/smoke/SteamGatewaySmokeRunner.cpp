/*
 * Plays a smoke run from runtime lookup to written report, then turns its outcome into an exit
 * status. run() obtains a runtime, plays one or two launch cycles against it and records each
 * stage as a step in one SmokeReport. Failures travel as exceptions: a cycle cleans up and
 * rethrows, run() puts the failure into the report and rethrows, and superviseRun() ends with
 * status 1. The supervising thread holds the deadline and cancels through a stop_source, sharing
 * one mutex-guarded RunState with the run's thread and the signal thread. The signals must be
 * blocked before the first of these threads is created.
 */
#include "smoke/SteamGatewaySmokeRunner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <thread>

#include <pthread.h>
#include <signal.h>

#include <fmt/format.h>

#include "async/Cancellation.h"
#include "base/CancellationError.h"
#include "base/ChildProcess.h"
#include "base/Error.h"
#include "base/Text.h"
#include "core/AppPaths.h"
#include "platform/URLSchemeForwarding.h"
#include "smoke/SmokeFailure.h"
#include "smoke/SteamGatewaySmokeAuthorizationPolicy.h"
#include "smoke/SteamGatewaySmokeHealthPolicy.h"
#include "smoke/SteamGatewaySmokeLogCheckpoint.h"

namespace kelmar::smoke {

namespace fs = std::filesystem;
using baseline::SteamBaselineRuntime;

// Called on the thread that reports a phase while runCycle may be reading the list, hence the
// lock.
void LockedProgress::append(std::string phase) {
  std::lock_guard guard(lock_);
  phases_.push_back(std::move(phase));
}

// Hands out a copy made under the lock, so the caller can keep it while the start flow goes on
// appending.
std::vector<std::string> LockedProgress::values() const {
  std::lock_guard guard(lock_);
  return phases_;
}

namespace SteamGatewaySmokeRunner {

namespace {

// Step times, polling limits and pauses all go through this clock. The waits for the start flow,
// for a child process and in the supervisor use real time instead, whatever clock the services
// carry.
async::Clock& clockOf(const SmokeServices& services) {
  return services.clock ? *services.clock : static_cast<async::Clock&>(async::SystemClock::shared());
}

// The separator goes only between texts: "a" and "b" with "; " give "a; b", and an empty list
// gives an empty string.
std::string join(const std::vector<std::string>& texts, const std::string& separator) {
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) joined += (i ? separator : "") + texts[i];
  return joined;
}

// An absent PID becomes empty text, so the step's detail key is still there.
std::string decimalOrEmpty(const std::optional<int32_t>& pid) { return pid ? std::to_string(*pid) : std::string(); }

// Limits a configured duration to what a clock can add without overflow: -5 becomes 0, and 1e12
// becomes 9.0e9.
double saturatedPause(double seconds) { return std::clamp(seconds, 0.0, kLongestPauseSeconds); }

// A pause that the run's cancellation ends early with the cancellation failure.
void pause(const SmokeServices& services, double seconds, std::stop_token stop) {
  // Throwing here is what carries a cancellation out of the polling and sampling loops, which do
  // not test the token themselves.
  if (!clockOf(services).sleep(async::Seconds(saturatedPause(seconds)), stop)) throw CancellationError();
}

double secondsSince(const SmokeServices& services, async::MonoTime start) {
  return std::chrono::duration<double>(clockOf(services).monotonicNow() - start).count();
}

// Opens a step at the end of the list. replaceLastStep closes whichever step is last, so no other
// step may be pushed between the two calls.
void startStep(SmokeReport& report, const std::string& name, const SmokeServices& services) {
  report.steps.push_back(SmokeStep::started(name, clockOf(services).now()));
}

// The start flow on a thread of its own, cancelled only by the failure clean-up. The
// thread holds what it needs itself, so it may outlive the cycle that gave up on it.
struct LaunchTask {
  std::stop_source cancel;
  // A shared future can be waited on and read through a const task. It comes from a promise, so
  // dropping it does not block, as the future of std::async would.
  std::shared_future<int32_t> result;

  static LaunchTask start(const SteamBaselineRuntime& runtime, const SmokeServices& services,
                          std::shared_ptr<LockedProgress> progress) {
    LaunchTask task;
    auto promise = std::make_shared<std::promise<int32_t>>();
    task.result = promise->get_future().share();
    // launchSteam is copied out of the services and the rest is captured by value, so the detached
    // thread holds no reference into the cycle's stack frame.
    std::thread([launch = services.launchSteam, runtime, progress, promise, stop = task.cancel.get_token()] {
      try {
        promise->set_value(launch(runtime, [progress](steam::SteamLaunchPhase phase) {
          progress->append(std::string(steam::SteamLaunchPhases::rawValue(phase)));
        }, stop));
      } catch (...) {
        // Hands the exception to whoever calls result.get(); left uncaught in this thread it would
        // end the whole process.
        promise->set_exception(std::current_exception());
      }
    }).detach();
    return task;
  }

  // The bound of every wait for the task: the stop time-out, at least 1 s.
  static double bound(const SmokeConfig& config) { return saturatedPause(std::max(config.stopTimeoutSeconds, 1.0)); }

  // Also true when the start flow failed: the future is ready once a value or an exception is set.
  // Only get() tells the two apart.
  bool endsWithin(double seconds) const {
    return result.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
  }
};

}  // namespace

// Closes the open step. New details are merged over those already there, with the new value
// winning for an equal key; a report without steps is left alone.
void replaceLastStep(SmokeReport& report, const std::string& status, const std::map<std::string, std::string>& details,
                     SmokeDate now) {
  if (report.steps.empty()) return;
  SmokeStep step = std::move(report.steps.back());
  report.steps.pop_back();
  step.status = status;
  for (const auto& [key, value] : details) step.details[key] = value;
  step.endedAt = now;
  report.steps.push_back(std::move(step));
}

// Example: launch limit 120 s, 3 samples 10 s apart and stop limit 30 s give 120 + 2*10 + 2*30 +
// 60 = 260 s. A relaunch doubles that to 520 s, and a permitted preparation adds 3600 s once, for
// 4120 s.
double runTimeLimitSeconds(const SmokeConfig& config) {
  const auto positive = [](double seconds) { return std::max(seconds, 0.0); };
  // The first sample is the detection snapshot, so only sampleCount - 1 intervals are waited. The
  // stop limit counts twice because a cycle waits once for the start flow to end and once for the
  // processes to vanish.
  const double cycle = positive(config.launchTimeoutSeconds) +
                       static_cast<double>(std::max<int64_t>(config.sampleCount - 1, 0)) *
                           positive(config.sampleIntervalSeconds) +
                       2 * positive(config.stopTimeoutSeconds) + kRunSlackSeconds;
  const double cycles = cycle * (config.relaunch ? 2 : 1);
  return cycles + (config.forcePrepare || config.prepareIfMissing ? kPrepareAllowanceSeconds : 0);
}

// Probes first and pauses afterwards, so a Steam that is already ready is found without delay. A
// limit of zero or less throws without a single probe.
LaunchDetection waitForSteamReady(double timeoutSeconds, const SmokeServices& services, std::stop_token stop) {
  const auto start = clockOf(services).monotonicNow();
  while (secondsSince(services, start) < timeoutSeconds) {
    const auto snapshot = services.snapshot(services.prefixURL);
    // An absent snapshot, or one that is not ready yet, is no failure here; it only leads to the
    // next probe.
    if (snapshot && snapshot->hasAnySteamProcess() && snapshot->isReadyForUser())
      return {*snapshot, secondsSince(services, start)};
    pause(services, kProbeIntervalSeconds, stop);
  }
  throw SmokeFailure("Steam did not become ready within " + SmokeSettings::wholeSeconds(timeoutSeconds) + " seconds");
}

// The detection snapshot counts as sample 1: count 4 with an interval of 5 s takes three more over
// 15 s. A count of 1 or less returns just the initial snapshot.
std::vector<steam::SteamProcessSnapshot> collectSamples(const steam::SteamProcessSnapshot& initialSnapshot,
                                                        int64_t count, double intervalSeconds,
                                                        const SmokeServices& services, std::stop_token stop) {
  std::vector<steam::SteamProcessSnapshot> snapshots{initialSnapshot};
  for (int64_t sample = 2; sample <= count; ++sample) {
    pause(services, intervalSeconds, stop);
    const auto snapshot = services.snapshot(services.prefixURL);
    // One sample without a Steam process fails the cycle at once, with no second try, because
    // staying alive is what the sampling has to show.
    if (!snapshot || !snapshot->hasAnySteamProcess())
      throw SmokeFailure("Steam process disappeared while collecting running sample " + std::to_string(sample));
    snapshots.push_back(*snapshot);
  }
  return snapshots;
}

// Returns only an empty list; anything still running at the limit is named in the thrown failure.
std::vector<std::string> waitForCleanRuntime(const SteamBaselineRuntime& runtime, double timeoutSeconds,
                                             const SmokeServices& services, std::stop_token stop) {
  const auto start = clockOf(services).monotonicNow();
  // Queried before the loop as well, so the failure can list the processes when the limit is zero
  // and the loop body never runs.
  auto lingering = services.runningProcessDescriptions(runtime.rootURL(), services.prefixURL);
  while (secondsSince(services, start) < timeoutSeconds) {
    lingering = services.runningProcessDescriptions(runtime.rootURL(), services.prefixURL);
    if (lingering.empty()) return {};
    // Repeated in each round, so processes that appear after an earlier pass are caught too.
    services.terminateLingering(runtime.rootURL(), services.prefixURL);
    pause(services, kProbeIntervalSeconds, stop);
  }
  throw SmokeFailure("Steam/Wine processes still linger after stop:\n" + join(lingering, "\n"));
}

// Plays one cycle as three steps, each opened before its work and closed after it. A failure
// therefore leaves the step it struck as the last, unclosed one. The cycle's own record is added
// to the report on success and on failure, so the report shows how far a failed cycle came.
void runCycle(const std::string& name, const SteamBaselineRuntime& runtime, const SmokeConfig& config,
              SmokeReport& report, const SmokeServices& services, std::stop_token stop) {
  auto& clock = clockOf(services);
  LaunchCycleReport cycle;
  cycle.name = name;
  cycle.startedAt = clock.now();
  auto progress = std::make_shared<LockedProgress>();

  startStep(report, name + "-launch", services);
  // Before Steam starts, so the judged text covers the start, the wait and the samples.
  const auto checkpoint = SteamGatewaySmokeLogCheckpoint::capture(services.prefixURL);
  const auto launch = LaunchTask::start(runtime, services, progress);
  try {
    const auto detection = waitForSteamReady(config.launchTimeoutSeconds, services, stop);
    cycle.launchDetectedInSeconds = detection.detectedInSeconds;
    cycle.detectedSnapshot = ProcessSample::from(detection.snapshot);
    // On success the record keeps the phases reported up to readiness; the failure path takes the
    // list afresh.
    cycle.progressPhases = progress->values();
    replaceLastStep(report, "detected",
                    {{"detectedInSeconds", fmt::format("{:.2f}", detection.detectedInSeconds)},
                     {"steamPID", decimalOrEmpty(detection.snapshot.steamPID)},
                     {"webhelperPID", decimalOrEmpty(detection.snapshot.webhelperPID)}},
                    clock.now());

    startStep(report, name + "-samples", services);
    const auto snapshots =
        collectSamples(detection.snapshot, config.sampleCount, config.sampleIntervalSeconds, services, stop);
    for (const auto& snapshot : snapshots) cycle.samples.push_back(ProcessSample::from(snapshot));
    // Both the log text added since the checkpoint and the reasons why a log could not be read go
    // into the verdict.
    const auto delta = checkpoint.readDelta();
    const auto health =
        SteamGatewaySmokeHealthPolicy::assess(snapshots, delta.appendedLogTexts, delta.logReadFailureReasons);
    // Stored before the verdict is tested, so a cycle that fails on it still reports the details.
    cycle.health = health;
    if (!health.failureReasons.empty())
      throw SmokeFailure("Steam did not remain healthy during stability sampling: " + join(health.failureReasons, "; "));
    replaceLastStep(report, "sampled",
                    {{"samples", std::to_string(snapshots.size())},
                     {"stableWebhelperPID", snapshots.empty() ? std::string() : decimalOrEmpty(snapshots[0].webhelperPID)},
                     {"webhelperRestartCount", std::to_string(health.webhelperRestartCount)}},
                    clock.now());

    startStep(report, name + "-stop", services);
    // The exit codes of the stop and of the start flow are recorded, not judged: a nonzero number
    // alone does not fail the cycle.
    cycle.stopExitCode = services.stopSteam(runtime);
    const double bound = LaunchTask::bound(config);
    // The start flow gets time after the stop to return. If it does not, get() below would block
    // without a limit, so the wait has to come first.
    if (!launch.endsWithin(bound))
      throw SmokeFailure("Steam launch did not end within " + SmokeSettings::wholeSeconds(bound) +
                         " seconds after stop");
    // Rethrows what the start flow threw, so a failed start fails the cycle here even if Steam was
    // seen ready.
    cycle.launchExitCode = launch.result.get();
    services.terminateLingering(runtime.rootURL(), services.prefixURL);
    cycle.lingeringAfterStop = waitForCleanRuntime(runtime, config.stopTimeoutSeconds, services, stop);
    replaceLastStep(report, "clean",
                    {{"stopExitCode", std::to_string(*cycle.stopExitCode)},
                     {"launchExitCode", std::to_string(*cycle.launchExitCode)},
                     {"lingeringProcesses", std::to_string(cycle.lingeringAfterStop.size())}},
                    clock.now());
    cycle.endedAt = clock.now();
    report.launches.push_back(std::move(cycle));
  } catch (...) {
    const auto error = std::current_exception();
    // Requested before the stop, so the start flow is told to give up before Steam is taken down.
    launch.cancel.request_stop();
    // A failure of this stop is swallowed so that the rest of the clean-up still runs and the
    // first error is the one rethrown.
    try {
      services.stopSteam(runtime);
    } catch (...) {
    }
    // Its result or failure is dropped; a start flow that does not end is left behind.
    (void)launch.endsWithin(LaunchTask::bound(config));
    // Comes after the bounded wait, so it also covers processes the start flow created while it
    // was ending.
    services.terminateLingering(runtime.rootURL(), services.prefixURL);
    cycle.progressPhases = progress->values();
    // Taken once, right after the request and without polling, so processes that are still ending
    // may be listed.
    cycle.lingeringAfterStop = services.runningProcessDescriptions(runtime.rootURL(), services.prefixURL);
    cycle.endedAt = clock.now();
    report.launches.push_back(std::move(cycle));
    std::rethrow_exception(error);
  }
}

// Part of the failure tail, so no exception may leave it. The runtime is looked up anew because
// the run may have failed before it had one; without a runtime, or when a call other than the stop
// throws, lingeringProcesses is not updated.
void stopAndRecordCleanup(SmokeReport& report, const SmokeServices& services) {
  try {
    const auto runtime = services.locateRuntime();
    if (!runtime) return;
    try {
      services.stopSteam(*runtime);
    } catch (...) {
    }
    services.terminateLingering(runtime->rootURL(), services.prefixURL);
    report.lingeringProcesses = services.runningProcessDescriptions(runtime->rootURL(), services.prefixURL);
  } catch (...) {
  }
}

// Without force, a located runtime is used as it is; a missing one is either prepared or, when
// that is disabled, reported with the searched paths and thrown. With force the lookup is skipped
// and preparation always runs.
SteamBaselineRuntime prepareOrLocateRuntime(const SmokeConfig& config, SmokeReport& report,
                                            const SmokeServices& services, std::stop_token stop) {
  auto step = SmokeStep::started("runtime", clockOf(services).now());
  bool appended = false;
  // The step stays local until this pushes it. The flag keeps the catch block from adding it again
  // when the "missing" failure is thrown after the push.
  const auto finish = [&] {
    report.steps.push_back(step.finished(clockOf(services).now()));
    appended = true;
  };
  try {
    if (!config.forcePrepare) {
      if (auto runtime = services.locateRuntime()) {
        step.status = "ready";
        finish();
        return *runtime;
      }
      if (!config.prepareIfMissing) {
        step.status = "missing";
        step.details["searched"] = join(services.searchedPaths(), "\n");
        finish();
        throw SmokeFailure("Steam Baseline runtime is missing and prepare-if-missing is disabled");
      }
    }
    auto result = services.prepareRuntime(config.forcePrepare, config.prepareScriptURL, stop);
    step.status = "prepared";
    if (result.logURL) step.details["prepareLog"] = result.logURL->string();
    finish();
    return result.runtime;
  } catch (...) {
    // Reached unpushed when the lookup or the preparation itself threw; the step then goes into
    // the report with the status it started with.
    if (!appended) finish();
    throw;
  }
}

// Does not look at the exit code. A query that could not start or ran too long gives empty output,
// which becomes an absent version, so it does not fail the run.
RuntimeInfo runtimeInfo(const SteamBaselineRuntime& runtime, const SmokeServices& services) {
  const auto environment = runtime.wineEnvironmentOverrides();
  const auto output = services.processOutput(runtime.wineBinaryURL(), {"--version"}, environment);
  std::string version = Text::trimmed(output.standardOutput);
  return {runtime.rootURL().string(), runtime.wineBinaryURL().string(),
          version.empty() ? std::nullopt : std::optional(std::move(version)), runtime.d3dMetalURL().string(),
          runtime.gstreamerFrameworkURL().string()};
}

// A child that cannot be started or does not end in time is an answer, not an exception: exit code
// -1 with the reason in standardError.
ProcessOutput processOutput(const fs::path& executable, const std::vector<std::string>& arguments,
                            const std::optional<std::map<std::string, std::string>>& environment,
                            double limitSeconds) {
  // Enough for any version text; a flooding child is drained, not kept.
  constexpr size_t kCaptureLimit = 1 << 20;
  ChildProcess::Options options;
  options.executable = executable;
  options.arguments = arguments;
  if (environment) {
    auto merged = ChildProcess::currentEnvironment();
    // An override replaces the inherited variable of the same name; the other inherited variables
    // stay.
    for (const auto& [name, value] : *environment) merged[name] = value;
    options.environment = std::move(merged);
  }
  options.standardOutput = ChildProcess::Stream::capture(kCaptureLimit);
  options.standardError = ChildProcess::Stream::capture(kCaptureLimit);
  std::optional<ChildProcess> child;
  try {
    child.emplace(ChildProcess::start(options));
  } catch (...) {
    return {-1, "", localizedDescription(std::current_exception())};
  }
  const auto exit = child->waitUntil(std::chrono::steady_clock::now() +
                                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(saturatedPause(limitSeconds))));
  if (!exit) {
    child->terminate(std::chrono::milliseconds(0));
    // Output captured before the limit is dropped; the caller gets only the message.
    return {-1, "", executable.string() + " did not end within " + SmokeSettings::wholeSeconds(limitSeconds) +
                        " seconds"};
  }
  // Bytes that are not valid UTF-8 become empty text as a whole, because the version ends up in
  // the JSON report, and JSON text has to be UTF-8.
  const auto text = [](const std::string& bytes) { return Text::isValidUTF8(bytes) ? bytes : std::string(); };
  return {exit->code, text(child->standardOutput()), text(child->standardError())};
}

void run(const SmokeConfig& config, const SmokeServices& services, std::stop_token stop,
         std::function<std::optional<std::string>()> cancelledFailure) {
  auto& clock = clockOf(services);
  auto report = SmokeReport::make(config, clock.now());
  try {
    const auto runtime = prepareOrLocateRuntime(config, report, services, stop);
    report.runtime = runtimeInfo(runtime, services);
    report.prefixPath = services.prefixURL.string();
    runCycle("initial", runtime, config, report, services, stop);
    // Uses the same runtime and prefix again, and is reached only after the first cycle saw
    // nothing left running.
    if (config.relaunch) runCycle("relaunch", runtime, config, report, services, stop);
    report.status = "passed";
    report.endedAt = clock.now();
    // Inside the try on purpose: if this write fails, the run counts as failed and the tail below
    // tries to write the report once more.
    services.writeReport(report);
  } catch (...) {
    auto error = std::current_exception();
    // A bare cancellation says nothing about its cause, so it is replaced by the reason the
    // supervisor stored, for example the time limit or a signal. Other errors keep their own text,
    // even in a cancelled run.
    if (cancelledFailure && async::isCancellation(error))
      if (auto text = cancelledFailure()) error = std::make_exception_ptr(SmokeFailure(*text));
    report.status = "failed";
    report.failure = localizedDescription(error);
    report.endedAt = clock.now();
    // Has to come before the write, so that the processes still left are part of the report.
    stopAndRecordCleanup(report, services);
    try {
      services.writeReport(report);
    } catch (...) {
    }
    std::rethrow_exception(error);
  }
}

namespace {

void printLine(const std::string& line) {
  // The newline is joined on first, so one fputs call writes the whole line and lines from two
  // threads do not mix.
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void endProcess(int status) {
  // _Exit does not flush the stdio buffers, so that is done here.
  std::fflush(nullptr);
  // The run's thread (or a start flow it gave up on) may still be running: no static
  // destructors may run under it.
  std::_Exit(status);
}

// What the run's thread, the signal thread and the waiting main thread share.
struct RunState {
  // Guards finished, status and cancelFailure. The stop_source is thread-safe by itself.
  std::mutex lock;
  std::condition_variable changed;
  bool finished = false;
  int status = 1;
  std::stop_source cancel;
  std::optional<std::string> cancelFailure;  // set before `cancel` is requested; the first stays

  // Cancels the run with `failure`, unless it was cancelled already.
  void cancelWith(const std::string& failure) {
    {
      std::lock_guard guard(lock);
      // The first reason wins: after a Ctrl+C, a deadline that passes later does not change what
      // the report names.
      if (cancelFailure) return;
      cancelFailure = failure;
    }
    // Done with the lock released: request_stop runs stop callbacks on this thread, and one that
    // read cancelFailure would otherwise block on the lock.
    changed.notify_all();
    // The run's own failure tail writes the report; only that task writes it.
    cancel.request_stop();
  }
  // False when neither the run finished nor (`untilCancelled`) it was cancelled in time.
  bool waitFor(double seconds, bool untilCancelled) {
    std::unique_lock guard(lock);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(saturatedPause(seconds)));
    // The predicate covers spurious wake-ups and a run that finished before the wait began.
    // Without untilCancelled only the end of the run counts, which the grace period needs because
    // the run is cancelled by then.
    return changed.wait_until(guard, deadline,
                              [this, untilCancelled] { return finished || (untilCancelled && cancelFailure); });
  }
};

// SIGINT, SIGTERM and SIGHUP: a terminal's Ctrl+C, a job's time-out, a closed terminal.
sigset_t interruptSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, number);
  return signals;
}

}  // namespace

std::string interruptedFailure(int signalNumber) {
  return "Steam Gateway smoke interrupted by signal " + std::to_string(signalNumber);
}

int superviseRun(double limitSeconds, double graceSeconds, SmokeRunBody body, SmokeInterruption awaitInterruption) {
  const std::string limitFailure =
      "smoke run did not finish within " + SmokeSettings::wholeSeconds(limitSeconds) + " seconds";
  // Shared ownership, because both threads are detached and may outlive this call.
  auto state = std::make_shared<RunState>();
  std::thread([state, body = std::move(body)] {
    int status = 1;
    try {
      body(state->cancel.get_token(), [state]() -> std::optional<std::string> {
        std::lock_guard guard(state->lock);
        return state->cancelFailure;
      });
      status = 0;
    } catch (...) {
      printLine(kFailedPrefix + localizedDescription(std::current_exception()));
    }
    // Published only after the failure line is written, since the main thread may end the process
    // as soon as it sees finished.
    std::lock_guard guard(state->lock);
    state->status = status;
    state->finished = true;
    state->changed.notify_all();
  }).detach();
  // Left waiting when no interruption comes: the process ends without joining it.
  if (awaitInterruption)
    std::thread([state, awaitInterruption = std::move(awaitInterruption)] {
      // No number leaves the run alone; only the deadline can cancel it then.
      if (const auto number = awaitInterruption()) state->cancelWith(interruptedFailure(*number));
    }).detach();

  // With a limit of 260 s and a grace of 60 s, a hanging run is cancelled at 260 s and given up at
  // 320 s. A signal at 20 s ends this wait early, so the run is given up at 80 s. If the run has
  // finished, the second wait returns at once.
  if (!state->waitFor(limitSeconds, true)) state->cancelWith(limitFailure);
  if (!state->waitFor(graceSeconds, false)) {
    std::lock_guard guard(state->lock);
    printLine(kFailedPrefix + state->cancelFailure.value_or(limitFailure));
    return 1;
  }
  std::lock_guard guard(state->lock);
  return state->status;
}

void runIfRequestedAndExit() {
  const auto environment = ChildProcess::currentEnvironment();
  const auto enabled = environment.find(SteamGatewaySmokeAuthorizationPolicy::kEnableVariable);
  if (enabled == environment.end() || enabled->second != "1") return;
  // Before any thread starts, so every thread inherits the mask: the signals wait for
  // the signal thread, which cancels the run so that its failure tail stops Steam,
  // clears what is left of the bottle and writes the report. Children start with an
  // empty mask.
  const sigset_t signals = interruptSignals();
  // Left unblocked, one of these signals would end the process by its default action, and sigwait
  // below needs them blocked.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const auto verdict = SteamGatewaySmokeAuthorizationPolicy::assess(environment, SteamGatewaySmokeBuildKinds::current);
  if (!verdict.isAllowed) {
    printLine(kRefusedPrefix + verdict.reason.value_or("authorization failed"));
    endProcess(2);
  }
  // The run drives the home's Steam to its end: never on a home where Kelmar runs, and
  // no Kelmar starts on it while the run lasts (the lock is freed as the process ends).
  if (const auto held = platform::URLSchemeForwarding::holdInstanceLock(
          core::AppPaths::root() / platform::URLSchemeForwarding::kInstanceLockFileName)) {
    // A value here is the reason why the lock was not obtained; no value lets the run go on.
    printLine(kRefusedPrefix + *held);
    endProcess(2);
  }

  const auto config = SmokeConfig::fromEnvironment(environment);
  // The grace gives the cancelled run time for its failure tail: a stop limit of 30 s makes it 60
  // s, and a negative limit counts as zero.
  endProcess(superviseRun(
      runTimeLimitSeconds(config), std::max(config.stopTimeoutSeconds, 0.0) + kAbandonSlackSeconds,
      [config](std::stop_token stop, std::function<std::optional<std::string>()> cancelled) {
        run(config, SmokeServices::live(), stop, std::move(cancelled));
      },
      [signals]() -> std::optional<int> {
        int number = 0;
        // A failing sigwait only means that no interruption is reported; the run itself goes on.
        if (sigwait(&signals, &number) != 0) return std::nullopt;
        return number;
      }));
}

}  // namespace SteamGatewaySmokeRunner
}  // namespace kelmar::smoke
