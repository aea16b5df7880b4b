/*
 * Answers diagnostics uploads from three sources in order: the receipt already given for the same
 * idempotency key, the next scripted answer, or a fresh accepted receipt. The route handler copies
 * the request, lets answerUpload record it and choose the answer under mutex_, and then tells the
 * observer which report was named.
 */
#include "support/DiagnosticsUploadService.h"

#include <utility>

namespace kelmar::testing {

namespace {

std::optional<std::string> header(const httplib::Request& request, const char* name) {
  // Keeps a missing header apart from an empty one; get_header_value returns "" for both.
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

}  // namespace

DiagnosticsUploadService::DiagnosticsUploadService(LoopbackServer& server) {
  // The handler captures `this`, so the object must exist for as long as the server can receive
  // uploads.
  server.server().Post("/v1/diagnostics/upload", [this](const httplib::Request& request, httplib::Response& response) {
    Request received{request.method, request.path, header(request, "Authorization"), header(request, "Content-Type"),
                     header(request, "Accept"), request.body};
    const nlohmann::json answer = answerUpload(received, response.status);
    response.set_content(answer.dump(), "application/json");
    std::string reportID;
    // A scripted body can have any shape, so each level is checked before it is read.
    if (answer.is_object() && answer.contains("report") && answer["report"].is_object() &&
        answer["report"].contains("id") && answer["report"]["id"].is_string())
      reportID = answer["report"]["id"].get<std::string>();
    // mutex_ is free again here, so the observer may call requests() or script().
    if (onUpload_) onUpload_(received, reportID);
  });
}

nlohmann::json DiagnosticsUploadService::answerUpload(const Request& received, int& status) {
  std::lock_guard lock(mutex_);
  requests_.push_back(received);
  const auto body = nlohmann::json::parse(received.body, nullptr, false);
  std::string key;
  if (body.is_object() && body.contains("uploadIdempotencyKey") && body["uploadIdempotencyKey"].is_string())
    key = body["uploadIdempotencyKey"].get<std::string>();
  // A repeat gets 200 whatever the first status was, and uses up no scripted answer.
  if (const auto known = receiptsByKey_.find(key); !key.empty() && known != receiptsByKey_.end()) {
    status = 200;
    return known->second;
  }
  status = 201;
  // The number counts all recorded uploads, repeats included: after an upload and its repeat, a
  // new key gets "remote-3".
  nlohmann::json answer = {{"report", receipt("remote-" + std::to_string(requests_.size()))}};
  if (!scripted_.empty()) {
    std::tie(status, answer) = std::move(scripted_.front());
    scripted_.pop_front();
  }
  // Other statuses are not remembered, so a retry is handled afresh: after a scripted 503 the same
  // key gets the next answer, and that one is kept if it is a receipt.
  const bool isReceipt = (status >= 200 && status <= 299) || status == 422;
  if (isReceipt && !key.empty() && answer.is_object() && answer.contains("report")) receiptsByKey_[key] = answer;
  return answer;
}

void DiagnosticsUploadService::onUpload(std::function<void(const Request&, const std::string&)> observer) {
  onUpload_ = std::move(observer);
}

void DiagnosticsUploadService::script(int status, nlohmann::json body) {
  std::lock_guard lock(mutex_);
  scripted_.emplace_back(status, std::move(body));
}

nlohmann::json DiagnosticsUploadService::receipt(const std::string& id, const std::string& status, nlohmann::json scanMatches) {
  return {{"id", id},
          {"status", status},
          {"scanResult", status == "accepted" ? "clean" : "blocked"},
          {"scanMatches", std::move(scanMatches)},
          {"sizeBytes", 2048},
          {"retentionEndsAt", "2027-01-16T00:00:00Z"}};
}

std::vector<DiagnosticsUploadService::Request> DiagnosticsUploadService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace kelmar::testing
