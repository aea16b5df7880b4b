// A warm launch preparation over a library of installed games whose plans all hold
// current cached scans, against one `wine cmd /c exit` in the same bottle, in the same
// run. Each game carries a real PE executable (Wine's notepad.exe), settled as an
// installed game's would be; the runtime holds Debian's Direct3D DLLs. KELMAR_BENCH_GAMES sets the number of games (200 by default;
// 20 in the CTest run, which sets KELMAR_BENCH_MIB). Goal: ratio at most 0.2.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../tests/graphics/plans/PlanFixtures.h"
#include "BenchSupport.h"
#include "base/ChildProcess.h"
#include "baseline/SteamBaselineRuntime.h"
#include "graphics/plans/GraphicsBackendLaunchPreparation.h"
#include "graphics/plans/GraphicsBackendPlanRebuild.h"
#include "library/SteamGameFingerprints.h"
#include "library/SteamGameGraphicsAnalyzer.h"

namespace fs = std::filesystem;
namespace Store = kelmar::graphics::plans::GraphicsBackendPlanStore;
using kelmar::graphics::plans::GraphicsBackendPlan;
using kelmar::library::SteamInstalledGame;

static const fs::path kDebianX64 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
static fs::path gFolder;
static fs::path gBottle;
static fs::path gPlans;
static std::vector<SteamInstalledGame> gInventory;
static std::optional<kelmar::baseline::SteamBaselineRuntime> gRuntime;
static Store::LaunchPreparationServices gServices;

static void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

static int wine(const std::vector<std::string>& arguments) {
  kelmar::ChildProcess::Options options;
  options.executable = "/usr/lib/wine/wine64";
  options.arguments = arguments;
  kelmar::ChildProcess::Environment environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (const auto eq = text.find('='); eq != std::string::npos) environment[text.substr(0, eq)] = text.substr(eq + 1);
  }
  environment["WINEPREFIX"] = gBottle.string();
  environment["WINEDEBUG"] = "-all";
  environment["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  environment.erase("DISPLAY");  // a console command needs no display
  options.environment = environment;
  auto child = kelmar::ChildProcess::start(options);
  return child.wait().code;
}

static void BM_LaunchPreparation(benchmark::State& state) {
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    auto result = Store::launchPreparation(gInventory, &*gRuntime, Store::ObservedBackends(), gPlans, now, gServices);
    if (!result.gamesNeedingScan.empty() || result.plans.size() != gInventory.size()) {
      state.SkipWithError("plans were not reused");
    }
    benchmark::DoNotOptimize(result);
  }
}

static void BM_WineCmdExit(benchmark::State& state) {
  for (auto _ : state) {
    if (wine({"cmd", "/c", "exit"}) != 0) state.SkipWithError("wine cmd failed");
  }
}

int main(int argc, char** argv) {
  const char* configured = std::getenv("KELMAR_BENCH_GAMES");
  const size_t count = configured && *configured ? std::strtoul(configured, nullptr, 10)
                       : std::getenv("KELMAR_BENCH_MIB")  ? 20
                                                          : 200;
  gFolder = fs::temp_directory_path() / ("kelmar-launch-bench-" + std::to_string(::getpid()));
  gBottle = gFolder / "bottles/steam";
  gPlans = gFolder / "compatibility/backend-plans.json";
  fs::create_directories(gBottle);
  // The first start makes the bottle; every measured start then finds it ready.
  if (wine({"cmd", "/c", "exit"}) != 0) {
    std::fprintf(stderr, "wine could not prepare the bottle\n");
    return 1;
  }

  const fs::path runtimeRoot = gFolder / "runtime";
  fs::create_directories(runtimeRoot / "bin");
  fs::create_directories(runtimeRoot / "lib/wine/x86_64-windows");
  write(runtimeRoot / "bin/wine", "#!/bin/sh\nexec /usr/lib/wine/wine64 \"$@\"\n");
  for (const char* name : {"d3d11.dll", "dxgi.dll", "d3d10core.dll", "d3d9.dll"}) {
    std::error_code ec;
    fs::copy_file(kDebianX64 / name, runtimeRoot / "lib/wine/x86_64-windows" / name, ec);
  }
  gRuntime.emplace(runtimeRoot, runtimeRoot / "bin/wine", runtimeRoot / "external/D3DMetal.framework/D3DMetal",
                   runtimeRoot / "external/GStreamer.framework");

  const fs::path steam = gBottle / "drive_c/Program Files (x86)/Steam";
  Store::Plans plans;
  for (size_t i = 1; i <= count; ++i) {
    const std::string id = std::to_string(1000 + i), name = "Game " + std::to_string(i);
    const fs::path manifest = steam / "steamapps" / ("appmanifest_" + id + ".acf");
    write(manifest, "\"AppState\"\n{\n\t\"appid\"\t\t\"" + id + "\"\n\t\"name\"\t\t\"" + name +
                        "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" + name + "\"\n\t\"buildid\"\t\t\"" +
                        std::to_string(9000 + i) + "\"\n}\n");
    fs::create_directories(steam / "steamapps/common" / name / "bin");
    fs::copy_file(kDebianX64 / "notepad.exe", steam / "steamapps/common" / name / "bin/Game.exe");
    SteamInstalledGame game;
    game.appID = 1000 + i;
    game.libraryURL = steam;
    game.manifestURL = manifest;
    game.steamPrefixURL = gBottle;
    game = kelmar::library::SteamLibraryInventoryScanner::refreshManifest(game);
    gInventory.push_back(game);

    GraphicsBackendPlan plan = kelmar::graphics::plans::testing::fullPlan(game.appID, name);
    const auto identity = kelmar::library::SteamGameGraphicsAnalyzer::scanIdentity(game);
    auto candidates = std::move(plan.analysisFingerprint->candidateFiles);
    plan.analysisFingerprint = kelmar::library::SteamGameGraphicsAnalyzer::analysisFingerprint(identity);
    plan.analysisFingerprint->candidateFiles = std::move(candidates);
    plan.antiCheatFingerprint->schemaVersion = 1;
    plan.antiCheatFingerprint->patternVersion = 5;
    plan.installRootPath = identity.installRootPath;
    plan.analysis.executableRelativePaths = {"bin/Game.exe"};
    plan.analysis.executableNames = {"Game.exe"};
    plans.push_back(plan);
  }
  Store::save(plans, gPlans, std::chrono::system_clock::now());
  // A library's executables were installed long before a launch, and files changed in
  // the last few seconds are read afresh at every launch: let these settle first.
  std::this_thread::sleep_for(std::chrono::seconds(4));

  // The services the application installs at start: the outcome binding among them.
  kelmar::graphics::plans::GraphicsBackendPlanRebuild::installPlanServices();
  gServices = Store::LaunchPreparationServices::standard();
  gServices.runRecordsURL = [] { return gFolder / "compatibility/local-results.json"; };
  gServices.highResolutionLastEnabled = [] { return false; };
  gServices.msyncLastEnabled = [] { return false; };
  gServices.highResolutionHistory = [] { return std::vector<Store::ModeHistoryEntry>(); };
  gServices.msyncHistory = [] { return std::vector<Store::ModeHistoryEntry>(); };
  gServices.store.steamBottleURL = [] { return gBottle; };

  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("BM_LaunchPreparation", BM_LaunchPreparation)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_WineCmdExit", BM_WineCmdExit)->Unit(benchmark::kMillisecond);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("launch preparation over " + std::to_string(count) + " games vs wine cmd /c exit",
                      "BM_LaunchPreparation", "BM_WineCmdExit");
  benchmark::Shutdown();

  kelmar::ChildProcess::Options stop;
  stop.executable = "/usr/lib/wine/wineserver64";
  stop.arguments = {"-k"};
  stop.environment = kelmar::ChildProcess::Environment{{"WINEPREFIX", gBottle.string()}, {"PATH", "/usr/bin:/bin"}};
  kelmar::ChildProcess::start(stop).wait();
  std::error_code ec;
  fs::remove_all(gFolder, ec);
  return 0;
}
