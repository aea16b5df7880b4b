// Importing Steam's gameprocess_log.txt against `grep -c` of the process-start lines
// over the same file in the same run, for two generated logs of KELMAR_BENCH_MIB each
// (100 by default):
// - "client": the line mix of a long used client. Between two launches Steam updates and
//   validates other apps of the library, each a few state changes; a launch is a game
//   action, launcher, game and helper processes, stops and the removal from the running
//   list, now and then a client start. 100 MiB hold tens of thousands of runs.
// - "dense": launches back to back with only their own state changes, about 1.6 runs a
//   KiB (168,294 in 100 MiB), where making the records outweighs reading the log.
// KELMAR_BENCH_ROUNDS sets the rounds (15 by default, after one of each side to warm up),
// judged on the median of their ratios. The import should stay within three times the
// search; its memory grows with the runs, not the file, which the printed peak resident
// size lets one check. A last line
// measures the floor under any import that returns the records of the dense log: writing
// memory of the result's size (the records and their heap texts) for the first time,
// which on some virtual machines costs far more than reading the log.
// Each import must give the runs its log was written with.
// Time limit in scripts/bench: 900 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: log-cut KELMAR_BENCH_MIB=1
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "history/SteamCompatibilityLogImporter.h"

namespace fs = std::filesystem;
namespace Importer = kelmar::history::SteamCompatibilityLogImporter;

// One generated log.
struct LogCase {
  const char* name;
  int updatesBetweenLaunches;  // update cycles of other apps between two launches
  fs::path file;
  long runs = 0;
};
static LogCase gCases[] = {{"client", 12, {}}, {"dense", 0, {}}};
static std::size_t gResultBytes = 0;

static std::string stamp(long seconds) {
  const std::time_t t = 1'700'000'000 + seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "[%Y-%m-%d %H:%M:%S] ", &tm);
  return buf;
}

static void writeLog(LogCase& log, long mib) {
  std::ofstream out(log.file, std::ios::binary);
  std::mt19937_64 rng(7);
  long seconds = 0, written = 0, pid = 1000;
  const long target = mib << 20;
  while (written < target) {
    std::string block;
    for (int u = 0; u < log.updatesBetweenLaunches; ++u) {
      const std::string other = "AppID " + std::to_string(1000 + rng() % 400) + " state changed : ";
      for (const char* state : {"Update Required,", "Fully Installed,Update Queued,", "Fully Installed,Update Running,",
                                "Fully Installed,"})
        block += stamp(seconds) + other + state + "\n";
      seconds += 7;
    }
    const long app = 200 + static_cast<long>(rng() % 40);
    if (rng() % 20 == 0) block += stamp(seconds) + "Client version: 1700000000\n";
    for (int i = 0; i < 6; ++i)
      block += stamp(seconds) + "AppID " + std::to_string(app) + " state changed : Fully Installed,App Running,\n";
    block += stamp(seconds) + "GameAction [AppID " + std::to_string(app) + ", ActionID 3] : LaunchApp changed task to ProcessingInstallScript with \"\"\n";
    const long launcher = pid++, game = pid++, helper = pid++;
    block += stamp(seconds) + "AppID " + std::to_string(app) + " adding PID " + std::to_string(launcher) +
             " as a tracked process \"C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game" + std::to_string(app) +
             "\\Launcher.exe\" -launch\n";
    block += stamp(seconds + 2) + "AppID " + std::to_string(app) + " adding PID " + std::to_string(game) +
             " as a tracked process \"C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game" + std::to_string(app) +
             "\\bin\\game.exe\" -windowed --disable-gpu-vsync\n";
    block += stamp(seconds + 3) + "AppID " + std::to_string(app) + " adding PID " + std::to_string(helper) +
             " as a tracked process \"C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game" + std::to_string(app) +
             "\\CrashHandler64.exe\"\n";
    block += stamp(seconds + 4) + "AppID " + std::to_string(app) + " no longer tracking PID " + std::to_string(launcher) + ", exit code 0\n";
    const long length = 5 + static_cast<long>(rng() % 3000);
    block += stamp(seconds + length) + "AppID " + std::to_string(app) + " no longer tracking PID " + std::to_string(game) +
             ", exit code " + (rng() % 5 == 0 ? "3221225477" : "0") + "\n";
    block += stamp(seconds + length + 1) + "Remove " + std::to_string(app) + " from running list\n";
    seconds += length + 60;
    out << block;
    written += static_cast<long>(block.size());
    log.runs += 2;
  }
}

using Clock = std::chrono::steady_clock;

static double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One import, timed; absent when it gave another number of runs. Freeing the records is
// the caller's work, not the import's, and falls outside the time.
static std::optional<double> timedImport(const LogCase& log) {
  const auto resolver = [](std::uint64_t, const std::string&, Importer::Date) {
    return kelmar::history::LocalCompatibilityBackend::dxmt;
  };
  const auto start = Clock::now();
  auto records = Importer::importRuns(log.file, resolver, std::nullopt, "14.5", "arm64", Importer::Date{});
  const double seconds = secondsSince(start);
  benchmark::DoNotOptimize(records.data());
  if (!kelmar::bench::expectAnswer(std::string("runs imported from the ") + log.name + " log",
                                   static_cast<long>(records.size()), log.runs))
    return std::nullopt;
  return seconds;
}

static std::optional<double> timedTouchResult() {
  const auto start = Clock::now();
  std::unique_ptr<char[]> memory(new char[gResultBytes]);
  std::memset(memory.get(), 1, gResultBytes);
  benchmark::DoNotOptimize(memory.get());
  return secondsSince(start);
}

// The bytes the records of one import occupy: the records and the texts too long to sit
// inside their strings.
static std::size_t resultBytes(const LogCase& log) {
  const auto records = Importer::importRuns(log.file, nullptr, std::nullopt, "14.5", "arm64", Importer::Date{});
  std::size_t bytes = records.size() * sizeof(records[0]);
  const auto text = [&](const std::string& s) {
    if (s.size() > 15) bytes += s.capacity() + 1;
  };
  for (const auto& r : records) {
    for (const std::string* s : {&r.id, &r.gameName, &r.executableName, &r.executablePath, &r.runtimeName,
                                 &r.macOSVersion, &r.hardware})
      text(*s);
    if (r.runBoundary) text(r.runBoundary->id);
  }
  return bytes;
}

// One `grep -c`, timed from its start to its count read back.
static std::optional<double> timedGrepCount(const LogCase& log) {
  const std::string cmd = "grep -c 'adding PID' '" + log.file.string() + "'";
  const auto start = Clock::now();
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[64] = {};
  const bool read = p && std::fgets(buf, sizeof buf, p);
  const bool ended = p && ::pclose(p) == 0;
  const double seconds = secondsSince(start);
  if (!read || !ended) return std::nullopt;
  return seconds;
}

// The sides of one comparison, timed in turn over rounds. Each round runs them in the
// other order, so neither always follows the other's work (and its caches), and the
// figure is the median of the rounds' ratios: on a shared machine one side can meet a
// busy neighbour the other does not. The import reads its parts on a few threads, so a
// loaded machine slows it more than the one `grep`; the processor time each side took,
// printed beside the wall-clock ratio, shows how much.
struct Side {
  std::function<std::optional<double>()> run;
  int who = RUSAGE_SELF;  // whose processor time it spends: this process's, or a child's
  std::vector<double> seconds, processorSeconds;
};

static bool timeRounds(std::vector<Side*> sides, std::size_t rounds) {
  for (Side* side : sides)  // warm-up: the log in the page cache for every side alike
    if (!side->run()) return false;
  for (std::size_t i = 0; i < rounds; ++i) {
    std::vector<Side*> order = sides;
    if (i % 2) std::reverse(order.begin(), order.end());
    for (Side* side : order) {
      const double before = kelmar::bench::processorSeconds(side->who);
      const auto seconds = side->run();
      if (!seconds) return false;
      side->seconds.push_back(*seconds);
      side->processorSeconds.push_back(kelmar::bench::processorSeconds(side->who) - before);
    }
  }
  return true;
}

// The median of the rounds' ratios of `ours` to `baseline`; 0 when a round failed.
static double printRatio(const std::string& what, const Side& ours, const Side& baseline, bool whole) {
  std::vector<double> ratios;
  for (std::size_t i = 0; whole && i < ours.seconds.size(); ++i) ratios.push_back(ours.seconds[i] / baseline.seconds[i]);
  const double ratio = whole ? kelmar::bench::median(ratios) : 0;
  kelmar::bench::printConditionsOnce();
  std::printf("%s, median of %zu rounds: %.4f s vs %.4f s, ratio %.3f (ours / baseline); processor time %.4f s vs %.4f s\n",
              what.c_str(), ratios.size(), kelmar::bench::median(ours.seconds), kelmar::bench::median(baseline.seconds),
              ratio, kelmar::bench::median(ours.processorSeconds), kelmar::bench::median(baseline.processorSeconds));
  return ratio;
}

int main(int argc, char** argv) {
  const long mib = kelmar::bench::sizeMiB("KELMAR_BENCH_MIB", 100);
  for (auto& log : gCases) {
    log.file = fs::temp_directory_path() /
               ("kelmar-gameprocess-bench-" + std::string(log.name) + "-" + std::to_string(::getpid()) + ".txt");
    writeLog(log, mib);
    // A log cut short after it was written, as a full disk leaves it: fewer runs.
    if (kelmar::bench::spoiled("log-cut")) fs::resize_file(log.file, fs::file_size(log.file) / 2);
  }
  const LogCase& dense = gCases[1];
  gResultBytes = resultBytes(dense);
  benchmark::Initialize(&argc, argv);  // takes the library's options CTest passes
  const std::size_t rounds = kelmar::bench::rounds(15);
  for (const auto& log : gCases) {
    Side import{[&] { return timedImport(log); }};
    Side grep{[&] { return timedGrepCount(log); }, RUSAGE_CHILDREN};
    Side touch{timedTouchResult};
    const bool isDense = &log == &dense;
    const bool timed = isDense ? timeRounds({&import, &grep, &touch}, rounds) : timeRounds({&import, &grep}, rounds);
    if (!timed) kelmar::bench::checkFails(std::string("an import of the ") + log.name + " log gave an unexpected number of runs, or grep failed");
    const std::string what = "Import of a " + std::to_string(mib) + " MiB " + log.name + " log with " +
                             std::to_string(log.runs) + " runs against grep -c";
    kelmar::bench::goal(what, printRatio(what, import, grep, timed), 3);
    if (isDense) {
      printRatio("First write of the dense records' " + std::to_string(gResultBytes >> 20) + " MiB", touch, grep, timed);
      printRatio("Dense import against that first write", import, touch, timed);
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident size %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  for (const auto& log : gCases) fs::remove(log.file);
  benchmark::Shutdown();
  return kelmar::bench::goalsStatus();
}
