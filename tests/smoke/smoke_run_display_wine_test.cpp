// Whole smoke runs of the application under Wine on the test display: the stand-in
// baseline runtime in the runtime folder, the suite's template prefix as the Steam bottle with the stand-in Steam
// installed, and the real start flow, process watch and clean-up. Steam opening its
// window passes with seven closed steps; a Steam that opens none fails after the launch
// time-out. Either way no process of the bottle is left.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/AuthSessionStore.h"
#include "account/KelmarServiceConfiguration.h"
#include "app/gateway/stand_in_steam_bottle.h"
#include "base/ChildProcess.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "host/FontInstaller.h"
#include "net/URL.h"
#include "platform/ProcessTable.h"
#include "platform/WindowList.h"
#include "smoke/SmokeConfig.h"
#include "steam/SteamProcessMonitorSnapshots.h"
#include "support/BaselineRuntimeKit.h"
#include "support/SignedInSession.h"
#include "support/SteamStandIns.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::smoke {
namespace {

namespace fs = std::filesystem;
namespace kit = kelmar::testing::WineTestKit;
namespace standIns = kelmar::testing::SteamStandIns;

std::string pidText(const std::optional<int32_t>& pid) { return pid ? std::to_string(*pid) : "none"; }

// Steam as one snapshot of the process watch shows it.
std::string describe(const std::optional<steam::SteamProcessSnapshot>& snapshot) {
  if (!snapshot) return "no Steam process";
  std::ostringstream out;
  out << "steam.exe " << pidText(snapshot->steamPID) << ", steamwebhelper.exe " << pidText(snapshot->webhelperPID)
      << ", " << snapshot->processCount << " Steam processes"
      << (snapshot->hasUnverifiedProcesses ? ", some that could not be told" : "") << ", window ";
  if (const auto& window = snapshot->window) {
    out << '"' << window->title.value_or("<untitled>") << "\" " << window->width << "x" << window->height
        << " of " << pidText(window->ownerPID) << " (" << window->ownerName.value_or("<no class>") << ")";
  } else {
    out << "none";
  }
  return out.str();
}

// The viewable windows of the display as the window list gives them.
std::string describeWindows() {
  const auto windows = platform::WindowList::onScreenWindows();
  if (!windows) return "  the window list cannot be read\n";
  if (windows->empty()) return "  none\n";
  std::ostringstream out;
  for (const auto& window : *windows) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%x", window.id);
    out << "  " << id << " of " << (window.ownerPID ? std::to_string(*window.ownerPID) : "none") << " ("
        << window.ownerName.value_or("<no class>") << ") \"" << window.name.value_or("<untitled>") << "\" layer "
        << window.layer.value_or(-1);
    if (const auto& bounds = window.bounds) {
      out << " at " << bounds->x.value_or(-1) << "," << bounds->y.value_or(-1) << " " << bounds->width.value_or(-1)
          << "x" << bounds->height.value_or(-1);
    }
    out << "\n";
  }
  return out.str();
}

// Every window of the display, mapped or not, as xwininfo shows the tree.
std::string windowTree() {
  ChildProcess::Options options;
  options.executable = "/usr/bin/xwininfo";
  options.arguments = {"-root", "-tree"};
  options.standardOutput = ChildProcess::Stream::capture(1 << 16);
  options.standardError = ChildProcess::Stream::capture(1 << 12);
  try {
    auto child = ChildProcess::start(options);
    if (!child.waitFor(std::chrono::seconds(20))) {
      child.terminate(std::chrono::milliseconds(0));
      return "xwininfo did not answer within 20 seconds\n";
    }
    return child.standardOutput() + child.standardError();
  } catch (const std::exception& error) {
    return std::string("xwininfo: ") + error.what() + "\n";
  }
}

std::string fileText(const fs::path& path) {
  try {
    return kelmar::testing::readFile(path);
  } catch (const std::exception&) {
    return "<no file>";
  }
}

class SmokeRunUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "the session fixture provides the display";
    if (!fs::exists(standIns::steamExe())) GTEST_SKIP() << "the Windows build is off";
    ::unsetenv("KELMAR_STEAM_BASELINE_ROOT");
    // A run on a new machine finds the runtime folder empty and prepares it itself.
    if (runtimeAssembled())
      kelmar::testing::BaselineRuntimeKit::assemble(core::AppPaths::runtimeDir() / "steam-baseline");
    bottle = core::BottleManager::steamBottleURL();
    app::gateway::testing::installStandInSteam(bottle);
    // The fonts count as installed, so the start needs no font downloads.
    std::vector<std::string> names;
    for (const auto& archive : host::FontInstaller::defaultArchives()) names.push_back(archive.name);
    kelmar::testing::writeFile(host::FontInstaller::installedMarkerURL(bottle), nlohmann::json(names).dump());
  }
  void TearDown() override {
    if (!bottle.empty()) kit::stopServer(bottle);
  }

  // Whether the runtime is in place before the run, as after an earlier one.
  virtual bool runtimeAssembled() const { return true; }

  struct Outcome {
    int status = -1;
    std::string standardError;
  };
  // The application started in smoke mode over this test's home, display and bottle.
  Outcome runSmoke(const std::map<std::string, std::string>& variables) {
    auto child = startSmoke(variables);
    const auto exit = child.wait();
    EXPECT_FALSE(exit.signalled);
    EXPECT_EQ(child.standardOutput(), "") << "the smoke mode writes nothing to standard output";
    return {exit.code, child.standardError()};
  }

  // The application started in smoke mode over this test's home, display and bottle,
  // left running.
  ChildProcess startSmoke(const std::map<std::string, std::string>& variables) {
    auto environment = ChildProcess::currentEnvironment();
    environment["KELMAR_ENABLE_STEAM_GATEWAY_SMOKE"] = "1";
    environment["KELMAR_ALLOW_REAL_STEAM_SMOKE"] = "1";
    environment[SmokeSettings::kReportPathVariable] = report.string();
    for (const auto& [name, value] : variables) environment[name] = value;
    ChildProcess::Options options;
    options.executable = kelmar::testing::binaryDir() / "src/app/kelmar";
    options.environment = environment;
    options.standardOutput = ChildProcess::Stream::capture();
    options.standardError = ChildProcess::Stream::capture();
    return ChildProcess::start(options);
  }

  // What there is to know when Steam never became ready, so that the failure names its
  // cause: what the watch saw last, what runs in the bottle under which names, what is
  // on the display, and the run's own account once it has been interrupted (its
  // failure tail writes the report, and the Steam run's log is written as that run ends).
  std::string unreadyAccount(ChildProcess& child, const std::optional<steam::SteamProcessSnapshot>& last,
                             const std::optional<steam::SteamProcessSnapshot>& lastWithSteam, int polls,
                             int unreadableWindowLists) {
    std::ostringstream out;
    out << "\nthe watch's last snapshot: " << describe(last)
        << "\nits last snapshot with Steam: " << describe(lastWithSteam) << "\nthe window list could not be read in "
        << unreadableWindowLists << " of " << polls << " polls\nprocesses of the bottle (pid, argv[0], name as the "
        << "process table gives it, kernel short name):\n";
    for (const auto& process : kit::processesOfPrefix(bottle)) {
      const auto space = process.find(' ');
      const std::string pid = process.substr(0, space);
      std::string comm = fileText("/proc/" + pid + "/comm");
      if (!comm.empty() && comm.back() == '\n') comm.pop_back();
      out << "  " << process << " | "
          << platform::ProcessTable::processName(std::stoi(pid)).value_or("<unreadable>") << " | " << comm << "\n";
    }
    const auto scoped = steam::SteamProcessMonitor::observedSteamProcesses(bottle, nullptr);
    out << "the watch's Steam rows now" << (scoped.uncertain ? " (uncertain)" : "") << ":";
    for (const auto& row : scoped.rows) out << " " << row.pid << " " << row.command << ";";
    out << "\nviewable windows of " << std::getenv("DISPLAY") << ":\n" << describeWindows() << "the window tree:\n"
        << windowTree();
    if (child.send(SIGTERM)) {
      const auto exit = child.waitFor(std::chrono::seconds(180));
      out << "the interrupted run " << (exit ? "ended with status " + std::to_string(exit->code) : "did not end");
    } else {
      out << "the run had ended by itself";
    }
    out << "; its standard error: " << child.standardError() << "\nits report: " << fileText(report) << "\n";
    return out.str();
  }

  fs::path bottle;
  kelmar::testing::TempDir temp;
  fs::path report = temp / "smoke/result.json";
  // Printed when a test fails: what each Wine run of the smoke run wrote.
  kit::RunLogs wineLogs{core::AppPaths::logsDir()};
};

TEST_F(SmokeRunUnderWine, AWholeRunPassesWithSevenClosedSteps) {
  const auto outcome =
      runSmoke({{SmokeSettings::kLaunchTimeoutVariable, "240"}, {SmokeSettings::kStopTimeoutVariable, "60"}});
  EXPECT_EQ(outcome.status, 0) << outcome.standardError;
  EXPECT_EQ(outcome.standardError, "");
  EXPECT_EQ(kit::processesOfPrefix(bottle), std::vector<std::string>{});
  const auto document = nlohmann::json::parse(kelmar::testing::readFile(report));
  EXPECT_EQ(document["status"], "passed") << document.dump(2);
  std::vector<std::string> steps;
  for (const auto& step : document["steps"]) {
    steps.push_back(step["name"].get<std::string>() + ":" + step["status"].get<std::string>());
    EXPECT_TRUE(step.contains("endedAt")) << step.dump();
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"runtime:ready", "initial-launch:detected", "initial-samples:sampled",
                                             "initial-stop:clean", "relaunch-launch:detected",
                                             "relaunch-samples:sampled", "relaunch-stop:clean"}));
  ASSERT_EQ(document["launches"].size(), 2u);
  for (const auto& launch : document["launches"]) {
    EXPECT_EQ(launch["samples"].size(), 13u);
    // The front-most of the stand-in's two windows.
    EXPECT_TRUE(launch["detectedSnapshot"].contains("windowTitle"));
    EXPECT_EQ(launch["health"]["failureReasons"], nlohmann::json::array());
    EXPECT_EQ(launch["lingeringAfterStop"], nlohmann::json::array());
    EXPECT_TRUE(launch.contains("launchExitCode"));
  }
  EXPECT_EQ(document["prefixPath"], bottle.string());
  EXPECT_TRUE(document["runtime"].contains("wineVersion")) << "Wine answers --version";
}

TEST_F(SmokeRunUnderWine, ASteamThatOpensNoWindowFailsAfterTheLaunchTimeOut) {
  const auto outcome = runSmoke({{std::string(standIns::kNoWindowVariable), "1"},
                                 {SmokeSettings::kLaunchTimeoutVariable, "20"},
                                 {SmokeSettings::kStopTimeoutVariable, "60"}});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.standardError, "Steam Gateway smoke failed: Steam did not become ready within 20 seconds\n");
  EXPECT_EQ(kit::processesOfPrefix(bottle), std::vector<std::string>{});
  const auto document = nlohmann::json::parse(kelmar::testing::readFile(report));
  EXPECT_EQ(document["status"], "failed");
  EXPECT_EQ(document["failure"], "Steam did not become ready within 20 seconds");
  ASSERT_EQ(document["launches"].size(), 1u);
  EXPECT_EQ(document["launches"][0]["samples"], nlohmann::json::array());
  EXPECT_FALSE(document["launches"][0]["progressPhases"].empty());
  EXPECT_EQ(document["steps"].back()["status"], "running");
}

// A CI job's time-out or a closed terminal mid-run: the run's own failure tail stops
// Steam, clears the bottle and writes the report, and the process ends with status 1.
TEST_F(SmokeRunUnderWine, ATerminationSignalDuringTheSamplesStopsSteamAndWritesTheReport) {
  auto child = startSmoke({{SmokeSettings::kLaunchTimeoutVariable, "240"},
                           {SmokeSettings::kStopTimeoutVariable, "60"},
                           {SmokeSettings::kRelaunchVariable, "0"}});
  // Once Steam is ready the run takes it as launched within its one-second probe, then
  // samples it for twelve seconds: the signal comes as it detects or samples Steam.
  // A Steam that ended before it was ready never will be (when Wine's desktop process
  // starts later than Wine waits for it, Steam gets no display driver and the stand-in
  // ends for want of a window, often between two polls): once the stand-in has begun
  // its bootstrap log and none of Steam's processes has run for a while, the wait stops
  // rather than at the run's own time-out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  constexpr auto kSteamGoneFor = std::chrono::seconds(5);
  const fs::path bootstrapLog = app::gateway::testing::standInSteamFolder(bottle) / "logs/bootstrap_log.txt";
  bool ready = false;
  bool steamEnded = false;
  std::optional<std::chrono::steady_clock::time_point> steamGoneSince;
  std::optional<steam::SteamProcessSnapshot> last, lastWithSteam;
  int polls = 0;
  int unreadableWindowLists = 0;
  while (!ready && !steamEnded && std::chrono::steady_clock::now() < deadline &&
         !child.waitFor(std::chrono::milliseconds(250))) {
    last = steam::SteamProcessMonitor::snapshot(bottle).get();
    ready = last && last->isReadyForUser();
    ++polls;
    if (!ready && !platform::WindowList::onScreenWindows()) ++unreadableWindowLists;
    // Only Steam's own processes count: a Wine process of the start flow that cannot be
    // told yet makes a snapshot of its own before Steam runs.
    const bool steamRuns = last && (last->steamPID || last->webhelperPID);
    if (steamRuns) lastWithSteam = last;
    const auto now = std::chrono::steady_clock::now();
    std::error_code error;
    if (steamRuns || !fs::exists(bootstrapLog, error)) {
      steamGoneSince.reset();
    } else if (!steamGoneSince) {
      steamGoneSince = now;
    }
    steamEnded = steamGoneSince && now - *steamGoneSince >= kSteamGoneFor;
  }
  ASSERT_TRUE(ready) << (steamEnded ? "Steam ended without opening its window; " : "Steam did not open its window; ")
                     << child.standardError()
                     << unreadyAccount(child, last, lastWithSteam, polls, unreadableWindowLists);
  ASSERT_TRUE(child.send(SIGTERM));
  const auto exit = child.waitFor(std::chrono::seconds(180));
  ASSERT_TRUE(exit) << "the interrupted run did not end";
  EXPECT_FALSE(exit->signalled) << "the signal ended the process itself";
  EXPECT_EQ(exit->code, 1);
  const std::string failure = "Steam Gateway smoke interrupted by signal " + std::to_string(SIGTERM);
  EXPECT_EQ(child.standardError(), "Steam Gateway smoke failed: " + failure + "\n");
  EXPECT_EQ(kit::processesOfPrefix(bottle), std::vector<std::string>{});
  const auto document = nlohmann::json::parse(kelmar::testing::readFile(report));
  EXPECT_EQ(document["status"], "failed");
  EXPECT_EQ(document["failure"], failure);
  ASSERT_EQ(document["launches"].size(), 1u);
  EXPECT_EQ(document["launches"][0]["lingeringAfterStop"], nlohmann::json::array());
  EXPECT_EQ(document["lingeringProcesses"], nlohmann::json::array());
  ASSERT_FALSE(document["steps"].empty());
  EXPECT_EQ(document["steps"].back()["status"], "running");
  const std::string interrupted = document["steps"].back()["name"];
  EXPECT_TRUE(interrupted == "initial-samples" || interrupted == "initial-launch") << interrupted;
}

// The first run on a new machine: nothing in the runtime folder, the components on the
// service (the stand-in feed, reached through the application's own configuration and
// the stored session), the host's Apple graphics as the import leaves them. The run
// prepares the runtime with the application's component store, then passes as usual.
class SmokeRunOnAnEmptyRuntime : public SmokeRunUnderWine {
 protected:
  bool runtimeAssembled() const override { return false; }
};

TEST_F(SmokeRunOnAnEmptyRuntime, TheRunPreparesThenPassesAndWritesItsReport) {
  namespace runtimeKit = kelmar::testing::BaselineRuntimeKit;
  ASSERT_FALSE(fs::exists(core::AppPaths::runtimeDir() / "steam-baseline"));
  runtimeKit::ComponentFeed feed(temp / "feed");
  feed.publish("2.8");
  runtimeKit::assembleHostRoot(temp / "host");
  runtimeKit::writeCachedAppleGraphicsSource(core::AppPaths::runtimeDir());
  auto configuration = account::KelmarServiceConfiguration::current();
  configuration.apiBaseURL = *net::URL::parse(feed.service().baseURL());
  account::KelmarServiceConfiguration::setCurrentForTesting(configuration);
  const auto sessions = account::AuthSessionStore::standard();
  sessions->save(kelmar::testing::signedInSession("u-smoke", "smoke@example.com"));

  const auto outcome = runSmoke({{SmokeSettings::kLaunchTimeoutVariable, "240"},
                                 {SmokeSettings::kStopTimeoutVariable, "60"},
                                 {"KELMAR_API_BASE_URL", feed.service().baseURL()},
                                 {"KELMAR_HOST_ROOT", (temp / "host").string()},
                                 {"KELMAR_STEAM_BASELINE_PREPARE_SCRIPT",
                                  (kelmar::testing::sourceDir() / "resources/prepare_steam_baseline_runtime.sh").string()}});
  sessions->clear();
  account::KelmarServiceConfiguration::setCurrentForTesting(std::nullopt);

  EXPECT_EQ(outcome.status, 0) << outcome.standardError;
  EXPECT_FALSE(feed.service().feedRequests().empty()) << "the run never asked the service for the components";
  EXPECT_TRUE(fs::exists(core::AppPaths::runtimeDir() / "steam-baseline")) << "the run published no runtime";
  EXPECT_EQ(kit::processesOfPrefix(bottle), std::vector<std::string>{});
  ASSERT_TRUE(fs::exists(report)) << "the run wrote no report";
  const auto document = nlohmann::json::parse(kelmar::testing::readFile(report));
  EXPECT_EQ(document["status"], "passed") << document.dump(2);
  ASSERT_FALSE(document["steps"].empty());
  EXPECT_EQ(document["steps"][0]["name"], "runtime") << document.dump(2);
}

}  // namespace
}  // namespace kelmar::smoke
