#pragma once
// Reads the application's update policy (v1/app/update-policy) and release feed
// (v1/app/releases) from the service. Public documents: no access token is sent, and
// nothing is compared here; the consumers decide what the documents mean.
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "account/ServedSupabaseAuth.h"
#include "account/ServiceHTTPTransport.h"
#include "net/URL.h"
#include "async/Clock.h"
#include "base/Error.h"

namespace kelmar::account {

struct AppRelease {
  std::string id;
  std::string platform;
  std::string channel;
  std::string version;
  std::optional<std::string> buildNumber;
  std::string title;
  std::string notesMarkdown;
  async::WallTime releasedAt;
  bool isCurrent = false;
  bool isLatest = false;
  bool isCritical = false;
  std::optional<std::string> minimumSupportedVersion;
  std::optional<net::URL> downloadURL;
  std::optional<int64_t> sizeBytes;
  std::optional<std::string> checksumSHA256;

  bool operator==(const AppRelease& other) const = default;
};

struct AppUpdatePolicy {
  std::string platform;
  std::string channel;
  std::optional<std::string> minimumSupportedVersion;
  std::optional<std::string> minimumSupportedBuild;
  std::optional<AppRelease> latest;
  std::optional<ServedSupabaseAuth> supabaseAuth;

  bool operator==(const AppUpdatePolicy& other) const = default;
};

struct AppReleaseFeed {
  std::string platform;
  std::string channel;
  std::optional<AppRelease> latest;
  std::vector<AppRelease> releases;

  bool operator==(const AppReleaseFeed& other) const = default;
};

// The stored form of the policy, as the update-policy cache writes it: absent values
// left out, URLs as their text, dates ISO 8601 in whole seconds, "supabaseAuth" read
// strictly. Reading throws Json::DecodingError.
namespace AppUpdatePolicyStoredForm {
nlohmann::json encode(const AppUpdatePolicy& policy);
AppUpdatePolicy decode(const nlohmann::json& value);
}  // namespace AppUpdatePolicyStoredForm

class AppUpdatesClientError : public Error {
 public:
  enum class Case { httpStatus, invalidResponse };
  static AppUpdatesClientError httpStatus(int statusCode);
  static AppUpdatesClientError invalidResponse();

  Case kase() const { return case_; }
  int statusCode() const { return statusCode_; }
  std::string description() const override;
  bool operator==(const AppUpdatesClientError& other) const {
    return case_ == other.case_ && statusCode_ == other.statusCode_;
  }

 private:
  AppUpdatesClientError(Case c, int statusCode);
  Case case_;
  int statusCode_;
};

class AppUpdatePolicyFetching {
 public:
  virtual ~AppUpdatePolicyFetching() = default;
  // `timeout` absent: 15 seconds.
  virtual AppUpdatePolicy fetchUpdatePolicy(const std::string& platform, const std::string& channel,
                                            std::optional<double> timeout, std::stop_token stop = {}) const = 0;
};

class AppReleaseFetching {
 public:
  virtual ~AppReleaseFetching() = default;
  virtual AppReleaseFeed fetchReleases(const std::string& platform, const std::string& channel,
                                       const std::string& locale, int limit, std::stop_token stop = {}) const = 0;
};

class AppUpdatesClient final : public AppUpdatePolicyFetching, public AppReleaseFetching {
 public:
  AppUpdatesClient(net::URL baseURL, std::shared_ptr<const ServiceHTTPTransporting> transport);

  // Throws AppUpdatesClientError for a refused status or an unformable URL, the
  // transport's errors unchanged, Json::DecodingError or
  // ServiceClientError::invalidExpiration for a body that does not fit.
  AppUpdatePolicy fetchUpdatePolicy(const std::string& platform, const std::string& channel,
                                    std::optional<double> timeout, std::stop_token stop = {}) const override;
  AppReleaseFeed fetchReleases(const std::string& platform, const std::string& channel, const std::string& locale,
                               int limit, std::stop_token stop = {}) const override;

  const net::URL& baseURL() const { return baseURL_; }

  // The answers' wire forms (exposed for the cache's tests and tools).
  static AppUpdatePolicy decodePolicyAnswer(const nlohmann::json& value);
  static AppReleaseFeed decodeFeedAnswer(const nlohmann::json& value);

 private:
  nlohmann::json fetchJSON(const std::string& path, const std::vector<std::pair<std::string, std::string>>& query,
                           double timeout, std::stop_token stop) const;

  net::URL baseURL_;
  std::shared_ptr<const ServiceHTTPTransporting> transport_;
};

}  // namespace kelmar::account
