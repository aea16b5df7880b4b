// A measurement, not part of the suite: the processor time the Steam process observer
// spends over a minute of a stand-in Steam session under Wine, at the idle cadence
// (every fifth timer event) and at the busy one (every event). The observer is the
// signed-in window's, with its standard sample and the main thread's timer; Wine's
// processes are this program's children, so this process's own time is the observer's.
// Needs the suite's template prefix (a ctest run of the Wine tier makes it) and a
// display; KELMAR_OBSERVER_SECONDS shortens the minute.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "async/MainThread.h"
#include "app/gateway/SteamProcessObserver.h"
#include "core/BottleManager.h"
#include "stand_in_steam_bottle.h"
#include "support/TestSupport.h"

namespace kelmar::app::gateway {
namespace {

namespace fs = std::filesystem;

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TEST(SteamObserverProcessorTime, OverAMinuteOfAStandInSteamSession) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "run on a display (Xvfb)";
  const char* configured = std::getenv("KELMAR_OBSERVER_SECONDS");
  const auto span = std::chrono::seconds(configured && *configured ? std::atoi(configured) : 60);

  const fs::path prefix = core::BottleManager::steamBottleURL();
  testing::installStandInSteam(prefix);
  testing::RunningStandInSteam steam(prefix);
  ASSERT_FALSE(steam.execFailed());

  auto& mainThread = kelmar::testing::testMainThread();
  SteamProcessObserver observer;
  int samples = 0, ready = 0;
  auto token = observer.onSnapshot([&](const SteamProcessObserver::Snapshot& snapshot) {
    ++samples;
    ready += snapshot && snapshot->isReadyForUser() ? 1 : 0;
  });
  // The session is up once a sample finds Steam's window ready.
  observer.setIdle(false);
  observer.start();
  ASSERT_TRUE(mainThread.runUntil([&] { return ready > 0; }, std::chrono::minutes(4))) << "Steam never came up";

  for (const bool idle : {true, false}) {
    observer.setIdle(idle);
    samples = ready = 0;
    const double before = cpuSeconds();
    mainThread.runUntil([] { return false; }, span);
    const double used = cpuSeconds() - before;
    std::printf("[observer] %s cadence, %lld s of a running stand-in Steam: %d samples (%d with Steam ready), "
                "%.3f s of processor time (%.2f%% of one processor, %.1f ms a sample)\n",
                idle ? "idle" : "busy", static_cast<long long>(span.count()), samples, ready, used,
                100.0 * used / static_cast<double>(span.count()), samples ? 1e3 * used / samples : 0.0);
    std::fflush(stdout);
    EXPECT_EQ(ready, samples) << "every sample saw the running session";
  }
}

}  // namespace
}  // namespace kelmar::app::gateway
