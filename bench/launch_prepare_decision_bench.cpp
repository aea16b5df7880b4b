// The launch-prepare decision for a request with nothing to change, in a library of
// installed games whose plans all hold current cached scans (goal: at most 50 ms with
// 200 games): the library scan, the plan refresh of the one game on the Steam launch
// preparation queue and the route answer over the route state are all included. Beside
// it, the request-to-answer time of the service: from a request file in the folder to
// its acknowledgement, one poll pass and the decision in between, without the
// service's 100 ms poll interval and the wrapper's 25 ms one.
// KELMAR_BENCH_GAMES sets the number of games (200 by default; 20 in the CTest run,
// which sets KELMAR_BENCH_MIB). Every decision must pass with the game's plan, and every
// request be answered.
// Time limit in scripts/bench: 900 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: plans-lost KELMAR_BENCH_GAMES=4
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "LaunchLibraryFixture.h"
#include "async/MainThread.h"
#include "base/AtomicFile.h"
#include "baseline/SteamBaselineRuntime.h"
#include "graphics/plans/services/GraphicsBackendLaunchPreparation.h"
#include "launch/preparation/LaunchPrepareService.h"

namespace fs = std::filesystem;
namespace Store = kelmar::graphics::plans::GraphicsBackendPlanStore;
namespace Publisher = kelmar::launch::GraphicsRoutePublisher;
using kelmar::graphics::plans::GraphicsBackendPlan;
using kelmar::launch::LaunchPrepareService;
using kelmar::library::SteamInstalledGame;

static const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
static fs::path gFolder;
static fs::path gBottle;
static fs::path gPlans;
static fs::path gRoutes;
static std::string gExecutable;
static std::uint64_t gAppID = 0;
static std::shared_ptr<const kelmar::baseline::SteamBaselineRuntime> gRuntime;
static Store::LaunchPreparationServices gPlanServices;
static LaunchPrepareService::DecisionServices gServices;

static std::string utf16le(const std::string& text) {
  std::string out;
  for (char c : text) out += std::string{c, '\0'};
  return out;
}

static void setUp(size_t count) {
  gBottle = gFolder / "bottles/steam";
  gPlans = gFolder / "compatibility/backend-plans.json";
  gRoutes = gFolder / "compatibility/graphics-routes.json";
  fs::create_directories(gBottle / "drive_c");
  fs::create_directories(gBottle / "dosdevices");
  fs::create_symlink("../drive_c", gBottle / "dosdevices/c:");

  const fs::path runtimeRoot = gFolder / "runtime";
  kelmar::bench::writeRuntime(runtimeRoot);
  // The marker the service's activation looks for.
  const std::string marked = "MZ " + utf16le("KELMAR_LAUNCH_PREPARE_V1");
  kelmar::bench::writeFile(runtimeRoot / "lib/wine/i386-windows/kernelbase.dll", marked);
  kelmar::bench::writeFile(runtimeRoot / "lib/wine/x86_64-windows/kernelbase.dll", marked);
  gRuntime = std::make_shared<const kelmar::baseline::SteamBaselineRuntime>(
      runtimeRoot, runtimeRoot / "bin/wine", runtimeRoot / "external/D3DMetal.framework/D3DMetal",
      runtimeRoot / "external/GStreamer.framework");

  Store::Plans plans;
  std::vector<Publisher::Game> others;
  const auto library = kelmar::bench::installedLibrary(gBottle, count, true);
  for (size_t i = 1; i <= library.size(); ++i) {
    const auto& entry = library[i - 1];
    plans.push_back(*entry.plan);
    others.push_back({entry.game.appID, entry.plan->installRootPath.value_or(std::string())});
    if (i == (count + 1) / 2) {
      gAppID = entry.game.appID;
      gExecutable = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\" + entry.name + "\\bin\\Game.exe";
    }
  }
  // A plans document lost, as a failed disk loses it: no decision may pass with a plan.
  if (!kelmar::bench::spoiled("plans-lost")) Store::save(plans, gPlans, std::chrono::system_clock::now());

  // A settled route table that already holds what every game wants.
  auto state = Publisher::State::of(Publisher::bottlePath(gBottle));
  state.confirmed = std::vector<Publisher::Route>{};
  state.directories = Publisher::Directories::make({}, others, std::nullopt, {}, {});
  state.dxmtAvailable = true;
  state.metalFXAvailable = false;
  state.dxmtMetalFXAvailable = false;
  Publisher::saveState(state, gRoutes);

  gPlanServices = Store::LaunchPreparationServices::standard();
  gPlanServices.runRecordsURL = [] { return gFolder / "compatibility/local-results.json"; };
  gPlanServices.highResolutionLastEnabled = [] { return false; };
  gPlanServices.msyncLastEnabled = [] { return false; };
  gPlanServices.highResolutionHistory = [] { return std::vector<Store::ModeHistoryEntry>(); };
  gPlanServices.msyncHistory = [] { return std::vector<Store::ModeHistoryEntry>(); };
  gPlanServices.store.steamBottleURL = [] { return gBottle; };

  gServices = LaunchPrepareService::DecisionServices::standard();
  gServices.runtime = [] { return gRuntime; };
  gServices.plans = [](const auto& games, const auto* runtime, auto now) {
    return Store::launchPreparation(games, runtime, Store::ObservedBackends(), gPlans, now, gPlanServices).plans;
  };
  gServices.offeredWebView2Version = [] { return std::optional<std::string>(); };
  gServices.routeAnswer = [](const auto& plan, const auto& request, const fs::path& prefix, auto received,
                             const auto& inventory, const auto* runtime) {
    return LaunchPrepareService::answer(plan, request, prefix, received, inventory, runtime, gRoutes, gPlans);
  };
}

static std::string nonceFor(std::uint64_t index) {
  char text[33];
  std::snprintf(text, sizeof text, "%032llx", static_cast<unsigned long long>(index));
  return text;
}

static void BM_LaunchPrepareDecision(benchmark::State& state) {
  const kelmar::launch::LaunchPrepare::Request request{nonceFor(1), gAppID, gExecutable, "C:\\"};
  for (auto _ : state) {
    auto decision = LaunchPrepareService::decide(request, gBottle, std::chrono::system_clock::now(), false, {},
                                                 std::make_shared<LaunchPrepareService::HostAttempts>(), {}, gServices);
    if (!kelmar::bench::expectHolds("the decision passes with the game's plan",
                                    decision.plan && decision.answer == kelmar::launch::LaunchPrepare::Answer::pass())) {
      state.SkipWithError("the decision did not pass with the game's plan");
      break;
    }
    benchmark::DoNotOptimize(decision);
  }
}

static void BM_LaunchPrepareRequestToAnswer(benchmark::State& state) {
  auto& main = static_cast<kelmar::async::RunLoopMainThread&>(*kelmar::async::installedMainThread());
  auto service = LaunchPrepareService::make(gServices, {gRoutes, gFolder / "compatibility/backend-launches.json", gPlans});
  if (!service->activate({gBottle.string(), (gFolder / "runtime/bin/wine").string(), kToken})) {
    state.SkipWithError("the service could not be activated");
    return;
  }
  const fs::path folder = LaunchPrepareService::directory(gBottle);
  std::uint64_t index = 100;
  for (auto _ : state) {
    const std::string nonce = nonceFor(++index);
    const fs::path ack = folder / (nonce + ".ack");
    kelmar::AtomicFile::write(folder / (nonce + ".req"), kToken + "\n" + nonce + "\n" + std::to_string(gAppID) + "\n" +
                                                             gExecutable + "\nC:\\\n");
    service->pollOnce();
    if (!main.runUntil([&] { return fs::exists(ack) && !service->isDeciding(); }, std::chrono::seconds(30))) {
      state.SkipWithError("no answer");
      break;
    }
    state.PauseTiming();
    for (const char* extension : {".req", ".seen", ".ack"}) fs::remove(folder / (nonce + extension));
    state.ResumeTiming();
  }
  service->stop();
}

int main(int argc, char** argv) {
  const char* configured = std::getenv("KELMAR_BENCH_GAMES");
  const size_t count = configured && *configured ? std::strtoul(configured, nullptr, 10)
                       : std::getenv("KELMAR_BENCH_MIB")  ? 20
                                                          : 200;
  gFolder = fs::temp_directory_path() / ("kelmar-launch-prepare-bench-" + std::to_string(::getpid()));
  fs::create_directories(gFolder / "data");
  // The system's own data of this run stays in the run's folder.
  ::setenv("XDG_DATA_HOME", (gFolder / "data").c_str(), 1);
  kelmar::async::RunLoopMainThread main;
  kelmar::async::setMainThread(&main);
  setUp(count);
  // Files changed in the last few seconds are read afresh at every launch: let the
  // library settle first, as an installed one has.
  std::this_thread::sleep_for(std::chrono::seconds(4));

  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("BM_LaunchPrepareDecision", BM_LaunchPrepareDecision)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_LaunchPrepareRequestToAnswer", BM_LaunchPrepareRequestToAnswer)
      ->Iterations(static_cast<benchmark::IterationCount>(kelmar::bench::rounds(20)))
      ->Unit(benchmark::kMillisecond);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  kelmar::bench::printConditionsOnce();
  kelmar::bench::goal("launch-prepare decision over " + std::to_string(count) + " games",
                      reporter.seconds("BM_LaunchPrepareDecision") * 1e3, 50, "ms");
  std::error_code ec;
  fs::remove_all(gFolder, ec);
  return kelmar::bench::goalsStatus();
}
