// The per-launch architecture and baseline checks of one game against reading its
// executables whole, in the same run. The game holds Wine's notepad.exe (a GUI
// program) and cmd.exe (a console helper), each padded with trailing data to
// KELMAR_BENCH_MIB MiB (256 by default) the way large game executables carry their
// payload; the runtime holds Debian's Direct3D DLLs. The checks read headers and
// import tables through memory maps, so their cost should not grow with the payload.
// Every pass must give the answers the fixture was made to give: the baseline available,
// the game unrouted on D3DMetal, both executables in one x86-64 folder.
// Time limit in scripts/bench: 300 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: missing-runtime-dll KELMAR_BENCH_MIB=1
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "graphics/prefix/GraphicsDLLArchitecture.h"

namespace fs = std::filesystem;
namespace Arch = kelmar::graphics::prefix::GraphicsDLLArchitecture;

static const fs::path kDebianX64 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
static fs::path gRoot;
static Arch::PlanFacts gPlan;
static Arch::DirectoryMap gFolders;

static void BM_Checks(benchmark::State& state) {
  const fs::path wine = gRoot / "runtime/bin/wine";
  for (auto _ : state) {
    // Executables a launch read before are remembered while they stay as they were;
    // these are touched so that every pass reads them, as the first launch after an
    // update does.
    state.PauseTiming();
    for (const auto& relative : gPlan.executableRelativePaths) {
      ::utimensat(AT_FDCWD, (gRoot / "game" / relative).c_str(), nullptr, 0);
    }
    state.ResumeTiming();
    const auto baseline = Arch::baselineAvailable(gPlan, wine);
    const auto renderer = Arch::unroutedRenderer(gPlan, wine);
    const auto folders = Arch::directories(gPlan);
    state.PauseTiming();
    // What the fixture was made to give: the runtime holds the Direct3D 11 DLLs of the
    // one machine, both executables are x86-64 in one folder, and an observed Direct3D
    // 11 game with D3DMetal's DLLs in the runtime renders on D3DMetal.
    const bool held =
        kelmar::bench::expectHolds("the baseline is available", baseline == std::optional<bool>(true)) &&
        kelmar::bench::expectHolds("the unrouted renderer is D3DMetal",
                                   renderer == std::optional<Arch::UnroutedRenderer>(Arch::UnroutedRenderer::d3DMetal)) &&
        kelmar::bench::expectHolds("the executables' one folder is x86-64", folders == std::optional(gFolders));
    if (!held) {
      state.SkipWithError("a check's answer is not the one the fixture gives");
      break;
    }
    state.ResumeTiming();
  }
}

// What reading every executable whole once costs.
static void BM_ReadWhole(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& relative : gPlan.executableRelativePaths) {
      const fs::path file = gRoot / "game" / relative;
      std::vector<char> bytes(fs::file_size(file));
      std::ifstream in(file, std::ios::binary);
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      benchmark::DoNotOptimize(bytes.data());
    }
  }
}

static void padded(const fs::path& source, const fs::path& destination, long mib) {
  fs::create_directories(destination.parent_path());
  fs::copy_file(source, destination);
  std::ofstream out(destination, std::ios::binary | std::ios::app);
  std::vector<char> block(1 << 20, '\x5A');
  for (long i = 0; i < mib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

int main(int argc, char** argv) {
  const long mib = kelmar::bench::sizeMiB("KELMAR_BENCH_MIB", 256);
  gRoot = fs::temp_directory_path() / ("kelmar-arch-bench-" + std::to_string(::getpid()));
  padded(kDebianX64 / "notepad.exe", gRoot / "game/bin/Game.exe", mib);
  padded(kDebianX64 / "cmd.exe", gRoot / "game/bin/CrashReporter.exe", mib);
  for (const char* name : {"d3d11.dll", "dxgi.dll"}) {
    fs::create_directories(gRoot / "runtime/lib/wine/x86_64-windows");
    fs::copy_file(kDebianX64 / name, gRoot / "runtime/lib/wine/x86_64-windows" / name);
  }
  // D3DMetal's DLLs, where the runtime keeps them (Debian's stand in: only their machine
  // is read).
  const fs::path d3dMetal = gRoot / "runtime/lib/kelmar-backends/d3dmetal/x86_64-windows";
  fs::create_directories(d3dMetal);
  for (const char* name : {"d3d11.dll", "dxgi.dll"}) {
    // A runtime that lost its Direct3D 11 DLL, as a broken update leaves one.
    if (kelmar::bench::spoiled("missing-runtime-dll") && std::string(name) == "d3d11.dll") continue;
    fs::copy_file(kDebianX64 / name, d3dMetal / name);
  }
  gFolders = {{fs::canonical(gRoot / "game/bin"), Arch::kMachineAMD64}};
  gPlan.installRootPath = (gRoot / "game").string();
  gPlan.api = Arch::APIKind::d3d10Or11;
  gPlan.observedAPIIsD3D11 = true;
  gPlan.executableRelativePaths = {"bin/Game.exe", "bin/CrashReporter.exe"};

  benchmark::RegisterBenchmark("architecture/checks", BM_Checks)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("architecture/read-whole", BM_ReadWhole)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratioGoal("Architecture, baseline and unrouted checks of two " + std::to_string(mib) + " MiB executables",
                      "architecture/checks", "architecture/read-whole", 0.1);
  fs::remove_all(gRoot);
  benchmark::Shutdown();
  return kelmar::bench::goalsStatus();
}
