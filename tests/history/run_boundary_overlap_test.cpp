// Whether a run can belong to a Steam session's window: its own dates, its Steam
// client's start and its boundary's end, both ends of the window included.
#include <gtest/gtest.h>

#include "history/CompatibilityRunBoundary.h"
#include "history/RunRecordFixtures.h"

namespace kelmar::history {
namespace {

using history::CompatibilityRunBoundary;
using history::overlapsSteamSession;
using testing::RecordBuilder;
using testing::t;

TEST(RunBoundaryOverlap, TheWindowAgainstRunAndBoundary) {
  // The window is t(100) to t(200).
  struct Case {
    const char* name;
    LocalCompatibilityRunRecord record;
    bool overlaps;
  };
  const auto run = [](double start, std::optional<double> length = std::nullopt) {
    RecordBuilder builder("r", 620, t(start));
    if (length) builder.ran(*length);
    return builder;
  };
  const auto withBoundary = [](LocalCompatibilityRunRecord record, std::optional<double> client,
                               std::optional<double> end) {
    record.runBoundary = CompatibilityRunBoundary{"b", client ? std::optional(t(*client)) : std::nullopt, t(-1000),
                                                  end ? std::optional(t(*end)) : std::nullopt};
    return record;
  };
  const std::vector<Case> cases = {
      {"inside", run(120, 10), true},
      {"starts exactly at the end", run(200, 50), true},
      {"ends exactly at the start", run(50, 50), true},
      {"starts after the end", run(201, 5), false},
      {"ended before the start", run(50, 49), false},
      {"no end, started before", run(90), false},
      {"no end, started inside", run(150), true},
      {"client started one second after the end", withBoundary(run(120, 10), 201, std::nullopt), false},
      {"client started at the end", withBoundary(run(120, 10), 200, std::nullopt), true},
      {"boundary closed one second before the start", withBoundary(run(120, 10), std::nullopt, 99), false},
      {"boundary closed at the start", withBoundary(run(120, 10), std::nullopt, 100), true},
      {"open boundary without client start", withBoundary(run(120, 10), std::nullopt, std::nullopt), true},
      // The boundary cannot widen the run: the record's own end still decides.
      {"boundary ends inside, run ended before", withBoundary(run(10, 20), std::nullopt, 150), false},
  };
  for (const auto& c : cases) EXPECT_EQ(overlapsSteamSession(c.record, t(100), t(200)), c.overlaps) << c.name;
}

}  // namespace
}  // namespace kelmar::history
