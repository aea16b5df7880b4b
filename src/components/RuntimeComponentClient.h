#pragma once
// The system's only client of the service's runtime-component endpoints: the
// signed-in component feed (GET v1/runtime/components) and the download-ticket
// exchange (POST v1/runtime/components/download-ticket). It also carries what the
// resumable download needs (clock, sleeping, stall limit, device identity).
//
// Immutable once made; safe to copy and to share between threads. Every wait goes
// through `sleep`, so a cancelled caller stops waiting with CancellationError.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "account/AccessTokenProviding.h"
#include "account/RuntimeComponentAppIdentity.h"
#include "account/ServiceHTTPTransport.h"
#include "net/URL.h"
#include "net/URLSession.h"
#include "async/Clock.h"
#include "components/DeviceIdentity.h"
#include "components/RuntimeComponentFetching.h"
#include "components/RuntimeComponentID.h"
#include "components/RuntimeComponentModels.h"
#include "components/RuntimeComponentWire.h"
#include "base/Error.h"

namespace kelmar::components {

using account::RuntimeComponentAppIdentity;

// The body of a ticket request; all four keys are always sent.
struct RuntimeComponentDownloadTicketRequest {
  std::string deviceIdHash;
  std::string componentID;  // raw value
  std::string artifactKey;
  std::string checksumSHA256;

  nlohmann::json encode() const;
  bool operator==(const RuntimeComponentDownloadTicketRequest&) const = default;
};

// A ticket answer outside 200 to 299. The download loop decides what it means.
class RuntimeComponentTicketHTTPError : public Error {
 public:
  RuntimeComponentTicketHTTPError(int statusCode, std::string componentID, std::optional<long long> retryAfter);
  int statusCode() const { return statusCode_; }
  const std::string& componentID() const { return componentID_; }
  const std::optional<long long>& retryAfter() const { return retryAfter_; }
  bool operator==(const RuntimeComponentTicketHTTPError& other) const {
    return statusCode_ == other.statusCode_ && componentID_ == other.componentID_ && retryAfter_ == other.retryAfter_;
  }

 private:
  int statusCode_;
  std::string componentID_;
  std::optional<long long> retryAfter_;
};

class RuntimeComponentClient {
 public:
  using AppIdentityProvider = std::function<RuntimeComponentAppIdentity()>;
  using Now = std::function<async::WallTime()>;
  // Waits the given time; throws CancellationError when `stop` ends the wait.
  using Sleep = std::function<void(async::Seconds, std::stop_token)>;

  static constexpr double kDefaultStallLimit = 300;
  static constexpr double kRequestTimeout = 20;
  // The most body bytes of a feed and of a ticket answer: far above any real one.
  static constexpr std::uint64_t kMaximumFeedBytes = 8 * 1024 * 1024;
  static constexpr std::uint64_t kMaximumTicketBytes = 256 * 1024;
  static constexpr int kFeedAttempts = 3;
  static constexpr long long kMinimumRateLimitWait = 1;
  static constexpr long long kMaximumRateLimitWait = 3600;

  // Empty providers and closures take the defaults: this machine's identity, the main
  // bundle's version and build, the system clock and a real sleep. The token provider
  // is required here; standard() supplies the stored-session one.
  RuntimeComponentClient(net::URL baseURL, std::shared_ptr<account::ServiceHTTPTransporting> transport,
                         std::shared_ptr<account::AccessTokenProviding> tokenProvider,
                         std::shared_ptr<DeviceIdentityProviding> deviceIdentityProvider = nullptr,
                         AppIdentityProvider appIdentityProvider = {}, double stallLimit = kDefaultStallLimit,
                         Now now = {}, Sleep sleep = {});

  const net::URL& baseURL() const { return baseURL_; }
  const std::shared_ptr<account::ServiceHTTPTransporting>& transport() const { return transport_; }
  const std::shared_ptr<account::AccessTokenProviding>& tokenProvider() const { return tokenProvider_; }
  const std::shared_ptr<DeviceIdentityProviding>& deviceIdentityProvider() const { return deviceIdentityProvider_; }
  const AppIdentityProvider& appIdentityProvider() const { return appIdentityProvider_; }
  double stallLimit() const { return stallLimit_; }
  const Now& now() const { return now_; }
  const Sleep& sleep() const { return sleep_; }

  // The feed for a platform and channel, flattened. At most three requests: a 429 with
  // a numeric Retry-After is waited out (1 to 3600 s) and asked again; any other status
  // outside 2xx fails with downloadFailed("feed HTTP <status>").
  RuntimeComponentFeed fetchComponents(const std::string& platform, const std::string& channel,
                                       std::stop_token stop = {}) const;

  // On a 429 with a number: sleeps that many seconds clamped to 1...3600 and answers
  // true; otherwise answers false at once.
  bool waitOutRateLimit(int status, std::optional<long long> retryAfter, std::stop_token stop = {}) const;

  // The provider's token as given; authenticationRequired when there is none or it is
  // blank. The provider's own failures pass through.
  std::string requireAccessToken(async::WallTime now, std::stop_token stop = {}) const;

  net::URLRequest makeDownloadTicketRequest(const RuntimeComponentRelease& release, const std::string& accessToken,
                                                const DeviceIdentity& identity) const;
  // The ticket, or RuntimeComponentTicketHTTPError for a status outside 2xx. Never waits
  // or retries.
  RuntimeComponentDownloadTicket requestDownloadTicket(const RuntimeComponentRelease& release,
                                                       const std::string& accessToken, const DeviceIdentity& identity,
                                                       std::stop_token stop = {}) const;

  // Retry-After as whole seconds: the value trimmed of spaces and tabs, read as a
  // decimal integer with an optional sign; absent for anything else (a date included).
  static std::optional<long long> retryAfterSeconds(const net::HTTPURLResponse& response);
  static std::optional<long long> retryAfterSeconds(std::string_view value);

  // A client with every default: the stored sign-in session's token provider (the
  // current configuration's secret-store item, account "supabase-session", a refresher
  // without a preconfigured client, 60 s of expiry leeway).
  static RuntimeComponentClient standard(net::URL baseURL,
                                         std::shared_ptr<account::ServiceHTTPTransporting> transport);
  static std::shared_ptr<account::AccessTokenProviding> defaultTokenProvider();
  static Sleep sleepOn(async::Clock& clock);

 private:
  account::ServiceHTTPResponse requestFeed(const std::string& platform, const std::string& channel,
                                           std::stop_token stop) const;

  net::URL baseURL_;
  std::shared_ptr<account::ServiceHTTPTransporting> transport_;
  std::shared_ptr<account::AccessTokenProviding> tokenProvider_;
  std::shared_ptr<DeviceIdentityProviding> deviceIdentityProvider_;
  AppIdentityProvider appIdentityProvider_;
  double stallLimit_;
  Now now_;
  Sleep sleep_;
};

}  // namespace kelmar::components
