// The one-second sampler's whole Steam snapshot of a bottle (the process table, the
// start-up records of the Steam-named processes and their ownership, with the sampler's
// ownership cache) against `ps ax -o pid=,etime=,rss=,command=` over the same
// processes, run and parsed in the same process. The benchmark starts the processes
// itself, copies of sleep: half named steamwebhelper.exe and started with the bottle's
// WINEPREFIX, half named game.exe without one. KELMAR_BENCH_PROCESSES sets their number
// (500 by default; 100 in the CTest run, which sets KELMAR_BENCH_MIB). Each round times
// a batch of 20 snapshots and one of 4 ps runs, the two sides alternating which goes
// first, over KELMAR_BENCH_ROUNDS rounds (9 by default); the figure is the median of the
// rounds' ratios of a snapshot's mean time to a ps run's, which should be at most 0.1.
// Every snapshot must find all the bottle's webhelpers (after at most 5 untimed
// retries), and every ps run all the started processes. Beside it stands the floor of any
// reading of the table, measured in the same rounds just before each batch of snapshots:
// the process folder listed and, through descriptors opened before the rounds, one read
// of each process's name and one of each webhelper's memory, which is the least a
// snapshot reads (its own reads go through such kept descriptors); a missed line whose
// floor alone is above the limit says so.
// Time limit in scripts/bench: 300 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: process-ended KELMAR_BENCH_PROCESSES=20
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "steam/SteamProcessMonitorSnapshots.h"

extern char** environ;

namespace fs = std::filesystem;
namespace Monitor = kelmar::steam::SteamProcessMonitor;

static fs::path gFolder;
static std::vector<pid_t> gChildren;

static std::set<pid_t> gChildSet;

// How many of the started processes ps shows.
static size_t countStarted(const std::vector<Monitor::ProcessRow>& rows) {
  size_t n = 0;
  for (const auto& row : rows) {
    if (gChildSet.count(row.pid) && row.command.find(gFolder.string()) == 0) ++n;
  }
  return n;
}

// The webhelpers the snapshot finds in the bottle: every one started with its prefix.
static bool snapshotSeesTheBottle(const std::optional<kelmar::steam::SteamProcessSnapshot>& snapshot) {
  return snapshot && static_cast<size_t>(snapshot->processCount) == (gChildren.size() + 1) / 2 &&
         !snapshot->hasUnverifiedProcesses;
}

// A batch of snapshots or ps runs per round: one of either is a few milliseconds or
// tens of them, too short alone to stand against a shared machine's moments.
static constexpr int kSnapshotsPerRound = 20;
static constexpr int kPSRunsPerRound = 4;

// The mean seconds of a snapshot over one batch, or nothing when one of them misses the
// bottle. Another program's process that ends while a snapshot reads it leaves that
// snapshot unverified; only a bottle that further snapshots (untimed) keep missing is a
// wrong answer.
static std::optional<double> timedSnapshots(Monitor::OwnershipCache& cache) {
  using Steady = std::chrono::steady_clock;
  const fs::path bottle = gFolder / "bottle";
  Steady::duration timed{};
  for (int i = 0; i < kSnapshotsPerRound; ++i) {
    const auto start = Steady::now();
    const auto snapshot = Monitor::snapshotSync(bottle, &cache);
    timed += Steady::now() - start;
    bool seen = snapshotSeesTheBottle(snapshot);
    for (int again = 0; again < 5 && !seen; ++again) seen = snapshotSeesTheBottle(Monitor::snapshotSync(bottle, &cache));
    if (!kelmar::bench::expectHolds("a snapshot sees the bottle's processes", seen)) return std::nullopt;
  }
  return std::chrono::duration<double>(timed).count() / kSnapshotsPerRound;
}

// The mean seconds of a ps run, listing and parsing, over one batch; nothing when a run
// misses a started process.
static std::optional<double> timedPS() {
  const auto seconds = kelmar::bench::secondsOf([] {
    for (int i = 0; i < kPSRunsPerRound; ++i) {
      if (!kelmar::bench::expectAnswer("started processes ps lists", countStarted(Monitor::formattedPSProcessRows()),
                                       gChildren.size()))
        return false;
    }
    return true;
  });
  if (!seconds) return std::nullopt;
  return *seconds / kPSRunsPerRound;
}

// The floor's descriptors: the process folder, each process's name as the rounds begin,
// and each webhelper's memory.
struct FloorFiles {
  DIR* proc = nullptr;
  std::vector<int> names, memories;
  ~FloorFiles() {
    if (proc) ::closedir(proc);
    for (int fd : names) ::close(fd);
    for (int fd : memories) ::close(fd);
  }
};

static void openFloorFiles(FloorFiles& files) {
  files.proc = ::opendir("/proc");
  if (!files.proc) return;
  while (dirent* entry = ::readdir(files.proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string folder = std::string("/proc/") + entry->d_name;
    if (const int fd = ::open((folder + "/comm").c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) files.names.push_back(fd);
  }
  for (size_t i = 0; i < gChildren.size(); i += 2) {
    const std::string statm = "/proc/" + std::to_string(gChildren[i]) + "/statm";
    if (const int fd = ::open(statm.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) files.memories.push_back(fd);
  }
}

// The mean seconds of one floor reading over a batch as long as a snapshot batch.
static double timedFloor(FloorFiles& files) {
  char text[128];
  size_t reads = 0;
  const auto seconds = kelmar::bench::secondsOf([&] {
    for (int i = 0; i < kSnapshotsPerRound; ++i) {
      ::rewinddir(files.proc);
      while (::readdir(files.proc)) {
      }
      for (int fd : files.names) reads += ::pread(fd, text, sizeof text, 0) > 0;
      for (int fd : files.memories) reads += ::pread(fd, text, sizeof text, 0) > 0;
    }
    return reads > 0;
  });
  return seconds ? *seconds / kSnapshotsPerRound : 0;
}

static void startChildren(size_t count) {
  const fs::path game = gFolder / "game.exe";
  const fs::path webhelper = gFolder / "steamwebhelper.exe";
  fs::copy_file("/bin/sleep", game);
  fs::copy_file("/bin/sleep", webhelper);
  fs::create_directories(gFolder / "bottle");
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
    std::string program = (i % 2 == 0 ? webhelper : game).string(), seconds = "3600";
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
  // No display: the snapshot's window half answers at once. The snapshot must see
  // every child under its own name before timing starts.
  ::unsetenv("DISPLAY");
  // A loaded machine (the sanitized suite beside it) can take many seconds to exec a few
  // hundred children; a minute without them all is a real fault, which the check reports.
  for (int attempt = 0; attempt < 6000; ++attempt) {
    if (snapshotSeesTheBottle(Monitor::snapshotSync(gFolder / "bottle", nullptr)) &&
        countStarted(Monitor::formattedPSProcessRows()) == gChildren.size())
      break;
    ::usleep(10'000);
  }

  benchmark::Initialize(&argc, argv);  // takes the library's options CTest passes
  if (kelmar::bench::spoiled("process-ended") && !gChildren.empty()) {
    // A webhelper of the bottle ends before the rounds (reaped with the others at the
    // end): the snapshots no longer find them all.
    ::kill(gChildren.front(), SIGKILL);
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(gChildren.front()), &info, WEXITED | WNOWAIT);
  }
  Monitor::OwnershipCache cache;
  FloorFiles floorFiles;
  openFloorFiles(floorFiles);
  std::vector<double> floors;
  const std::string what = "Process snapshot with " + std::to_string(count) + " started processes";
  kelmar::bench::printConditionsOnce();
  const auto measured = kelmar::bench::alternatingRounds(
      kelmar::bench::rounds(9),
      [&] {
        if (floorFiles.proc) floors.push_back(timedFloor(floorFiles));
        return timedSnapshots(cache);
      },
      [] { return timedPS(); });
  std::printf("%s, median of %zu rounds: %.4f s vs %.4f s, ratio %.3f (ours / baseline)\n", what.c_str(),
              measured.ratios.size(), kelmar::bench::median(measured.ours), kelmar::bench::median(measured.baseline),
              measured.ratio());
  // The floor's ratio in each round against that round's ps run.
  std::vector<double> floorRatios;
  for (size_t i = 0; i < floors.size() && i < measured.baseline.size(); ++i)
    if (measured.baseline[i] > 0) floorRatios.push_back(floors[i] / measured.baseline[i]);
  const std::optional<double> floor =
      floorRatios.empty() ? std::nullopt : std::optional<double>(kelmar::bench::median(floorRatios));
  if (floor)
    std::printf("floor: the process folder listed and one read of each of its %zu processes' names and of %zu "
                "webhelpers' memory, through kept descriptors: %.4f s, ratio %.3f of one ps run (median of the "
                "rounds)\n",
                floorFiles.names.size(), floorFiles.memories.size(), kelmar::bench::median(floors), *floor);
  kelmar::bench::goal(what, measured.ratio(), 0.1, "ratio", floor);
  stopChildren();
  fs::remove_all(gFolder);
  benchmark::Shutdown();
  return kelmar::bench::goalsStatus();
}
