#pragma once
// The records the upload side passes between its parts: a package file as sent, one
// finding of a safety scan (also what the service returns in a receipt), and the
// failures of an upload. The failure report flow words the failures; they carry no
// user-facing text here.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"

namespace kelmar::diagnostics {

struct DiagnosticsUploadFile {
  std::string path;  // relative, forward slashes, account numbers replaced
  std::string content;
  std::string contentType;  // "application/json", "text/x-log" or "text/plain"
  bool operator==(const DiagnosticsUploadFile&) const = default;
};
void to_json(nlohmann::json& out, const DiagnosticsUploadFile& file);
// Throws Json::DecodingError unless all three members are strings.
void from_json(const nlohmann::json& in, DiagnosticsUploadFile& file);

struct DiagnosticsUploadScanMatch {
  std::string rule;
  std::int64_t count = 0;
  bool operator==(const DiagnosticsUploadScanMatch&) const = default;
};
void to_json(nlohmann::json& out, const DiagnosticsUploadScanMatch& match);
// Throws Json::DecodingError unless "rule" is a string and "count" an integer.
void from_json(const nlohmann::json& in, DiagnosticsUploadScanMatch& match);

class DiagnosticsUploadClientError : public Error {
 public:
  enum class Case {
    httpStatus,
    localSafetyScanFailed,
    fileTooLarge,
    tooManyFiles,
    invalidResponse,
    missingPackage,
    noUploadableFiles,
    protectedStartupBlocker,
    missingUploadIdempotencyKey,
  };

  static DiagnosticsUploadClientError httpStatus(int statusCode, std::optional<std::string> message);
  static DiagnosticsUploadClientError localSafetyScanFailed(std::vector<DiagnosticsUploadScanMatch> matches);
  static DiagnosticsUploadClientError fileTooLarge(std::string relativePath);
  static DiagnosticsUploadClientError tooManyFiles(std::int64_t count);
  static DiagnosticsUploadClientError invalidResponse();
  static DiagnosticsUploadClientError missingPackage();
  static DiagnosticsUploadClientError noUploadableFiles();
  static DiagnosticsUploadClientError protectedStartupBlocker();
  static DiagnosticsUploadClientError missingUploadIdempotencyKey();

  Case kase() const { return case_; }
  int statusCode() const { return statusCode_; }
  const std::optional<std::string>& message() const { return message_; }
  const std::vector<DiagnosticsUploadScanMatch>& matches() const { return matches_; }
  const std::string& relativePath() const { return relativePath_; }
  std::int64_t count() const { return count_; }

  // Technical, for logs.
  std::string description() const override;
  bool operator==(const DiagnosticsUploadClientError& other) const {
    return case_ == other.case_ && statusCode_ == other.statusCode_ && message_ == other.message_ &&
           matches_ == other.matches_ && relativePath_ == other.relativePath_ && count_ == other.count_;
  }

 private:
  explicit DiagnosticsUploadClientError(Case c);
  Case case_;
  int statusCode_ = 0;
  std::optional<std::string> message_;
  std::vector<DiagnosticsUploadScanMatch> matches_;
  std::string relativePath_;
  std::int64_t count_ = 0;
};

}  // namespace kelmar::diagnostics
