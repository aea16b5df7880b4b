#pragma once
// What the failure log classifier concludes from a package's logs, and what one
// package build hands the report factory. Plain values, compared field by field; the
// classification is written as the package's "classification.json".
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "diagnostics/DiagnosticsRedactor.h"
#include "history/DiagnosticsFailureCategory.h"

namespace kelmar::diagnostics {

using history::DiagnosticsFailureCategory;

// The tie-break rank of a category (lower wins): networkFailure ranks before
// gameBugOrContent although it is declared after it.
int priorityIndex(DiagnosticsFailureCategory category);

// One matched line.
struct DiagnosticsEvidence {
  DiagnosticsFailureCategory category = DiagnosticsFailureCategory::unknown;
  std::string rule;
  std::string source;
  std::string line;
  bool operator==(const DiagnosticsEvidence&) const = default;
};

struct DiagnosticsClassification {
  DiagnosticsFailureCategory primaryCategory = DiagnosticsFailureCategory::unknown;
  std::vector<DiagnosticsEvidence> evidence;
  std::size_t evidenceCount() const { return evidence.size(); }
  bool operator==(const DiagnosticsClassification&) const = default;
};

// Every key written; every key required when read (Json::DecodingError otherwise, and
// for a category text that is not one of the eight).
void to_json(nlohmann::json& out, const DiagnosticsEvidence& evidence);
void from_json(const nlohmann::json& in, DiagnosticsEvidence& evidence);
void to_json(nlohmann::json& out, const DiagnosticsClassification& classification);
void from_json(const nlohmann::json& in, DiagnosticsClassification& classification);

// What one package build returns.
struct DiagnosticsPackageResult {
  std::filesystem::path packageURL;
  DiagnosticsClassification classification;
  DiagnosticsRedactionSummary redactionSummary;
  std::int64_t includedLogCount = 0;  // texts handed to the classifier
  bool protectedStartupBlocker = false;
  bool operator==(const DiagnosticsPackageResult&) const = default;
};

}  // namespace kelmar::diagnostics
