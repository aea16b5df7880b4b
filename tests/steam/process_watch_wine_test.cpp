// Process watch against real Wine in copies of the template prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/ProcessOpenFiles.h"
#include "platform/ProcessTable.h"
#include "steam/LingeringProcessCleanup.h"
#include "steam/SpawnedProcess.h"
#include "steam/WineProcessScope.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace fs = std::filesystem;
namespace Cleanup = kelmar::steam::SteamBaselineProcessCleanup;
namespace Scope = kelmar::steam::WineProcessScope;
namespace WineTestKit = kelmar::testing::WineTestKit;
using kelmar::testing::SpawnedProcess;
using kelmar::testing::TempDir;
using Scope::Ownership;

namespace {

// Longer than ctest lets a Wine test run: a wait that never ends is ended by ctest, and
// no wait here fails only because a loaded machine was slow to start or end Wine.
constexpr std::chrono::hours kUntilTheTestsLimit{1};

// Wine starts its server and helpers on its own schedule, and what they hold open is
// only visible from outside: ask again until the answer is the one wanted.
template <class F>
auto eventually(F ask, decltype(ask()) wanted) {
  auto answer = ask();
  while (answer != wanted) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    answer = ask();
  }
  return answer;
}

// The open-file listing, let run to its end: the process watch's own limit on lsof is
// the product's choice, and a listing cut off under load answers "unknown".
std::optional<std::string> openFilesListedToTheEnd(int32_t pid) {
  return kelmar::platform::ProcessOpenFiles::processOpenFileNamesWithin(pid, kUntilTheTestsLimit);
}

std::optional<pid_t> processNamed(const std::string& name, const fs::path& prefix) {
  const auto rows = kelmar::steam::SteamProcessMonitor::nativeProcessRows();
  if (!rows) return std::nullopt;
  for (const auto& row : *rows) {
    if (row.command != name) continue;
    const auto info = Scope::info(row.pid);
    if (info && info->prefix && Scope::contains(*info->prefix, prefix)) return row.pid;
  }
  return std::nullopt;
}

// Every process this test starts carries a mark in its environment (Wine passes it on
// to the server and helpers), so the scans can be kept to them: other programs on this
// machine that cannot be placed would make any scan uncertain.
std::string mark() { return "KELMAR_PROCESS_WATCH_TEST=" + std::to_string(::getpid()); }

std::vector<std::string> wineEnvironment(const fs::path& prefix) {
  return {"WINEPREFIX=" + prefix.string(), "WINEDEBUG=" + std::string(kelmar::testing::WineTestKit::kWineDebug), "WINEDLLOVERRIDES=mscoree,mshtml=", mark()};
}

Cleanup::ProcessSources markedProcesses() {
  Cleanup::ProcessSources sources;
  sources.rows = []() -> std::optional<std::vector<kelmar::steam::SteamProcessMonitor::ProcessRow>> {
    auto rows = kelmar::steam::SteamProcessMonitor::nativeProcessRows();
    if (!rows) return rows;
    std::erase_if(*rows, [](const auto& row) {
      const auto record = kelmar::platform::ProcessTable::startupRecord(row.pid);
      return !record || (std::string(1, '\0') + record->environment).find('\0' + mark() + '\0') == std::string::npos;
    });
    return rows;
  };
  return sources;
}

}  // namespace

// A wineserver started without WINEPREFIX (its prefix is ~/.wine) is recognised by
// the server folder it holds open, and only for its own prefix.
TEST(ProcessWatchWine, WineserverIsRecognisedByItsServerFolder) {
  TempDir temp;
  const fs::path home = temp / "home";
  fs::create_directories(home);
  const fs::path prefix = home / ".wine";
  WineTestKit::copyTemplatePrefix(prefix);
  const fs::path other = temp / "other-bottle";
  fs::create_directories(other);

  ::unsetenv("WINEPREFIX");
  SpawnedProcess server(WineTestKit::wineserverBinary(), {"wineserver", "-f", "-p"},
                        {{"HOME=" + home.string(), "WINEDEBUG=" + std::string(kelmar::testing::WineTestKit::kWineDebug), mark()}});
  ASSERT_FALSE(server.execFailed());
  // The stand-in's wineserver is a script that execs the real server: wait for the
  // server itself, not the shell that starts it (between the two, nothing is readable).
  const auto runsTheServer = [&] {
    const auto info = Scope::info(server.pid());
    return info && fs::path(info->executable).filename().string().starts_with("wineserver");
  };
  ASSERT_TRUE(eventually(runsTheServer, true));
  const auto info = Scope::info(server.pid());
  ASSERT_TRUE(info);
  ASSERT_FALSE(info->prefix);  // the environment cannot decide

  const auto ownership = eventually(
      [&] { return Scope::ownership(server.pid(), prefix, Scope::info(server.pid()), openFilesListedToTheEnd); },
      Ownership::owned);
  EXPECT_EQ(ownership, Ownership::owned);
  EXPECT_EQ(Scope::ownership(server.pid(), other, Scope::info(server.pid()), openFilesListedToTheEnd),
            Ownership::foreign);
  EXPECT_EQ(Scope::ownership(server.pid(), temp / "missing", Scope::info(server.pid()), openFilesListedToTheEnd),
            Ownership::foreign);
  EXPECT_TRUE(Scope::isWineExecutable(kelmar::steam::SteamProcessMonitor::processName(server.pid(), "")));

  ::setenv("HOME", home.c_str(), 1);
  WineTestKit::stopServer(prefix);
  EXPECT_TRUE(server.waitForEnd(kUntilTheTestsLimit));
}

// A Windows program under Wine belongs to its bottle by its WINEPREFIX and, without
// it, by the server files it maps; the clean-up ends it, its server and helpers.
TEST(ProcessWatchWine, WindowsProgramIsOwnedAndTheCleanUpEndsTheBottle) {
  TempDir temp;
  const fs::path prefix = temp / "bottle";
  WineTestKit::copyTemplatePrefix(prefix);
  const fs::path runtime = WineTestKit::standInRuntimeRoot();
  // find.exe waits for the end of its standard input, which the test holds open.
  SpawnedProcess program(WineTestKit::wineBinary(), {WineTestKit::wineBinary().string(), "find", "kelmar"},
                         {wineEnvironment(prefix), false, true});
  ASSERT_FALSE(program.execFailed());

  const auto byEnvironment = eventually(
      [&] { return Scope::ownership(program.pid(), prefix, Scope::info(program.pid())); }, Ownership::owned);
  EXPECT_EQ(byEnvironment, Ownership::owned);
  EXPECT_EQ(Scope::ownership(program.pid(), temp / "other", Scope::info(program.pid())), Ownership::foreign);
  const auto byServerFiles =
      eventually([&] { return Scope::ownership(program.pid(), prefix, std::nullopt); }, Ownership::owned);
  EXPECT_EQ(byServerFiles, Ownership::owned);

  const auto server = eventually([&] { return processNamed("wineserver64", prefix).has_value(); }, true);
  ASSERT_TRUE(server);
  const Cleanup::ProcessSources sources = markedProcesses();
  const auto descriptions = Cleanup::runningSteamProcessDescriptions(runtime, prefix, sources);
  const auto has = [&](const std::string& suffix) {
    return std::any_of(descriptions.begin(), descriptions.end(), [&](const std::string& d) {
      return d.size() >= suffix.size() && d.compare(d.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
  };
  EXPECT_TRUE(has(" wineserver64")) << ::testing::PrintToString(descriptions);
  EXPECT_TRUE(has(" find.exe") || has(" wine64")) << ::testing::PrintToString(descriptions);
  EXPECT_TRUE(Cleanup::hasRunningSteamProcesses(runtime, prefix, sources));

  Cleanup::TerminationSeams seams;
  seams.sources = sources;
  EXPECT_TRUE(Cleanup::terminateLingeringSteamProcesses(runtime, prefix, seams));
  EXPECT_TRUE(program.waitForEnd());
  EXPECT_TRUE(Cleanup::runningSteamProcessDescriptions(runtime, prefix, sources).empty());
  EXPECT_FALSE(processNamed("wineserver64", prefix));
}
