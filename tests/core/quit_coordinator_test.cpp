/*
 * Tests how the coordinator turns any number of quit requests into one decision. beginQuit queues
 * a reply and a single settle step runs: the registered hook if there is one, or the fallback when
 * there is no hook or the hook answers with no outcome. The decided outcome then goes to the
 * waiting replies in order, and later requests get it directly. The fakes post their work to the
 * test main thread, so nothing moves on until a test runs that loop. Time in the fake gateway
 * comes from a manual clock, which lets a 60 s wait pass without really waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "async/MainThread.h"
#include "async/Clock.h"
#include "core/AppPaths.h"
#include "core/AppQuitCoordinator.h"
#include "support/TestSupport.h"

using kelmar::core::AppQuitCoordinator;
using Outcome = kelmar::core::AppQuitCoordinator::Outcome;
namespace SteamBottleProcesses = kelmar::core::SteamBottleProcesses;
using kelmar::testing::testMainThread;

namespace {

// Stands in for the gateway model's settle step: polls every 200 ms for at most 60 s
// on a manual clock, asks Steam to stop once, and answers settled once Steam is idle.
struct FakeGateway {
  kelmar::async::ManualClock clock;
  double steamStopsAfter = 1e9;  // seconds after the stop request
  int stopRequests = 0;
  int settleCalls = 0;
  int polls = 0;
  std::function<void(int poll)> onPoll;

  void settleForQuit(std::function<void(std::optional<Outcome>)> done) {
    ++settleCalls;
    const auto start = clock.monotonicNow();
    const auto deadline = start + std::chrono::seconds(60);
    poll(start, deadline, std::move(done));
  }

  void poll(kelmar::async::MonoTime start, kelmar::async::MonoTime deadline,
            std::function<void(std::optional<Outcome>)> done) {
    ++polls;
    if (onPoll) onPoll(polls);
    // Counts from the start of the step. The first poll asks for the stop at that same instant, so
    // this is also the time since the request.
    const double elapsed = std::chrono::duration<double>(clock.monotonicNow() - start).count();
    // Tested before the deadline, so a stop that lands exactly on the 60th second still counts as
    // settled.
    if (stopRequests > 0 && elapsed >= steamStopsAfter) return done(Outcome::settled);
    if (stopRequests == 0) ++stopRequests;
    if (clock.monotonicNow() >= deadline) return done(Outcome::unsettled);
    clock.sleep(kelmar::async::Seconds(0.2));
    // Posting the next poll, not calling it, hands control back to the main loop between polls and
    // keeps the stack flat over some 300 rounds. The task holds a plain `this`, so the gateway
    // must outlive the polling.
    testMainThread().post([this, start, deadline, done] { poll(start, deadline, done); });
  }
};

// The hook the gateway registers: holds the model weakly.
AppQuitCoordinator::SettleHook hookFor(const std::shared_ptr<FakeGateway>& gateway) {
  std::weak_ptr<FakeGateway> weak = gateway;
  return [weak](std::function<void(std::optional<Outcome>)> done) {
    auto model = weak.lock();
    // nullopt means "no decision from here", which sends the coordinator on to its fallback. The
    // reply must still be given, or the quit would wait forever.
    if (!model) return done(std::nullopt);
    model->settleForQuit(std::move(done));
  };
}

struct CountingFallback {
  int calls = 0;
  Outcome answer = Outcome::settled;
  // The returned function refers to this object, so the object must outlive the coordinator's use
  // of it. `answer` is read when the posted task runs, not when the fallback is called.
  AppQuitCoordinator::Fallback fallback() {
    return [this](std::function<void(Outcome)> done) {
      ++calls;
      testMainThread().post([this, done] { done(answer); });
    };
  }
};

struct Replies {
  // Kept in order of arrival, so a test can check who was answered first as well as with what.
  std::vector<std::pair<int, Outcome>> received;
  AppQuitCoordinator::Reply reply(int id) {
    return [this, id](Outcome o) { received.emplace_back(id, o); };
  }
};

bool runUntil(const std::function<bool()>& done) {
  // The limit turns a reply that doesn't come into a failed assertion instead of a hanging test.
  return testMainThread().runUntil(done, std::chrono::seconds(20));
}

}  // namespace

TEST(AppQuitCoordinator, OneSettleStepAnswersEveryRequestInOrderEvenOnesMadeWhileItRuns) {
  struct Case {
    const char* name;
    double steamStopsAfter;
    Outcome expected;
    double expectedSeconds;
  } cases[] = {
      {"Steam stops in 3 s", 3.0, Outcome::settled, 3.0},
      {"Steam never stops: the hook's 60 s run out", 1e9, Outcome::unsettled, 60.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingFallback fallback;
    AppQuitCoordinator coordinator(fallback.fallback());
    auto gateway = std::make_shared<FakeGateway>();
    gateway->steamStopsAfter = c.steamStopsAfter;
    coordinator.settleSession = hookFor(gateway);
    Replies replies;
    // A third request arrives while the settle step is polling.
    gateway->onPoll = [&](int poll) {
      // Poll 5 happens after four sleeps, at 0.8 s on the manual clock, so the step is still
      // running in both cases and request 3 has to join it.
      if (poll == 5) coordinator.beginQuit(replies.reply(3));
    };

    EXPECT_FALSE(coordinator.isQuitting());
    coordinator.beginQuit(replies.reply(1));
    coordinator.beginQuit(replies.reply(2));
    EXPECT_TRUE(coordinator.isQuitting());
    EXPECT_TRUE(replies.received.empty());  // nothing answered before the step ran

    ASSERT_TRUE(runUntil([&] { return replies.received.size() == 3; }));
    EXPECT_EQ(replies.received,
              (std::vector<std::pair<int, Outcome>>{{1, c.expected}, {2, c.expected}, {3, c.expected}}));
    EXPECT_EQ(gateway->settleCalls, 1);
    EXPECT_EQ(gateway->stopRequests, 1);
    EXPECT_EQ(fallback.calls, 0);
    // Equals the length of one settle step: fifteen sleeps of 0.2 s for the first case. A second
    // step would add to it.
    EXPECT_NEAR(gateway->clock.slept().count(), c.expectedSeconds, 1e-6);

    // Once decided, a request is answered inside beginQuit with the same outcome.
    coordinator.beginQuit(replies.reply(4));
    // No loop runs between the request and this check, so the reply must have come from inside
    // beginQuit.
    ASSERT_EQ(replies.received.size(), 4u);
    EXPECT_EQ(replies.received.back(), std::make_pair(4, c.expected));
    // Runs whatever is still queued, so a second settle step started by the late request would
    // show in the count.
    testMainThread().drain();
    EXPECT_EQ(gateway->settleCalls, 1);
    EXPECT_TRUE(coordinator.isQuitting());
  }
}

TEST(AppQuitCoordinator, FallbackDecidesWithoutAHookOrWhenTheGatewayIsGone) {
  for (bool hookSet : {false, true}) {
    SCOPED_TRACE(hookSet ? "gateway gone" : "no hook");
    CountingFallback fallback;
    // Differs from the default answer, so the outcome seen below must have come through the
    // fallback.
    fallback.answer = Outcome::unsettled;
    AppQuitCoordinator coordinator(fallback.fallback());
    if (hookSet) {
      auto gateway = std::make_shared<FakeGateway>();
      coordinator.settleSession = hookFor(gateway);
      // The hook stays registered but its weak pointer has expired, so it answers nullopt.
      gateway.reset();
    }
    Replies replies;
    coordinator.beginQuit(replies.reply(1));
    ASSERT_TRUE(runUntil([&] { return !replies.received.empty(); }));
    EXPECT_EQ(replies.received.front().second, Outcome::unsettled);
    EXPECT_EQ(fallback.calls, 1);
  }
}

TEST(AppQuitCoordinator, OnlyTheHooksFirstAnswerCountsAndAnAnswerFromAnotherThreadArrivesOnTheMainThread) {
  CountingFallback fallback;
  AppQuitCoordinator coordinator(fallback.fallback());
  std::thread worker;
  // Answers from a worker thread, three times. The first answer must win, and the late nullopt
  // must not start the fallback.
  coordinator.settleSession = [&](std::function<void(std::optional<Outcome>)> done) {
    worker = std::thread([done] {
      done(Outcome::unsettled);
      done(Outcome::settled);
      done(std::nullopt);
    });
  };
  std::atomic<bool> replyOnMain{false};
  Replies replies;
  coordinator.beginQuit([&](Outcome o) {
    replyOnMain = testMainThread().isCurrent();
    replies.received.emplace_back(1, o);
  });
  ASSERT_TRUE(runUntil([&] { return !replies.received.empty(); }));
  // The first reply can arrive while the worker is still calling `done`. Joining and then draining
  // makes sure the other two answers had their chance to be delivered before the result is
  // checked.
  worker.join();
  testMainThread().drain();
  EXPECT_EQ(replies.received, (std::vector<std::pair<int, Outcome>>{{1, Outcome::unsettled}}));
  EXPECT_TRUE(replyOnMain);
  EXPECT_EQ(fallback.calls, 0);
}

TEST(AppQuitCoordinator, SteamBottleFallbackReportsWhetherSteamStillRuns) {
  struct Case {
    const char* name;
    int probe;  // -1 none installed, 0 no Steam process, 1 Steam process, 2 scan fails
    Outcome expected;
  } cases[] = {
      {"no Steam process", 0, Outcome::settled},
      {"Steam still runs", 1, Outcome::unsettled},
      {"no scan installed: Steam may run", -1, Outcome::unsettled},
      {"scan fails: Steam may run", 2, Outcome::unsettled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::filesystem::path> scanned;
    // Starts as true, so only a scan that really ran off the main thread can clear it.
    std::atomic<bool> scannedOnMain{true};
    if (c.probe < 0) {
      // When nothing can tell whether Steam runs, the fallback answers unsettled, the same as for
      // a scan that throws.
      SteamBottleProcesses::setProbe(nullptr);
    } else {
      // The probe refers to locals of this round, which is why the loop waits for the reply before
      // they go out of scope.
      SteamBottleProcesses::setProbe([&, probe = c.probe](const std::filesystem::path& prefix) {
        scanned = prefix;
        scannedOnMain = testMainThread().isCurrent();
        if (probe == 2) throw std::runtime_error("scan failed");
        return probe == 1;
      });
    }
    AppQuitCoordinator coordinator;  // default: the Steam-bottle fallback
    Replies replies;
    coordinator.beginQuit(replies.reply(1));
    ASSERT_TRUE(runUntil([&] { return !replies.received.empty(); }));
    EXPECT_EQ(replies.received.front().second, c.expected);
    if (c.probe >= 0) {
      EXPECT_EQ(scanned, kelmar::core::AppPaths::bottlesDir() / "steam");
      EXPECT_FALSE(scannedOnMain);
    }
  }
  // The probe outlives the coordinators; clearing it keeps later tests from calling one that
  // refers to dead locals.
  SteamBottleProcesses::setProbe(nullptr);
}

TEST(AppQuitCoordinator, OutcomeNamesAreTheLoggedOnes) {
  EXPECT_EQ(kelmar::core::name(Outcome::settled), "settled");
  EXPECT_EQ(kelmar::core::name(Outcome::unsettled), "unsettled");
  // The shared coordinator is one object.
  EXPECT_EQ(&AppQuitCoordinator::shared(), &AppQuitCoordinator::shared());
}
