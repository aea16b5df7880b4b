// The lenient tree digest of a generated tree (20,000 files of mixed sizes, about
// 1 GiB by default) against one Python process that walks the same tree and hashes
// the same byte stream (each sorted relative path, a zero byte, the file's bytes, a
// zero byte) through hashlib, which is OpenSSL's SHA-256 as ours is. Both must give
// the same digest. KELMAR_BENCH_MIB scales the total size (the file count scales with
// it), so CI runs it small.
// Time limit in scripts/bench: 600 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: wrong-digest KELMAR_BENCH_MIB=4
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"

namespace fs = std::filesystem;

static fs::path gTree;
static fs::path gScript;

// The baseline: the same stream in one process, read in 1 MiB pieces without copies.
static const char* const kPythonDigest = R"(import hashlib, os, sys
root = sys.argv[1]
entries = []
for folder, folders, files in os.walk(root):
    relative = os.path.relpath(folder, root)
    prefix = '' if relative == '.' else relative + '/'
    folders[:] = [name for name in folders if not name.startswith('.')]
    for name in files:
        path = os.path.join(folder, name)
        if name.startswith('.') or os.path.islink(path) or not os.path.isfile(path):
            continue
        entries.append((os.fsencode(prefix + name), path))
entries.sort()
digest = hashlib.sha256()
buffer = bytearray(1 << 20)
view = memoryview(buffer)
for relative, path in entries:
    digest.update(relative)
    digest.update(b'\0')
    with open(path, 'rb', buffering=0) as f:
        while True:
            n = f.readinto(buffer)
            if not n:
                break
            digest.update(view[:n])
    digest.update(b'\0')
print(digest.hexdigest())
)";

static std::string shell(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  char buf[128] = {};
  if (!p || !std::fgets(buf, sizeof buf, p)) std::abort();
  ::pclose(p);
  return std::string(buf, 64);
}

static std::string pythonCommand() { return "/usr/bin/python3 '" + gScript.string() + "' '" + gTree.string() + "'"; }

// The baseline's digest of the tree, which every timed digest must be.
static std::string gBaselineDigest;

static void BM_KelmarTreeDigest(benchmark::State& state) {
  for (auto _ : state) {
    if (!kelmar::bench::expectAnswer("our digest against the baseline's",
                                     kelmar::baseline::SteamBaselineRuntimeCurrentness::sha256Hex(gTree), gBaselineDigest))
      state.SkipWithError("our digest differs from the baseline's");
  }
}

static void BM_PythonHashlib(benchmark::State& state) {
  const std::string command = pythonCommand();
  for (auto _ : state) {
    if (shell(command) != gBaselineDigest) state.SkipWithError("the baseline's digest changed");
  }
}

// Sizes skewed like a Wine runtime: most files small, a few large.
static void generate(long totalMiB) {
  const long files = std::max(200L, 20'000L * totalMiB / 1024);
  const long long budget = totalMiB * (1LL << 20);
  std::mt19937_64 rng(7);
  std::vector<long long> sizes(files);
  long long sum = 0;
  for (auto& s : sizes) {
    const double u = std::uniform_real_distribution<>(0, 1)(rng);
    s = static_cast<long long>(std::pow(u, 4) * 4e6) + 1;
    sum += s;
  }
  std::vector<char> block(1 << 20);
  for (auto& c : block) c = static_cast<char>(rng());
  for (long i = 0; i < files; ++i) {
    const long long size = sizes[i] * budget / sum;
    const fs::path file = gTree / ("d" + std::to_string(i % 97)) / ("s" + std::to_string(i % 13)) /
                          ("file-" + std::to_string(i) + ".bin");
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    for (long long left = size; left > 0;) {
      const long long n = std::min<long long>(left, static_cast<long long>(block.size()));
      block[0] = static_cast<char>(i);
      out.write(block.data(), n);
      left -= n;
    }
  }
}

int main(int argc, char** argv) {
  const long mib = kelmar::bench::sizeMiB("KELMAR_BENCH_MIB", 1024);
  gTree = fs::temp_directory_path() / ("kelmar-tree-bench-" + std::to_string(::getpid()));
  generate(mib);
  gScript = gTree.string() + "-digest.py";
  std::ofstream(gScript) << kPythonDigest;
  // A baseline over another byte stream would measure something else.
  std::string ours = kelmar::baseline::SteamBaselineRuntimeCurrentness::sha256Hex(gTree);
  if (kelmar::bench::spoiled("wrong-digest")) ours[0] = ours[0] == '0' ? '1' : '0';
  gBaselineDigest = shell(pythonCommand());
  if (!kelmar::bench::expectAnswer("our digest against the baseline's", ours, gBaselineDigest)) {
    fs::remove_all(gTree);
    fs::remove(gScript);
    return kelmar::bench::goalsStatus();
  }
  benchmark::RegisterBenchmark("tree/kelmar", BM_KelmarTreeDigest)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("tree/python-hashlib", BM_PythonHashlib)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratioGoal("Tree digest of " + std::to_string(mib) + " MiB against python hashlib", "tree/kelmar",
                     "tree/python-hashlib", 1.0);
  fs::remove_all(gTree);
  fs::remove(gScript);
  benchmark::Shutdown();
  return kelmar::bench::goalsStatus();
}
