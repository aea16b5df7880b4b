// Importing Steam's gameprocess_log.txt against `grep -c` of the process-start lines
// over the same file in the same run, for two generated logs of KELMAR_BENCH_MIB each
// (100 by default):
// - "client": the line mix of a long used client. Between two launches Steam updates and
//   validates other apps of the library, each a few state changes; a launch is a game
//   action, launcher, game and helper processes, stops and the removal from the running
//   list, now and then a client start. 100 MiB hold tens of thousands of runs.
// - "dense": launches back to back with only their own state changes, about 1.6 runs a
//   KiB (168,294 in 100 MiB), where making the records outweighs reading the log.
// The import should stay within three times the search; its memory grows with the runs,
// not the file, which the printed peak resident size lets one check. A last line
// measures the floor under any import that returns the records of the dense log: writing
// memory of the result's size (the records and their heap texts) for the first time,
// which on some virtual machines costs far more than reading the log.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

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

static void BM_Import(benchmark::State& state, const LogCase* log) {
  const auto resolver = [](std::uint64_t, const std::string&, Importer::Date) {
    return kelmar::history::LocalCompatibilityBackend::dxmt;
  };
  for (auto _ : state) {
    auto records = Importer::importRuns(log->file, resolver, std::nullopt, "14.5", "arm64", Importer::Date{});
    if (static_cast<long>(records.size()) != log->runs) state.SkipWithError("unexpected number of runs");
    benchmark::DoNotOptimize(records.data());
    // Freeing the caller's records is the caller's work, not the import's.
    state.PauseTiming();
    records = {};
    state.ResumeTiming();
  }
}

static void BM_TouchResult(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<char[]> memory(new char[gResultBytes]);
    std::memset(memory.get(), 1, gResultBytes);
    benchmark::DoNotOptimize(memory.get());
  }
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

static void BM_GrepCount(benchmark::State& state, const LogCase* log) {
  const std::string cmd = "grep -c 'adding PID' '" + log->file.string() + "'";
  for (auto _ : state) {
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[64] = {};
    if (!p || !std::fgets(buf, sizeof buf, p)) state.SkipWithError("grep failed");
    if (p) ::pclose(p);
  }
}

int main(int argc, char** argv) {
  const long mib = kelmar::bench::sizeMiB("KELMAR_BENCH_MIB", 100);
  for (auto& log : gCases) {
    log.file = fs::temp_directory_path() /
               ("kelmar-gameprocess-bench-" + std::string(log.name) + "-" + std::to_string(::getpid()) + ".txt");
    writeLog(log, mib);
    const std::string name = std::string("gameprocess/") + log.name;
    benchmark::RegisterBenchmark((name + "/import").c_str(), BM_Import, &log)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark((name + "/grep-c").c_str(), BM_GrepCount, &log)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  const LogCase& dense = gCases[1];
  gResultBytes = resultBytes(dense);
  benchmark::RegisterBenchmark("gameprocess/dense/touch-result", BM_TouchResult)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& log : gCases) {
    const std::string name = std::string("gameprocess/") + log.name;
    reporter.ratioGoal("Import of a " + std::to_string(mib) + " MiB " + log.name + " log with " + std::to_string(log.runs) +
                           " runs against grep -c",
                       name + "/import", name + "/grep-c", 3);
  }
  reporter.printRatio("First write of the dense records' " + std::to_string(gResultBytes >> 20) + " MiB",
                      "gameprocess/dense/touch-result", "gameprocess/dense/grep-c");
  reporter.printRatio("Dense import against that first write", "gameprocess/dense/import", "gameprocess/dense/touch-result");
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident size %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  for (const auto& log : gCases) fs::remove(log.file);
  benchmark::Shutdown();
  return kelmar::bench::goalsStatus();
}
