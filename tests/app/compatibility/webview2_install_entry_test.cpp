// The gateway model's two WebView2 install operations: the stop wait (Steam's stop
// requested, then polled every 200 ms on the session's timer until it settles or 180 s
// pass) and the install entry (the Steam-operation gate, then the checks in order and
// the runtime-mutation slot, the installer run, both given back before the answer).
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "async/MainThread.h"
#include "app/compatibility/WebView2InstallError.h"
#include "app/gateway/steam_session_fixture.h"
#include "base/CancellationError.h"

namespace kelmar::app::gateway {
namespace {

using namespace std::chrono_literals;
using compatibility::WebView2InstallError;
using State = SteamGatewaySteamState;
using Mutation = ui::RuntimeGatewayMutation;
using testing::SteamSessionFixture;

// Drives the model's two install operations on a simulated clock and timer list, with a fake Steam
// stop and a fake installer, and inspects the answer passed to the callback. In the stop-wait
// tests the fake only marks a stop as under way; the test itself settles the state and fires the
// polls. In the install tests the fake installer records what it saw of the gate and the slot
// while it ran, and the tests compare that with the state after the answer.
std::optional<WebView2InstallError::Case> installCase(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const WebView2InstallError& e) {
    return e.kase();
  } catch (...) {
    return std::nullopt;
  }
}

bool isCancellation(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
  }
  return false;
}

// Shared between the test and the callback, so the callback has a valid place to write even if it
// comes after the helper has returned.
struct StopWait {
  bool answered = false;
  std::exception_ptr error;
};

class WebView2StopWait : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only begins a stop: one in flight, state stopping. Nothing here ends it, so a wait stays
    // open until the state is changed, the wait is cancelled or the deadline passes.
    f.model().operations().stopSteam = [this] {
      ++stopRequests;
      f.model().set(&RuntimeGatewayState::steamStopsInFlight, 1);
      f.model().set(&RuntimeGatewayState::steamState, State::stopping);
    };
  }
  std::shared_ptr<StopWait> start(std::stop_token stop = {}) {
    auto wait = std::make_shared<StopWait>();
    f.model().stopSteamForWebView2Install(stop, [wait](std::exception_ptr error) {
      wait->answered = true;
      wait->error = error;
    });
    return wait;
  }
  void settleAs(State state) {
    f.model().set(&RuntimeGatewayState::steamStopsInFlight, 0);
    f.model().set(&RuntimeGatewayState::steamState, state);
  }
  SteamSessionFixture f;
  int stopRequests = 0;
};

// No state is set first: the fixture's model already counts as stopped, so the answer comes inside
// the call and no timer is left behind.
TEST_F(WebView2StopWait, AlreadyStoppedAnswersAtOnceWithoutAStop) {
  const auto wait = start();
  EXPECT_TRUE(wait->answered);
  EXPECT_EQ(wait->error, nullptr);
  EXPECT_EQ(stopRequests, 0);
  EXPECT_TRUE(f.timers.empty());
}

TEST_F(WebView2StopWait, SettlesAsTheStopEnds) {
  struct Row {
    const char* name;
    State entry;
    State settled;
    std::optional<WebView2InstallError::Case> expected;
  };
  const Row rows[] = {
      {"running, stopped", State::running, State::stopped, std::nullopt},
      {"launching, stopped", State::launching, State::stopped, std::nullopt},
      {"running, left unverified", State::running, State::unverified, WebView2InstallError::Case::steamStillRunning},
  };
  for (const auto& row : rows) {
    // A fresh model, clock and timer list for each row, so one row's polls do not count in the
    // next row's elapsed time.
    SteamSessionFixture g;
    int requests = 0;
    g.model().operations().stopSteam = [&] {
      ++requests;
      g.model().set(&RuntimeGatewayState::steamStopsInFlight, 1);
      g.model().set(&RuntimeGatewayState::steamState, State::stopping);
    };
    g.model().set(&RuntimeGatewayState::steamState, row.entry);
    const auto started = g.clock().now();
    auto wait = std::make_shared<StopWait>();
    g.model().stopSteamForWebView2Install({}, [wait](std::exception_ptr error) {
      wait->answered = true;
      wait->error = error;
    });
    EXPECT_EQ(requests, 1) << row.name;
    // Three polls at 200 ms with the stop still in flight must not answer; the fourth, after the
    // state settles, does, giving the 800 ms checked below.
    for (int i = 0; i < 3; ++i) g.fire();
    EXPECT_FALSE(wait->answered) << row.name << ": still stopping";
    g.model().set(&RuntimeGatewayState::steamStopsInFlight, 0);
    g.model().set(&RuntimeGatewayState::steamState, row.settled);
    g.fire();
    ASSERT_TRUE(wait->answered) << row.name << ": answered at the first poll after the stop settled";
    // A stop that ends as unverified also ends the wait, but as steamStillRunning: the end of the
    // stop alone is not success.
    EXPECT_EQ(installCase(wait->error), row.expected) << row.name;
    EXPECT_EQ(g.clock().now() - started, std::chrono::milliseconds(800)) << row.name;
    EXPECT_TRUE(g.timers.empty()) << row.name;
  }
}

TEST_F(WebView2StopWait, AStopThatNeverSettlesFailsAfterTheDeadline) {
  f.model().set(&RuntimeGatewayState::steamState, State::running);
  const auto started = f.clock().now();
  const auto wait = start();
  int polls = 0;
  // The empty-timers condition ends the loop if the wait drops its timer without answering; the
  // ASSERT below then reports it.
  while (!wait->answered && !f.timers.empty()) {
    EXPECT_EQ(f.timers.front().first, async::Seconds(0.2));
    f.fire();
    ++polls;
  }
  ASSERT_TRUE(wait->answered);
  EXPECT_EQ(installCase(wait->error), WebView2InstallError::Case::steamStillRunning);
  // 180 s divided by 0.2 s per poll is 900; the clock check below then rules out an answer before
  // the deadline.
  EXPECT_EQ(polls, 900);
  EXPECT_GE(f.clock().now() - started, std::chrono::seconds(180));
}

TEST_F(WebView2StopWait, ACancelledWaitEndsAsCancelled) {
  f.model().set(&RuntimeGatewayState::steamState, State::running);
  std::stop_source stop;
  const auto wait = start(stop.get_token());
  f.fire();
  // Requested between two polls, after one that found the stop unfinished; the next poll is the
  // latest point at which the wait may end.
  stop.request_stop();
  f.fire();
  ASSERT_TRUE(wait->answered);
  EXPECT_TRUE(isCancellation(wait->error));
}

// --- Install entry ---

struct InstallAnswer {
  bool answered = false;
  // Holds the installer's exit status, zero or not; empty when a check refused the install or the
  // installer threw, and error is then set.
  std::optional<int32_t> status;
  std::exception_ptr error;
};

class WebView2InstallEntry : public ::testing::Test {
 protected:
  WebView2InstallEntry() {
    // The capture copies the fixture's own configuration before it is replaced, and calling it
    // first keeps its settings. The make() call must follow, since the model gets its environment
    // from this function.
    f.gateway.configureEnvironment = [this, previous = f.gateway.configureEnvironment](RuntimeGatewayModel::Environment& e) {
      previous(e);
      e.runWebView2Installer = [this](const std::filesystem::path& installer, const std::filesystem::path& bottle,
                                      const baseline::SteamBaselineRuntime&, std::stop_token) {
        Run seen;
        seen.installer = installer;
        seen.bottle = bottle;
        seen.gateLocked = f.gate.isLocked();
        // The model's state is asked for on the main thread, which install() keeps running while
        // it waits; a test that merely blocked there would leave this question unanswered.
        seen.mutation = async::answeredOnMainThread([this] { return f.model().state().runtimeMutation(); });
        runs.push_back(seen);
        if (runThrows) throw std::runtime_error("the copy failed");
        return exitStatus;
      };
    };
    f.gateway.make();
  }
  std::shared_ptr<InstallAnswer> install() {
    auto answer = std::make_shared<InstallAnswer>();
    f.model().installWebView2Runtime("/cache/installer.exe", "/bottles/steam", {},
                                     [answer](std::optional<int32_t> status, std::exception_ptr error) {
                                       answer->answered = true;
                                       answer->status = status;
                                       answer->error = error;
                                     });
    f.settle();
    EXPECT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return answer->answered; }, 20s));
    return answer;
  }

  struct Run {
    std::filesystem::path installer;
    std::filesystem::path bottle;
    bool gateLocked = false;
    Mutation mutation = Mutation::idle;
  };
  SteamSessionFixture f;
  std::vector<Run> runs;
  int32_t exitStatus = 0;
  bool runThrows = false;
};

TEST_F(WebView2InstallEntry, ChecksRunInOrderWithoutTakingTheSlot) {
  struct Row {
    const char* name;
    State steam;
    bool runtime;
    Mutation mutation;
    WebView2InstallError::Case expected;
  };
  // The second row breaks two conditions at once and still expects steamStillRunning, which shows
  // that Steam is checked before the runtime.
  const Row rows[] = {
      {"Steam running", State::running, true, Mutation::idle, WebView2InstallError::Case::steamStillRunning},
      {"Steam running and no runtime", State::running, false, Mutation::idle,
       WebView2InstallError::Case::steamStillRunning},
      {"no runtime", State::stopped, false, Mutation::idle, WebView2InstallError::Case::runtimeUnavailable},
      {"another change holds the slot", State::stopped, true, Mutation::preparingRuntime,
       WebView2InstallError::Case::operationBusy},
  };
  for (const auto& row : rows) {
    f.gateway.make();
    if (row.runtime) f.makeLaunchable();
    else f.model().set(&RuntimeGatewayState::steamBaselineRuntime, std::optional<baseline::SteamBaselineRuntime>());
    // Set after makeLaunchable, so the row's own values are the ones in force when install()
    // starts.
    f.model().set(&RuntimeGatewayState::steamState, row.steam);
    f.model().set(&RuntimeGatewayState::runtimeMutation, row.mutation);
    const auto answer = install();
    EXPECT_EQ(installCase(answer->error), row.expected) << row.name;
    EXPECT_FALSE(answer->status) << row.name;
    // In the last row the slot must still read preparingRuntime: a refused install may not reset a
    // slot that another change holds.
    EXPECT_EQ(f.state().runtimeMutation(), row.mutation) << row.name << ": slot untouched";
    EXPECT_FALSE(f.gate.isLocked()) << row.name;
  }
  EXPECT_TRUE(runs.empty());
}

TEST_F(WebView2InstallEntry, RunsUnderTheGateAndTheSlotAndGivesBothBack) {
  f.makeLaunchable();
  exitStatus = 1;
  const auto failed = install();
  EXPECT_EQ(failed->error, nullptr);
  EXPECT_EQ(failed->status, 1) << "a non-zero exit status is answered, not thrown";
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].installer, "/cache/installer.exe");
  EXPECT_EQ(runs[0].bottle, "/bottles/steam");
  EXPECT_TRUE(runs[0].gateLocked);
  EXPECT_EQ(runs[0].mutation, Mutation::runningScopedLaunch);
  EXPECT_EQ(f.state().runtimeMutation(), Mutation::idle);
  EXPECT_FALSE(f.gate.isLocked());

  // The second install reuses the model, so it gets as far as the installer only if the first gave
  // back the gate and the slot.
  runThrows = true;
  const auto thrown = install();
  EXPECT_FALSE(thrown->status);
  ASSERT_NE(thrown->error, nullptr);
  EXPECT_THROW(std::rethrow_exception(thrown->error), std::runtime_error);
  EXPECT_EQ(f.state().runtimeMutation(), Mutation::idle);
  EXPECT_FALSE(f.gate.isLocked());
}

}  // namespace
}  // namespace kelmar::app::gateway
