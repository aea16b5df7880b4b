#pragma once
// A value of the outcomes subsystem that the run records carry; it includes nothing
// but src/base.
//
// The stretch of time in which Steam had one app running. Every process Steam tracked
// for the app within it carries the same boundary inside its run record, so runs of
// one play can be told from runs that merely lie close together.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kelmar::history {
struct LocalCompatibilityRunRecord;
}

namespace kelmar::history {

struct CompatibilityRunBoundary {
  using Date = std::chrono::system_clock::time_point;

  std::string id;                        // the run-record id of the process that opened it
  std::optional<Date> clientStartedAt;   // the Steam client start logged before it began
  Date startedAt{};
  std::optional<Date> endedAt;           // absent while the boundary is open

  bool operator==(const CompatibilityRunBoundary&) const = default;
};

// Keys "id", "clientStartedAt", "startedAt", "endedAt"; ISO 8601 whole-second dates;
// absent dates left out. Decoding throws Json::DecodingError without "id" or "startedAt".
void to_json(nlohmann::json& out, const CompatibilityRunBoundary& boundary);
void from_json(const nlohmann::json& in, CompatibilityRunBoundary& boundary);

// Whether the record's run can belong to the period from `from` to `to` (both ends
// included): it started by `to` and ended (or, without an end, started) by `from`, its
// Steam client did not start after `to`, and its boundary did not close before `from`.
// The boundary's own start plays no part.
bool overlapsSteamSession(const history::LocalCompatibilityRunRecord& record, CompatibilityRunBoundary::Date from,
                          CompatibilityRunBoundary::Date to);

}  // namespace kelmar::history
