/*
 * Turns a report and its package into one JSON POST and the answer into a receipt. The order
 * inside upload() carries the guarantees: files are redacted first, so the counts, the policy
 * verdict and the final scan see the text that would be sent. Metadata comes later because it
 * includes the replacement count. Each local refusal throws before the transport is used.
 */
#include "diagnosticsupload/DiagnosticsUploadClient.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/Json.h"
#include "base/Text.h"
#include "diagnostics/DiagnosticsUploadPackagePolicy.h"
#include "diagnostics/DiagnosticsUploadPackageReader.h"
#include "diagnostics/DiagnosticsUploadSafetyScanner.h"

namespace kelmar::diagnosticsupload {

namespace {

using diagnostics::DiagnosticsUploadClientError;
using nlohmann::json;

constexpr double kTimeoutSeconds = 30;

// Reads the receipt from the answer's "report" object. A missing or mistyped member throws, so the
// caller never gets a half-filled receipt.
DiagnosticsUploadReceipt decodeReceipt(const std::string& body) {
  const json answer = Json::parse(body);
  const json report = Json::required<json>(answer, "report");
  DiagnosticsUploadReceipt receipt;
  receipt.id = Json::required<std::string>(report, "id");
  receipt.status = Json::required<std::string>(report, "status");
  receipt.scanResult = Json::required<std::string>(report, "scanResult");
  const json matches = Json::required<json>(report, "scanMatches");
  if (!matches.is_array()) throw Json::DecodingError("expected an array for \"scanMatches\"");
  for (const auto& match : matches) receipt.scanMatches.push_back(match.get<diagnostics::DiagnosticsUploadScanMatch>());
  // An absent size and one that is not an integer both become an empty optional, so a single check
  // below rejects either.
  const auto size = report.contains("sizeBytes") ? Json::integerNumber<std::int64_t>(report.at("sizeBytes")) : std::nullopt;
  if (!size) throw Json::DecodingError("expected an integer \"sizeBytes\"");
  receipt.sizeBytes = *size;
  receipt.retentionEndsAt = Json::required<std::string>(report, "retentionEndsAt");
  return receipt;
}

// Digs out error.message from an answer such as {"error":{"message":"Too large"}}. Parsing runs
// with exceptions off, so a body that is not JSON, such as an HTML error page, yields no message
// and the caller can still report the HTTP status. A blank message counts as none; any other is
// returned untrimmed.
std::optional<std::string> errorMessage(const std::string& body) {
  const auto answer = json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return std::nullopt;
  const auto error = answer.find("error");
  if (error == answer.end() || !error->is_object()) return std::nullopt;
  const auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return std::nullopt;
  const auto& text = message->get_ref<const std::string&>();
  if (Text::trimmed(text).empty()) return std::nullopt;
  return text;
}

}  // namespace

DiagnosticsUploadClient::DiagnosticsUploadClient(net::URL baseURL,
                                                 std::shared_ptr<const account::ServiceHTTPTransporting> transport,
                                                 std::function<diagnostics::DiagnosticsRedactor()> makeRedactor)
    : baseURL_(std::move(baseURL)), transport_(std::move(transport)), makeRedactor_(std::move(makeRedactor)) {
  // upload() calls this function without testing it, and calling an empty std::function throws, so
  // the default is settled here.
  if (!makeRedactor_) makeRedactor_ = &diagnostics::DiagnosticsRedactor::forCurrentUser;
}

// Writes every value as a string, numbers and booleans included. Game details are added only for a
// game from a Steam run; other sources leave those keys out. The duration drops its fraction, so
// 12.9 becomes "12", and the bound below 2^63 keeps the cast to a 64-bit integer defined.
std::map<std::string, std::string> DiagnosticsUploadClient::metadata(const DiagnosticsUploadReport& report, Date now,
                                                                     const diagnostics::DiagnosticsRedactor& redactor,
                                                                     std::int64_t redactionReplacementCount) {
  std::map<std::string, std::string> values = {
      {"reportKind", "pending_failure_report"},
      {"createdAt", Json::iso8601(report.createdAt, true)},
      {"uploadedAt", Json::iso8601(now, true)},
      {"trigger", report.trigger},
      {"confidence", report.confidence},
      {"failureCategory", report.failureCategory},
      {"includedLogCount", std::to_string(report.includedLogCount)},
      {"redactionReplacementCount", std::to_string(redactionReplacementCount)},
      {"steamSessionScoped", report.hasSteamSessionID ? "true" : "false"},
  };
  if (report.game && report.game->source == DiagnosticsUploadReport::Game::Source::steamRun) {
    const auto& game = *report.game;
    values["steamAppID"] = std::to_string(game.steamAppID);
    values["gameTitle"] = game.title;
    values["gameExecutableName"] = game.executableName;
    values["backend"] = game.backend;
    if (game.exitCode) values["gameExitCode"] = std::to_string(*game.exitCode);
    // A duration that is no finite whole number of seconds in range is left out.
    if (game.durationSeconds && std::isfinite(*game.durationSeconds) && std::abs(*game.durationSeconds) < 9.2e18)
      values["gameDurationSeconds"] = std::to_string(static_cast<std::int64_t>(std::trunc(*game.durationSeconds)));
  }
  // Runs after the last insertion so that it covers the optional game values too; a value added
  // below this loop would miss it.
  for (auto& [key, value] : values) value = redactor.redact(value).text;
  return values;
}

DiagnosticsUploadReceipt DiagnosticsUploadClient::upload(const DiagnosticsUploadReport& report,
                                                         const std::string& accessToken,
                                                         const components::DeviceIdentity& deviceIdentity, Date now,
                                                         const std::function<void(std::int64_t, std::int64_t)>& onPrepared,
                                                         std::stop_token stop) const {
  // Both refusals come before the package is opened, so a report that may not go out costs no file
  // reads and never reaches onPrepared.
  if (!report.canUpload) throw DiagnosticsUploadClientError::protectedStartupBlocker();
  if (!report.uploadIdempotencyKey) throw DiagnosticsUploadClientError::missingUploadIdempotencyKey();
  // One redactor serves the files, the metadata and the scanner's facts, so all three work from
  // the same user, home folder and host name.
  const auto redactor = makeRedactor_();

  auto files = diagnostics::DiagnosticsUploadPackageReader::uploadFiles(report.packagePath, redactor);
  // The scanner's checks of shape take what no rule of the redactor knows before anything
  // is judged or counted.
  namespace Scanner = diagnostics::DiagnosticsUploadSafetyScanner;
  const Scanner::KnownFacts facts{redactor.username(), redactor.homeDirectory(), redactor.hostName()};
  // An empty map stands in here because the real metadata needs the replacement count, which this
  // pass over the files can still raise.
  std::map<std::string, std::string> noMetadata;
  const auto taken = Scanner::redactShapes(noMetadata, files, facts);
  // Must run before the total is read back from the files on the next line, so that this pass is
  // counted too. The report's own count is used only when the files yield none.
  diagnostics::DiagnosticsUploadPackageReader::addReplacementCounts(taken, files);
  const std::int64_t replacements =
      diagnostics::DiagnosticsUploadPackageReader::redactionReplacementCount(files).value_or(report.redactionReplacementCount);
  // Sums the places taken over all rules: 3 for one rule and 2 for another give 5.
  std::int64_t secondPass = 0;
  for (const auto& [rule, n] : taken) secondPass += n;
  // Called before the policy and the scan, so the caller has the counts even when one of them then
  // refuses the upload.
  if (onPrepared) onPrepared(replacements, secondPass);

  const auto decision = diagnostics::DiagnosticsUploadPackagePolicy::evaluate(files, report.game.has_value());
  if (decision.isBlocked) throw DiagnosticsUploadClientError::protectedStartupBlocker();

  // Lowercasing gives a retry the same key however the UUID's letters were cased when stored.
  const std::string idempotencyKey = Text::asciiLowercased(*report.uploadIdempotencyKey);
  // Either side can raise the flag: a package that is not blocked may still be marked by the
  // policy, and the report's own mark is never cleared.
  const bool protectedStartupBlocker = report.protectedStartupBlocker || decision.protectedStartupBlocker;
  auto metadataMap = metadata(report, now, redactor, replacements);
  std::vector<diagnostics::DiagnosticsUploadFile> noFiles;
  (void)Scanner::redactShapes(metadataMap, noFiles, facts);

  // Checks the final metadata and files together, after the last change to either. A single
  // finding stops the upload, and the findings travel with the error.
  const auto findings = Scanner::scan(metadataMap, files, facts);
  if (!findings.empty()) throw DiagnosticsUploadClientError::localSafetyScanFailed(findings);

  json body = {
      {"deviceIdHash", deviceIdentity.deviceIdHash},
      {"consentConfirmed", true},
      {"packageSchemaVersion", "1"},
      {"uploadIdempotencyKey", idempotencyKey},
      {"protectedStartupBlocker", protectedStartupBlocker},
      {"metadata", metadataMap},
      {"files", files},
  };
  net::URLRequest request;
  request.url = baseURL_.appendingPathComponent("v1/diagnostics/upload").absoluteString();
  request.method = "POST";
  request.headers.set("Accept", "application/json");
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Authorization", "Bearer " + accessToken);
  request.timeoutInterval = kTimeoutSeconds;
  request.body = Json::write(body);

  const auto answer = transport_->data(request, stop);
  const int status = answer.response.statusCode;
  // A 422 is decoded like a success because its body is expected to hold a receipt too. A normal
  // return therefore does not prove acceptance; callers must look at the receipt's status. Any
  // other code, such as 500, throws with the service's message if there is one.
  if ((status >= 200 && status <= 299) || status == 422) return decodeReceipt(answer.body);
  throw DiagnosticsUploadClientError::httpStatus(status, errorMessage(answer.body));
}

}  // namespace kelmar::diagnosticsupload
