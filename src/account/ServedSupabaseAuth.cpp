/*
 * Decides whether a sign-in project named by the service may be used, and renews the cached policy
 * that names it. Decoding only checks that the three texts are there, cached() hands the project
 * out as stored, and validated() applies the environment, address and key rules. recheck() fetches
 * a policy and saves it to the cache, where a later read finds it. The throttle's mutex guards its
 * two fields and is released while a fetch runs.
 */
#include "account/ServedSupabaseAuth.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <future>
#include <memory>

#include "account/AppUpdatePolicyCache.h"
#include "account/AppUpdatesClient.h"
#include "account/KelmarServiceConfiguration.h"
#include "account/ServiceHTTPTransport.h"
#include "base/Text.h"
#include "core/AppPaths.h"
#include "base/Json.h"

namespace kelmar::account {

nlohmann::json ServedSupabaseAuth::toJSON() const {
  return {{"environment", environment}, {"url", url}, {"publishableKey", publishableKey}};
}

ServedSupabaseAuth ServedSupabaseAuth::fromJSON(const nlohmann::json& value) {
  if (!value.is_object()) throw Json::DecodingError("expected an object for the served sign-in project");
  return {Json::required<std::string>(value, "environment"), Json::required<std::string>(value, "url"),
          Json::required<std::string>(value, "publishableKey")};
}

LenientServedSupabaseAuth LenientServedSupabaseAuth::fromJSON(const nlohmann::json& value) {
  try {
    return {ServedSupabaseAuth::fromJSON(value)};
  } catch (const std::exception&) {
    return {std::nullopt};
  }
}

// The whole key matches the publishable-key pattern (ICU, the platform's regular
// expressions).
static bool isPublishableKey(const std::string& key) {
  // Built once and never freed, so the pattern outlives static destruction at exit. The matcher is
  // made per call because it holds the state of one match.
  static const icu::UnicodeString& pattern = *new icu::UnicodeString(icu::UnicodeString::fromUTF8(
      "^" + std::string(kPublishableKeyPrefix) + "[A-Za-z0-9_-]{8,200}$"));
  UErrorCode status = U_ZERO_ERROR;
  icu::RegexMatcher matcher(pattern, 0, status);
  if (U_FAILURE(status)) return false;
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(key);
  matcher.reset(input);
  // matches() must consume the entire input, whereas "$" alone would also accept a line end after
  // the key.
  bool whole = matcher.matches(status);
  return U_SUCCESS(status) && whole;
}

// Applied to both sides of the comparison, so " Production" and "production" name the same
// environment.
static std::string normalized(std::string_view environment) { return Text::lowercased(Text::trimmed(environment)); }

std::optional<ServedSupabaseAuth::Accepted> ServedSupabaseAuth::validated(std::string_view appEnvironment) const {
  if (!Text::canonicallyEqual(normalized(environment), normalized(appEnvironment))) return std::nullopt;
  auto parsed = net::URL::parse(url);
  if (!parsed) return std::nullopt;
  if (parsed->scheme() != std::optional<std::string>("https")) return std::nullopt;
  // A plain DNS name: no percent escapes or other reg-name characters that the
  // suffix test below could be fooled by.
  if (!parsed->hasDNSHost()) return std::nullopt;
  auto host = parsed->host();
  std::string lowerHost = Text::asciiLowercased(*host);
  // At least one character must stand before the suffix: a host equal to the 12-character suffix
  // is refused, one of 13 that ends with it passes. The size test also keeps the subtraction from
  // wrapping below zero.
  if (lowerHost.size() <= kHostedProjectDomainSuffix.size() ||
      lowerHost.compare(lowerHost.size() - kHostedProjectDomainSuffix.size(), kHostedProjectDomainSuffix.size(),
                        kHostedProjectDomainSuffix) != 0)
    return std::nullopt;
  if (parsed->user() || parsed->password()) return std::nullopt;
  if (parsed->port()) return std::nullopt;
  if (parsed->query() || parsed->fragment()) return std::nullopt;
  if (!parsed->path().empty() && parsed->path() != "/") return std::nullopt;
  if (!isPublishableKey(publishableKey)) return std::nullopt;
  // Rebuilt from the host alone, so a trailing slash or capitals in the served text do not make
  // two equal projects differ.
  auto result = net::URL::parse("https://" + lowerHost);
  if (!result) return std::nullopt;
  return Accepted{*result, publishableKey};
}

std::optional<ServedSupabaseAuth> ServedSupabaseAuth::cached(const AppUpdatePolicyCacheStore& store) {
  try {
    auto policy = store.loadPolicy();
    if (!policy) return std::nullopt;
    // Returned as served, not yet held to the rules of validated().
    return policy->supabaseAuth;
  } catch (...) {
    return std::nullopt;
  }
}

void ServedSupabaseAuth::recheck(async::WallTime now) {
  RecheckThrottle::shared().run(now, [] {
    auto configuration = KelmarServiceConfiguration::current();
    AppUpdatesClient client(configuration.apiBaseURL, std::make_shared<ServiceHTTPTransport>());
    // No credentials go with it, so a 401 here never starts another recheck.
    auto policy = client.fetchUpdatePolicy("macos", "stable", 10.0);
    AppUpdatePolicyCacheStore store(core::AppPaths::appUpdatePolicyCacheURL(),
                                    AppUpdatePolicyCacheScope::of(configuration));
    // Stamped with the time after the fetch; `now` serves only the throttle.
    store.savePolicy(policy, async::SystemClock::shared().now());
  });
}

void ServedSupabaseAuth::RecheckThrottle::run(async::WallTime now, const std::function<void()>& fetch) {
  std::unique_lock lock(mutex_);
  if (inFlight_) {
    // The copy keeps the shared state alive after the starter resets inFlight_.
    auto running = *inFlight_;
    lock.unlock();
    running.wait();
    return;
  }
  // With a last start at 100 s, a call at 129 s returns and one at 130 s fetches.
  if (lastCheck_ && now - *lastCheck_ < std::chrono::seconds(30)) return;
  lastCheck_ = now;
  std::promise<void> finished;
  inFlight_ = finished.get_future().share();
  lock.unlock();
  // The fetch runs on the starter's thread and takes no caller's stop token, so no
  // caller's cancellation ends it; joiners wait for its end.
  try {
    // An exception that escaped here would skip the reset below, and with inFlight_ still set no
    // later fetch could start.
    fetch();
  } catch (...) {
  }
  lock.lock();
  // Cleared before the joiners are released, so one that calls run() again meets the 30-second
  // test and not a finished future.
  inFlight_.reset();
  lock.unlock();
  finished.set_value();
}

ServedSupabaseAuth::RecheckThrottle& ServedSupabaseAuth::RecheckThrottle::shared() {
  static RecheckThrottle& throttle = *new RecheckThrottle();
  return throttle;
}

}  // namespace kelmar::account
