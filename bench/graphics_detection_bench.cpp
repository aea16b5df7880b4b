// Graphics API detection over a generated library of up to 200 games laid out as Unreal games
// are (mingw-built executables padded to realistic sizes under Binaries folders, engine
// and plugin libraries, content archives; eleven files each), cold (the games' files evicted from
// the page cache) against `cat > /dev/null` of the same bytes in the same run, and warm
// (answered from the scan cache, which looks at each folder's and file's status)
// against `find -printf '%s %T@ %i'` walking the same files, whose cost grows as the
// cache's does with the number of files and not with their bytes.
// KELMAR_BENCH_MIB scales the library's total size, and with it the number of games (one
// per 20 MiB, at least 10 and at most 200), so CI runs it small. The games render with
// four APIs in turn (Direct3D 11, 12, 9 and OpenGL, the shipping executable's imports;
// the launcher at the top imports none), and every timed pass must give each game its
// API and both its executables, the one under Binaries found only by the folder walk.
// Time limit in scripts/bench: 1200 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: shipping-cut KELMAR_BENCH_MIB=20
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

using kelmar::graphics::plans::GraphicsAPIKind;
// What each game was made to give: the API of its shipping executable (the fixtures'
// imports, in the order generate() takes them) and its two executables.
static const GraphicsAPIKind kKinds[] = {GraphicsAPIKind::d3d10Or11, GraphicsAPIKind::d3d12, GraphicsAPIKind::d3d9,
                                         GraphicsAPIKind::openGL};
struct Expected {
  GraphicsAPIKind api;
  std::vector<std::string> executables;
};
static std::vector<Expected> gExpected;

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

static std::vector<kelmar::graphics::plans::GraphicsBackendAnalysis> gAnswers;

static void analyseAll() {
  gAnswers.clear();
  for (const auto& game : gGames) gAnswers.push_back(Analyzer::analysis(Analyzer::candidateFiles(game), game, {}));
}

// Each game's answer against what its files were made to give.
static bool answersHold(const char* pass) {
  bool held = kelmar::bench::expectAnswer(std::string(pass) + ": games analysed", gAnswers.size(), gExpected.size());
  for (std::size_t i = 0; held && i < gAnswers.size(); ++i) {
    const std::string game = std::string(pass) + ": Game " + std::to_string(i);
    held = kelmar::bench::expectAnswer(game + "'s API", kelmar::graphics::plans::rawValue(gAnswers[i].api),
                                       kelmar::graphics::plans::rawValue(gExpected[i].api)) &&
           kelmar::bench::expectHolds(game + "'s executables are its launcher and its shipping executable",
                                      gAnswers[i].executableRelativePaths == gExpected[i].executables);
  }
  return held;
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
    state.PauseTiming();
    if (!answersHold("cold")) {
      state.SkipWithError("a game's analysis is not what its files give");
      break;
    }
    state.ResumeTiming();
  }
}
static void BM_DetectWarm(benchmark::State& state) {
  analyseAll();
  for (auto _ : state) {
    analyseAll();
    state.PauseTiming();
    if (!answersHold("warm")) {
      state.SkipWithError("a game's analysis is not what its files give");
      break;
    }
    state.ResumeTiming();
  }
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
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return self.parent_path().parent_path() / "windows" / "x86_64" / "fixtures";
}

static bool generate(long totalMiB) {
  const fs::path fixtures = fixtureFolder();
  // In kKinds' order; the launcher is a console program that imports user32 alone.
  const std::vector<std::vector<char>> executables = {readAll(fixtures / "pe-gui.exe"), readAll(fixtures / "game-d3d12.exe"),
                                                      readAll(fixtures / "game-d3d9.exe"), readAll(fixtures / "game-gl.exe")};
  const auto launcher = readAll(fixtures / "pe-console.exe");
  const auto library = readAll(fixtures / "pe-exports.dll");
  for (const auto& image : {executables[0], executables[1], executables[2], executables[3], launcher, library}) {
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
    gExpected.push_back({kKinds[i % executables.size()],
                         {name + ".exe", name + "/Binaries/Win64/" + name + "-Win64-Shipping.exe"}});
    writePadded(game / (name + ".exe"), launcher, perGame / 100, rng, block);
    const fs::path binaries = game / name / "Binaries/Win64";
    // Cut short to its first bytes, as an interrupted update leaves it: its imports go.
    if (kelmar::bench::spoiled("shipping-cut")) {
      writePadded(binaries / (name + "-Win64-Shipping.exe"), {image.begin(), image.begin() + 64}, 64, rng, block);
    } else {
      writePadded(binaries / (name + "-Win64-Shipping.exe"), image, perGame * 25 / 100, rng, block);
    }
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
