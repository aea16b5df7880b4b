// Hashing a large file with the project's streaming SHA-256 against `openssl dgst
// -sha256` (the strongest standard tool: it uses the processor's SHA instructions) over
// the same file in the same run. KELMAR_BENCH_MIB sets the size (512 by default).
// Time limit in scripts/bench: 300 s (stopped there, it counts as missed).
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

static std::string opensslDigest(const fs::path& path) {
  std::string cmd = "openssl dgst -sha256 -r '" + path.string() + "'";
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

static void BM_OpenSSL(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(opensslDigest(gFile));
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
  gExpected = opensslDigest(gFile);
  // A file cut short after its digest was taken: ours must no longer match.
  if (kelmar::bench::spoiled("short-file")) fs::resize_file(gFile, fs::file_size(gFile) / 2);
  benchmark::RegisterBenchmark("sha256/kelmar", BM_KelmarSha256)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("sha256/openssl", BM_OpenSSL)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratioGoal("SHA-256 of " + std::to_string(mib) + " MiB against openssl dgst -sha256", "sha256/kelmar",
                     "sha256/openssl", 1.0);
  fs::remove(gFile);
  benchmark::Shutdown();
  return kelmar::bench::goalsStatus();
}
