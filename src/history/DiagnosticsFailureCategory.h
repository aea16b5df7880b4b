#pragma once
// The failure classes a run record, a run snapshot and a failure report carry. Kept
// here, beside the run records that store it and below the failure reports, because the
// outcomes' and the evidence's rules read the records too: none of them need reach up
// into the reports' folder for it.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kelmar::history {

// One byte: the run records hold it by the hundred thousand.
enum class DiagnosticsFailureCategory : std::uint8_t {
  runtimeMissingComponent,
  graphicsBackendFailure,
  mediaFailure,
  steamOverlayOrEOS,
  antiCheatOrDRM,
  gameBugOrContent,
  networkFailure,
  unknown,
};

// "runtime_missing_component", ..., "unknown".
std::string_view rawValue(DiagnosticsFailureCategory category);
std::optional<DiagnosticsFailureCategory> diagnosticsFailureCategoryFromRaw(std::string_view text);

// Stored as its text; another text throws Json::DecodingError.
void to_json(nlohmann::json& out, DiagnosticsFailureCategory category);
void from_json(const nlohmann::json& in, DiagnosticsFailureCategory& category);

}  // namespace kelmar::history
