#pragma once
// Shared bits of the benchmark programs: a reporter that remembers each benchmark's
// real time so a program can print its ratio against a baseline from the same run, and
// the conditions a figure depends on, printed beside it.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include "GoalLines.h"
#include "base/AddressSanitizer.h"
#include "base/ChildProcess.h"
#include "base/ProcessorCount.h"

namespace kelmar::bench {

// What a ratio depends on beyond the program's own sizes: how the program was built
// (scripts/bench's release build, or a test build's), the processors it may use (its
// affinity, which `taskset` narrows, beside the machine's count), the load beside the
// run, and how many processes the process table shows (the whole host's, or a PID
// namespace's). A figure is read together with its line.
inline std::string conditions() {
#if KELMAR_ADDRESS_SANITIZER
  const char* build = "instrumented (sanitizers)";
#elif defined(__OPTIMIZE__) && defined(NDEBUG)
  const char* build = "optimised release";
#elif defined(__OPTIMIZE__)
  const char* build = "optimised with assertions";
#else
  const char* build = "unoptimised";
#endif
  std::string load = "unknown";
  if (std::ifstream in("/proc/loadavg"); in) {
    double one = 0, five = 0;
    if (in >> one >> five) {
      char text[64];
      std::snprintf(text, sizeof text, "%.2f (1 min), %.2f (5 min)", one, five);
      load = text;
    }
  }
  long processes = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) ++processes;
  }
  return std::string("build ") + build + "; " + std::to_string(kelmar::usableProcessorCount()) +
         " processors usable (of " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " online); load " + load + "; " +
         std::to_string(processes) + " processes in the process table";
}

// The one line of conditions a program prints, before its first figure.
inline void printConditionsOnce() {
  static bool printed = false;
  if (printed) return;
  printed = true;
  std::printf("conditions: %s\n", conditions().c_str());
}

// User and system time of this process (all its threads), or of its reaped children
// (RUSAGE_CHILDREN), in seconds.
inline double processorSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Remembers each benchmark's real time, and the processors it kept busy on average
// (this process's threads and its reaped children, the baselines' tools among them,
// over the benchmark's whole run), so a ratio of wall times is printed beside each
// side's processor time. That time is the busy average times the measured time: a
// benchmark that pauses its timing for set-up (a cold cache's eviction) shows less.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  bool ReportContext(const Context& context) override {
    markProcessor_ = allProcessorSeconds();
    markWall_ = std::chrono::steady_clock::now();
    return ConsoleReporter::ReportContext(context);
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    const double processor = allProcessorSeconds();
    const auto wall = std::chrono::steady_clock::now();
    const double wallSeconds = std::chrono::duration<double>(wall - markWall_).count();
    const double busy = wallSeconds > 0 ? (processor - markProcessor_) / wallSeconds : 0;
    markProcessor_ = processor;
    markWall_ = wall;
    for (const auto& r : runs) {
      busy_[r.run_name.function_name] = busy;
      // A benchmark's SkipWithError is its check failing: its goals are missed.
      if (r.error_occurred) checkFails(r.benchmark_name() + ": " + r.error_message);
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "mean")
        seconds_[r.run_name.function_name] = r.GetAdjustedRealTime() / 1e3;  // reported in ms
    }
  }
  double seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }
  // Prints "<what>: A s vs B s, ratio X (ours / baseline)" and returns the ratio; the
  // first one follows the line of the run's conditions.
  double printRatio(const std::string& what, const std::string& ours, const std::string& baseline) const {
    printConditionsOnce();
    const double a = seconds(ours), b = seconds(baseline);
    const double ratio = b > 0 ? a / b : 0;
    std::printf("%s: %.3f s vs %.3f s, ratio %.3f (ours / baseline)\n", what.c_str(), a, b, ratio);
    std::printf("  processor time per run, about: ours %.3f s (%.2f processors busy), baseline %.3f s (%.2f processors "
                "busy)\n",
                a * busy(ours), busy(ours), b * busy(baseline), busy(baseline));
    return ratio;
  }
  void printConditionsOnce() const { kelmar::bench::printConditionsOnce(); }
  // printRatio, then its goal line.
  double ratioGoal(const std::string& what, const std::string& ours, const std::string& baseline, double limit) const {
    const double ratio = printRatio(what, ours, baseline);
    goal(what, ratio, limit);
    return ratio;
  }

 private:
  static double allProcessorSeconds() { return processorSeconds(RUSAGE_SELF) + processorSeconds(RUSAGE_CHILDREN); }
  double busy(const std::string& name) const {
    auto it = busy_.find(name);
    return it == busy_.end() ? 0 : it->second;
  }
  std::map<std::string, double> seconds_, busy_;
  double markProcessor_ = 0;
  std::chrono::steady_clock::time_point markWall_ = std::chrono::steady_clock::now();
};

// The middle of `values` (the mean of the two middle ones for an even count); 0 when
// there are none. Rounds that alternate two sides are judged on their medians, which one
// busy moment of a shared machine does not move.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The rounds of each timed part a program repeats (alternating sides, or a benchmark's
// fixed iterations): KELMAR_BENCH_ROUNDS, else `fallback`; at least one. CTest's runs set
// it to 1: there the programs show they run and their checks hold, and an instrumented
// build's timings mean nothing.
inline std::size_t rounds(std::size_t fallback) {
  const char* v = std::getenv("KELMAR_BENCH_ROUNDS");
  return std::max<std::size_t>(1, v && *v ? std::strtoul(v, nullptr, 10) : fallback);
}

// Rounds that alternate ours and the baseline, each round starting with the other side,
// so that neither always follows the other's work. Each side gives its seconds, or
// nothing when its round failed, which ends the rounds and leaves them not whole.
struct AlternatingRounds {
  std::vector<double> ours, baseline, ratios;
  bool whole = true;
  // The median of the rounds' ratios (ours / baseline); 0 when the rounds were not whole.
  double ratio() const { return whole && !ratios.empty() ? median(ratios) : 0; }
};

template <class Ours, class Baseline>
AlternatingRounds alternatingRounds(std::size_t count, Ours&& ours, Baseline&& baseline) {
  AlternatingRounds rounds;
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<double> a, b;
    if (i % 2 == 0) {
      a = ours();
      b = a ? baseline() : std::nullopt;
    } else {
      b = baseline();
      a = b ? ours() : std::nullopt;
    }
    if (!a || !b) {
      rounds.whole = false;
      break;
    }
    rounds.ours.push_back(*a);
    rounds.baseline.push_back(*b);
    rounds.ratios.push_back(*b > 0 ? *a / *b : 0);
  }
  return rounds;
}

// The seconds `run` takes, or nothing when it reports failure (returns false).
template <class Run>
std::optional<double> secondsOf(Run&& run) {
  const auto start = std::chrono::steady_clock::now();
  if (!run()) return std::nullopt;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A ratio goal judged on `count` alternating rounds (alternatingRounds, each side a
// callable giving its seconds or nothing): prints the rounds' medians and judges the
// median of their ratios, which a busy moment on one side of one round does not move
// as it moves one long measurement of each. A round that failed leaves the rounds not
// whole, and the goal missed. Returns the ratio.
template <class Ours, class Baseline>
double alternatingRatioGoal(const std::string& what, std::size_t count, Ours&& ours, Baseline&& baseline, double limit) {
  printConditionsOnce();
  const AlternatingRounds measured = alternatingRounds(count, ours, baseline);
  const double ratio = measured.ratio();
  std::printf("%s, median of %zu rounds: %.4f s vs %.4f s, ratio %.3f (ours / baseline)\n", what.c_str(),
              measured.ratios.size(), median(measured.ours), median(measured.baseline), ratio);
  goal(what, ratio, limit);
  return ratio;
}

// Whether this run is asked to spoil its own check in the way named (KELMAR_BENCH_SPOIL:
// "process-ended", "wrong-digest", "missing-fixture", ...): the test that every failed
// check ends as a missed goal damages a program's input through it, for real (the
// process is ended, the file cut short), as a fault in the product would.
inline bool spoiled(const char* how) {
  const char* v = std::getenv("KELMAR_BENCH_SPOIL");
  return v && std::string(v) == how;
}

// Writes the fixture just made out to the disk before anything is timed: on the user's
// machine the logs and dumps a program reads were written long before, and the kernel's
// write-back of a few hundred MiB would otherwise stall whatever the timed work writes.
inline void settleWrites() { ::sync(); }

// Size in MiB from an environment variable (CI runs small sizes).
inline long sizeMiB(const char* variable, long fallback) {
  const char* v = std::getenv(variable);
  return v && *v ? std::atol(v) : fallback;
}

// Fills the empty folder `bottle` from the prefix KELMAR_BENCH_WINE_TEMPLATE names, where
// it is set: CTest's runs hand over the tests' template prefix, which spares each run
// the twenty-odd processor-seconds of Wine making a fresh one. A bottle's making is never
// measured: the first start that follows finds the bottle ready either way. Unset (as in
// scripts/bench's runs), it leaves the bottle for that first start to make. Returns
// false when the copy failed.
inline bool seedBottleFromTemplate(const std::filesystem::path& bottle) {
  const char* source = std::getenv("KELMAR_BENCH_WINE_TEMPLATE");
  if (!source || !*source) return true;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(bottle, ec);
  if (!ec) fs::copy(source, bottle, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    std::fprintf(stderr, "the template prefix %s could not be copied to %s: %s\n", source, bottle.c_str(),
                 ec.message().c_str());
    return false;
  }
  // The template's own marker, and its record of the server's folder: left in place,
  // this copy's server would be looked for where the template's was.
  fs::remove(bottle / ".kelmar-template", ec);
  fs::remove(bottle / "wineserver", ec);
  return true;
}

// Debian's Wine loader as the benchmarks start it, both for their floors and behind
// their runtimes' bin/wine: without address-space randomisation, as the tests'
// stand-in loader starts it (tests/support/scripts/stand-in-wine says why; a process
// started with it now and then cannot map Wine's shared data and ends at once).
inline const std::string kWineLoader = "/usr/lib/wine/wine64";
inline const std::string kUnrandomised = "/usr/bin/setarch";

// The program and arguments that run Wine's loader with `arguments`.
inline std::pair<std::string, std::vector<std::string>> wineCommand(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{"-R", kWineLoader};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return {kUnrandomised, std::move(words)};
}

// The text of a runtime's bin/wine that runs Wine's loader; `before` is shell run first.
inline std::string wineLoaderScript(const std::string& before = "") {
  return "#!/bin/sh\n" + before + "exec " + kUnrandomised + " -R " + kWineLoader + " \"$@\"\n";
}

// This process's environment for a console Wine command in `prefix`: quiet, without
// Mono and Gecko, and without a display, which a console command does not need.
inline ChildProcess::Environment consoleWineEnvironment(const std::filesystem::path& prefix) {
  ChildProcess::Environment environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (const auto eq = text.find('='); eq != std::string::npos) environment[text.substr(0, eq)] = text.substr(eq + 1);
  }
  environment["WINEPREFIX"] = prefix.string();
  environment["WINEDEBUG"] = "-all";
  environment["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  environment.erase("DISPLAY");
  return environment;
}

}  // namespace kelmar::bench
