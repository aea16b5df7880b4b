// Hashing a large file with the project's streaming SHA-256 against sha256sum over
// the same file in the same run. KELMAR_BENCH_MIB sets the size (512 by default).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "BenchSupport.h"
#include "base/Sha256.h"

namespace fs = std::filesystem;

static fs::path gFile;
static std::string gExpected;

static std::string sha256sum(const fs::path& path) {
  std::string cmd = "sha256sum '" + path.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[128] = {};
  if (!p || !std::fgets(buf, sizeof buf, p)) std::abort();
  ::pclose(p);
  return std::string(buf, 64);
}

static void BM_KelmarSha256(benchmark::State& state) {
  for (auto _ : state) {
    auto hex = kelmar::Sha256::hexOfFile(gFile);
    if (hex != gExpected) state.SkipWithError("digest mismatch");
  }
}

static void BM_Sha256sum(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sha256sum(gFile));
}

int main(int argc, char** argv) {
  const long mib = kelmar::bench::sizeMiB("KELMAR_BENCH_MIB", 512);
  gFile = fs::temp_directory_path() / ("kelmar-sha-bench-" + std::to_string(::getpid()));
  {
    std::ofstream out(gFile, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::mt19937_64 rng(42);
    for (auto& c : block) c = static_cast<char>(rng());
    for (long i = 0; i < mib; ++i) {
      block[0] = static_cast<char>(i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  gExpected = sha256sum(gFile);
  benchmark::RegisterBenchmark("sha256/kelmar", BM_KelmarSha256)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("sha256/sha256sum", BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratioGoal("SHA-256 of " + std::to_string(mib) + " MiB against sha256sum", "sha256/kelmar", "sha256/sha256sum", 1.0);
  fs::remove(gFile);
  benchmark::Shutdown();
  return kelmar::bench::goalsStatus();
}
