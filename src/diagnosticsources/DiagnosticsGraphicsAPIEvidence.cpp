/*
 * Finds the Direct3D 11 and 12 statements in collected Unity player logs and converts each finding
 * to and from JSON. It reads no files itself: the sources must have been collected before, with
 * their capture dates and game paths still in the text. Each source passes the cheap checks on
 * folder, name and date before its text is parsed.
 */
#include "diagnosticsources/DiagnosticsGraphicsAPIEvidence.h"

#include <algorithm>
#include <set>
#include <nlohmann/json.hpp>

#include "base/Json.h"
#include "base/Text.h"
#include "diagnostics/DiagnosticsCrashOwnership.h"
#include "library/ObservedBackendRecord.h"

namespace kelmar::diagnosticsources {

namespace Declarations = library::EngineGraphicsDeclarations;

void to_json(nlohmann::json& out, const DiagnosticsGraphicsAPIEvidence& evidence) {
  out = nlohmann::json::object();
  out["api"] = std::string(library::rawValue(evidence.api));
  out["kind"] = std::string(library::rawValue(evidence.kind));
  out["source"] = evidence.source;
  out["logModifiedAt"] = Json::encodeDateISO(evidence.logModifiedAt);
}

void from_json(const nlohmann::json& in, DiagnosticsGraphicsAPIEvidence& evidence) {
  // Both names are looked up before the first assignment, so an unknown one throws with the
  // evidence untouched.
  const auto api = library::observedGraphicsAPIFromRaw(Json::required<std::string>(in, "api"));
  const auto kind = library::declarationKindFromRawValue(Json::required<std::string>(in, "kind"));
  if (!api || !kind) throw Json::DecodingError("unknown graphics API or kind");
  evidence.api = *api;
  evidence.kind = *kind;
  evidence.source = Json::required<std::string>(in, "source");
  evidence.logModifiedAt = Json::requiredDateISO(in, "logModifiedAt");
}

std::vector<DiagnosticsGraphicsAPIEvidence> DiagnosticsPackageBuilder::graphicsAPIEvidence(
    const std::vector<diagnostics::CollectedLogSource>& sources, const history::DiagnosticsCompatibilityRunSnapshot& run,
    diagnostics::DiagnosticsDate now) {
  std::vector<DiagnosticsGraphicsAPIEvidence> found;
  const auto gameRoot = library::EngineGraphicsDeclarations::installationRoot(run.executablePath);
  // Without a game folder of its own, no log could be tied to the run, so there are no findings.
  if (!gameRoot) return found;
  // A run without an end is searched up to now; both bounds count as inside.
  const diagnostics::DiagnosticsDate start = run.startedAt, end = diagnostics::evidenceEndedAt(run).value_or(now);
  for (const auto& source : sources) {
    if (source.destinationSubdirectory != "logs/games") continue;
    // The slash makes the whole file name match in any case: "game/x/Player.log" counts,
    // "game/x/Player-prev.log" does not.
    if (!Text::lowercased(source.displayName).ends_with("/player.log")) continue;
    if (source.capturedAt < start || source.capturedAt > end) continue;
    // The log is the run's only when every game folder it names is the run's own.
    if (library::EngineGraphicsDeclarations::unityInstallationRoots(source.text) != std::set<std::string>{*gameRoot}) continue;
    for (const auto& declaration : library::EngineGraphicsDeclarations::unity(source.text)) {
      if (declaration.api != library::ObservedGraphicsAPI::direct3D11 &&
          declaration.api != library::ObservedGraphicsAPI::direct3D12) {
        continue;
      }
      DiagnosticsGraphicsAPIEvidence evidence{declaration.api, declaration.kind, "unity-player-log", source.capturedAt};
      // Equality includes the log's date, so a line repeated in one log gives one finding, while
      // the same statement in two logs of different dates gives two.
      if (std::find(found.begin(), found.end(), evidence) == found.end()) found.push_back(std::move(evidence));
    }
  }
  return found;
}

}  // namespace kelmar::diagnosticsources
