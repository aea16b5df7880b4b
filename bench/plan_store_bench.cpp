// One per-game setting write (GraphicsBackendPlanStore::mutatePlan: lock, load, decode,
// change, encode, atomic save) on a plans document of realistic plans (evidence lines,
// fingerprints with candidate files, anti-cheat reports), against python3 loading and
// dumping the same file with its json module, run in the same program.
// KELMAR_BENCH_PLANS sets the number of plans (1,000 by default; 200 in the CTest run,
// which sets KELMAR_BENCH_MIB).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../tests/graphics/plans/PlanFixtures.h"
#include "BenchSupport.h"
#include "base/ChildProcess.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"

namespace fs = std::filesystem;
namespace Store = kelmar::graphics::plans::GraphicsBackendPlanStore;
using kelmar::graphics::plans::GraphicsBackendPlan;

static fs::path gFolder;
static fs::path gPlans;
static size_t gCount = 0;

static void BM_MutatePlan(benchmark::State& state) {
  std::uint64_t round = 0;
  for (auto _ : state) {
    const std::uint64_t appID = 1 + (round++ % gCount);
    Store::mutatePlan(appID, gPlans, [](GraphicsBackendPlan& plan) { plan.metalFXRequested = true; });
  }
}

static void BM_PythonJSON(benchmark::State& state) {
  const fs::path out = gFolder / "python-out.json";
  for (auto _ : state) {
    kelmar::ChildProcess::Options options;
    options.executable = "python3";
    options.searchPath = true;
    options.arguments = {"-c",
                         "import json,sys\n"
                         "d=json.load(open(sys.argv[1]))\n"
                         "open(sys.argv[2],'w').write(json.dumps(d,indent=2,sort_keys=True))\n",
                         gPlans.string(), out.string()};
    auto child = kelmar::ChildProcess::start(options);
    if (child.wait().code != 0) state.SkipWithError("python3 failed");
  }
}

int main(int argc, char** argv) {
  const char* configured = std::getenv("KELMAR_BENCH_PLANS");
  gCount = configured && *configured ? std::strtoul(configured, nullptr, 10) : std::getenv("KELMAR_BENCH_MIB") ? 200 : 1000;
  gFolder = fs::temp_directory_path() / ("kelmar-plan-bench-" + std::to_string(::getpid()));
  fs::create_directories(gFolder);
  gPlans = gFolder / "backend-plans.json";
  Store::Plans plans;
  for (size_t i = 1; i <= gCount; ++i) {
    auto plan = kelmar::graphics::plans::testing::fullPlan(i, "Game " + std::to_string(i));
    plan.antiCheat->evidence.push_back({kelmar::outcomes::AntiCheatProvider::easyAntiCheat,
                                        kelmar::outcomes::AntiCheatEvidenceSource::file, "EasyAntiCheat_x64.dll",
                                        "Matched component EasyAntiCheat"});
    plans.push_back(std::move(plan));
  }
  Store::save(plans, gPlans, std::chrono::system_clock::now());
  std::printf("plans document: %zu plans, %.1f MiB\n", gCount, fs::file_size(gPlans) / 1048576.0);

  benchmark::RegisterBenchmark("plan_store/mutatePlan", BM_MutatePlan)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("plan_store/python_json", BM_PythonJSON)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratioGoal("mutatePlan on " + std::to_string(gCount) + " plans", "plan_store/mutatePlan",
                      "plan_store/python_json", 0.1);
  fs::remove_all(gFolder);
  return kelmar::bench::goalsStatus();
}
