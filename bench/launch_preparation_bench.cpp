// Launch preparation over a library of installed games whose plans all hold current
// cached scans, against one warm `wine cmd /c exit` in the same bottle, in the same run:
// warm (the process has prepared a launch a while before; goal: ratio at most 0.1) and
// as the first call of a fresh process, which fills the per-process caches (each pass a
// child process of this program that prepares one launch and reports its time; goal:
// ratio at most 0.5). Each in rounds that alternate it with the command. Each game
// carries a real PE executable (Wine's notepad.exe), settled as an installed game's
// would be; the runtime holds Debian's Direct3D DLLs.
// KELMAR_BENCH_GAMES sets the number of games (200 by default; 20 in the CTest run,
// which sets KELMAR_BENCH_MIB). Every preparation must reuse every game's plan.
// Time limit in scripts/bench: 900 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: plans-lost KELMAR_BENCH_GAMES=4 KELMAR_BENCH_ROUNDS=1
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "BenchSupport.h"
#include "LaunchLibraryFixture.h"
#include "app/ApplicationServices.h"
#include "base/ChildProcess.h"
#include "baseline/SteamBaselineRuntime.h"
#include "graphics/plans/services/GraphicsBackendLaunchPreparation.h"

namespace fs = std::filesystem;
namespace Store = kelmar::graphics::plans::GraphicsBackendPlanStore;
using kelmar::graphics::plans::GraphicsBackendPlan;
using kelmar::library::SteamInstalledGame;

static fs::path gFolder;
static fs::path gBottle;
static fs::path gPlans;
static std::vector<SteamInstalledGame> gInventory;
static std::optional<kelmar::baseline::SteamBaselineRuntime> gRuntime;
static Store::LaunchPreparationServices gServices;
static std::string gSelf;
static size_t gCount = 0;

static int wine(const std::vector<std::string>& arguments) {
  kelmar::ChildProcess::Options options;
  auto [program, words] = kelmar::bench::wineCommand(arguments);
  options.executable = program;
  options.arguments = std::move(words);
  options.environment = kelmar::bench::consoleWineEnvironment(gBottle);
  auto child = kelmar::ChildProcess::start(options);
  return child.wait().code;
}

// One warm preparation, its seconds, or nothing when it did not reuse every game's plan.
static std::optional<double> timedPreparation() {
  const auto now = std::chrono::system_clock::now();
  std::optional<Store::LaunchPreparation> result;
  const auto seconds = kelmar::bench::secondsOf([&] {
    result.emplace(Store::launchPreparation(gInventory, &*gRuntime, Store::ObservedBackends(), gPlans, now, gServices));
    return true;
  });
  if (!kelmar::bench::expectHolds("every game's plan reused, none needing a scan",
                                  result->gamesNeedingScan.empty() && result->plans.size() == gInventory.size()))
    return std::nullopt;
  return seconds;
}

// One launch preparation as the first call of a fresh process: a child of this program
// that sets up as the application does and reports the call's own time in seconds.
static std::optional<double> timedFirstCall() {
  kelmar::ChildProcess::Options options;
  options.executable = gSelf;
  options.arguments = {"--first-call", gFolder.string(), std::to_string(gCount)};
  options.standardOutput = kelmar::ChildProcess::Stream::capture();
  auto child = kelmar::ChildProcess::start(options);
  const auto exit = child.wait();
  const double seconds = std::strtod(child.standardOutput().c_str(), nullptr);
  if (!kelmar::bench::expectHolds("the fresh process prepared the launch, reusing every game's plan",
                                  exit.code == 0 && seconds > 0))
    return std::nullopt;
  return seconds;
}

static std::optional<double> timedWineCmdExit() {
  return kelmar::bench::secondsOf([] {
    if (wine({"cmd", "/c", "exit"}) == 0) return true;
    kelmar::bench::checkFails("wine cmd /c exit failed");
    return false;
  });
}

// The library, runtime and services of a run in `folder`; `create` writes the files
// (the measuring process), otherwise they are found as it left them (a fresh process).
static void setUp(const fs::path& folder, size_t count, bool create) {
  gFolder = folder;
  gCount = count;
  gBottle = gFolder / "bottles/steam";
  gPlans = gFolder / "compatibility/backend-plans.json";

  const fs::path runtimeRoot = gFolder / "runtime";
  if (create) kelmar::bench::writeRuntime(runtimeRoot);
  gRuntime.emplace(runtimeRoot, runtimeRoot / "bin/wine", runtimeRoot / "external/D3DMetal.framework/D3DMetal",
                   runtimeRoot / "external/GStreamer.framework");

  Store::Plans plans;
  for (auto& entry : kelmar::bench::installedLibrary(gBottle, count, create)) {
    gInventory.push_back(entry.game);
    if (entry.plan) plans.push_back(std::move(*entry.plan));
  }
  if (create) Store::save(plans, gPlans, std::chrono::system_clock::now());

  // The services the application installs at start.
  kelmar::app::ApplicationServices::installAtStart();
  gServices = Store::LaunchPreparationServices::standard();
  gServices.runRecordsURL = [] { return gFolder / "compatibility/local-results.json"; };
  gServices.highResolutionLastEnabled = [] { return false; };
  gServices.msyncLastEnabled = [] { return false; };
  gServices.highResolutionHistory = [] { return std::vector<Store::ModeHistoryEntry>(); };
  gServices.msyncHistory = [] { return std::vector<Store::ModeHistoryEntry>(); };
  gServices.store.steamBottleURL = [] { return gBottle; };
}

// A fresh process's first launch preparation: prints its time in seconds.
static int firstCall(const fs::path& folder, size_t count) {
  setUp(folder, count, false);
  const auto now = std::chrono::system_clock::now();
  const auto start = std::chrono::steady_clock::now();
  auto result = Store::launchPreparation(gInventory, &*gRuntime, Store::ObservedBackends(), gPlans, now, gServices);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!result.gamesNeedingScan.empty() || result.plans.size() != gInventory.size()) return 1;
  std::printf("%.6f\n", elapsed.count());
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--first-call") return firstCall(argv[2], std::strtoul(argv[3], nullptr, 10));
  gSelf = fs::canonical("/proc/self/exe").string();
  const char* configured = std::getenv("KELMAR_BENCH_GAMES");
  const size_t count = configured && *configured ? std::strtoul(configured, nullptr, 10)
                       : std::getenv("KELMAR_BENCH_MIB")  ? 20
                                                          : 200;
  const fs::path folder = fs::temp_directory_path() / ("kelmar-launch-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder / "bottles/steam");
  gBottle = folder / "bottles/steam";
  // The first start makes the bottle; every measured start then finds it ready.
  if (!kelmar::bench::seedBottleFromTemplate(gBottle) || wine({"cmd", "/c", "exit"}) != 0) {
    kelmar::bench::checkFails("wine could not prepare the bottle");
    return kelmar::bench::goalsStatus();
  }
  setUp(folder, count, true);
  // The launch before, which stores the plans as a launch refreshes them. Warm launches
  // come long after it and after the library's executables were installed, and files
  // changed in the last few seconds are read afresh at every launch: let these settle.
  const auto before = Store::launchPreparation(gInventory, &*gRuntime, Store::ObservedBackends(), gPlans,
                                               std::chrono::system_clock::now(), gServices);
  if (!before.gamesNeedingScan.empty() || before.plans.size() != gInventory.size()) {
    kelmar::bench::checkFails("the library's plans were not reused");
    return kelmar::bench::goalsStatus();
  }
  std::this_thread::sleep_for(std::chrono::seconds(4));
  // The plans document lost after the launch before stored it, as a failed disk loses
  // it: no preparation may then find the plans to reuse.
  if (kelmar::bench::spoiled("plans-lost")) fs::remove(gPlans);

  benchmark::Initialize(&argc, argv);  // takes the library's options CTest passes
  // Each goal alternates its sides, each round starting with the other, and is judged on
  // the median of the rounds' ratios: the machine's pace, which drifts over a run, then
  // moves both sides of a round alike. The bottle's server may have ended since the last
  // start (it lingers a few seconds): a start of its own first, so every measured start
  // finds it running.
  (void)timedWineCmdExit();
  kelmar::bench::alternatingRatioGoal("warm launch preparation over " + std::to_string(count) + " games vs wine cmd /c exit",
                                      kelmar::bench::rounds(21), timedPreparation, timedWineCmdExit, 0.1);
  kelmar::bench::alternatingRatioGoal("first launch preparation of a fresh process over " + std::to_string(count) +
                                          " games vs wine cmd /c exit",
                                      kelmar::bench::rounds(9), timedFirstCall, timedWineCmdExit, 0.5);

  kelmar::ChildProcess::Options stop;
  stop.executable = "/usr/lib/wine/wineserver64";
  stop.arguments = {"-k"};
  stop.environment = kelmar::ChildProcess::Environment{{"WINEPREFIX", gBottle.string()}, {"PATH", "/usr/bin:/bin"}};
  kelmar::ChildProcess::start(stop).wait();
  std::error_code ec;
  fs::remove_all(gFolder, ec);
  return kelmar::bench::goalsStatus();
}
