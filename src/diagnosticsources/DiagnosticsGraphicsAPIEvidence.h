#pragma once
// Which Direct3D version a Unity game asked for and reported during the selected run,
// read from the Unity player logs the collection already holds: a log counts only when
// it was written during the run and the paths it names place it in the run's own game
// folder. Pure; nothing throws.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "diagnostics/DiagnosticsRecords.h"
#include "history/DiagnosticsCompatibilityRunSnapshot.h"
#include "library/EngineGraphicsDeclarations.h"

namespace kelmar::diagnosticsources {

// One graphics API finding of a run.
struct DiagnosticsGraphicsAPIEvidence {
  using Kind = library::EngineGraphicsDeclaration::Kind;
  library::ObservedGraphicsAPI api = library::ObservedGraphicsAPI::direct3D11;
  Kind kind = Kind::requestedAPI;
  std::string source;
  diagnostics::DiagnosticsDate logModifiedAt{};
  bool operator==(const DiagnosticsGraphicsAPIEvidence&) const = default;
};

// Under the field names; the date in ISO 8601 with its fraction.
void to_json(nlohmann::json& out, const DiagnosticsGraphicsAPIEvidence& evidence);
void from_json(const nlohmann::json& in, DiagnosticsGraphicsAPIEvidence& evidence);

namespace DiagnosticsPackageBuilder {

// In order of first appearance, source by source and line by line; equal findings once.
std::vector<DiagnosticsGraphicsAPIEvidence> graphicsAPIEvidence(const std::vector<diagnostics::CollectedLogSource>& sources,
                                                                const history::DiagnosticsCompatibilityRunSnapshot& run,
                                                                diagnostics::DiagnosticsDate now);

}  // namespace DiagnosticsPackageBuilder

}  // namespace kelmar::diagnosticsources
