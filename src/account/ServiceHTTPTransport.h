#pragma once
// Every request to the product's service goes through this transport. Requests to the
// service's host carry the application's version and build; answers from that host
// are watched for 401 on a request with credentials (the served sign-in project is
// rechecked) and 426 (the application must be upgraded).
#include <functional>
#include <stop_token>
#include <string>

#include "net/URLSession.h"
#include "base/Error.h"

namespace kelmar::account {

// Errors of the service clients. They carry no user-facing text; screens word them.
class ServiceClientError : public Error {
 public:
  enum class Case { invalidExpiration, invalidResponse };
  static ServiceClientError invalidExpiration(std::string text);
  static ServiceClientError invalidResponse();

  Case kase() const { return case_; }
  // The unreadable date text of invalidExpiration.
  const std::string& text() const { return text_; }
  std::string description() const override;
  bool operator==(const ServiceClientError& other) const { return case_ == other.case_ && text_ == other.text_; }

 private:
  ServiceClientError(Case c, std::string text);
  Case case_;
  std::string text_;
};

// Posted on the main thread, with no object, for every 426 answer from the service.
inline constexpr const char* kAppUpdateRequiredNotification = "KelmarAppUpdateRequired";

inline constexpr const char* kAppVersionHeader = "X-Kelmar-App-Version";
inline constexpr const char* kAppBuildHeader = "X-Kelmar-App-Build";

struct ServiceHTTPResponse {
  std::string body;
  net::HTTPURLResponse response;
};

class ServiceHTTPTransporting {
 public:
  virtual ~ServiceHTTPTransporting() = default;
  // Sends `request` and returns the answer whatever its status; each client judges the
  // status. Blocks the calling worker thread.
  virtual ServiceHTTPResponse data(const net::URLRequest& request, std::stop_token stop = {}) const = 0;
};

// What the transport starts on the two watched statuses. Both return at once.
struct ServiceStatusReactions {
  std::function<void()> recheckServedProject;  // 401 on a request with credentials
  std::function<void()> announceUpdateRequired;  // 426

  // The application's reactions: a background recheck of the served sign-in project,
  // and kAppUpdateRequiredNotification posted from the main thread.
  static const ServiceStatusReactions& live();
};

class ServiceHTTPTransport final : public ServiceHTTPTransporting {
 public:
  explicit ServiceHTTPTransport(net::URLSession& session = net::URLSession::shared(),
                                ServiceStatusReactions reactions = ServiceStatusReactions::live());

  ServiceHTTPResponse data(const net::URLRequest& request, std::stop_token stop = {}) const override;

  net::URLSession& session() const { return *session_; }

  static void observeWorkerStatus(int statusCode, bool authenticated,
                                  const ServiceStatusReactions& reactions = ServiceStatusReactions::live());

 private:
  net::URLSession* session_;
  ServiceStatusReactions reactions_;
};

}  // namespace kelmar::account
