#pragma once
// A loopback stand-in for the service's diagnostics upload endpoint:
//   POST v1/diagnostics/upload   one report with its package files
// It records every request, answers the scripted answers in order (any status and
// body: a 2xx or 422 receipt, a 503 error body, ...) and then accepts, and answers a
// repeated uploadIdempotencyKey with the first receipt given for that key.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/LoopbackServer.h"

namespace kelmar::testing {

class DiagnosticsUploadService {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::optional<std::string> authorization;
    std::optional<std::string> contentType;
    std::optional<std::string> accept;
    std::string body;  // as received
  };

  // Installs the handler on `server`, which must outlive this object's use.
  explicit DiagnosticsUploadService(LoopbackServer& server);
  DiagnosticsUploadService(const DiagnosticsUploadService&) = delete;
  DiagnosticsUploadService& operator=(const DiagnosticsUploadService&) = delete;

  // The next answer not yet given.
  void script(int status, nlohmann::json body);
  // An accepted receipt's "report" object, as the service sends it.
  static nlohmann::json receipt(const std::string& id, const std::string& status = "accepted",
                                nlohmann::json scanMatches = nlohmann::json::array());

  std::vector<Request> requests() const;
  // Called on the server's thread after each upload was answered, with the request and
  // the id of the report its receipt names (empty for an answer without one). Set it
  // before the first upload.
  void onUpload(std::function<void(const Request&, const std::string& reportID)> observer);

 private:
  // Records the upload and picks its answer; sets the status.
  nlohmann::json answerUpload(const Request& received, int& status);

  mutable std::mutex mutex_;
  std::deque<std::pair<int, nlohmann::json>> scripted_;
  std::map<std::string, nlohmann::json> receiptsByKey_;
  std::vector<Request> requests_;
  std::function<void(const Request&, const std::string&)> onUpload_;
};

}  // namespace kelmar::testing
