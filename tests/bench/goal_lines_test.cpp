// The goal lines scripts/bench builds its table from: one line per goal ending in its
// verdict, a figure that measured nothing never meets a goal, and a missed goal ends
// the program non-zero unless the run only reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "GoalLines.h"

namespace {

using kelmar::bench::goal;
using kelmar::bench::goalHolds;
using kelmar::bench::goalsStatus;
using kelmar::bench::missedGoalCount;

TEST(GoalLines, EachGoalIsOneLineEndingInItsVerdict) {
  struct Case {
    double figure, limit;
    const char* expected;
  } cases[] = {
      {0.05, 0.1, "goal: snapshot: ratio 0.050, at most 0.1: met\n"},
      {0.1, 0.1, "goal: snapshot: ratio 0.100, at most 0.1: met\n"},
      {0.172, 0.1, "goal: snapshot: ratio 0.172, at most 0.1: missed\n"},
      // A baseline that took no time, or a run that measured nothing.
      {0, 0.1, "goal: snapshot: ratio 0.000, at most 0.1: missed\n"},
      {-0.2, 0.25, "goal: snapshot: ratio -0.200, at most 0.25: missed\n"},
      {std::nan(""), 1.5, "goal: snapshot: ratio nan, at most 1.5: missed\n"},
  };
  for (const auto& c : cases) {
    const int before = missedGoalCount();
    testing::internal::CaptureStdout();
    const bool met = goal("snapshot", c.figure, c.limit);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << c.figure;
    EXPECT_EQ(met, std::string(c.expected).ends_with(": met\n")) << c.figure;
    EXPECT_EQ(missedGoalCount() - before, met ? 0 : 1) << c.figure;
  }
  testing::internal::CaptureStdout();
  EXPECT_FALSE(goalHolds("only the cards in sight", false));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "goal: only the cards in sight: missed\n");
}

TEST(GoalLines, AMissedGoalEndsTheProgramNonZeroUnlessTheRunOnlyReports) {
  testing::internal::CaptureStdout();
  goal("download", 1.22, 1.0);
  testing::internal::GetCapturedStdout();
  ::unsetenv("KELMAR_BENCH_GOALS");
  EXPECT_NE(goalsStatus(), 0);
  ::setenv("KELMAR_BENCH_GOALS", "report", 1);
  EXPECT_EQ(goalsStatus(), 0);
  ::unsetenv("KELMAR_BENCH_GOALS");
}

}  // namespace
