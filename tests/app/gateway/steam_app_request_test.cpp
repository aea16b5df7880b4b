// The app request over the gateway model's slot, a fake gate holder and a recording
// Wine run: the order of its steps, what each refusal leaves, the mod-loader step's
// failures, the 120 s limit of the hand-off and the log of requests.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/MainThread.h"
#include "app/gateway/GameLaunchEnvironmentError.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "async/Cancellation.h"
#include "core/BottleManager.h"
#include "core/WineError.h"
#include "gateway_fixture.h"
#include "game_play_test_support.h"
#include "recipes/CompatibilityRecipeSteamOperationGate.h"
#include "steam/SteamAppRequestLog.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace kelmar::app::gateway {
namespace steam_app_request_test {

using State = SteamGatewaySteamState;
using Case = GameLaunchEnvironmentError::Case;

// One call of the recorded Wine run, its arguments copied so that a test can compare them after
// the worker has ended.
struct Handoff {
  std::string bottle;
  std::vector<std::string> command;
  double timeout = 0;
};

class SteamAppRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook is set before make(), which builds the model from these services. They hold a bare
    // pointer to gate_, so the model's jobs must have ended before the gate is destroyed.
    fixture_.configureServices = [this](RuntimeGatewayModel::Services& services) {
      services.compatibilityRecipeSteamOperationGate = &gate_;
    };
    fixture_.make();
    // The process's home is every test's: the bottle made here goes with the test.
    bottle_ = core::BottleManager::create("steam");
    ready();
  }

  // A running, usable session with a runtime and the slot free.
  void ready() {
    // Sets again every field that a row of the refusals test changes, so calling it between rows
    // undoes the row before.
    model().set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::idle);
    model().set(&RuntimeGatewayState::steamBaselineRuntime,
                std::optional<baseline::SteamBaselineRuntime>(baseline::SteamBaselineRuntime(
                    "/runtime", "/runtime/wine/bin/wine", "/runtime/external/D3DMetal.framework/D3DMetal", "/gst")));
    model().set(&RuntimeGatewayState::steamState, State::running);
    model().set(&RuntimeGatewayState::steamSessionIsUsable, true);
  }

  RuntimeGatewayModel& model() { return fixture_.model(); }

  // The model's request with the Wine run and the library scan recorded.
  SteamAppRequest request() {
    // A copy of the model's request with four steps replaced; its handling of the gate, the slot
    // and the log stays the model's own. The replacements capture this test, so the request must
    // not outlive it.
    SteamAppRequest request = model().steamAppRequest();
    request.runWine = [this](const std::string& bottle, const std::vector<std::string>& command,
                             const core::WineRuntimeLocating&, double timeout, std::stop_token) {
      // Checked inside the call because neither holds afterwards: once the request has ended the
      // gate is free and the slot idle again.
      EXPECT_TRUE(gate_.isLocked()) << "the hand-off runs under the gate";
      EXPECT_EQ(model().state().runtimeMutation(), ui::RuntimeGatewayMutation::runningScopedLaunch);
      handoffs.push_back({bottle, command, timeout});
      return status;
    };
    // An empty inventory and empty plans let both steps succeed without a Steam library on disk.
    // The proxy step is still called with them, so a plain request counts one proxy update.
    request.scanLibrary = [](const std::filesystem::path&) { return SteamAppRequest::Inventory{}; };
    request.loadPlans = [](const SteamAppRequest::Inventory&) { return SteamAppRequest::Plans{}; };
    request.applyModLoaderProxies = [this](auto&&...) { ++proxyUpdates; };
    return request;
  }

  // Runs the request on a worker while this (the main) thread serves its main-thread
  // steps; the thrown error, if any.
  std::exception_ptr run(const SteamAppRequest& request, std::uint64_t appID) {
    return testing::callOnWorker([&] { request.run(appID); });
  }

  // Rethrows the error to get its type back. No error and an error of another type, such as a
  // cancellation, both give nullopt, so a comparison with an expected case fails for either.
  static std::optional<Case> caseOf(const std::exception_ptr& error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const GameLaunchEnvironmentError& failure) {
      return failure.kase();
    } catch (...) {
    }
    return std::nullopt;
  }

  // The model's worker jobs use this test's fakes: they end before the fakes go.
  void TearDown() override {
    fixture_.finish();
    // The path stays empty if SetUp ended before the bottle was made, and then there is nothing to
    // remove.
    if (!bottle_.empty()) std::filesystem::remove_all(bottle_);
  }

  testing::GatewayFixture fixture_;
  std::filesystem::path bottle_;
  // Declared after fixture_ and so destroyed before it: fixture_.finish() in TearDown is what ends
  // the model's use of the gate in time.
  recipes::CompatibilityRecipeSteamOperationGate gate_;
  std::vector<Handoff> handoffs;
  int proxyUpdates = 0;
  // The exit status the recorded Wine run returns: 0 is an accepted hand-off, and any test wanting
  // a failure sets it before the run.
  int32_t status = 0;
};

TEST_F(SteamAppRequestTest, HandsTheAppIDToSteamUnderTheGateWithinTwoMinutes) {
  // Read before the run, so the logged time can be equal to it but not earlier.
  const auto before = std::chrono::system_clock::now();
  EXPECT_EQ(run(request(), 570), nullptr);
  ASSERT_EQ(handoffs.size(), 1u);
  EXPECT_EQ(handoffs[0].bottle, "steam");
  EXPECT_EQ(handoffs[0].command,
            (std::vector<std::string>{(core::BottleManager::requireExistingURL("steam") /
                                       "drive_c/Program Files (x86)/Steam/Steam.exe")
                                          .string(),
                                      "-silent", "steam://run/570"}));
  EXPECT_EQ(handoffs[0].timeout, 120);
  EXPECT_EQ(proxyUpdates, 1);
  EXPECT_EQ(model().state().runtimeMutation(), ui::RuntimeGatewayMutation::idle);
  EXPECT_FALSE(gate_.isLocked());
  // An assertion that ends the test, since the next line dereferences the optional.
  ASSERT_TRUE(steam::SteamAppRequestLog::lastRequestedAt(570));
  EXPECT_GE(*steam::SteamAppRequestLog::lastRequestedAt(570), before);
}

TEST_F(SteamAppRequestTest, ANonZeroExitIsAFailedRequest) {
  status = 1;
  const auto error = run(request(), 570);
  EXPECT_EQ(caseOf(error), Case::appIDRequestFailed);
  try {
    std::rethrow_exception(error);
  } catch (const GameLaunchEnvironmentError& failure) {
    // The case alone would match with any exit status; comparing the whole error shows that the 1
    // from the Wine run is carried in it.
    EXPECT_EQ(failure, GameLaunchEnvironmentError::appIDRequestFailed(1));
  }
  EXPECT_EQ(model().state().runtimeMutation(), ui::RuntimeGatewayMutation::idle);
  EXPECT_FALSE(gate_.isLocked());
}

TEST_F(SteamAppRequestTest, RefusalsLeaveTheSlotAndTheLogAsTheyFoundThem) {
  // One precondition broken after ready(), with the expected error and what must remain. In the
  // first row the slot belongs to another operation, so the refused request must leave it at
  // preparingRuntime and not reset it to idle.
  struct Row {
    const char* name;
    std::function<void(RuntimeGatewayModel&)> arrange;
    Case failure;
    ui::RuntimeGatewayMutation slotAfter;
    bool logged;
  };
  const std::vector<Row> rows = {
      {"slot taken",
       [](RuntimeGatewayModel& m) { m.set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::preparingRuntime); },
       Case::runtimeMutationInProgress, ui::RuntimeGatewayMutation::preparingRuntime, false},
      {"session not usable", [](RuntimeGatewayModel& m) { m.set(&RuntimeGatewayState::steamSessionIsUsable, false); },
       Case::steamNotUsable, ui::RuntimeGatewayMutation::idle, false},
      {"no runtime",
       [](RuntimeGatewayModel& m) {
         m.set(&RuntimeGatewayState::steamBaselineRuntime, std::optional<baseline::SteamBaselineRuntime>());
       },
       Case::runtimeUnavailable, ui::RuntimeGatewayMutation::idle, false},
  };
  // Raised before each run, so the rows use 9001, 9002 and 9003 and no row can find a log entry
  // made for another.
  std::uint64_t appID = 9000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Needed before every row: the first leaves the slot taken, and the second would otherwise
    // start with two preconditions broken.
    ready();
    row.arrange(model());
    handoffs.clear();
    EXPECT_EQ(caseOf(run(request(), ++appID)), row.failure);
    EXPECT_TRUE(handoffs.empty());
    EXPECT_EQ(model().state().runtimeMutation(), row.slotAfter);
    EXPECT_EQ(steam::SteamAppRequestLog::lastRequestedAt(appID).has_value(), row.logged);
    EXPECT_FALSE(gate_.isLocked());
  }
}

TEST_F(SteamAppRequestTest, AFailedLibraryScanOrProxyUpdateStillAsksSteam) {
  kelmar::testing::LogLines log;
  SteamAppRequest scanFails = request();
  scanFails.scanLibrary = [](const std::filesystem::path&) -> SteamAppRequest::Inventory {
    throw std::runtime_error("library unreadable");
  };
  EXPECT_EQ(run(scanFails, 570), nullptr);
  // The scan comes before the proxy update, so its failure skips that step while the hand-off
  // still follows.
  EXPECT_EQ(proxyUpdates, 0);
  EXPECT_TRUE(log.contains("Scan library for mod loader proxies"));
  SteamAppRequest proxiesFail = request();
  proxiesFail.applyModLoaderProxies = [](auto&&...) { throw std::runtime_error("reg import"); };
  EXPECT_EQ(run(proxiesFail, 570), nullptr);
  EXPECT_TRUE(log.contains("Set mod loader proxy DLLs native-first"));
  // Counted over both runs, as the list is not cleared between them: one hand-off for each
  // failure.
  EXPECT_EQ(handoffs.size(), 2u);
}

TEST_F(SteamAppRequestTest, ARequestCancelledDuringTheProxyUpdateIsRecordedButNotSent) {
  SteamAppRequest cancelled = request();
  // Unlike the runtime_error of the test above, which is logged and passed over, a cancellation
  // must leave the request. The log entry for 4000 is already there because recording comes before
  // the proxy update.
  cancelled.applyModLoaderProxies = [](auto&&...) { throw CancellationError(); };
  EXPECT_TRUE(async::isCancellation(run(cancelled, 4000)));
  EXPECT_TRUE(handoffs.empty());
  EXPECT_TRUE(steam::SteamAppRequestLog::lastRequestedAt(4000));
  EXPECT_EQ(model().state().runtimeMutation(), ui::RuntimeGatewayMutation::idle);
}

TEST_F(SteamAppRequestTest, TwoRequestsOfOneAppAreBothCarriedOutAndTheLogKeepsTheLater) {
  EXPECT_EQ(run(request(), 730), nullptr);
  // Copied out before the second run replaces the entry. The later time may equal it, as two
  // readings of the clock can be the same.
  const auto first = *steam::SteamAppRequestLog::lastRequestedAt(730);
  EXPECT_EQ(run(request(), 730), nullptr);
  EXPECT_EQ(handoffs.size(), 2u);
  EXPECT_GE(*steam::SteamAppRequestLog::lastRequestedAt(730), first);
}

TEST_F(SteamAppRequestTest, ARequestWaitsForTheGateInLine) {
  // Two signals fix the order: holding tells this thread that the gate is taken, and release lets
  // the holder go. Without the first, the request could reach the gate before the holder.
  std::promise<void> release;
  std::promise<void> holding;
  auto holder = std::async(std::launch::async, [&] {
    gate_.withLock([&] {
      holding.set_value();
      release.get_future().wait();
    });
  });
  holding.get_future().wait();
  const SteamAppRequest waiting = request();
  // Started directly and not through run(), which returns only when the request has ended; this
  // thread has to look at the gate while the request is still waiting.
  auto done = std::async(std::launch::async, [&] { waiting.run(570); });
  // One waiter proves that the request has reached the gate. Without this wait, the empty hand-off
  // list below could just mean that the worker had not got that far.
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return gate_.waiterCount() == 1; },
                                                         std::chrono::seconds(30)));
  EXPECT_TRUE(handoffs.empty());
  release.set_value();
  // Polled with a zero wait so that this thread goes on serving the request's main-thread steps;
  // blocking in get() here would leave them unserved.
  EXPECT_TRUE(kelmar::testing::testMainThread().runUntil(
      [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(30)));
  // The request has ended by now, so this does not block; it rethrows an error from the worker,
  // which would fail the test.
  done.get();
  EXPECT_EQ(handoffs.size(), 1u);
}

// A test's requests do not outlive it: once its model's fixture is gone the process's
// request log holds again what it held before, so no later test in the process reads
// them (a recovery pass takes a logged request for the user's own start).
TEST(SteamAppRequestLogScope, ARequestThroughTheModelIsGoneFromTheLogWithItsTest) {
  constexpr std::uint64_t kApp = 4100;
  constexpr std::uint64_t kKept = 4101;
  // One hour after the clock's epoch, a fixed time that cannot be confused with one recorded
  // during the run.
  const auto kept = std::chrono::system_clock::time_point(std::chrono::hours(1));
  steam::SteamAppRequestLog::ScopedLogForTesting outer;
  steam::SteamAppRequestLog::record(kKept, kept);
  // Lets this test drive a whole fixture life by hand, from SetUp to TearDown. TestBody has to be
  // defined because it is pure virtual in the base class.
  struct OneTest : SteamAppRequestTest {
    void TestBody() override {
      SetUp();
      EXPECT_EQ(run(request(), kApp), nullptr);
      EXPECT_TRUE(steam::SteamAppRequestLog::lastRequestedAt(kApp));
      TearDown();
    }
  };
  // The temporary pointer destroys the fixture at the end of this statement, so the expectations
  // below see the log after the fixture has gone.
  std::make_unique<OneTest>()->TestBody();
  EXPECT_FALSE(steam::SteamAppRequestLog::lastRequestedAt(kApp));
  EXPECT_EQ(steam::SteamAppRequestLog::lastRequestedAt(kKept), kept);
}

}  // namespace steam_app_request_test
}  // namespace kelmar::app::gateway
