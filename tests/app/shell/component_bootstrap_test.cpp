// The component bootstrap over the real component store (real cache folders and lock
// file) and a scripted component service, with its timers and clock injected.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <map>

#include "async/MainThread.h"
#include "app/shell/RuntimeComponentBootstrapModel.h"
#include "app/shell/ScriptedComponentService.h"
#include "base/Error.h"
#include "base/Sha256.h"
#include "components/RuntimeComponentFetching.h"
#include "components/RuntimeComponentStore.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/presentation/ProgressLabels.h"

namespace kelmar::app {
namespace {

using namespace std::chrono_literals;
using components::RuntimeComponentID;
using components::RuntimeComponentRelease;
using components::RuntimeComponentUpdatePhase;
using components::RuntimeComponentUpdateProgress;
using Case = RuntimeComponentBootstrapModel::Phase::Case;
using ID = RuntimeComponentID;
using kelmar::testing::ScriptedService;
namespace fs = std::filesystem;

// The model's timers: held until the test fires them.
struct Timers {
  std::deque<std::pair<double, std::function<void()>>> waiting;
  ShellDelay seam() {
    return [this](async::Seconds d, std::function<void()> next) { waiting.emplace_back(d.count(), std::move(next)); };
  }
  // Fires the first timer of `seconds`; false when there is none.
  bool fire(double seconds) {
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (it->first != seconds) continue;
      auto next = std::move(it->second);
      waiting.erase(it);
      next();
      return true;
    }
    return false;
  }
  size_t count(double seconds) const {
    return static_cast<size_t>(std::count_if(waiting.begin(), waiting.end(), [&](const auto& t) { return t.first == seconds; }));
  }
};

class Bootstrap : public ::testing::Test {
 protected:
  kelmar::testing::TempDir dir;
  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
  std::shared_ptr<components::RuntimeComponentStore> store = std::make_shared<components::RuntimeComponentStore>(
      service, dir / "rc" / "cache", dir / "rc" / "component-lock.json");
  async::ManualClock clock;
  Timers timers;
  std::unique_ptr<RuntimeComponentBootstrapModel> model =
      std::make_unique<RuntimeComponentBootstrapModel>(store, clock, timers.seam());
  bool ended = false;

  void start() { model->start([this] { ended = true; }); }
  bool pumpUntil(const std::function<bool()>& done) { return kelmar::testing::testMainThread().runUntil(done, 20s); }
  bool pumpUntilPhaseLeaves(Case phase) {
    return pumpUntil([&] { return model->phase().kase != phase; });
  }
};

TEST_F(Bootstrap, FirstRunDownloadsThenEntersAfterThePause) {
  service->publish("1.0");
  EXPECT_EQ(model->phase().kase, Case::idle);
  EXPECT_EQ(model->items().size(), 7u);
  EXPECT_EQ(model->title(), "Updating components");
  start();
  EXPECT_EQ(model->phase().kase, Case::working);
  EXPECT_TRUE(model->isRunning());
  ASSERT_TRUE(pumpUntilPhaseLeaves(Case::working));
  ASSERT_EQ(model->phase().kase, Case::done);
  EXPECT_EQ(model->title(), "Components updated");
  EXPECT_EQ(model->subtitle(), "This computer now has the latest components.");
  EXPECT_EQ(model->downloadTotal(), 7);
  ASSERT_TRUE(model->totalBytesExpected());
  EXPECT_EQ(model->totalBytesWritten(), *model->totalBytesExpected());
  EXPECT_EQ(model->overallProgress(), 1.0);
  EXPECT_EQ(model->progressLabel(), "100%");
  for (const auto& item : model->items()) {
    SCOPED_TRACE(item.componentID.rawValue());
    EXPECT_EQ(item.phase, RuntimeComponentUpdatePhase::ready);
    EXPECT_EQ(item.progress, 1.0);
  }

  // Still running through the pause: a second start does nothing.
  EXPECT_TRUE(model->isRunning());
  model->start();
  EXPECT_EQ(model->phase().kase, Case::done);
  ASSERT_EQ(timers.count(1.8), 1u);
  EXPECT_FALSE(ended);
  timers.fire(1.8);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(model->isReady());
  EXPECT_FALSE(model->isRunning());
  EXPECT_EQ(model->title(), "Components are up to date");
  EXPECT_TRUE(components::RuntimeComponentStore::lastUpdateBehind().empty());

  // Entered: start and retry change nothing.
  model->start();
  model->retry();
  kelmar::testing::testMainThread().drain();
  EXPECT_TRUE(model->isReady());
}

TEST_F(Bootstrap, EverythingCachedIsCleanAndEntersAfterTheShorterPause) {
  // Before any event there is no overall progress.
  EXPECT_FALSE(model->overallProgress());
  EXPECT_EQ(model->progressLabel(), "Checking");
  service->publish("1.0");
  store->ensureCurrentComponents("macos", "stable", {});
  start();
  ASSERT_TRUE(pumpUntilPhaseLeaves(Case::working));
  ASSERT_EQ(model->phase().kase, Case::doneClean);
  EXPECT_EQ(model->downloadTotal(), 0);
  // This store counts the cached components into the run's byte total, so a clean run
  // reads complete rather than "Checking".
  EXPECT_EQ(model->overallProgress(), 1.0);
  EXPECT_EQ(model->progressLabel(), "100%");
  EXPECT_EQ(model->subtitle(), "This computer already has the latest components.");
  EXPECT_EQ(timers.count(1.8), 0u);
  ASSERT_TRUE(timers.fire(1.2));
  EXPECT_TRUE(model->isReady());
}

TEST_F(Bootstrap, ProgressSentWhileTheMainThreadIsBusyIsAppliedWithOneNotice) {
  service->publish("1.0");
  store->ensureCurrentComponents("macos", "stable", {});
  std::promise<void> fetching;
  std::atomic<bool> first{true};
  service->duringFeed = [&] {
    if (first.exchange(false)) fetching.set_value();
  };
  start();
  int notices = 0;
  auto token = model->observe([&] { ++notices; });
  // The main thread stays busy until the run has ended: once the run is fetching it
  // holds the update gate, and a second run of the store waits for it to let go, so
  // every event has been sent by then.
  fetching.get_future().wait();
  store->ensureCurrentComponents("macos", "stable", {});
  service->duringFeed = nullptr;
  EXPECT_EQ(notices, 0) << "nothing reaches the model while the main thread is busy";
  ASSERT_TRUE(pumpUntilPhaseLeaves(Case::working));
  ASSERT_EQ(model->phase().kase, Case::doneClean);
  // Every event was applied, in order: each row ends ready, the total complete.
  for (const auto& item : model->items()) {
    SCOPED_TRACE(item.componentID.rawValue());
    EXPECT_EQ(item.phase, RuntimeComponentUpdatePhase::ready);
    EXPECT_EQ(item.progress, 1.0);
  }
  EXPECT_EQ(model->overallProgress(), 1.0);
  // One notice for the queued events, one for the finished phase; not one per event.
  EXPECT_EQ(notices, 2);
}

TEST_F(Bootstrap, AFailedRunShowsTheErrorAndKeepsWhatItRecorded) {
  service->feedFailure = std::make_exception_ptr(Error("test.network", 1, "The component service is unreachable."));
  start();
  ASSERT_TRUE(pumpUntil([&] { return ended; }));
  EXPECT_EQ(model->phase(), (RuntimeComponentBootstrapModel::Phase{Case::failed, "The component service is unreachable."}));
  EXPECT_EQ(model->title(), "Update check failed");
  EXPECT_EQ(model->subtitle(), "The component service is unreachable.");
  EXPECT_FALSE(model->downloadSpeed());
  EXPECT_FALSE(model->isRunning());

  model->continueAfterFallback();  // only in fellBack
  EXPECT_EQ(model->phase().kase, Case::failed);

  // Try again, now with a working service.
  service->feedFailure = nullptr;
  service->publish("1.0");
  model->retry();
  ASSERT_TRUE(pumpUntil([&] { return model->phase().kase == Case::done; }));
}

TEST_F(Bootstrap, AFallbackWaitsForTheUser) {
  service->publish("1.0");
  store->ensureCurrentComponents("macos", "stable", {});
  service->publish("2.0");
  service->failingDownload = ID::dxmt;
  start();
  ASSERT_TRUE(pumpUntil([&] { return ended; }));
  ASSERT_EQ(model->phase().kase, Case::fellBack) << model->phase().message;
  EXPECT_FALSE(components::RuntimeComponentStore::lastUpdateBehind().empty());
  EXPECT_EQ(model->title(), "Some components weren't updated");
  EXPECT_EQ(model->progressLabel(), "");
  if (auto progress = model->overallProgress()) { EXPECT_LE(*progress, 0.8); }

  // Events are ignored while it waits.
  const auto items = model->items();
  RuntimeComponentUpdateProgress late;
  late.phase = RuntimeComponentUpdatePhase::downloading;
  late.release = service->releases.front();
  late.totalBytesExpected = 100;
  late.totalBytesWritten = 100;
  model->apply(late);
  EXPECT_EQ(model->items(), items);
  EXPECT_EQ(model->phase().kase, Case::fellBack);

  model->continueAfterFallback();
  EXPECT_TRUE(model->isReady());
}

TEST_F(Bootstrap, AppliesProgressEvents) {
  RuntimeComponentUpdateProgress p;
  p.phase = RuntimeComponentUpdatePhase::downloading;
  p.release = RuntimeComponentRelease{};
  p.release->componentID = ID::dxvk;
  p.downloadIndex = 2;
  p.downloadTotal = 5;
  p.bytesWritten = 5'000'000;
  p.bytesExpected = 40'000'000;
  p.totalBytesWritten = 12'000'000;
  p.totalBytesExpected = 100'000'000;
  model->apply(p);
  EXPECT_EQ(model->phase().kase, Case::working);
  EXPECT_EQ(model->downloadIndex(), 2);
  EXPECT_EQ(model->downloadTotal(), 5);
  EXPECT_EQ(model->totalBytesWritten(), 12'000'000);
  EXPECT_EQ(model->totalBytesExpected(), 100'000'000);
  const auto& dxvk = model->items()[3];
  ASSERT_EQ(dxvk.componentID, ID::dxvk);
  EXPECT_EQ(dxvk.phase, RuntimeComponentUpdatePhase::downloading);
  EXPECT_DOUBLE_EQ(dxvk.progress, 0.125);
  EXPECT_EQ(dxvk.byteLabel, "5 MB of 40 MB");
  EXPECT_EQ(model->progressLabel(), "12%");

  // A lower written count, and a total of 0 or none, leave the totals alone.
  p.totalBytesWritten = 1;
  model->apply(p);
  EXPECT_EQ(model->totalBytesWritten(), 12'000'000);
  p.totalBytesWritten = 90'000'000;
  p.totalBytesExpected = 0;
  model->apply(p);
  p.totalBytesExpected.reset();
  model->apply(p);
  EXPECT_EQ(model->totalBytesWritten(), 12'000'000);
  EXPECT_EQ(model->totalBytesExpected(), 100'000'000);
  // Written beyond the total counts only up to it.
  p.totalBytesExpected = 100'000'000;
  p.totalBytesWritten = 250'000'000;
  model->apply(p);
  EXPECT_EQ(model->totalBytesWritten(), 100'000'000);

  // A component that is no bootstrap item changes no item; its counts still apply.
  const auto items = model->items();
  p.release->componentID = ID::mesagl;
  p.downloadTotal = 6;
  model->apply(p);
  EXPECT_EQ(model->items(), items);
  EXPECT_EQ(model->downloadTotal(), 6);

  // Verified without byte counts: the row is full and its label goes.
  p.release->componentID = ID::dxvk;
  p.phase = RuntimeComponentUpdatePhase::verifying;
  p.bytesExpected.reset();
  model->apply(p);
  EXPECT_EQ(model->items()[3].progress, 1.0);
  EXPECT_FALSE(model->items()[3].byteLabel);
  // A checking event without counts leaves a row as it is.
  p.release->componentID = ID::gstreamer;
  p.phase = RuntimeComponentUpdatePhase::checkingCache;
  model->apply(p);
  EXPECT_EQ(model->items()[1].progress, 0.0);
  EXPECT_EQ(model->items()[1].phase, RuntimeComponentUpdatePhase::checkingCache);
}

TEST_F(Bootstrap, SpeedOverAFiveSecondWindow) {
  RuntimeComponentUpdateProgress downloading;
  downloading.phase = RuntimeComponentUpdatePhase::downloading;
  downloading.release = RuntimeComponentRelease{};
  downloading.release->componentID = ID::gstreamer;
  downloading.totalBytesExpected = 100'000'000;
  const auto t0 = clock.monotonicNow();
  auto sampleAt = [&](int second, int64_t bytes) {
    downloading.totalBytesWritten = bytes;
    model->apply(downloading);
    model->sampleSpeed(t0 + std::chrono::seconds(second));
  };
  for (int i = 0; i < 4; ++i) sampleAt(i, i * 200'000);
  EXPECT_FALSE(model->downloadSpeed());  // span 3 s
  sampleAt(4, 800'000);
  EXPECT_EQ(model->downloadSpeed(), 200'000);
  EXPECT_FALSE(model->isNetworkSlow());
  EXPECT_FALSE(model->slowNetworkHint());
  EXPECT_EQ(model->progressLabel(), "1% \u00b7 200 KB/s");
  // The window keeps a sample exactly 5 s old and drops older ones.
  for (int i = 5; i <= 8; ++i) sampleAt(i, 800'000);
  // At t=8 the oldest kept sample is t=3 (600 000): 200 000 over 5 s. Dropping it too
  // would give 0.
  EXPECT_EQ(model->downloadSpeed(), 40'000);
  EXPECT_TRUE(model->isNetworkSlow());
  EXPECT_EQ(model->slowNetworkHint(), "Slow network \u2014 still downloading");

  // Nothing downloading: the next sample clears the speed, even mid-run.
  downloading.phase = RuntimeComponentUpdatePhase::ready;
  model->apply(downloading);
  model->sampleSpeed(t0 + 9s);
  EXPECT_FALSE(model->downloadSpeed());
  EXPECT_FALSE(model->isNetworkSlow());
}

TEST_F(Bootstrap, SlowBelow131072BytesASecond) {
  const std::pair<int64_t, bool> rates[] = {{131'072, false}, {131'071, true}, {1'000'000, false}, {0, true}};
  for (const auto& [rate, slow] : rates) {
    SCOPED_TRACE(rate);
    RuntimeComponentBootstrapModel fresh(store, clock, timers.seam());
    RuntimeComponentUpdateProgress p;
    p.phase = RuntimeComponentUpdatePhase::requestingDownload;
    p.release = RuntimeComponentRelease{};
    p.release->componentID = ID::nwjs;
    p.totalBytesExpected = 10'000'000;
    const auto t0 = clock.monotonicNow();
    for (int i = 0; i <= 4; ++i) {
      p.totalBytesWritten = i * rate;
      fresh.apply(p);
      fresh.sampleSpeed(t0 + std::chrono::seconds(i));
    }
    EXPECT_EQ(fresh.downloadSpeed(), rate);
    EXPECT_EQ(fresh.isNetworkSlow(), slow);
  }
}

TEST_F(Bootstrap, TheSamplerTicksEverySecondOfARunOnTheInjectedClock) {
  service->publish("1.0");
  std::promise<void> release;
  auto released = release.get_future().share();
  // However the test ends, the blocked download is let go.
  struct Release {
    std::promise<void>& promise;
    bool done = false;
    void now() {
      if (!done) promise.set_value();
      done = true;
    }
    ~Release() { now(); }
  } letGo{release};
  std::atomic<bool> inDownload{false};
  service->duringDownload = [&, released] {
    inDownload = true;
    released.wait();
  };
  start();
  ASSERT_TRUE(pumpUntil([&] {
    return inDownload.load() && std::any_of(model->items().begin(), model->items().end(), [](const auto& item) {
             return item.phase == RuntimeComponentUpdatePhase::requestingDownload ||
                    item.phase == RuntimeComponentUpdatePhase::downloading;
           });
  }));
  ASSERT_EQ(timers.count(1), 1u);
  // Five ticks a second apart, 300 000 bytes a second.
  for (int tick = 0; tick < 5; ++tick) {
    RuntimeComponentUpdateProgress p;
    p.phase = RuntimeComponentUpdatePhase::downloading;
    p.release = service->releases[0];
    p.totalBytesExpected = 10'000'000;
    p.totalBytesWritten = tick * 300'000;
    model->apply(p);
    clock.advance(1s);
    ASSERT_TRUE(timers.fire(1));
  }
  EXPECT_EQ(model->downloadSpeed(), 300'000);
  // A reset while the run is in progress changes nothing.
  model->restartAfterLocalReset();
  EXPECT_EQ(model->phase().kase, Case::working);

  letGo.now();
  ASSERT_TRUE(pumpUntil([&] { return model->phase().kase == Case::done; }));
  // The sampler runs through the pause; with nothing downloading its next tick clears
  // the speed.
  clock.advance(1s);
  ASSERT_TRUE(timers.fire(1));
  EXPECT_FALSE(model->downloadSpeed());
  ASSERT_TRUE(timers.fire(1.8));
  EXPECT_TRUE(model->isReady());
  // It stopped with the run: its last tick does nothing and schedules no other.
  EXPECT_TRUE(timers.fire(1));
  EXPECT_FALSE(timers.fire(1));
}

TEST_F(Bootstrap, LocalResetRunsAgainFromIdle) {
  service->publish("1.0");
  start();
  ASSERT_TRUE(pumpUntil([&] { return model->phase().kase == Case::done; }));
  timers.fire(1.8);
  ASSERT_TRUE(model->isReady());
  model->restartAfterLocalReset();
  EXPECT_EQ(model->phase().kase, Case::idle);
  EXPECT_EQ(model->downloadTotal(), 0);
  EXPECT_FALSE(model->totalBytesExpected());
  EXPECT_FALSE(model->isReady());
  ASSERT_TRUE(pumpUntil([&] { return model->phase().kase == Case::doneClean; }));  // the cache still holds them
}

TEST(RuntimeComponentBootstrapLabels, ProgressLabel) {
  struct Case {
    double progress;
    int64_t written;
    std::optional<int64_t> speed;
    const char* expected;
  } cases[] = {
      {0.376, 5'000'000, 2'300'000, "37% \u00b7 2.3 MB/s"},
      {0.004, 10, std::nullopt, "1%"},
      {0.0, 0, std::nullopt, "0%"},
      {0.999, 1, std::nullopt, "99%"},
      {1.0, 1, 5'000'000, "100%"},
      {1.5, 1, std::nullopt, "100%"},
      {0.5, 9, 999, "50% \u00b7 999 bytes/s"},
      {0.5, 9, 1'250'000'000, "50% \u00b7 1.25 GB/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::ProgressLabels::progressLabel(c.progress, c.written, c.speed), c.expected);
  }
}

TEST(RuntimeComponentBootstrapLabels, DisplayNames) {
  const std::pair<ID, const char*> names[] = {
      {ID::steamBaselineSeed, "Windows Steam setup"}, {ID::gstreamer, "GStreamer"}, {ID::dxmt, "DXMT"},
      {ID::dxvk, "DXVK"}, {ID::nwjs, "NW.js"}, {ID::mesagl, "Mesa"}, {ID::winemono, "Wine Mono"},
      {ID::winemetalgl, "WineMetalGL"}, {ID::webview2Runtime, "Microsoft Edge WebView2 Runtime"},
  };
  for (const auto& [id, name] : names) EXPECT_EQ(displayName(id), name);
}

}  // namespace
}  // namespace kelmar::app

namespace kelmar::app {
namespace {

// Sizes follow the chosen interface language: its unit names and decimal separator.
TEST(RuntimeComponentBootstrapLabels, SizesInTheChosenLanguage) {
  kelmar::testing::TempDir temp;
  platform::UserDefaults defaults(temp / "defaults.json");
  platform::UserDefaults::setStandardForTesting(&defaults);
  struct Case {
    const char* language;
    const char* speedLabel;
    const char* itemLabel;
  } cases[] = {
      {"en", "37% \u00b7 2.3 MB/s", "5 MB of 40.5 MB"},
      {"fr", "37% \u00b7 2,3 Mo/s", "5 Mo sur 40,5 Mo"},
      {"de", "37% \u00b7 2,3 MB/s", "5 MB von 40,5 MB"},
      {"ru", "37% \u00b7 2,3 МБ/s", "5 МБ из 40,5 МБ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    defaults.set("kelmar.language", c.language);
    EXPECT_EQ(ui::ProgressLabels::progressLabel(0.376, 5'000'000, 2'300'000), c.speedLabel);
    RuntimeComponentBootstrapModel model(nullptr);
    RuntimeComponentUpdateProgress p;
    p.phase = RuntimeComponentUpdatePhase::downloading;
    p.release = RuntimeComponentRelease{};
    p.release->componentID = ID::winemono;
    p.bytesWritten = 5'000'000;
    p.bytesExpected = 40'500'000;
    model.apply(p);
    EXPECT_EQ(model.items()[5].byteLabel, c.itemLabel);
  }
  platform::UserDefaults::setStandardForTesting(nullptr);
}

}  // namespace
}  // namespace kelmar::app
