// One tick of the signed-in window's Steam process observer (its standard sample: the
// observation snapshot of the Steam bottle on a worker, with the process-wide
// ownership cache, handed back to the main thread and published) against
// `ps ax -o pid,ppid,args` run and read in the same iteration, so both see the same
// live process table under the same load. The benchmark starts the processes itself:
// copies of sleep, half named steamwebhelper.exe and started with the Steam bottle as
// WINEPREFIX, half plain sleep without one. KELMAR_BENCH_PROCESSES sets their number
// (500 by default; 100 in the CTest run, which sets KELMAR_BENCH_MIB). The goal: one
// tick costs at most 0.2 of the ps run.
// Time limit in scripts/bench: 300 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: process-ended KELMAR_BENCH_PROCESSES=20
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "app/gateway/SteamProcessObserver.h"
#include "async/MainThread.h"
#include "base/ChildProcess.h"
#include "steam/SteamProcessMonitorSnapshots.h"

extern char** environ;

namespace fs = std::filesystem;
using kelmar::app::gateway::SteamProcessObserver;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoal = 0.2;

fs::path gFolder;
fs::path gBottle;
std::vector<pid_t> gChildren;
size_t gInBottle = 0;
kelmar::async::RunLoopMainThread* gMain = nullptr;
SteamProcessObserver* gObserver = nullptr;
double gTickSeconds = 0, gPSSeconds = 0;
double gTickCPUSeconds = 0, gPSCPUSeconds = 0;

// The observer's snapshot holds every webhelper started in the bottle, all verified.
bool sawTheBottle(const SteamProcessObserver::Snapshot& snapshot) {
  return snapshot && static_cast<size_t>(snapshot->processCount) == gInBottle && !snapshot->hasUnverifiedProcesses;
}

// One timer tick's sample, from the request to the published snapshot.
bool observerTick() {
  bool published = false;
  auto token = gObserver->onSnapshot([&](const SteamProcessObserver::Snapshot&) { published = true; });
  gObserver->refreshNow();
  gMain->runUntil([&] { return published; }, std::chrono::seconds(60));
  return published && sawTheBottle(gObserver->snapshot());
}

// Whether one of a few more ticks (untimed) sees the whole bottle.
bool seenOnAFurtherTick() {
  for (int again = 0; again < 5; ++again) {
    if (observerTick()) return true;
  }
  return false;
}

// ps run and read to its end; the number of lines it printed.
size_t psLines() {
  kelmar::ChildProcess::Options options;
  options.executable = "ps";
  options.searchPath = true;
  options.arguments = {"ax", "-o", "pid,ppid,args"};
  options.standardOutput = kelmar::ChildProcess::Stream::capture();
  auto ps = kelmar::ChildProcess::start(options);
  ps.wait();
  size_t lines = 0;
  for (char ch : ps.standardOutput()) lines += ch == '\n';
  return lines;
}

void BM_ObserverTickAgainstPS(benchmark::State& state) {
  double tick = 0, ps = 0, tickCPU = 0, psCPU = 0;
  for (auto _ : state) {
    if (kelmar::bench::spoiled("process-ended") && !gChildren.empty()) {
      // A webhelper of the bottle ends mid-run: the tick no longer sees them all.
      ::kill(gChildren.front(), SIGKILL);
      ::waitpid(gChildren.front(), nullptr, 0);
      gChildren.erase(gChildren.begin());
    }
    const double selfBefore = kelmar::bench::processorSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    const bool seen = observerTick();
    const auto ticked = Clock::now();
    const double selfAfter = kelmar::bench::processorSeconds(RUSAGE_SELF);
    const double childrenBefore = kelmar::bench::processorSeconds(RUSAGE_CHILDREN);
    const size_t lines = psLines();
    const auto listed = Clock::now();
    tickCPU += selfAfter - selfBefore;
    psCPU += kelmar::bench::processorSeconds(RUSAGE_CHILDREN) - childrenBefore;
    // Another program's process that ends while a tick reads it leaves that tick
    // unverified; only a bottle the observer keeps missing is a wrong answer.
    if (!kelmar::bench::expectHolds("the observer's snapshot sees the bottle's processes", seen || seenOnAFurtherTick()))
      state.SkipWithError("the observer's snapshot misses processes");
    if (!kelmar::bench::expectHolds("ps lists every started process", lines >= gChildren.size()))
      state.SkipWithError("ps misses processes");
    const double tickSeconds = std::chrono::duration<double>(ticked - start).count();
    tick += tickSeconds;
    ps += std::chrono::duration<double>(listed - ticked).count();
    state.SetIterationTime(tickSeconds);
  }
  gTickSeconds = tick / static_cast<double>(state.iterations());
  gPSSeconds = ps / static_cast<double>(state.iterations());
  gTickCPUSeconds = tickCPU / static_cast<double>(state.iterations());
  gPSCPUSeconds = psCPU / static_cast<double>(state.iterations());
  state.counters["ps_ms"] = gPSSeconds * 1e3;
}

void startChildren(size_t count) {
  const fs::path webhelper = gFolder / "steamwebhelper.exe";
  fs::copy_file("/bin/sleep", webhelper);
  std::vector<std::string> base;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("WINEPREFIX=", 0) != 0) base.emplace_back(*e);
  }
  const std::string prefix = "WINEPREFIX=" + gBottle.string();
  for (size_t i = 0; i < count; ++i) {
    const bool inBottle = i % 2 == 0;
    std::vector<std::string> env = base;
    if (inBottle) env.push_back(prefix);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = inBottle ? webhelper.string() : std::string("/bin/sleep"), seconds = "3600";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) std::abort();
    gChildren.push_back(pid);
    gInBottle += inBottle ? 1 : 0;
  }
}

void stopChildren() {
  for (pid_t pid : gChildren) ::kill(pid, SIGKILL);
  for (pid_t pid : gChildren) ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const char* configured = std::getenv("KELMAR_BENCH_PROCESSES");
  const size_t count = configured && *configured ? std::strtoul(configured, nullptr, 10)
                       : std::getenv("KELMAR_BENCH_MIB") ? 100
                                                         : 500;
  gFolder = fs::temp_directory_path() / ("kelmar-observer-bench-" + std::to_string(::getpid()));
  fs::create_directories(gFolder);
  // The observer samples the application's Steam bottle: this run's own.
  ::setenv("XDG_DATA_HOME", (gFolder / "data").c_str(), 1);
  gBottle = kelmar::steam::SteamProcessMonitor::steamPrefixRoot();
  fs::create_directories(gBottle);

  kelmar::async::RunLoopMainThread mainThread;
  kelmar::async::setMainThread(&mainThread);
  gMain = &mainThread;
  SteamProcessObserver observer;
  gObserver = &observer;

  startChildren(count);
  // The first tick fills the ownership cache; ticks then see every child under its own
  // name, verified, as in a Steam session's steady state.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!observerTick() && Clock::now() < deadline) std::this_thread::yield();

  benchmark::RegisterBenchmark("steam_observer_tick/paired_with_ps", BM_ObserverTickAgainstPS)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const char* display = std::getenv("DISPLAY");
  kelmar::bench::printConditionsOnce();
  std::printf("processes: %zu started (%zu steamwebhelper.exe in the bottle, %zu plain sleep), ownership cache warm, "
              "%s\n",
              gChildren.size(), gInBottle, gChildren.size() - gInBottle,
              display && *display ? (std::string("display ") + display + ": the window list is read each tick").c_str()
                                  : "no display: the window half answers at once");
  const double ratio = gPSSeconds > 0 ? gTickSeconds / gPSSeconds : 0;
  std::printf("Observer tick with %zu started processes: %.4f s vs ps ax -o pid,ppid,args %.4f s, ratio %.3f (ours / "
              "baseline)\n",
              gChildren.size(), gTickSeconds, gPSSeconds, ratio);
  kelmar::bench::goal("Observer tick with " + std::to_string(gChildren.size()) + " processes against ps ax -o pid,ppid,args",
                      ratio, kGoal);
  std::printf("Processor time per tick %.4f s (every thread of this process) vs ps %.4f s, ratio %.3f\n",
              gTickCPUSeconds, gPSCPUSeconds, gPSCPUSeconds > 0 ? gTickCPUSeconds / gPSCPUSeconds : 0);
  stopChildren();
  fs::remove_all(gFolder);
  return kelmar::bench::goalsStatus();
}
