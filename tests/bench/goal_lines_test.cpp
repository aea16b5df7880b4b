// The goal lines scripts/bench builds its table from: one line per goal ending in its
// verdict, a figure that measured nothing never meets a goal, and a missed goal ends
// the program non-zero unless the run only reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>
#include <string>

#include "GoalLines.h"

namespace {

using kelmar::bench::checkFails;
using kelmar::bench::differenceGoal;
using kelmar::bench::expectAnswer;
using kelmar::bench::expectHolds;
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
  // A ratio's floor, as a difference's: said only where the floor alone is above the limit.
  struct FloorCase {
    double figure, floor;
    const char* expected;
  } floors[] = {
      {0.172, 0.12, "goal: snapshot: ratio 0.172, at most 0.1: missed (at its floor 0.120)\n"},
      {0.172, 0.06, "goal: snapshot: ratio 0.172, at most 0.1: missed\n"},
      {0.09, 0.06, "goal: snapshot: ratio 0.090, at most 0.1: met\n"},
  };
  for (const auto& c : floors) {
    testing::internal::CaptureStdout();
    goal("snapshot", c.figure, 0.1, "ratio", c.floor);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << c.floor;
  }
  testing::internal::CaptureStdout();
  EXPECT_FALSE(goalHolds("only the cards in sight", false));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "goal: only the cards in sight: missed\n");
}

// A difference of times sits near zero and below it by noise: met whenever its parts
// measured something over the rounds meant and it is within the limit.
TEST(GoalLines, ADifferenceIsJudgedOnItsParts) {
  const double nan = std::nan("");
  struct Case {
    double figure;
    std::vector<double> parts;
    long rounds;
    const char* expected;
  } cases[] = {
      {-0.028, {1.21, 1.18, 0.05, 0.41}, 5, "goal: wrapper: fraction -0.028, at most 0.25: met\n"},
      {0, {1.21, 1.21, 0.05, 0.41}, 5, "goal: wrapper: fraction 0.000, at most 0.25: met\n"},
      {0.25, {1.31, 1.18, 0.02, 0.41}, 5, "goal: wrapper: fraction 0.250, at most 0.25: met\n"},
      {0.31, {1.33, 1.18, 0.02, 0.41}, 5, "goal: wrapper: fraction 0.310, at most 0.25: missed\n"},
      // A start that failed took no time: the difference measured nothing of it.
      {-0.028, {1.21, 0, 0.05, 0.41}, 5, "goal: wrapper: fraction -0.028, at most 0.25 (a part measured nothing): missed\n"},
      {-0.028, {1.21, 1.18, nan, 0.41}, 5, "goal: wrapper: fraction -0.028, at most 0.25 (a part measured nothing): missed\n"},
      {-0.028, {1.21, 1.18, 0.05, 0.41}, 3, "goal: wrapper: fraction -0.028, at most 0.25 (3 of 5 rounds made): missed\n"},
      {nan, {1.21, 1.18, 0.05, 0.41}, 5, "goal: wrapper: fraction nan, at most 0.25: missed\n"},
  };
  for (const auto& c : cases) {
    const int before = missedGoalCount();
    testing::internal::CaptureStdout();
    const bool met = differenceGoal("wrapper", c.figure, 0.25, c.parts, c.rounds, 5, "fraction");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << c.figure;
    EXPECT_EQ(met, std::string(c.expected).ends_with(": met\n")) << c.figure;
    EXPECT_EQ(missedGoalCount() - before, met ? 0 : 1) << c.figure;
  }
  // Where the floor alone (what no way of doing the work goes below) is above the limit,
  // a missed line says so; a floor under the limit leaves the verdict plain.
  struct FloorCase {
    double figure, floor;
    const char* expected;
  } floors[] = {
      {0.406, 0.32, "goal: wrapper: fraction 0.406, at most 0.25: missed (at its floor 0.320)\n"},
      {0.406, 0.2, "goal: wrapper: fraction 0.406, at most 0.25: missed\n"},
      {0.21, 0.2, "goal: wrapper: fraction 0.210, at most 0.25: met\n"},
  };
  for (const auto& c : floors) {
    testing::internal::CaptureStdout();
    differenceGoal("wrapper", c.figure, 0.25, {1.2, 1.1}, 5, 5, "fraction", c.floor);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << c.floor;
  }
  // No round at all is no measurement, however few were asked for.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(differenceGoal("growth", 0, 12, {1, 1}, 0, 0, "MiB"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "goal: growth: MiB 0.000, at most 12 (0 of 0 rounds made): missed\n");
}

TEST(GoalLines, AMissedGoalEndsTheProgramNonZeroUnlessTheRunOnlyReports) {
  EXPECT_TRUE(expectAnswer("the digest", std::string("ab"), std::string("ab")));
  testing::internal::CaptureStdout();
  goal("download", 1.22, 1.0);
  testing::internal::GetCapturedStdout();
  ::unsetenv("KELMAR_BENCH_GOALS");
  EXPECT_NE(goalsStatus(), 0);
  ::setenv("KELMAR_BENCH_GOALS", "report", 1);
  EXPECT_EQ(goalsStatus(), 0);
  ::unsetenv("KELMAR_BENCH_GOALS");
}

// A figure measured over a wrong answer means nothing: after a failed check every goal
// line is missed, whatever its figure, and the program ends non-zero even in a run that
// only reports its goals. Each case runs in a child, as the failure stays for the
// process's life.
TEST(GoalLines, AFailedCheckMissesEveryGoalAndEndsTheProgramNonZero) {
  using Goals = std::function<void()>;
  struct Case {
    const char* name;
    Goals goals;
    const char* expected;
  } cases[] = {
      {"ratio", [] { goal("tick", 0.087, 0.2); },
       "goal: tick: ratio 0.087, at most 0.2 (a check failed: the snapshot misses processes): missed\n"},
      {"difference", [] { differenceGoal("wrapper", 0.1, 0.25, {1, 1}, 5, 5, "fraction"); },
       "goal: wrapper: fraction 0.100, at most 0.25 (a check failed: the snapshot misses processes): missed\n"},
      {"verdict", [] { goalHolds("cards in sight", true); },
       "goal: cards in sight (a check failed: the snapshot misses processes): missed\n"},
      // A timed answer that is not the expected one is such a check.
      {"answer", [] {
         expectAnswer("the games analysed", 9, 10);
         goal("tick", 0.087, 0.2);
       },
       "goal: tick: ratio 0.087, at most 0.2 (a check failed: the snapshot misses processes): missed\n"},
      // Failed before any goal line (a fixture missing, the program ends early): the end
      // adds a missed line of its own.
      {"no goal line", [] {},
       "goal: every check holds: 1 failed, the first: the snapshot misses processes: missed\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          ::setenv("KELMAR_BENCH_GOALS", "report", 1);
          testing::internal::CaptureStdout();
          expectHolds("the snapshot misses processes", false);
          c.goals();
          const int status = goalsStatus();
          const std::string printed = testing::internal::GetCapturedStdout();
          std::fprintf(stderr, "printed: [%s]\n", printed.c_str());
          std::exit(printed == c.expected ? status : 100);
        },
        testing::ExitedWithCode(3), "")
        << c.name;
  }
}

// A timed answer is compared with the one known without the code under test; one that
// differs fails the run's checks with both values, and a run that compared none fails
// at its end: its figures timed answers nobody looked at.
TEST(GoalLines, ATimedAnswerIsComparedWithItsExpectation) {
  struct Case {
    const char* name;
    std::function<void()> answers;
    int status;
    const char* printed;
  } cases[] = {
      {"as expected", [] { expectAnswer("runs imported", 8200L, 8200L); }, 0, "goal: tick: ratio 0.087, at most 0.2: met\n"},
      {"held by its rule", [] { expectHolds("no secret left", true); }, 0, "goal: tick: ratio 0.087, at most 0.2: met\n"},
      {"another answer", [] { expectAnswer("Game 3's API", std::string("d3d12"), std::string("d3d9")); }, 3,
       "goal: tick: ratio 0.087, at most 0.2 (a check failed: Game 3's API: d3d12, not d3d9): missed\n"},
      {"none compared", [] {}, 3,
       "goal: tick: ratio 0.087, at most 0.2: met\n"
       "goal: every check holds: 1 failed, the first: no timed answer was compared with its expectation: missed\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          ::setenv("KELMAR_BENCH_GOALS", "report", 1);
          testing::internal::CaptureStdout();
          c.answers();
          goal("tick", 0.087, 0.2);
          const int status = goalsStatus();
          const std::string printed = testing::internal::GetCapturedStdout();
          std::fprintf(stderr, "printed: [%s]\n", printed.c_str());
          std::exit(printed == c.printed ? status : 100);
        },
        testing::ExitedWithCode(c.status), "")
        << c.name;
  }
}

}  // namespace
