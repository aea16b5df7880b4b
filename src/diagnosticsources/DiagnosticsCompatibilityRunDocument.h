#pragma once
// The package's "compatibility-run.json": the selected run as run history condensed it,
// with the graphics API findings of the package's logs and the system samples of the
// run's time window beside it (these two come from floors above run history, so they
// are joined to the run here rather than stored in it). The redacted copy is what the
// package writes; the report key never leaves memory.
#include <cstddef>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "diagnostics/DiagnosticsRecords.h"
#include "diagnostics/DiagnosticsRedactor.h"
#include "diagnosticsources/DiagnosticsGraphicsAPIEvidence.h"
#include "history/DiagnosticsCompatibilityRunSnapshot.h"
#include "steam/SystemResources.h"

namespace kelmar::diagnosticsources {

struct DiagnosticsCompatibilityRunDocument {
  history::DiagnosticsCompatibilityRunSnapshot run;
  std::optional<std::vector<DiagnosticsGraphicsAPIEvidence>> graphicsAPIEvidence;
  std::optional<std::vector<steam::SystemResourceSample>> systemDuringRun;
  bool operator==(const DiagnosticsCompatibilityRunDocument&) const = default;

  // The earlier of the run's end and its attribution end, of those present.
  std::optional<diagnostics::DiagnosticsDate> evidenceEndedAt() const;
};

namespace DiagnosticsPackageBuilder {

inline constexpr std::size_t kRunResourceSampleLimit = 12;

// Game name, executable names and paths and the excerpt lines redacted (counts
// dropped); the report key, the evidence's initialisation flag and scanner version left
// out; without samples of its own, the resource log's last 12 from 30 s before the start
// to 5 s after the evidence end (or now), none leaving the key absent.
DiagnosticsCompatibilityRunDocument redactedCompatibilityRun(
    const DiagnosticsCompatibilityRunDocument& document, const diagnostics::DiagnosticsRedactor& redactor, diagnostics::DiagnosticsDate now,
    const std::function<std::vector<steam::SystemResourceSample>(diagnostics::DiagnosticsDate, diagnostics::DiagnosticsDate, std::size_t)>& samples =
        steam::SystemResourceLog::samples);

}  // namespace DiagnosticsPackageBuilder

nlohmann::json encode(const DiagnosticsCompatibilityRunDocument& document);
// Requires the nine keys always written. Throws Json::DecodingError.
DiagnosticsCompatibilityRunDocument decodeCompatibilityRunDocument(const nlohmann::json& json);

}  // namespace kelmar::diagnosticsources
