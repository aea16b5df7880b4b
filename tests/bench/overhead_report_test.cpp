// What a benchmark reports for an overhead against its goal: a run whose measured work
// came out no slower than its baseline measured only noise and meets no goal.
#include <gtest/gtest.h>

#include <string>

#include "OverheadReport.h"

namespace {

using kelmar::bench::overheadReport;

TEST(OverheadReport, JudgesOnlyAnOverheadAboveZero) {
  const struct {
    const char* name;
    double measured, baseline, unit;
    const char* expected;
  } cases[] = {
      {"within the goal", 1.30, 1.00, 0.40,
       "wrapper overhead: 0.300 s, 0.750 of one wine cmd /c exit (0.400 s); goal: at most 1.5 (met)"},
      {"beyond the goal", 2.00, 1.00, 0.40,
       "wrapper overhead: 1.000 s, 2.500 of one wine cmd /c exit (0.400 s); goal: at most 1.5 (not met)"},
      {"faster than the baseline", 0.90, 1.00, 0.40,
       "wrapper overhead: no measurement (0.900 s against a baseline of 1.000 s: the run's noise is larger than the "
       "overhead); goal: at most 1.5 of one wine cmd /c exit (0.400 s)"},
      {"as fast as the baseline", 1.00, 1.00, 0.40,
       "wrapper overhead: no measurement (1.000 s against a baseline of 1.000 s: the run's noise is larger than the "
       "overhead); goal: at most 1.5 of one wine cmd /c exit (0.400 s)"},
      {"a unit that took no time", 1.30, 1.00, 0.0,
       "wrapper overhead: no measurement (1.300 s against a baseline of 1.000 s: the run's noise is larger than the "
       "overhead); goal: at most 1.5 of one wine cmd /c exit (0.000 s)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(overheadReport("wrapper overhead", c.measured, c.baseline, "wine cmd /c exit", c.unit, 1.5), c.expected)
        << c.name;
  }
}

}  // namespace
