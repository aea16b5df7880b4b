/*
 * Detects Rosetta, asks the system to install it and polls until it appears. A request starts the
 * watch before it launches the helper application. Each wait is a shared Wait record that look()
 * tests and reschedules until finish() delivers the answer. Waits advance on the main thread
 * without a lock, while the replaceable clock and delay sit behind a mutex.
 */
#include "core/RosettaSupport.h"

#include <memory>
#include <mutex>
#include <string>

#include "async/MainThread.h"
#include "base/Error.h"
#include "core/KelmarLog.h"
#include "platform/Bundle.h"
#include "platform/HostArchitecture.h"
#include "platform/HostRoot.h"
#include "platform/NotificationCenter.h"
#include "platform/Workspace.h"

namespace kelmar::core::RosettaSupport {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOpenHelperOperation = "Open Rosetta installer helper";

struct Timing {
  async::Clock* clock = nullptr;
  Delay delay;
};

std::mutex gTimingMutex;
// Callers hold gTimingMutex. The slot is never destroyed, so work still running at process exit
// can use it.
Timing& timingSlot() {
  static Timing& timing = *new Timing();
  return timing;
}

async::Clock& watchClock() {
  std::lock_guard lock(gTimingMutex);
  if (auto* c = timingSlot().clock) return *c;
  return async::SystemClock::shared();
}

void waitThen(async::Seconds duration, std::function<void()> next) {
  Delay delay;
  {
    std::lock_guard lock(gTimingMutex);
    // Copied out so that the delay runs with the mutex released; a delay that calls
    // setTimingForTesting() would otherwise deadlock.
    delay = timingSlot().delay;
  }
  if (delay) return delay(duration, std::move(next));
  // Rounded up so that a look never comes early: 0.0004 s becomes 1 ms, where truncation would
  // give 0.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration);
  async::mainThread().postAfter(ms, std::move(next));
}

// Main thread only: the running watch, so that at most one runs.
std::optional<std::stop_source>& installWatch() {
  static std::optional<std::stop_source>& watch = *new std::optional<std::stop_source>();
  return watch;
}

void postDidInstall() { platform::NotificationCenter::defaultCenter().post(std::string(didInstallNotification)); }

void openHelpPage() { platform::Workspace::shared().openURL(std::string(helpURL)); }

struct Wait {
  std::function<bool()> test;
  async::Seconds interval{0};
  async::MonoTime deadline;
  std::function<void(bool)> completion;
  std::stop_token stop;
  bool finished = false;
  std::unique_ptr<std::stop_callback<std::function<void()>>> onStop;
};

void finish(const std::shared_ptr<Wait>& wait, bool result) {
  if (wait->finished) return;
  // Set before the completion runs, so a look or stop still queued finds the wait closed and
  // cannot answer a second time.
  wait->finished = true;
  wait->onStop.reset();
  auto completion = std::move(wait->completion);
  if (completion) completion(result);
}

void look(const std::shared_ptr<Wait>& wait) {
  if (wait->finished) return;
  if (wait->stop.stop_requested()) return finish(wait, false);
  // Before the deadline a failed test schedules another look; from the deadline on, one last test
  // decides. An interval of 2 s with a timeout of 5 s looks at about 0, 2, 4 and 6 s, so the
  // answer may come after the timeout.
  if (watchClock().monotonicNow() < wait->deadline) {
    if (wait->test()) return finish(wait, true);
    waitThen(wait->interval, [wait] { look(wait); });
    return;
  }
  finish(wait, wait->test());
}

}  // namespace

bool isInstalled() {
  if (platform::HostArchitecture::runsX86_64Code()) return true;
  std::error_code ec;
  return fs::exists(platform::HostRoot::resolve(markerPath), ec);
}

bool isMissing() { return isRelevant && !isInstalled(); }

std::optional<fs::path> helperApplicationURL(const platform::Bundle& bundle) {
  fs::path helper = bundle.path() / std::string(helperBundleRelativePath);
  std::error_code ec;
  // Checks the entry itself, not a link's target, so a dangling link still counts as present.
  if (!fs::exists(fs::symlink_status(helper, ec))) return std::nullopt;
  return helper;
}

void requestInstall() {
  if (!isMissing()) {
    postDidInstall();
    return;
  }
  // The watch starts first so that an installation finished from the system's own
  // prompt is noticed whatever the launch below reports.
  watchForInstall();
  auto helper = helperApplicationURL(platform::Bundle::main());
  if (!helper) {
    openHelpPage();
    return;
  }
  platform::Workspace::OpenConfiguration configuration;
  configuration.activates = true;
  platform::Workspace::shared().openApplication(*helper, configuration, [](std::exception_ptr error) {
    if (!error) return;
    KelmarLog::failure(kOpenHelperOperation, error);
    // The prompt errors are what a Mac without Rosetta reports while it shows its own
    // offer; only other failures need the article.
    if (!isRosettaPromptError(error)) async::mainThread().post([] { openHelpPage(); });
  });
}

void watchForInstall() {
  auto& watch = installWatch();
  if (watch || !isMissing()) return;
  // Engaged before the wait starts, because the token below comes from it. The completion clears
  // it on success and timeout alike, so a later call can start a new watch.
  watch.emplace();
  waitUntilInstalled(
      {}, watchInterval, watchTimeout,
      [](bool installed) {
        if (installed) postDidInstall();
        installWatch().reset();
      },
      watch->get_token());
}

void waitUntilInstalled(std::function<bool()> test, async::Seconds interval, async::Seconds timeout,
                        std::function<void(bool)> completion, std::stop_token stop) {
  auto wait = std::make_shared<Wait>();
  wait->test = test ? std::move(test) : std::function<bool()>([] { return isInstalled(); });
  wait->interval = interval;
  wait->deadline = watchClock().monotonicNow() + std::chrono::duration_cast<async::MonoTime::duration>(timeout);
  wait->completion = std::move(completion);
  wait->stop = stop;
  if (stop.stop_possible()) {
    // Wait owns the callback, so a strong reference here would form a cycle. The callback runs on
    // the thread that requests the stop, or inside this constructor if the stop came earlier;
    // posting takes finish() to the main thread in both cases.
    std::weak_ptr<Wait> weak = wait;
    wait->onStop = std::make_unique<std::stop_callback<std::function<void()>>>(
        stop, std::function<void()>([weak] {
          async::mainThread().post([weak] {
            if (auto w = weak.lock()) finish(w, false);
          });
        }));
  }
  async::mainThread().post([wait] { look(wait); });
}

bool isBadCPUTypeError(const std::exception_ptr& error) {
  for (const auto& link : errorChain(error, 7)) {
    // Codes are unique only within a domain, so both must match: 86 under the OSStatus domain does
    // not count.
    if (link.domain == kPosixErrorDomain && link.code == 86) return true;
  }
  return false;
}

bool isRosettaPromptError(const std::exception_ptr& error) {
  if (isBadCPUTypeError(error)) return true;
  for (const auto& link : errorChain(error, 8)) {
    if (link.domain == kOSStatusErrorDomain && link.code == -10669) return true;
  }
  return false;
}

void setTimingForTesting(async::Clock* clock, Delay delay) {
  // A running wait keeps the deadline from the earlier clock but compares it with the new one, so
  // set both before a wait starts. The clock is not owned and must outlive its use.
  std::lock_guard lock(gTimingMutex);
  timingSlot().clock = clock;
  timingSlot().delay = std::move(delay);
}

}  // namespace kelmar::core::RosettaSupport
