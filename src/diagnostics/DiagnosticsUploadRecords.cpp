/*
 * Converts the upload records to and from JSON and builds the upload error. Reading is strict: a
 * missing or wrongly typed member throws, and the target is assigned only after all its members
 * were read, so a failure leaves it unchanged. Each error factory starts from its Case and fills
 * just the fields that case carries; the others keep their defaults, which equality also compares.
 */
#include "diagnostics/DiagnosticsUploadRecords.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/Json.h"

namespace kelmar::diagnostics {

namespace {

constexpr const char* kDomain = "Kelmar.DiagnosticsUploadClientError";

// The type is checked before the value is taken, so bad input surfaces as a DecodingError naming
// the key and not as the JSON library's own exception. An empty string is accepted.
std::string requiredString(const nlohmann::json& in, const char* key) {
  if (!in.is_object() || !in.contains(key) || !in.at(key).is_string())
    throw Json::DecodingError(std::string("expected a string \"") + key + "\"");
  return in.at(key).get<std::string>();
}

}  // namespace

void to_json(nlohmann::json& out, const DiagnosticsUploadFile& file) {
  out = {{"path", file.path}, {"content", file.content}, {"contentType", file.contentType}};
}

void from_json(const nlohmann::json& in, DiagnosticsUploadFile& file) {
  file = {requiredString(in, "path"), requiredString(in, "content"), requiredString(in, "contentType")};
}

void to_json(nlohmann::json& out, const DiagnosticsUploadScanMatch& match) {
  out = {{"rule", match.rule}, {"count", match.count}};
}

void from_json(const nlohmann::json& in, DiagnosticsUploadScanMatch& match) {
  // Reading the rule first also rejects input that is no object, before "count" is looked up.
  auto rule = requiredString(in, "rule");
  // A missing count and one that is not an integer both end up absent and throw the same error.
  const auto count = in.contains("count") ? Json::integerNumber<std::int64_t>(in.at("count")) : std::nullopt;
  if (!count) throw Json::DecodingError("expected an integer \"count\"");
  match = {std::move(rule), *count};
}

// The enumerator's position becomes the error code: httpStatus is 0, fileTooLarge 2. Inserting or
// reordering cases changes the codes of those behind them.
DiagnosticsUploadClientError::DiagnosticsUploadClientError(Case c)
    : Error(kDomain, static_cast<long>(c)), case_(c) {}

DiagnosticsUploadClientError DiagnosticsUploadClientError::httpStatus(int statusCode, std::optional<std::string> message) {
  DiagnosticsUploadClientError e(Case::httpStatus);
  e.statusCode_ = statusCode;
  e.message_ = std::move(message);
  return e;
}
DiagnosticsUploadClientError DiagnosticsUploadClientError::localSafetyScanFailed(
    std::vector<DiagnosticsUploadScanMatch> matches) {
  DiagnosticsUploadClientError e(Case::localSafetyScanFailed);
  e.matches_ = std::move(matches);
  return e;
}
DiagnosticsUploadClientError DiagnosticsUploadClientError::fileTooLarge(std::string relativePath) {
  DiagnosticsUploadClientError e(Case::fileTooLarge);
  e.relativePath_ = std::move(relativePath);
  return e;
}
// Carries the number of files found, not the limit.
DiagnosticsUploadClientError DiagnosticsUploadClientError::tooManyFiles(std::int64_t count) {
  DiagnosticsUploadClientError e(Case::tooManyFiles);
  e.count_ = count;
  return e;
}
// These cases carry no details, so two errors of the same case compare equal.
DiagnosticsUploadClientError DiagnosticsUploadClientError::invalidResponse() { return DiagnosticsUploadClientError(Case::invalidResponse); }
DiagnosticsUploadClientError DiagnosticsUploadClientError::missingPackage() { return DiagnosticsUploadClientError(Case::missingPackage); }
DiagnosticsUploadClientError DiagnosticsUploadClientError::noUploadableFiles() { return DiagnosticsUploadClientError(Case::noUploadableFiles); }
DiagnosticsUploadClientError DiagnosticsUploadClientError::protectedStartupBlocker() {
  return DiagnosticsUploadClientError(Case::protectedStartupBlocker);
}
DiagnosticsUploadClientError DiagnosticsUploadClientError::missingUploadIdempotencyKey() {
  return DiagnosticsUploadClientError(Case::missingUploadIdempotencyKey);
}

std::string DiagnosticsUploadClientError::description() const {
  switch (case_) {
    // Status 503 with the message "busy" reads "diagnostics upload answered HTTP 503: busy";
    // without a message the text ends after the number.
    case Case::httpStatus: return "diagnostics upload answered HTTP " + std::to_string(statusCode_) + (message_ ? ": " + *message_ : "");
    case Case::localSafetyScanFailed: {
      std::string text = "local safety scan found:";
      // Matches of email 2 and uuid 1 read "local safety scan found: email=2 uuid=1".
      for (const auto& m : matches_) text += " " + m.rule + "=" + std::to_string(m.count);
      return text;
    }
    case Case::fileTooLarge: return "package file too large: " + relativePath_;
    case Case::tooManyFiles: return "package has too many files: " + std::to_string(count_);
    case Case::invalidResponse: return "invalid diagnostics upload response";
    case Case::missingPackage: return "diagnostic package missing";
    case Case::noUploadableFiles: return "diagnostic package has no uploadable files";
    case Case::protectedStartupBlocker: return "protected game startup blocker: not uploaded";
    case Case::missingUploadIdempotencyKey: return "report has no upload idempotency key";
  }
  // The switch has no default label, so compilers that warn about unhandled enumerators can point
  // out a new case; this line answers for a value outside the enumeration.
  return "diagnostics upload failed";
}

}  // namespace kelmar::diagnostics
