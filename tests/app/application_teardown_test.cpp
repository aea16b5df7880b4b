// A quit must end the process whatever a worker still waits on: a Steam launch that
// outlived its model (it waits on a Steam that runs on, and the quit's fallback only
// reports), or a worker's question to a main thread that never answers it. Each quit
// runs in a second process (this program again, one case of it), so the test sees the
// whole exit, static destruction included.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "app/ApplicationEntry.h"
#include "app/gateway/GamePlayEnvironment.h"
#include "app/gateway/steam_session_fixture.h"
#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "base/ChildProcess.h"
#include "core/AppQuitCoordinator.h"
#include "support/HeldMainThread.h"
#include "support/TestSupport.h"

namespace kelmar::app {
namespace {

using namespace std::chrono_literals;
using gateway::testing::SteamSessionFixture;

constexpr const char* kAnswered = "quit answered: ";

void sayAnswered(const std::string& answer) {
  const std::string line = std::string(kAnswered) + answer + "\n";
  ASSERT_EQ(::write(STDOUT_FILENO, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

// The second process's part. Never run by itself (disabled); the test below starts it.
TEST(ApplicationTeardown, DISABLED_QuitEndsWhileALaunchOutlivesItsModel) {
  // Never destroyed: the held launch waits on it until the process ends.
  static auto* const session = new SteamSessionFixture;
  // Counted apart from the fixture's holds: the fixture's settle() waits until its own
  // counted work is down to what its holds keep, and this launch runs on the product's
  // runner, which the fixture does not count. Counted there, a launch that got this far
  // before settle() looked kept settle() waiting for good.
  static std::atomic<int> launchesBegun{0};
  // A Steam that runs until the process ends: a stop request is no end.
  session->configureSession = [](gateway::RuntimeGatewaySteamSessionEnvironment& seams) {
    seams.launchSteam = [](const steam::SteamLaunchEnvironment&, const steam::GameLauncher::SteamCallbacks&,
                           std::stop_token) -> int32_t {
      std::mutex mutex;
      std::condition_variable never;
      std::unique_lock lock(mutex);
      launchesBegun.fetch_add(1);
      never.wait(lock, [] { return false; });
      return 0;
    };
  };
  // The launch runs where the model itself puts it: the test only watches it.
  session->gateway.productLaunchRunner = true;
  session->gateway.make();
  session->makeLaunchable();
  const auto begun = session->begin();
  ASSERT_TRUE(begun->answered);
  ASSERT_FALSE(begun->error);
  // The product's runner is not counted by the fixture: the launcher itself says it began.
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([] { return launchesBegun.load() == 1; }, 20s))
      << "Steam's start never began";
  // The model goes (a sign-out); its launch runs on.
  session->gateway.dropModel();

  std::optional<core::AppQuitCoordinator::Outcome> outcome;
  core::AppQuitCoordinator::shared().beginQuit([&](core::AppQuitCoordinator::Outcome answer) { outcome = answer; });
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return outcome.has_value(); }, 20s));
  sayAnswered(std::string(core::name(*outcome)));
  ApplicationEntry::teardown();
  // The process now ends through the test program's own exit, static destruction included.
}

// The second process's part for a question: a job of the shared pool asks the main
// thread through `ask`, which the main thread takes and never runs; then the quit's
// teardown.
void quitWhileAWorkerAsks(std::function<void()> ask) {
  // Never destroyed: it keeps the question, unrun, until the process ends.
  static auto* const main = new kelmar::testing::HeldMainThread;
  async::setMainThread(main);
  async::WorkerPool::shared().detach(async::Priority::utility, [ask = std::move(ask)] {
    try {
      ask();
    } catch (const async::MainThreadGone&) {
      const std::string line = "the question was withdrawn\n";
      (void)!::write(STDOUT_FILENO, line.data(), line.size());
    }
  });
  ASSERT_TRUE(main->waitForAPost(20s)) << "the worker never asked";
  ApplicationEntry::teardown();
  sayAnswered("asked");
}

TEST(ApplicationTeardown, DISABLED_QuitEndsWhileAWorkerWaitsForTheMainThread) {
  quitWhileAWorkerAsks([] { async::answeredOnMainThread([] { return 1; }); });
}

// The Play flow's look at Steam's state, which it takes on the main thread from a worker.
TEST(ApplicationTeardown, DISABLED_QuitEndsWhileAPlayFlowAsksTheMainThread) {
  quitWhileAWorkerAsks([] {
    gateway::GamePlayEnvironment::LiveInputs inputs;
    inputs.steamState = [] { return gateway::SteamGatewaySteamState::running; };
    gateway::GamePlayEnvironment::LiveSeams seams;
    seams.steamBottle = std::filesystem::temp_directory_path() / "no-bottle";
    seams.processCommandLines = [] { return gateway::GamePlayEnvironment::CommandLines(); };
    const auto environment = gateway::GamePlayEnvironment::live(std::move(inputs), std::move(seams));
    (void)environment.accountNotice(library::SteamInstalledGame{}, {});
  });
}

struct QuitCase {
  const char* name;
  const char* answer;  // the quit's answer the case prints
};

void PrintTo(const QuitCase& row, std::ostream* out) { *out << row.name; }

class ApplicationTeardownQuit : public ::testing::TestWithParam<QuitCase> {};

TEST_P(ApplicationTeardownQuit, EndsTheProcessWithinFiveSecondsOfTheAnswer) {
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  ChildProcess::Options options;
  options.executable = std::filesystem::read_symlink("/proc/self/exe");
  options.arguments = {"--gtest_also_run_disabled_tests",
                       std::string("--gtest_filter=ApplicationTeardown.DISABLED_") + GetParam().name};
  options.standardOutput = ChildProcess::Stream::descriptor(report[1]);
  options.standardError = ChildProcess::Stream::inherit();
  ChildProcess child = ChildProcess::start(options);
  ::close(report[1]);

  // The quit's answer is the event; the child's start under the sanitizers is not timed.
  std::string output;
  bool answered = false;
  const auto startLimit = std::chrono::steady_clock::now() + 120s;
  while (!answered && std::chrono::steady_clock::now() < startLimit) {
    pollfd descriptor{report[0], POLLIN, 0};
    if (::poll(&descriptor, 1, 1000) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(report[0], buffer, sizeof buffer);
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
    answered = output.find(kAnswered) != std::string::npos && output.find('\n', output.find(kAnswered)) != std::string::npos;
  }
  ASSERT_TRUE(answered) << "the quit never answered:\n" << output;
  // With no model the fallback reports the Steam bottle as it is: unsettled.
  EXPECT_NE(output.find(std::string(kAnswered) + GetParam().answer), std::string::npos) << output;

  // From the answer on, the process has 5 s to end.
  const auto exit = child.waitUntil(std::chrono::steady_clock::now() + 5s);
  ::close(report[0]);
  ASSERT_TRUE(exit.has_value()) << "the process still runs 5 s after the quit's answer";
  EXPECT_EQ(*exit, (ChildProcess::Exit{false, 0})) << output;
}

INSTANTIATE_TEST_SUITE_P(Cases, ApplicationTeardownQuit,
                         ::testing::Values(QuitCase{"QuitEndsWhileALaunchOutlivesItsModel", "unsettled"},
                                           QuitCase{"QuitEndsWhileAWorkerWaitsForTheMainThread", "asked"},
                                           QuitCase{"QuitEndsWhileAPlayFlowAsksTheMainThread", "asked"}),
                         [](const ::testing::TestParamInfo<QuitCase>& info) {
                           return std::string(info.param.name).substr(std::string("QuitEndsWhile").size());
                         });

}  // namespace
}  // namespace kelmar::app
