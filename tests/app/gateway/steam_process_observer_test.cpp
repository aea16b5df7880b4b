// The process observer's cadence on the test's timer (every event while Steam is not
// stopped, every fifth while it is), its single flight and its publishing, and the
// gateway model's use of it: every snapshot is applied, and the Steam state sets the
// observer's idleness.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/gateway/SteamProcessObserver.h"
#include "gateway_fixture.h"

namespace kelmar::app::gateway {
namespace {

using testing::GatewayFixture;
using testing::makeSteamSnapshot;

TEST(SteamProcessObserverRule, SamplesEveryEventUnlessIdleThenEveryFifth) {
  struct Row {
    int64_t tick;
    bool idle;
    bool samples;
  };
  // The idle rows sample at 5 and 10 but not at 1, 4 or 6, so the tick must be a multiple of five.
  // The busy rows use 1 and 2 to show that the tick does not matter then.
  for (const Row& row : {Row{1, false, true}, Row{2, false, true}, Row{1, true, false}, Row{4, true, false},
                         Row{5, true, true}, Row{6, true, false}, Row{10, true, true}}) {
    EXPECT_EQ(SteamProcessObserver::shouldSample(row.tick, row.idle), row.samples) << row.tick << " " << row.idle;
  }
}

// Puts queues in place of the sampling and the timer, so nothing happens until a test answers a
// sample or fires an event. The queues are declared before the observer, which calls into them and
// is destroyed first. Its callbacks hold this object's address, so a harness must not be copied or
// moved.
struct ObserverHarness {
  std::deque<std::function<void(SteamProcessObserver::Snapshot)>> samples;
  std::deque<std::function<void()>> timer;
  std::vector<async::Seconds> delays;
  SteamProcessObserver observer{[this](std::function<void(SteamProcessObserver::Snapshot)> done) {
                                  // The sample counts as running until the test calls the stored
                                  // callback.
                                  samples.push_back(std::move(done));
                                },
                                [this](async::Seconds delay, std::function<void()> next) {
                                  delays.push_back(delay);
                                  timer.push_back(std::move(next));
                                }};
  void fire() {
    // Taken off the queue before the call, because handling an event queues the next one. The
    // queue then holds just the pending events. An event must be pending when this is called.
    auto next = std::move(timer.front());
    timer.pop_front();
    next();
  }
};

TEST(SteamProcessObserver, WhileIdleTheFirstSampleComesAtTheFifthEventThenEveryEventOnceBusy) {
  ObserverHarness h;
  h.observer.start();
  h.observer.start();  // one timer
  ASSERT_EQ(h.timer.size(), 1u);
  EXPECT_EQ(h.delays, std::vector<async::Seconds>{async::Seconds(1.0)});
  // Starting counts as tick 1, so the loop below covers ticks 2 to 4 and the fire after it is tick
  // 5, the first multiple of five.
  EXPECT_EQ(h.observer.tick(), 1);  // the event sent at once
  for (int i = 2; i <= 4; ++i) {
    h.fire();
    EXPECT_TRUE(h.samples.empty()) << "tick " << i;
  }
  h.fire();
  EXPECT_EQ(h.observer.tick(), 5);
  ASSERT_EQ(h.samples.size(), 1u);
  // Answering ends the running sample; left unanswered, it would keep the later events from taking
  // another.
  h.samples.front()(std::nullopt);
  h.samples.pop_front();
  h.observer.setIdle(false);
  // Tick 6, which an idle observer would pass over.
  h.fire();
  ASSERT_EQ(h.samples.size(), 1u);
  h.samples.front()(std::nullopt);
  h.samples.pop_front();
  h.fire();
  EXPECT_EQ(h.samples.size(), 1u);
  EXPECT_EQ(h.timer.size(), 1u) << "one timer event pending at a time";
}

TEST(SteamProcessObserver, OneSampleAtATimeAndEachResultIsPublished) {
  ObserverHarness h;
  std::vector<SteamProcessObserver::Snapshot> published;
  auto token = h.observer.onSnapshot([&](const SteamProcessObserver::Snapshot& s) { published.push_back(s); });
  // Samples at once, although the observer is still idle and its timer has not been started.
  h.observer.refreshNow();
  h.observer.refreshNow();  // dropped: a sample is being taken
  h.observer.setIdle(false);
  h.observer.start();  // its event finds the sample running
  ASSERT_EQ(h.samples.size(), 1u);
  EXPECT_TRUE(h.observer.isSampling());
  const auto snapshot = makeSteamSnapshot({.steam = 7});
  h.samples.front()(snapshot);
  h.samples.pop_front();
  EXPECT_FALSE(h.observer.isSampling());
  EXPECT_EQ(published, std::vector<SteamProcessObserver::Snapshot>{snapshot});
  EXPECT_EQ(h.observer.snapshot(), snapshot);
  // The same value again, and an absent one, are published too.
  h.observer.refreshNow();
  h.samples.front()(snapshot);
  h.samples.pop_front();
  h.observer.clear();
  // The first two entries are the two answered samples; the last comes from clear(), which
  // publishes the absent value without a sample.
  EXPECT_EQ(published, (std::vector<SteamProcessObserver::Snapshot>{snapshot, snapshot, std::nullopt}));
}

TEST(SteamProcessObserver, AReleasedObserverIgnoresItsTimerAndLateSamples) {
  // Both queues are declared outside the block so that their callbacks outlive the observer and
  // can be called after its end.
  std::deque<std::function<void(SteamProcessObserver::Snapshot)>> samples;
  std::deque<std::function<void()>> timer;
  {
    SteamProcessObserver observer([&](auto done) { samples.push_back(std::move(done)); },
                                  [&](async::Seconds, std::function<void()> next) { timer.push_back(std::move(next)); });
    // Busy before the start, so the first event samples at once and leaves one callback in each
    // queue.
    observer.setIdle(false);
    observer.start();
  }
  ASSERT_EQ(samples.size(), 1u);
  ASSERT_EQ(timer.size(), 1u);
  samples.front()(std::nullopt);  // no crash, nothing scheduled
  timer.front()();
  // The fired event was not removed from the queue, so the one counted is that same event; a newly
  // scheduled one would make two.
  EXPECT_EQ(timer.size(), 1u);
}

TEST(SteamProcessObserver, TheModelAppliesEverySnapshotAndTellsTheObserverWhetherSteamIsIdle) {
  GatewayFixture fixture;
  RuntimeGatewayModel& model = fixture.model();
  SteamProcessObserver& observer = model.steamProcessObserver();
  EXPECT_FALSE(observer.isStarted()) << "the appear hook starts it";
  EXPECT_TRUE(observer.isIdle());
  observer.start();
  // With the event sent by start() these four make five, the first tick at which an idle observer
  // samples.
  for (int i = 0; i < 4; ++i) fixture.fireTimer();
  ASSERT_EQ(fixture.samples.size(), 1u);
  // Applying this snapshot moves the model to running, and that state change in turn sets the
  // observer busy.
  fixture.answerSample(makeSteamSnapshot({.steam = 100, .webhelper = 101}));
  EXPECT_EQ(model.state().steamState(), SteamGatewaySteamState::running);
  EXPECT_FALSE(observer.isIdle());
  fixture.fireTimer();
  ASSERT_EQ(fixture.samples.size(), 1u) << "every event samples while Steam runs";
  fixture.answerSample(std::nullopt);
  EXPECT_EQ(model.state().steamState(), SteamGatewaySteamState::stopped);
  EXPECT_TRUE(observer.isIdle());
  // Tick 7: idle again and not at a multiple of five, so no sample is asked for.
  fixture.fireTimer();
  EXPECT_TRUE(fixture.samples.empty());
}

}  // namespace
}  // namespace kelmar::app::gateway
