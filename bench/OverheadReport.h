#pragma once
// The line a benchmark prints for an overhead, for information: how much longer the
// measured work took than its baseline, as a fraction of a unit of work measured in the
// same run. It judges nothing: the program's goal line (GoalLines.h) is the one verdict,
// on the figure the goal names. Free of the benchmark library, so tests read it too.
#include <cstdio>
#include <string>

namespace kelmar::bench {

// "<what>: <s> s, <fraction> of one <unit> (<s> s)". An overhead that is not above zero
// (the measured work came out no slower than its baseline) measured nothing but the
// run's noise: it is reported as no measurement; so is a unit that took no time.
inline std::string overheadReport(const std::string& what, double measuredSeconds, double baselineSeconds,
                                  const std::string& unit, double unitSeconds) {
  char text[512];
  const double overhead = measuredSeconds - baselineSeconds;
  if (!(overhead > 0) || !(unitSeconds > 0)) {
    std::snprintf(text, sizeof text,
                  "%s: no measurement (%.3f s against a baseline of %.3f s: the run's noise is larger than the "
                  "overhead); one %s took %.3f s",
                  what.c_str(), measuredSeconds, baselineSeconds, unit.c_str(), unitSeconds);
    return text;
  }
  const double fraction = overhead / unitSeconds;
  std::snprintf(text, sizeof text, "%s: %.3f s, %.3f of one %s (%.3f s)", what.c_str(), overhead, fraction,
                unit.c_str(), unitSeconds);
  return text;
}

}  // namespace kelmar::bench
