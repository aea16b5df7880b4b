#pragma once
// The sign-in project the service names for the application in its update policy, the
// rules by which a served project is accepted, and the throttled recheck that fetches
// the policy again when the project seems gone.
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "net/URL.h"
#include "async/Clock.h"

namespace kelmar::account {

class AppUpdatePolicyCacheStore;

// The domain of the sign-in provider's hosted projects, with its leading dot, and the
// prefix of the provider's publishable keys.
inline constexpr std::string_view kHostedProjectDomainSuffix = ".supabase.co";
inline constexpr std::string_view kPublishableKeyPrefix = "sb_publishable_";

struct ServedSupabaseAuth {
  std::string environment;
  std::string url;
  std::string publishableKey;

  bool operator==(const ServedSupabaseAuth& other) const = default;

  // All three keys, each a required string.
  nlohmann::json toJSON() const;
  // Strict: throws Json::DecodingError when a key is missing or not a string.
  static ServedSupabaseAuth fromJSON(const nlohmann::json& value);

  struct Accepted {
    net::URL url;  // "https://" and the lower-cased host, nothing else
    std::string publishableKey;
    bool operator==(const Accepted& other) const = default;
  };
  // The project to use, or absent when the served values break any rule.
  std::optional<Accepted> validated(std::string_view appEnvironment) const;

  // The served project of the cached update policy; absent on any failure.
  static std::optional<ServedSupabaseAuth> cached(const AppUpdatePolicyCacheStore& store);

  // Fetches the update policy again through the throttle and caches it; never fails.
  static void recheck(async::WallTime now);

  // At most one fetch runs; later callers join it; fetches start at least 30 seconds
  // apart, counted from the start of the previous one, failed or not.
  class RecheckThrottle {
   public:
    RecheckThrottle() = default;
    RecheckThrottle(const RecheckThrottle&) = delete;
    RecheckThrottle& operator=(const RecheckThrottle&) = delete;

    // Blocks until the fetch it started or joined has ended, or returns at once when
    // the previous fetch started less than 30 seconds before `now`. Failures of `fetch`
    // are dropped.
    void run(async::WallTime now, const std::function<void()>& fetch);

    static RecheckThrottle& shared();

   private:
    std::mutex mutex_;
    std::optional<async::WallTime> lastCheck_;
    std::optional<std::shared_future<void>> inFlight_;
  };
};

// Reading never fails: a served project that does not decode is no served project.
struct LenientServedSupabaseAuth {
  std::optional<ServedSupabaseAuth> value;
  static LenientServedSupabaseAuth fromJSON(const nlohmann::json& value);
};

}  // namespace kelmar::account
