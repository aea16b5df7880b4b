#pragma once
// The service's Apple graphics policy (v1/runtime/apple-graphics-policy): the lowest
// D3DMetal version the system accepts, the one it recommends and where the toolkit is
// downloaded. The client fetches it; the cache store keeps the last accepted copy for
// the environment and API base URL it came from, so the support state can be judged at
// start without the network.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>

#include "account/KelmarServiceConfiguration.h"
#include "account/ServiceHTTPTransport.h"
#include "net/URL.h"
#include "async/Clock.h"

namespace kelmar::host {

struct AppleGraphicsPolicy {
  std::string environment;
  std::string platform;
  std::string channel;
  int64_t revision = 0;
  std::string minimumVersion;
  std::string recommendedVersion;
  net::URL officialDownloadURL;
  std::string releaseLabel;
  async::WallTime publishedAt;

  bool operator==(const AppleGraphicsPolicy&) const = default;

  // The service's form: every key required, unknown keys ignored, dates ISO 8601 with
  // or without fractional seconds (neither: ServiceClientError::invalidExpiration).
  // Other shape faults throw Json::DecodingError.
  static AppleGraphicsPolicy decodeAnswer(const nlohmann::json& value);
  // The cache's form: dates in whole seconds, UTC, with Z.
  nlohmann::json encodeStored() const;
  static AppleGraphicsPolicy decodeStored(const nlohmann::json& value);
};

class AppleGraphicsPolicyFetching {
 public:
  virtual ~AppleGraphicsPolicyFetching() = default;
  // `timeout` absent: 15 seconds.
  virtual AppleGraphicsPolicy fetchPolicy(std::optional<double> timeout, std::stop_token stop = {}) const = 0;
};

class AppleGraphicsPolicyClient final : public AppleGraphicsPolicyFetching {
 public:
  static constexpr const char* kPath = "v1/runtime/apple-graphics-policy";
  static constexpr double kDefaultTimeout = 15;

  AppleGraphicsPolicyClient(net::URL baseURL, std::shared_ptr<const account::ServiceHTTPTransporting> transport);
  // The gateway's fetcher: the configured API base URL over the shared session.
  static AppleGraphicsPolicyClient standard();

  // No credentials are sent. Throws AppUpdatesClientError (httpStatus for a status
  // outside 200-299, invalidResponse for an unformable URL), the transport's errors
  // unchanged, and the decoding errors of AppleGraphicsPolicy::decodeAnswer.
  AppleGraphicsPolicy fetchPolicy(std::optional<double> timeout, std::stop_token stop = {}) const override;

  const net::URL& baseURL() const { return baseURL_; }

 private:
  net::URL baseURL_;
  std::shared_ptr<const account::ServiceHTTPTransporting> transport_;
};

class AppleGraphicsPolicyCacheStore {
 public:
  AppleGraphicsPolicyCacheStore(std::filesystem::path cacheURL, const account::KelmarServiceConfiguration& configuration);
  // AppPaths' cache file and the current service configuration.
  static AppleGraphicsPolicyCacheStore standard();

  // Absent without a file or for a file of another environment (compared without
  // regard to case) or API base URL (compared exactly, slashes at both ends ignored).
  // A file that cannot be read or decoded throws and is left in place. The age of
  // the entry does not matter.
  std::optional<AppleGraphicsPolicy> loadPolicy() const;
  // Creates the folder, then replaces the file atomically. Throws on failure.
  void savePolicy(const AppleGraphicsPolicy& policy, async::WallTime now) const;

  const std::filesystem::path& cacheURL() const { return cacheURL_; }
  const std::string& environment() const { return environment_; }
  const net::URL& apiBaseURL() const { return apiBaseURL_; }

 private:
  std::filesystem::path cacheURL_;
  std::string environment_;
  net::URL apiBaseURL_;
};

}  // namespace kelmar::host
