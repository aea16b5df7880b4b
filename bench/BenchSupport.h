#pragma once
// Shared bits of the benchmark programs: a reporter that remembers each benchmark's
// real time so a program can print its ratio against a baseline from the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

#include "base/ChildProcess.h"

namespace kelmar::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "mean")
        seconds_[r.run_name.function_name] = r.GetAdjustedRealTime() / 1e3;  // reported in ms
    }
  }
  double seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }
  // Prints "<what>: ratio X (ours / baseline)" and returns the ratio.
  double printRatio(const std::string& what, const std::string& ours, const std::string& baseline) const {
    const double a = seconds(ours), b = seconds(baseline);
    const double ratio = b > 0 ? a / b : 0;
    std::printf("%s: %.3f s vs %.3f s, ratio %.3f (ours / baseline)\n", what.c_str(), a, b, ratio);
    return ratio;
  }

 private:
  std::map<std::string, double> seconds_;
};

// Size in MiB from an environment variable (CI runs small sizes).
inline long sizeMiB(const char* variable, long fallback) {
  const char* v = std::getenv(variable);
  return v && *v ? std::atol(v) : fallback;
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
