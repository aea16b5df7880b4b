// One snapshot of the process table (the rows the one-second sampler reads) against
// `ps ax -o pid=,etime=,rss=,command=` over the same processes, run and parsed in the
// same process. The benchmark starts the processes itself: copies of sleep named
// game.exe, half of them with a WINEPREFIX. KELMAR_BENCH_PROCESSES sets their number
// (500 by default; 100 in the CTest run, which sets KELMAR_BENCH_MIB).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "steam/SteamProcessMonitor.h"

extern char** environ;

namespace fs = std::filesystem;
namespace Monitor = kelmar::steam::SteamProcessMonitor;

static fs::path gFolder;
static std::vector<pid_t> gChildren;

static std::set<pid_t> gChildSet;

// How many of the started processes the rows show under their own name.
static size_t countGames(const std::vector<Monitor::ProcessRow>& rows, bool commandLines) {
  size_t n = 0;
  for (const auto& row : rows) {
    if (!gChildSet.count(row.pid)) continue;
    if (commandLines ? row.command.find(gFolder.string()) == 0 : row.command == "game.exe") ++n;
  }
  return n;
}

static void BM_Snapshot(benchmark::State& state) {
  for (auto _ : state) {
    const auto rows = Monitor::nativeProcessRows();
    if (!rows || countGames(*rows, false) != gChildren.size()) state.SkipWithError("snapshot misses processes");
  }
}

static void BM_PS(benchmark::State& state) {
  for (auto _ : state) {
    const auto rows = Monitor::formattedPSProcessRows();
    if (countGames(rows, true) != gChildren.size()) state.SkipWithError("ps misses processes");
  }
}

static void startChildren(size_t count) {
  const fs::path game = gFolder / "game.exe";
  fs::copy_file("/bin/sleep", game);
  std::vector<std::string> base;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("WINEPREFIX=", 0) != 0) base.emplace_back(*e);
  }
  const std::string prefix = "WINEPREFIX=" + (gFolder / "bottle").string();
  for (size_t i = 0; i < count; ++i) {
    std::vector<std::string> env = base;
    if (i % 2 == 0) env.push_back(prefix);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = game.string(), seconds = "3600";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) std::abort();
    gChildren.push_back(pid);
    gChildSet.insert(pid);
  }
}

static void stopChildren() {
  for (pid_t pid : gChildren) ::kill(pid, SIGKILL);
  for (pid_t pid : gChildren) ::waitpid(pid, nullptr, 0);
}

int main(int argc, char** argv) {
  const char* configured = std::getenv("KELMAR_BENCH_PROCESSES");
  const size_t count = configured && *configured ? std::strtoul(configured, nullptr, 10)
                       : std::getenv("KELMAR_BENCH_MIB") ? 100
                                                         : 500;
  gFolder = fs::temp_directory_path() / ("kelmar-process-bench-" + std::to_string(::getpid()));
  fs::create_directories(gFolder);
  startChildren(count);
  // The snapshot must see every child under its own name before timing starts.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto rows = Monitor::nativeProcessRows();
    if (rows && countGames(*rows, false) == gChildren.size()) break;
    ::usleep(10'000);
  }

  benchmark::RegisterBenchmark("process_snapshot/kelmar", BM_Snapshot)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("process_snapshot/ps", BM_PS)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("Process snapshot with " + std::to_string(count) + " started processes", "process_snapshot/kelmar",
                      "process_snapshot/ps");
  stopChildren();
  fs::remove_all(gFolder);
  return 0;
}
