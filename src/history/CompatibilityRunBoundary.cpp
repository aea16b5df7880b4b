/*
 * Stores a run boundary as JSON, reads it back, and tests whether a recorded run fits into a
 * period of time.
 */
#include "history/CompatibilityRunBoundary.h"

#include "base/Json.h"
#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::history {

void to_json(nlohmann::json& out, const CompatibilityRunBoundary& boundary) {
  out = nlohmann::json::object();
  out["id"] = boundary.id;
  if (boundary.clientStartedAt) out["clientStartedAt"] = Json::iso8601(*boundary.clientStartedAt);
  out["startedAt"] = Json::iso8601(boundary.startedAt);
  if (boundary.endedAt) out["endedAt"] = Json::iso8601(*boundary.endedAt);
}

// Fields are filled in turn, so a decoding error part-way leaves the earlier ones already
// overwritten.
void from_json(const nlohmann::json& in, CompatibilityRunBoundary& boundary) {
  if (!in.is_object()) throw Json::DecodingError("a run boundary must be an object");
  boundary.id = Json::required<std::string>(in, "id");
  boundary.clientStartedAt = Json::optionalWholeSecondDateISO(in, "clientStartedAt");
  boundary.startedAt = Json::requiredWholeSecondDateISO(in, "startedAt");
  boundary.endedAt = Json::optionalWholeSecondDateISO(in, "endedAt");
}

bool overlapsSteamSession(const history::LocalCompatibilityRunRecord& record, CompatibilityRunBoundary::Date from,
                          CompatibilityRunBoundary::Date to) {
  if (record.startedAt > to) return false;
  if (record.runBoundary) {
    if (record.runBoundary->clientStartedAt && *record.runBoundary->clientStartedAt > to) return false;
    // A closed boundary rules the run out even if the record's own end lies later.
    if (record.runBoundary->endedAt && *record.runBoundary->endedAt < from) return false;
  }
  // A record without an end counts as the instant it started: one begun at 10:00 is outside a
  // period from 10:30, even while its boundary is open.
  return record.endedAt.value_or(record.startedAt) >= from;
}

}  // namespace kelmar::history
