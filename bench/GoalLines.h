#pragma once
// The goal lines every benchmark program prints (after its line of conditions) and
// scripts/bench collects into its table, and the exit status they give the program.
// Free of the benchmark library, so tests read it too.
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace kelmar::bench {

inline int& missedGoalCount() {
  static int missed = 0;
  return missed;
}

// The program's correctness checks that failed (a wrong digest, a process the snapshot
// missed, a fixture that is not there). A figure measured over a wrong answer means
// nothing: once one has failed, every goal line says "missed" and the program ends
// non-zero, whether its run judges its goals or only reports them.
inline std::vector<std::string>& failedChecks() {
  static std::vector<std::string> failed;
  return failed;
}

// Goal lines that a failed check has made missed, so the end knows one says so.
inline int& goalsMissedByChecks() {
  static int count = 0;
  return count;
}

inline void checkFails(const std::string& why) {
  failedChecks().push_back(why);
  std::fprintf(stderr, "check failed: %s\n", why.c_str());
}

// How many timed answers this run compared with the answer known without the code
// under test. A program that compared none timed answers nobody looked at: its end
// (goalsStatus) fails a check.
inline int& answersCompared() {
  static int compared = 0;
  return compared;
}

// A timed call hands its answer here with what it must be: what the fixture was made to
// give, or the baseline tool's own output over the same input, never an earlier answer
// of the code under test. One that differs is a failed check. Returns whether it held.
template <class Answer, class Expected>
bool expectAnswer(const std::string& what, const Answer& answer, const Expected& expected) {
  ++answersCompared();
  if (answer == expected) return true;
  std::ostringstream why;
  why << what;
  if constexpr (requires(std::ostream& out) { out << answer << expected; }) why << ": " << answer << ", not " << expected;
  checkFails(why.str());
  return false;
}

// The same for an answer judged by a rule rather than equality (every secret gone, each
// line under its rule): `holds` is the rule's verdict, `what` says what was expected.
inline bool expectHolds(const std::string& what, bool holds) {
  ++answersCompared();
  if (!holds) checkFails(what);
  return holds;
}

namespace detail {
// The note a goal line carries once a check has failed; empty before.
inline std::string failedCheckNote() {
  if (failedChecks().empty()) return {};
  ++goalsMissedByChecks();
  return " (a check failed: " + failedChecks().front() + ")";
}
// " (at its floor X)" for a missed goal whose floor alone is above its limit, as no
// change to the measured code can meet it; "" otherwise.
inline std::string atFloorNote(bool met, const std::string& failed, double limit, std::optional<double> floor) {
  if (met || !failed.empty() || !floor || !(*floor > limit)) return {};
  char atFloor[64];
  std::snprintf(atFloor, sizeof atFloor, " (at its floor %.3f)", *floor);
  return atFloor;
}
}  // namespace detail

// One line per goal, the form scripts/bench collects into its table:
// "goal: <what>: <figure>, at most <limit>: met" (or "missed", or "missed (at its floor
// <figure>)"). A figure that is not a number, or not above zero when a ratio of two
// times is meant, measured nothing and counts as missed: a goal is never met by a run
// that failed to measure it. A figure that is a difference is judged by differenceGoal.
// `floor`, where given, is what no way of doing the work goes below, measured in the same
// run in the figure's unit: a missed line whose floor alone is above the limit says so.
inline bool goal(const std::string& what, double figure, double limit, const std::string& figureName = "ratio",
                 std::optional<double> floor = std::nullopt) {
  const std::string failed = detail::failedCheckNote();
  const bool met = failed.empty() && figure > 0 && figure <= limit;
  if (!met) ++missedGoalCount();
  std::printf("goal: %s: %s %.3f, at most %.3g%s: %s%s\n", what.c_str(), figureName.c_str(), figure, limit,
              failed.c_str(), met ? "met" : "missed", detail::atFloorNote(met, failed, limit, floor).c_str());
  return met;
}

// A goal on a difference of measured times or sizes (what one step adds beyond the
// others), which is legitimately near zero and comes out below it by noise, so it cannot
// be judged as a ratio is. It is judged on its parts instead: when every part measured
// something (is above zero) and the run made the `rounds` it was meant to make
// (`leastRounds`), any figure at or below the limit meets it, one below zero included;
// a part that measured nothing, rounds left unmade, or a figure that is not a number,
// miss it. `floor`, where given, is the part of the figure no way of doing the work can
// go below (measured in the same run, in the figure's unit): a missed line whose floor
// alone is above the limit says so, "missed (at its floor 0.320)", as no change to the
// measured code can meet it.
inline bool differenceGoal(const std::string& what, double figure, double limit, const std::vector<double>& parts,
                           long rounds, long leastRounds, const std::string& figureName = "difference",
                           std::optional<double> floor = std::nullopt) {
  bool partsMeasured = true;
  for (const double part : parts) partsMeasured = partsMeasured && part > 0;
  const bool roundsMade = rounds >= leastRounds && rounds > 0;
  const std::string failed = detail::failedCheckNote();
  const bool met = failed.empty() && partsMeasured && roundsMade && !std::isnan(figure) && figure <= limit;
  if (!met) ++missedGoalCount();
  std::string why = failed;
  if (why.empty() && !partsMeasured) why = " (a part measured nothing)";
  else if (why.empty() && !roundsMade)
    why = " (" + std::to_string(rounds) + " of " + std::to_string(leastRounds) + " rounds made)";
  std::printf("goal: %s: %s %.3f, at most %.3g%s: %s%s\n", what.c_str(), figureName.c_str(), figure, limit, why.c_str(),
              met ? "met" : "missed", detail::atFloorNote(met, failed, limit, floor).c_str());
  return met;
}

// A goal that is not a figure against a limit (a count, a bound): its verdict as given.
inline bool goalHolds(const std::string& what, bool met) {
  const std::string failed = detail::failedCheckNote();
  met = met && failed.empty();
  if (!met) ++missedGoalCount();
  std::printf("goal: %s%s: %s\n", what.c_str(), failed.c_str(), met ? "met" : "missed");
  return met;
}

// A program's exit status: non-zero when a goal was missed, unless the run only reports
// its goals (KELMAR_BENCH_GOALS=report: CTest's runs at small sizes); non-zero in every
// run when a check failed, or when no timed answer was compared (expectAnswer). A failed check that no goal line has shown yet (it failed
// before the program's goals, or after them) gets a missed line of its own.
inline int goalsStatus() {
  if (answersCompared() == 0) checkFails("no timed answer was compared with its expectation");
  if (!failedChecks().empty()) {
    if (goalsMissedByChecks() == 0) {
      ++goalsMissedByChecks();
      ++missedGoalCount();
      std::printf("goal: every check holds: %zu failed, the first: %s: missed\n", failedChecks().size(),
                  failedChecks().front().c_str());
    }
    return 3;
  }
  const char* mode = std::getenv("KELMAR_BENCH_GOALS");
  if (mode && std::string(mode) == "report") return 0;
  return missedGoalCount() == 0 ? 0 : 2;
}

}  // namespace kelmar::bench
