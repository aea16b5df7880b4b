// What a benchmark reports for an overhead: a run whose measured work came out no slower
// than its baseline measured only noise, and the line judges nothing either way (the
// goal line is the one verdict). And no line a program prints, but its goal lines, says
// whether a goal was met.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "OverheadReport.h"

namespace {

using kelmar::bench::overheadReport;

TEST(OverheadReport, ReportsOnlyAnOverheadAboveZero) {
  const struct {
    const char* name;
    double measured, baseline, unit;
    const char* expected;
  } cases[] = {
      {"within the goal", 1.30, 1.00, 0.40,
       "wrapper overhead: 0.300 s, 0.750 of one wine cmd /c exit (0.400 s)"},
      {"beyond the goal", 2.00, 1.00, 0.40, "wrapper overhead: 1.000 s, 2.500 of one wine cmd /c exit (0.400 s)"},
      {"faster than the baseline", 0.90, 1.00, 0.40,
       "wrapper overhead: no measurement (0.900 s against a baseline of 1.000 s: the run's noise is larger than the "
       "overhead); one wine cmd /c exit took 0.400 s"},
      {"as fast as the baseline", 1.00, 1.00, 0.40,
       "wrapper overhead: no measurement (1.000 s against a baseline of 1.000 s: the run's noise is larger than the "
       "overhead); one wine cmd /c exit took 0.400 s"},
      {"a unit that took no time", 1.30, 1.00, 0.0,
       "wrapper overhead: no measurement (1.300 s against a baseline of 1.000 s: the run's noise is larger than the "
       "overhead); one wine cmd /c exit took 0.000 s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(overheadReport("wrapper overhead", c.measured, c.baseline, "wine cmd /c exit", c.unit), c.expected)
        << c.name;
  }
}

// A second verdict beside a goal line can contradict it: the wrapper's overhead was once
// printed "(met)" from the medians of the starts while its goal line, on the median of
// each round's own, said "missed". Only GoalLines.h writes a verdict into what a
// program prints.
TEST(BenchVerdicts, OnlyTheGoalLinesSayWhetherAGoalWasMet) {
  const std::regex verdict(R"re("(met|not met|missed)"|\((not )?met\))re");
  int read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KELMAR_BENCH_SOURCES)) {
    const std::string name = entry.path().filename().string();
    if (name == "GoalLines.h" || !(name.ends_with(".cpp") || name.ends_with(".h"))) continue;
    ++read;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      const auto comment = line.find("//");
      const std::string code = comment == std::string::npos ? line : line.substr(0, comment);
      EXPECT_FALSE(std::regex_search(code, verdict)) << name << ":" << number << " prints a verdict: " << line;
    }
  }
  EXPECT_GT(read, 20);
}

}  // namespace
