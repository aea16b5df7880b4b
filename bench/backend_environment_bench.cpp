// The backend environment asked for on every Wine start: a warm call (answered from
// memory while every file it depends on keeps its identity) against lstat of those same
// files, and a cold call (the whole check: ntdll.so read whole, the wrapper tree's DLLs
// scanned) for scale, in the same run. The runtime's ntdll.so is Debian's, padded to
// KELMAR_BENCH_MIB MiB (64 by default); the wrapper tree is ready. Goal: warm / lstat
// at most 3. Each timed answer must be the five variables the runtime's files give.
// Time limit in scripts/bench: 300 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: no-routes-marker KELMAR_BENCH_MIB=1
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <iterator>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "graphics/wiring/DXGIDriverVersionRuntimeInstaller.h"
#include "graphics/wiring/GraphicsBackendPlaceholderInstaller.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;
namespace Routing = kelmar::graphics::wiring::GraphicsBackendRouting;
namespace Wrapper = kelmar::graphics::wiring::DXGIDriverVersionRuntimeInstaller;

static const fs::path kDebian = "/usr/lib/x86_64-linux-gnu/wine";
static fs::path gRoot;
static fs::path gWine;
static std::optional<kelmar::graphics::prefix::DXMTComponent> gDXMT;
static std::unique_ptr<kelmar::platform::UserDefaults> gDefaults;

static std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
static void writeAll(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The environment the runtime's files give, taken before anything is timed.
static std::optional<std::map<std::string, std::string>> gExpected;

static void checkAnswer(const std::map<std::string, std::string>& answer, const char* which) {
  kelmar::bench::expectHolds(std::string("a ") + which + " call gave the environment of the files", answer == *gExpected);
}

static void BM_Warm(benchmark::State& state) {
  auto answer = *gExpected;
  for (auto _ : state) {
    answer = Routing::environment(gWine, gDXMT, *gDefaults);
    benchmark::DoNotOptimize(answer);
  }
  checkAnswer(answer, "warm");
}

static void BM_Stat(benchmark::State& state) {
  const auto items = Routing::environmentDependencies(gWine, gDXMT->rootURL);
  for (auto _ : state) {
    for (const fs::path& item : items) {
      struct stat info {};
      benchmark::DoNotOptimize(::lstat(item.c_str(), &info));
    }
  }
}

static void BM_Cold(benchmark::State& state) {
  const fs::path ntdll = gWine / "lib/wine/x86_64-unix/ntdll.so";
  auto answer = *gExpected;
  for (auto _ : state) {
    // A touched ntdll.so is read again, as after a runtime update.
    state.PauseTiming();
    ::utimensat(AT_FDCWD, ntdll.c_str(), nullptr, 0);
    state.ResumeTiming();
    answer = Routing::environment(gWine, gDXMT, *gDefaults);
    benchmark::DoNotOptimize(answer);
  }
  checkAnswer(answer, "cold");
}

int main(int argc, char** argv) {
  const long mib = kelmar::bench::sizeMiB("KELMAR_BENCH_MIB", 64);
  gRoot = fs::temp_directory_path() / ("kelmar-environment-bench-" + std::to_string(::getpid()));
  gWine = gRoot / "wine";
  gDefaults = std::make_unique<kelmar::platform::UserDefaults>(gRoot / "defaults.json");

  std::string ntdll = readAll(kDebian / "x86_64-unix/ntdll.so");
  ntdll.resize(ntdll.size() + static_cast<std::size_t>(mib) * (1 << 20), '\x5A');
  // A runtime whose loader lacks the routes' marker, as an older build's does: the
  // environment then lacks the routes' variables.
  if (!kelmar::bench::spoiled("no-routes-marker"))
    ntdll += "kelmar-graphics-routes-protocol-1: kelmar-graphics-routes-metalfx-1 kelmar-graphics-routes-dxmt-metalfx-1";
  writeAll(gWine / "lib/wine/x86_64-unix/ntdll.so", ntdll);
  writeAll(gWine / "lib/external/libd3dshared.dylib", "shared\n");
  for (const char* file : {"d3dmetal/x86_64-windows/nvngx-on-metalfx.dll", "d3dmetal-metalfx/x86_64-windows/nvngx.dll",
                           "d3dmetal-metalfx/x86_64-windows/_nvngx.dll", "d3dmetal-metalfx/x86_64-unix/nvngx.so",
                           "d3dmetal-metalfx/x86_64-unix/_nvngx.so"})
    writeAll(gWine / "lib/kelmar-backends" / file, "ngx\n");
  // A ready wrapper tree: the DXGI wrapper with its provider pair, the other two DLLs
  // as Wine builtins.
  const fs::path tree = Wrapper::derivedDirectory(gWine);
  const std::string dxgi = readAll(kDebian / "x86_64-windows/dxgi.dll");
  writeAll(tree / "x86_64-windows/dxgi.dll", dxgi + std::string(Wrapper::marker));
  writeAll(tree / "x86_64-windows/rxdg.dll", dxgi);
  writeAll(tree / "prefix/rxdg.dll", *kelmar::graphics::wiring::GraphicsBackendPlaceholderInstaller::placeholder(dxgi));
  for (const char* name : {"d3d11.dll", "d3d12.dll"})
    writeAll(tree / "x86_64-windows" / name, readAll(kDebian / "x86_64-windows" / name));
  fs::create_directories(tree / "x86_64-unix");
  fs::create_symlink("../../../external/libd3dshared.dylib", tree / "x86_64-unix/rxdg.so");
  const fs::path dxmt = gRoot / "dxmt";
  writeAll(dxmt / "x86_64-windows/nvngx.dll", readAll(kDebian / "x86_64-windows/d3d11.dll"));
  writeAll(dxmt / "x86_64-windows/dxgi.dll", dxgi + "kelmar-dxmt-nvext-ngx-path-1");
  gDXMT = kelmar::graphics::prefix::DXMTComponent{"bundled", dxmt};
  // Answers over files changed in the last two seconds are not kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  gExpected = Routing::environment(gWine, gDXMT, *gDefaults);
  if (gExpected->size() != 5) {
    kelmar::bench::checkFails("the environment lacks variables");
    fs::remove_all(gRoot);
    return kelmar::bench::goalsStatus();
  }

  benchmark::RegisterBenchmark("environment/warm", BM_Warm)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("environment/lstat", BM_Stat)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("environment/cold", BM_Cold)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratioGoal("Warm backend environment against lstat of its files", "environment/warm", "environment/lstat", 3);
  reporter.printRatio("Cold backend environment with a " + std::to_string(mib) + " MiB ntdll.so against a warm one",
                      "environment/cold", "environment/warm");
  fs::remove_all(gRoot);
  benchmark::Shutdown();
  return kelmar::bench::goalsStatus();
}
