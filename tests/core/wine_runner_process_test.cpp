#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "async/Cancellation.h"
#include "core/WineError.h"
#include "core/WineRunner.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar::core;
using kelmar::testing::TempDir;
using Clock = std::chrono::steady_clock;

namespace {
const WineRunner::Environment kEnv{{"PATH", "/usr/bin:/bin"}};

int32_t sh(const std::string& script, std::optional<int> fd = std::nullopt, std::optional<double> timeout = std::nullopt,
           std::stop_token stop = {}) {
  return WineRunner::runProcess("/bin/sh", {"-c", script}, kEnv, fd, timeout, stop);
}

int openLog(const fs::path& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }
}  // namespace

TEST(RunProcess, ReturnsExitCodesAndSignals) {
  EXPECT_EQ(sh("exit 0"), 0);
  EXPECT_EQ(sh("exit 3"), 3);
  EXPECT_EQ(sh("kill -TERM $$"), 15);
  EXPECT_EQ(sh("kill -KILL $$"), 9);
}

TEST(RunProcess, PassesExactlyTheGivenEnvironment) {
  TempDir dir;
  int fd = openLog(dir / "out.log");
  ::setenv("KELMAR_SHOULD_NOT_LEAK", "1", 1);
  EXPECT_EQ(WineRunner::runProcess("/usr/bin/env", {}, {{"ONLY", "this"}}, fd), 0);
  ::close(fd);
  EXPECT_EQ(kelmar::testing::readFile(dir / "out.log"), "ONLY=this\n");
}

TEST(RunProcess, BothStreamsGoToTheLogAfterTheHeaderInArrivalOrder) {
  TempDir dir;
  int fd = openLog(dir / "run.log");
  WineRunner::writeLogHeader("steam", {"echo"}, "/w/bin/wine", {{"WINEPREFIX", "/b"}}, std::nullopt, fd);
  EXPECT_EQ(sh("echo out1; echo err1 >&2; echo out2", fd), 0);
  ::close(fd);
  EXPECT_EQ(kelmar::testing::readFile(dir / "run.log"),
            "# Kelmar Wine invocation\nbottle=steam\nwine=/w/bin/wine\nprogram=echo\nargv=echo\nWINEPREFIX=/b\n"
            "out1\nerr1\nout2\n");
}

TEST(RunProcess, WithoutLogHandleOutputIsDiscardedAndNoDescriptorLeaks) {
  auto openFds = [] {
    int n = 0;
    for (auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, ++n;
    return n;
  };
  const int before = openFds();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sh("echo discarded; echo discarded >&2"), 0);
  EXPECT_EQ(openFds(), before);
}

TEST(RunProcess, TimeLimitKillsAChildThatIgnoresTerm) {
  const auto start = Clock::now();
  EXPECT_EQ(sh("trap '' TERM; while :; do sleep 0.1; done", std::nullopt, 2.0), -1);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(elapsed, 2.9);  // SIGTERM at 2 s, SIGKILL one second later
}

TEST(RunProcess, ChildEndingDuringTheGraceReportsItsOwnStatus) {
  // Catches TERM and exits by itself within the grace second.
  EXPECT_EQ(sh("trap 'exit 7' TERM; while :; do sleep 0.05; done", std::nullopt, 1.0), 7);
}

TEST(RunProcess, NoTimeLimitForZeroOrNegativeAndEarlyExitWins) {
  EXPECT_EQ(sh("sleep 0.3; exit 4", std::nullopt, 0.0), 4);
  EXPECT_EQ(sh("sleep 0.3; exit 5", std::nullopt, -1.0), 5);
  EXPECT_EQ(sh("sleep 0.2; exit 3", std::nullopt, 10.0), 3);
}

TEST(RunProcess, CancellingSendsTermAndReturnsTheChildStatus) {
  std::stop_source source;
  auto result = std::async(std::launch::async, [&] { return sh("sleep 30", std::nullopt, std::nullopt, source.get_token()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  source.request_stop();
  EXPECT_EQ(result.get(), 15);
}

TEST(RunProcess, CancellingAChildThatIgnoresTermKillsItASecondLater) {
  std::stop_source source;
  const auto start = Clock::now();
  auto result = std::async(std::launch::async, [&] {
    return sh("trap '' TERM; while :; do sleep 0.1; done", std::nullopt, std::nullopt, source.get_token());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  source.request_stop();
  EXPECT_EQ(result.get(), 9);
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 1.2);
}

TEST(RunProcess, AlreadyCancelledStartsNothing) {
  TempDir dir;
  std::stop_source source;
  source.request_stop();
  EXPECT_THROW(sh("touch '" + (dir / "ran").string() + "'", std::nullopt, std::nullopt, source.get_token()),
               kelmar::CancellationError);
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(RunProcess, ProgramThatCannotStartIsALaunchFailure) {
  TempDir dir;
  kelmar::testing::writeFile(dir / "not-executable", "#!/bin/sh\nexit 0\n");
  // A file of a format no loader accepts: the platform's "bad CPU type" error.
  kelmar::testing::writeFile(dir / "foreign", std::string("\xCF\xFA\xED\xFE\x07\x00\x00\x01", 8) + std::string(64, '\0'));
  fs::permissions(dir / "foreign", fs::perms::owner_all);

  try {
    WineRunner::runProcess(dir / "missing", {}, kEnv);
    FAIL() << "expected a launch failure";
  } catch (const WineError& e) {
    EXPECT_EQ(e.kase(), WineError::Case::processFailedToStart);
    EXPECT_NE(e.description().find("Failed to start wine process: "), std::string::npos);
    EXPECT_NE(e.description().find("No such file or directory"), std::string::npos) << e.description();
  }
  try {
    WineRunner::runProcess(dir / "not-executable", {}, kEnv);
    FAIL() << "expected a launch failure";
  } catch (const WineError& e) {
    EXPECT_EQ(e.kase(), WineError::Case::processFailedToStart);
  }
  try {
    WineRunner::runProcess(dir / "foreign", {}, kEnv);
    FAIL() << "expected a launch failure";
  } catch (const WineError& e) {
    EXPECT_EQ(e.kase(), WineError::Case::rosettaMissing);
  }
}
