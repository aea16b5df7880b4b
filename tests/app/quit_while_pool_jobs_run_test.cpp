// A quit while a long job of the shared pool runs: the history refresh, the game-process
// log import, a process snapshot, a recipe catalog refresh. Each runs in a second
// process (this program again, one case of it) whose job has used its work once and is
// held at a latch as the quit's teardown runs and main() returns; the latch opens while
// the process ends, after every static made since the job began would have been
// destroyed and before the pool joins its workers. The job then does its work again: it
// must find everything it uses still there, so the process ends with status 0 and no
// sanitizer report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "app/ApplicationEntry.h"
#include "async/WorkerPool.h"
#include "base/ChildProcess.h"
#include "core/AppPaths.h"
#include "history/SteamCompatibilityLogImporter.h"
#include "historyrefresh/LocalCompatibilityRefresh.h"
#include "recipes/CompatibilityRecipeCatalogStore.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"
#include "recipes/CompatibilityRecipeClient.h"
#include "recipes/CompatibilityRecipeRefreshCoordinator.h"
#include "reports/DiagnosticsFailureReportStore.h"
#include "steam/SteamProcessMonitorSnapshots.h"
#include "support/TestGate.h"
#include "support/TestSupport.h"

namespace kelmar::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kHeld = "job held at the latch\n";
constexpr const char* kEnded = "job ended during the exit\n";

void say(const char* line) { (void)!::write(STDOUT_FILENO, line, std::char_traits<char>::length(line)); }

fs::path gameProcessLog() {
  return core::AppPaths::bottlesDir() / "steam/drive_c/Program Files (x86)/Steam/logs/gameprocess_log.txt";
}

// Two runs of one game, as Steam logs them.
void writeGameProcessLog() {
  const std::string game = R"("C:\Program Files (x86)\Steam\steamapps\common\Portal\portal.exe" -novid)";
  kelmar::testing::writeFile(gameProcessLog(),
                             "[2026-12-15 12:00:00] AppID 220 adding PID 388 as a tracked process " + game + "\n"
                             "[2026-12-15 12:01:00] AppID 220 no longer tracking PID 388, exit code 0\n"
                             "[2026-12-15 12:10:00] AppID 220 adding PID 412 as a tracked process " + game + "\n"
                             "[2026-12-15 12:11:00] AppID 220 no longer tracking PID 412, exit code 3\n");
}

// The second process's part: `work` once, the latch, `work` again while the process ends
// (`again` true: the test's home may be gone by then, only what the job uses is looked at).
void holdAtTheLatchAsMainReturns(std::function<void(bool again)> work) {
  // Made before anything the job makes, so its join at exit comes after their destruction.
  async::WorkerPool& pool = async::WorkerPool::shared();
  static auto& latch = *new kelmar::testing::TestGate;
  static auto& held = *new kelmar::testing::TestGate;
  // Runs after every static made from here on was destroyed, before the pool joins.
  std::atexit([] { latch.open(); });
  pool.detach(async::Priority::utility, [work] {
    work(false);
    held.open();
    latch.wait();
    work(true);
    say(kEnded);
  });
  held.wait();
  ApplicationEntry::teardown();
  say(kHeld);
  // main() returns next: the process ends through its own exit, static destruction included.
}

class SilentCatalog final : public recipes::CompatibilityRecipeCatalogFetching {
 public:
  std::optional<recipes::CompatibilityRecipeCatalogEnvelope> fetchCatalog(std::stop_token) const override {
    return std::nullopt;
  }
};

TEST(QuitWhilePoolJob, DISABLED_HistoryRefresh) {
  writeGameProcessLog();
  holdAtTheLatchAsMainReturns([](bool again) {
    reports::DiagnosticsFailureReportStore aliases(core::AppPaths::pendingDiagnosticsFailureReportsURL(),
                                                   core::AppPaths::diagnosticsPackagesDir());
    const auto records = historyrefresh::LocalCompatibilityRefresh::refreshFromSteamLogs(
        historyrefresh::LocalCompatibilityRefresh::RefreshLocations::standard(), aliases, std::nullopt,
        std::chrono::system_clock::now());
    if (!again && records.size() != 2) say("the refresh found no two runs\n");
  });
}

TEST(QuitWhilePoolJob, DISABLED_GameProcessLogImport) {
  writeGameProcessLog();
  holdAtTheLatchAsMainReturns([](bool again) {
    const auto records = history::SteamCompatibilityLogImporter::importRuns(
        gameProcessLog(), [](std::uint64_t, const std::string&, std::chrono::system_clock::time_point) { return history::LocalCompatibilityBackend::unknown; },
        std::nullopt, "Debian 12", "x86_64", std::chrono::system_clock::now());
    if (!again && records.size() != 2) say("the import found no two runs\n");
  });
}

TEST(QuitWhilePoolJob, DISABLED_ProcessSnapshot) {
  holdAtTheLatchAsMainReturns(
      [](bool) { (void)steam::SteamProcessMonitor::snapshotHere(steam::SteamProcessMonitor::steamPrefixRoot()); });
}

TEST(QuitWhilePoolJob, DISABLED_RecipeCatalogRefresh) {
  holdAtTheLatchAsMainReturns([](bool again) {
    (void)again;
    const SilentCatalog service;
    const recipes::CompatibilityRecipeCatalogStore store(core::AppPaths::compatibilityRecipesDir());
    recipes::CompatibilityRecipeRefreshCoordinator::shared().refreshIfNeeded(
        true, service, recipes::CompatibilityRecipeCatalogVerifier::current(), store);
  });
}

class QuitWhilePoolJobCase : public ::testing::TestWithParam<const char*> {};

TEST_P(QuitWhilePoolJobCase, EndsWithStatusZeroAndNothingFreedUnderTheJob) {
  ChildProcess::Options options;
  options.executable = fs::read_symlink("/proc/self/exe");
  options.arguments = {"--gtest_also_run_disabled_tests", std::string("--gtest_filter=QuitWhilePoolJob.DISABLED_") + GetParam()};
  options.standardOutput = ChildProcess::Stream::capture();
  options.standardError = ChildProcess::Stream::capture();
  ChildProcess child = ChildProcess::start(options);
  // Only a bound on a broken build: the instrumented start alone may take long.
  const auto exit = child.waitFor(300s);
  ASSERT_TRUE(exit) << "the process did not end:\n" << child.standardOutput();
  const std::string output = child.standardOutput();
  const std::string errors = child.standardError();
  EXPECT_NE(output.find(kHeld), std::string::npos) << output << errors;
  EXPECT_NE(output.find(kEnded), std::string::npos) << output << errors;
  EXPECT_EQ(output.find("found no two runs"), std::string::npos) << output;
  EXPECT_EQ(*exit, (ChildProcess::Exit{false, 0})) << output << errors;
  EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Jobs, QuitWhilePoolJobCase,
                         ::testing::Values("HistoryRefresh", "GameProcessLogImport", "ProcessSnapshot",
                                           "RecipeCatalogRefresh"));

}  // namespace
}  // namespace kelmar::app
