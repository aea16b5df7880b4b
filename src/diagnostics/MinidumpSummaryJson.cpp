/*
 * Converts a minidump summary to and from a JSON object. Both functions spell out the same keys,
 * so a renamed or added field must change in both to survive a round trip.
 */
#include "diagnostics/MinidumpSummaryJson.h"

#include "base/Json.h"

namespace kelmar::diagnostics {

void to_json(nlohmann::json& out, const MinidumpSummary& summary) {
  // Starts from a fresh object so that no earlier content of the target remains, such as a fault
  // key this summary lacks.
  out = nlohmann::json::object();
  Json::setOptional(out, "faultingModule", summary.faultingModule);
  Json::setOptional(out, "faultingOffset", summary.faultingOffset);
  out["exceptionCode"] = summary.exceptionCode;
  out["exceptionAddress"] = summary.exceptionAddress;
  out["moduleCount"] = summary.moduleCount;
  out["modules"] = summary.modules;
  out["truncated"] = summary.truncated;
}

void from_json(const nlohmann::json& in, MinidumpSummary& summary) {
  summary.faultingModule = Json::optional<std::string>(in, "faultingModule");
  summary.faultingOffset = Json::optional<std::uint64_t>(in, "faultingOffset");
  // The numeric types match the struct's fields; the address needs all 64 bits.
  summary.exceptionCode = Json::required<std::uint32_t>(in, "exceptionCode");
  summary.exceptionAddress = Json::required<std::uint64_t>(in, "exceptionAddress");
  summary.moduleCount = Json::required<std::int64_t>(in, "moduleCount");
  summary.modules = Json::required<std::vector<std::string>>(in, "modules");
  summary.truncated = Json::required<bool>(in, "truncated");
}

}  // namespace kelmar::diagnostics
