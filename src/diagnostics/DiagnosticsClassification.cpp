/*
 * Ranks failure categories for breaking ties and moves evidence and classifications to and from
 * JSON. A classification's list goes through the evidence overloads item by item, which the
 * library finds by argument type, so each writer and its reader must agree on the key names.
 */
#include "diagnostics/DiagnosticsClassification.h"

#include "base/Json.h"

namespace kelmar::diagnostics {

int priorityIndex(DiagnosticsFailureCategory category) {
  switch (category) {
    case DiagnosticsFailureCategory::runtimeMissingComponent: return 0;
    case DiagnosticsFailureCategory::graphicsBackendFailure: return 1;
    case DiagnosticsFailureCategory::mediaFailure: return 2;
    case DiagnosticsFailureCategory::steamOverlayOrEOS: return 3;
    case DiagnosticsFailureCategory::antiCheatOrDRM: return 4;
    case DiagnosticsFailureCategory::networkFailure: return 5;
    case DiagnosticsFailureCategory::gameBugOrContent: return 6;
    case DiagnosticsFailureCategory::unknown: return 7;
  }
  // Reached only by a value outside the enumerators, which then ranks last, level with unknown.
  // With no default label, a compiler can warn when a new category lacks a case.
  return 7;
}

void to_json(nlohmann::json& out, const DiagnosticsEvidence& evidence) {
  out = nlohmann::json::object();
  out["category"] = evidence.category;
  out["rule"] = evidence.rule;
  out["source"] = evidence.source;
  out["line"] = evidence.line;
}

void from_json(const nlohmann::json& in, DiagnosticsEvidence& evidence) {
  evidence.category = Json::required<DiagnosticsFailureCategory>(in, "category");
  evidence.rule = Json::required<std::string>(in, "rule");
  evidence.source = Json::required<std::string>(in, "source");
  evidence.line = Json::required<std::string>(in, "line");
}

void to_json(nlohmann::json& out, const DiagnosticsClassification& classification) {
  out = nlohmann::json::object();
  out["primaryCategory"] = classification.primaryCategory;
  out["evidence"] = classification.evidence;
}

// If evidence fails to decode, primaryCategory has already been replaced, so after an error the
// object is half read.
void from_json(const nlohmann::json& in, DiagnosticsClassification& classification) {
  classification.primaryCategory = Json::required<DiagnosticsFailureCategory>(in, "primaryCategory");
  classification.evidence = Json::required<std::vector<DiagnosticsEvidence>>(in, "evidence");
}

}  // namespace kelmar::diagnostics
