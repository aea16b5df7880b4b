#pragma once
// The last fetched update policy, kept in update-policy-cache.json with the scope
// (environment and API base URL) it was fetched for; an entry of another scope is
// never used.
#include <filesystem>
#include <optional>
#include <string>

#include "account/AppUpdatesClient.h"
#include "account/KelmarServiceConfiguration.h"
#include "net/URL.h"
#include "async/Clock.h"

namespace kelmar::account {

struct AppUpdatePolicyCacheScope {
  std::string appEnvironment;
  net::URL apiBaseURL;

  bool operator==(const AppUpdatePolicyCacheScope& other) const = default;

  static AppUpdatePolicyCacheScope of(const KelmarServiceConfiguration& configuration);

  // Trimmed and lower-cased.
  std::string normalizedEnvironment() const;
  // Without query and fragment, and without any "/" at either end.
  std::string normalizedAPIBaseURL() const;
  // The two scopes denote the same service.
  bool matches(const AppUpdatePolicyCacheScope& other) const;
};

struct AppUpdatePolicyCacheEntry {
  AppUpdatePolicy policy;
  async::WallTime fetchedAt;
  std::optional<AppUpdatePolicyCacheScope> scope;

  bool operator==(const AppUpdatePolicyCacheEntry& other) const = default;
};

class AppUpdatePolicyCacheStore {
 public:
  AppUpdatePolicyCacheStore(std::filesystem::path cacheURL, AppUpdatePolicyCacheScope scope);

  // The store every part of the application uses: AppPaths' cache file and the scope of
  // the current service configuration.
  static AppUpdatePolicyCacheStore standard();

  // The cached policy of this scope; absent without a file, without a scope or with
  // another scope. Throws on a read or decoding failure; never changes the file.
  std::optional<AppUpdatePolicy> loadPolicy() const;
  // Replaces the file atomically with `policy`, fetched at `now`, for this scope.
  void savePolicy(const AppUpdatePolicy& policy, async::WallTime now) const;

  const std::filesystem::path& cacheURL() const { return cacheURL_; }
  const AppUpdatePolicyCacheScope& scope() const { return scope_; }

  static nlohmann::json encode(const AppUpdatePolicyCacheEntry& entry);
  static AppUpdatePolicyCacheEntry decode(const nlohmann::json& value);

 private:
  std::filesystem::path cacheURL_;
  AppUpdatePolicyCacheScope scope_;
};

}  // namespace kelmar::account
