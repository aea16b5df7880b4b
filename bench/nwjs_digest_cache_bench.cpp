// A shared component digest cache's answer for an unchanged runtime tree (one metadata
// walk) against hashing the same tree in full, the strict digest every launch check
// would otherwise pay. The tree is shaped like an NW.js SDK: a few hundred files, most
// small, a few large. KELMAR_BENCH_MIB scales its size, so CI runs it small.
// Time limit in scripts/bench: 300 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: wrong-digest KELMAR_BENCH_MIB=4
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "nwjs/NWJSRuntimeProfileDoctor.h"

namespace fs = std::filesystem;

static fs::path gComponent;

// The strict digest of the component, which every cache hit must give.
static std::optional<std::string> gStrict;

static void BM_SharedCacheHit(benchmark::State& state) {
  for (auto _ : state) {
    kelmar::nwjs::NWJSRuntimeProfileDoctor::ComponentDigestCache pass(true);
    if (!kelmar::bench::expectHolds("a cache hit gives the strict digest", pass.digest(gComponent) == gStrict))
      state.SkipWithError("a cache hit gave another digest");
  }
}

static void BM_StrictDigest(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(kelmar::baseline::SteamBaselineRuntimeCurrentness::strictDirectorySHA256Hex(gComponent));
}

static void generateComponent(long totalMiB) {
  const long files = 400;
  const long long budget = totalMiB * (1LL << 20);
  std::mt19937_64 rng(11);
  std::vector<double> weights(files);
  double sum = 0;
  for (auto& w : weights) sum += (w = std::pow(std::uniform_real_distribution<>(0, 1)(rng), 6) + 1e-4);
  std::vector<char> block(1 << 20);
  for (auto& c : block) c = static_cast<char>(rng());
  for (long i = 0; i < files; ++i) {
    const fs::path file = gComponent / ("locales" + std::to_string(i % 7)) / ("part-" + std::to_string(i) + ".pak");
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    for (long long left = static_cast<long long>(weights[i] / sum * budget) + 1; left > 0;) {
      const long long n = std::min<long long>(left, static_cast<long long>(block.size()));
      out.write(block.data(), n);
      left -= n;
    }
  }
}

int main(int argc, char** argv) {
  const long mib = kelmar::bench::sizeMiB("KELMAR_BENCH_MIB", 300);
  gComponent = fs::temp_directory_path() / ("kelmar-nwjs-cache-bench-" + std::to_string(::getpid()));
  generateComponent(mib);
  kelmar::nwjs::NWJSRuntimeProfileDoctor::ComponentDigestCache first(true);
  std::optional<std::string> cached = first.digest(gComponent);
  if (kelmar::bench::spoiled("wrong-digest") && cached && !cached->empty()) (*cached)[0] = (*cached)[0] == '0' ? '1' : '0';
  gStrict = kelmar::baseline::SteamBaselineRuntimeCurrentness::strictDirectorySHA256Hex(gComponent);
  if (!kelmar::bench::expectHolds("the cache's digest is the strict digest", cached == gStrict)) {
    fs::remove_all(gComponent);
    return kelmar::bench::goalsStatus();
  }
  benchmark::RegisterBenchmark("component/shared-cache", BM_SharedCacheHit)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("component/strict-digest", BM_StrictDigest)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratioGoal("Component digest of " + std::to_string(mib) + " MiB", "component/shared-cache",
                      "component/strict-digest", 0.05);
  fs::remove_all(gComponent);
  benchmark::Shutdown();
  return kelmar::bench::goalsStatus();
}
