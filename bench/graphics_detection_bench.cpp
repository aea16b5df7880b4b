// Graphics API detection over a generated library of up to 200 games laid out as Unreal games
// are (mingw-built executables padded to realistic sizes under Binaries folders, engine
// and plugin libraries, content archives; eleven files each), cold (the games' files evicted from
// the page cache) against `cat > /dev/null` of the same bytes in the same run, and warm
// (answered from the scan cache, which looks at each folder's and file's status)
// against `find -printf '%s %T@ %i'` walking the same files, whose cost grows as the
// cache's does with the number of files and not with their bytes.
// KELMAR_BENCH_MIB scales the library's total size, and with it the number of games (one
// per 20 MiB, at least 10 and at most 200), so CI runs it small.
// Time limit in scripts/bench: 1200 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: missing-fixture KELMAR_BENCH_MIB=20
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "library/GraphicsScanCache.h"
#include "library/SteamGameGraphicsAnalyzer.h"

namespace fs = std::filesystem;
namespace Analyzer = kelmar::library::SteamGameGraphicsAnalyzer;

static fs::path gLibrary;
static std::vector<fs::path> gGames;
static std::vector<fs::path> gFiles;
static int gGameCount = 200;

static std::vector<char> readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Drops the library's pages from the cache, file by file (nothing else on the host).
static void evict() {
  for (const auto& file : gFiles) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

static void analyseAll() {
  for (const auto& game : gGames) {
    benchmark::DoNotOptimize(Analyzer::analysis(Analyzer::candidateFiles(game), game, {}));
  }
}

// The warm scan's baseline: the status of every file, read by the standard walk.
static void statWalkAll() {
  const std::string command = "find '" + gLibrary.string() + "' -printf '%s %T@ %i\\n' > /dev/null";
  if (std::system(command.c_str()) != 0) std::abort();
}

static void catAll() {
  const std::string command = "cd '" + gLibrary.string() + "' && find . -type f -print0 | xargs -0 cat > /dev/null";
  if (std::system(command.c_str()) != 0) std::abort();
}

// Cold is a first scan: nothing in the page cache, nothing kept by a scan before.
static void BM_DetectCold(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    evict();
    kelmar::library::GraphicsScanCache::forget();
    state.ResumeTiming();
    analyseAll();
  }
}
static void BM_DetectWarm(benchmark::State& state) {
  analyseAll();
  for (auto _ : state) analyseAll();
}
static void BM_CatCold(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    evict();
    state.ResumeTiming();
    catAll();
  }
}
static void BM_StatWalkWarm(benchmark::State& state) {
  statWalkAll();
  for (auto _ : state) statWalkAll();
}

static void writePadded(const fs::path& to, const std::vector<char>& image, long long size, std::mt19937_64& rng,
                        std::vector<char>& block) {
  fs::create_directories(to.parent_path());
  std::ofstream out(to, std::ios::binary);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  for (long long left = size - static_cast<long long>(image.size()); left > 0;) {
    const long long n = std::min<long long>(left, static_cast<long long>(block.size()));
    block[rng() % block.size()] = static_cast<char>(rng());
    out.write(block.data(), n);
    left -= n;
  }
  gFiles.push_back(to);
}

// The mingw-built fixtures of the build this benchmark belongs to: <build>/bench/<this>
// beside <build>/windows/x86_64/fixtures (found from the program, so no location of the
// tree goes into its compile line).
static fs::path fixtureFolder() {
  if (kelmar::bench::spoiled("missing-fixture")) return fs::temp_directory_path() / "kelmar-no-fixtures-here";
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return self.parent_path().parent_path() / "windows" / "x86_64" / "fixtures";
}

static bool generate(long totalMiB) {
  const fs::path fixtures = fixtureFolder();
  const std::vector<std::vector<char>> executables = {readAll(fixtures / "pe-gui.exe"), readAll(fixtures / "game-d3d12.exe"),
                                                      readAll(fixtures / "game-d3d9.exe"), readAll(fixtures / "game-gl.exe")};
  const auto library = readAll(fixtures / "pe-exports.dll");
  for (const auto& image : executables) {
    if (image.empty()) {
      kelmar::bench::checkFails("fixture executables missing in " + fixtures.string());
      return false;
    }
  }
  // Per game, laid out as an Unreal game ships: a small launcher at the top, the large
  // shipping executable and its libraries under <Game>/Binaries/Win64, engine libraries,
  // two plugins with their own Binaries folders (one with a resource file the walk must
  // look into), and content archives that take most of the bytes.
  const long long perGame = std::max<long long>(totalMiB * (1LL << 20) / gGameCount, 1024 * 1024);
  std::mt19937_64 rng(11);
  std::vector<char> block(1 << 20);
  for (auto& c : block) c = static_cast<char>(rng());
  for (int i = 0; i < gGameCount; ++i) {
    const fs::path game = gLibrary / ("Game " + std::to_string(i));
    const std::string name = "Game" + std::to_string(i);
    const auto& image = executables[i % executables.size()];
    gGames.push_back(game);
    writePadded(game / (name + ".exe"), executables[0], perGame / 100, rng, block);
    const fs::path binaries = game / name / "Binaries/Win64";
    writePadded(binaries / (name + "-Win64-Shipping.exe"), image, perGame * 25 / 100, rng, block);
    for (int k = 0; k < 3; ++k) {
      writePadded(binaries / ("lib" + std::to_string(k) + ".dll"), library, perGame * 2 / 100, rng, block);
    }
    writePadded(game / "Engine/Binaries/ThirdParty/PhysX/Win64/PhysX_64.dll", library, perGame * 2 / 100, rng, block);
    for (const char* plugin : {"OnlineSubsystem", "Media"}) {
      const fs::path folder = game / name / "Plugins" / plugin;
      writePadded(folder / "Binaries/Win64" / (std::string(plugin) + ".dll"), library, perGame / 100, rng, block);
      writePadded(folder / "Resources/Icon128.png", {'\x89', 'P', 'N', 'G'}, 16 * 1024, rng, block);
    }
    writePadded(game / name / "Content/Paks" / (name + "-WindowsNoEditor.pak"), {'P', 'A', 'K'}, perGame * 55 / 100,
                rng, block);
    writePadded(game / "Engine/Content/Paks/Engine.pak", {'P', 'A', 'K'}, perGame * 8 / 100, rng, block);
  }
  return true;
}

int main(int argc, char** argv) {
  const long mib = kelmar::bench::sizeMiB("KELMAR_BENCH_MIB", 4096);
  gGameCount = static_cast<int>(std::clamp<long>(mib / 20, 10, 200));
  gLibrary = fs::temp_directory_path() / ("kelmar-graphics-bench-" + std::to_string(::getpid()));
  if (!generate(mib)) {
    fs::remove_all(gLibrary);
    return kelmar::bench::goalsStatus();
  }
  using Function = void (*)(benchmark::State&);
  const std::pair<const char*, Function> benchmarks[] = {
      {"detect/cold", BM_DetectCold}, {"cat/cold", BM_CatCold}, {"detect/warm", BM_DetectWarm},
      {"stat-walk/warm", BM_StatWalkWarm}};
  for (const auto& [name, function] : benchmarks) {
    benchmark::RegisterBenchmark(name, function)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(
        static_cast<benchmark::IterationCount>(kelmar::bench::rounds(3)));
  }
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string what = "Graphics detection of " + std::to_string(gGameCount) + " games, " + std::to_string(mib) + " MiB";
  reporter.ratioGoal(what + ", cold, against cat", "detect/cold", "cat/cold", 0.1);
  reporter.ratioGoal(what + ", warm, against find's stat walk of the same files", "detect/warm", "stat-walk/warm", 1.0);
  fs::remove_all(gLibrary);
  benchmark::Shutdown();
  return kelmar::bench::goalsStatus();
}
