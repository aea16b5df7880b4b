#pragma once
// The goal lines every benchmark program prints (after its line of conditions) and
// scripts/bench collects into its table, and the exit status they give the program.
// Free of the benchmark library, so tests read it too.
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <vector>
#include <string>

namespace kelmar::bench {

inline int& missedGoalCount() {
  static int missed = 0;
  return missed;
}

// One line per goal, the form scripts/bench collects into its table:
// "goal: <what>: <figure>, at most <limit>: met" (or "missed"). A figure that is not a
// number, or not above zero when a ratio of two times is meant, measured nothing and
// counts as missed: a goal is never met by a run that failed to measure it. A figure
// that is a difference is judged by differenceGoal.
inline bool goal(const std::string& what, double figure, double limit, const std::string& figureName = "ratio") {
  const bool met = figure > 0 && figure <= limit;
  if (!met) ++missedGoalCount();
  std::printf("goal: %s: %s %.3f, at most %.3g: %s\n", what.c_str(), figureName.c_str(), figure, limit,
              met ? "met" : "missed");
  return met;
}

// A goal on a difference of measured times or sizes (what one step adds beyond the
// others), which is legitimately near zero and comes out below it by noise, so it cannot
// be judged as a ratio is. It is judged on its parts instead: when every part measured
// something (is above zero) and the run made the `rounds` it was meant to make
// (`leastRounds`), any figure at or below the limit meets it, one below zero included;
// a part that measured nothing, rounds left unmade, or a figure that is not a number,
// miss it.
inline bool differenceGoal(const std::string& what, double figure, double limit, const std::vector<double>& parts,
                           long rounds, long leastRounds, const std::string& figureName = "difference") {
  bool partsMeasured = true;
  for (const double part : parts) partsMeasured = partsMeasured && part > 0;
  const bool roundsMade = rounds >= leastRounds && rounds > 0;
  const bool met = partsMeasured && roundsMade && !std::isnan(figure) && figure <= limit;
  if (!met) ++missedGoalCount();
  std::string why;
  if (!partsMeasured) why = " (a part measured nothing)";
  else if (!roundsMade) why = " (" + std::to_string(rounds) + " of " + std::to_string(leastRounds) + " rounds made)";
  std::printf("goal: %s: %s %.3f, at most %.3g%s: %s\n", what.c_str(), figureName.c_str(), figure, limit, why.c_str(),
              met ? "met" : "missed");
  return met;
}

// A goal that is not a figure against a limit (a count, a bound): its verdict as given.
inline bool goalHolds(const std::string& what, bool met) {
  if (!met) ++missedGoalCount();
  std::printf("goal: %s: %s\n", what.c_str(), met ? "met" : "missed");
  return met;
}

// A program's exit status: non-zero when a goal was missed, unless the run only reports
// its goals (KELMAR_BENCH_GOALS=report: CTest's runs at small sizes).
inline int goalsStatus() {
  const char* mode = std::getenv("KELMAR_BENCH_GOALS");
  if (mode && std::string(mode) == "report") return 0;
  return missedGoalCount() == 0 ? 0 : 2;
}

}  // namespace kelmar::bench
