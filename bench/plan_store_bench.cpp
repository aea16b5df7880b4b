// One per-game setting write (GraphicsBackendPlanStore::mutatePlan: lock, load, decode,
// change, encode, atomic save) on a plans document of realistic plans (evidence lines,
// fingerprints with candidate files, anti-cheat reports), against `jq -S .` reading the
// same file and writing it in a pretty, sorted form (the same content as ours, not the
// same bytes), run in the same program.
// KELMAR_BENCH_PLANS sets the number of plans (1,000 by default; 200 in the CTest run,
// which sets KELMAR_BENCH_MIB). jq's rewrite must hold the document's content; each
// round's write must change the plan of the game it names, and after the rounds every
// plan must be as the fixture made it, changed only where a round wrote.
// Time limit in scripts/bench: 300 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: another-game KELMAR_BENCH_PLANS=20
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "../tests/graphics/plans/PlanFixtures.h"
#include "BenchSupport.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"

namespace fs = std::filesystem;
namespace Store = kelmar::graphics::plans::GraphicsBackendPlanStore;
using kelmar::graphics::plans::GraphicsBackendPlan;

static fs::path gFolder;
static fs::path gPlans;
static size_t gCount = 0;

// The plans as the fixture stored them, and the games the rounds' writes changed.
static Store::Plans gMade;
static std::set<std::uint64_t> gChanged;

static void BM_MutatePlan(benchmark::State& state) {
  std::uint64_t round = 0;
  // A write that lands on the next game's plan, as a store that looked the game up
  // wrong would make it.
  const std::uint64_t slip = kelmar::bench::spoiled("another-game") ? 1 : 0;
  for (auto _ : state) {
    const std::uint64_t appID = 1 + (round++ % gCount);
    std::uint64_t handed = 0;
    Store::mutatePlan(1 + (appID - 1 + slip) % gCount, gPlans, [&](GraphicsBackendPlan& plan) {
      handed = plan.steamAppID;
      plan.metalFXRequested = true;
    });
    gChanged.insert(appID);
    if (!kelmar::bench::expectAnswer("the plan mutatePlan handed over", handed, appID))
      state.SkipWithError("mutatePlan changed another game's plan");
  }
}

static fs::path jqOutput() { return gFolder / "jq-out.json"; }

// jq's pretty, sorted rewrite of the plans document; false when jq failed.
static bool jqRewrite() {
  const std::string command = "jq -S . '" + gPlans.string() + "' > '" + jqOutput().string() + "'";
  return std::system(command.c_str()) == 0;
}

static void BM_JQ(benchmark::State& state) {
  for (auto _ : state) {
    if (!jqRewrite()) state.SkipWithError("jq failed");
  }
}

static nlohmann::json parsed(const fs::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in, nullptr, false);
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
    plan.metalFXRequested = false;  // what the rounds' writes change
    plans.push_back(std::move(plan));
  }
  Store::save(plans, gPlans, std::chrono::system_clock::now());
  // As stored (dates in the document's whole seconds), before any round wrote.
  gMade = Store::load(gPlans);
  std::printf("plans document: %zu plans, %.1f MiB\n", gCount, fs::file_size(gPlans) / 1048576.0);
  // The baseline writes what we write: the same document, in content.
  if (!jqRewrite() || parsed(jqOutput()).is_discarded() || parsed(jqOutput()) != parsed(gPlans)) {
    kelmar::bench::checkFails("jq's rewrite of the plans document differs from it in content");
    fs::remove_all(gFolder);
    return kelmar::bench::goalsStatus();
  }

  benchmark::RegisterBenchmark("plan_store/mutatePlan", BM_MutatePlan)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("plan_store/jq", BM_JQ)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Every plan the rounds changed holds the change; the others are as the fixture made
  // them.
  const auto after = Store::load(gPlans);
  if (kelmar::bench::expectAnswer("plans kept", after.size(), gCount) && !gChanged.empty()) {
    for (std::size_t i = 0; i < after.size(); ++i) {
      auto expected = gMade[i];
      expected.metalFXRequested = gChanged.contains(expected.steamAppID);
      // A write stamps the plan it changed with its own time.
      if (gChanged.contains(expected.steamAppID)) expected.updatedAt = after[i].updatedAt;
      if (!kelmar::bench::expectHolds("plan " + std::to_string(i + 1) + " is as made, changed only where a round wrote",
                                      after[i] == expected))
        break;
    }
  } else {
    kelmar::bench::expectHolds("the rounds changed a plan", !gChanged.empty());
  }
  reporter.ratioGoal("mutatePlan on " + std::to_string(gCount) + " plans against jq -S .", "plan_store/mutatePlan",
                     "plan_store/jq", 0.1);
  fs::remove_all(gFolder);
  return kelmar::bench::goalsStatus();
}
