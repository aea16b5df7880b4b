/*
 * Works out the service addresses, mail sender and recipe key of the running program. Each setting
 * comes from the process environment first, in development builds only, then from the bundle's
 * info values, then from a default if it has one. The environment name is settled first because
 * the legal site and sender defaults depend on it. The result is normally computed once per
 * process, kept in a slot behind a mutex and handed out as copies.
 */
#include "account/KelmarServiceConfiguration.h"

#include "base/BuildConfiguration.h"

#include <mutex>

#include "base/Text.h"

extern char** environ;


namespace kelmar::account {
namespace {

// The URL texts here must stay parseable, because their parse results are dereferenced directly.
constexpr const char* kDefaultAPIBaseURL = "https://api.kelmar.app/";
constexpr const char* kProductionLegalSite = "https://kelmar.app/";
constexpr const char* kDevelopmentLegalSite = "https://dev.kelmar.app/";
constexpr const char* kProductionEmailFrom = "no-reply@mail.kelmar.app";
// The sign-in provider's own stock sender, which the development project uses.
constexpr const char* kDevelopmentEmailFrom = "noreply@mail.app.supabase.io";

bool isDevelopmentEnvironment(const std::string& environment) {
  // Case and outer spaces are ignored, so " DEV " counts; "development" does not and gets the
  // production defaults.
  return Text::lowercased(Text::trimmed(environment)) == "dev";
}

net::URL defaultLegalSiteBaseURL(const std::string& environment) {
  return *net::URL::parse(isDevelopmentEnvironment(environment) ? kDevelopmentLegalSite : kProductionLegalSite);
}

std::string defaultAuthEmailFrom(const std::string& environment) {
  return isDevelopmentEnvironment(environment) ? kDevelopmentEmailFrom : kProductionEmailFrom;
}

// A chosen text that does not parse gives the default at once.
net::URL urlOrDefault(const std::optional<std::string>& text, const net::URL& fallback) {
  if (!text) return fallback;
  auto url = net::URL::parse(*text);
  return url ? *url : fallback;
}

std::mutex gProcessMutex;
std::optional<KelmarServiceConfiguration>& processSlot() {
  // Allocated once and never destroyed, so code that runs during static destruction at exit can
  // still reach the slot.
  static std::optional<KelmarServiceConfiguration>& slot = *new std::optional<KelmarServiceConfiguration>();
  return slot;
}

}  // namespace

namespace ServiceConfigurationRules {

// Candidates are tried in order and the winner is returned trimmed. Texts that begin with "$("
// count as missing, since an unexpanded build variable looks like that: nullopt, " ", "$(NAME)", "
// a " gives "a".
std::optional<std::string> firstNonEmpty(std::initializer_list<std::optional<std::string>> candidates) {
  for (const auto& candidate : candidates) {
    if (!candidate) continue;
    std::string value = Text::trimmed(*candidate);
    if (value.empty() || value.rfind("$(", 0) == 0) continue;
    return value;
  }
  return std::nullopt;
}

// A key set to an empty text returns that text, not nullopt; firstNonEmpty is what skips it.
std::optional<std::string> lookup(const ConfigurationOverrides& overrides, const std::string& key) {
  auto it = overrides.find(key);
  if (it == overrides.end()) return std::nullopt;
  return it->second;
}

}  // namespace ServiceConfigurationRules

using ServiceConfigurationRules::firstNonEmpty;
using ServiceConfigurationRules::lookup;

net::URL KelmarServiceConfiguration::privacyPolicyURL() const { return legalSiteBaseURL.appendingPathComponent("privacy/", true); }
net::URL KelmarServiceConfiguration::termsOfServiceURL() const { return legalSiteBaseURL.appendingPathComponent("terms/", true); }
net::URL KelmarServiceConfiguration::thirdPartyNoticesURL() const {
  return legalSiteBaseURL.appendingPathComponent("third-party-notices/", true);
}
net::URL KelmarServiceConfiguration::specifiedCommercialTransactionsURL() const {
  return legalSiteBaseURL.appendingPathComponent("legal/specified-commercial-transactions/", true);
}

KelmarServiceConfiguration KelmarServiceConfiguration::current(const ConfigurationOverrides& overrides,
                                                               const platform::Bundle& bundle) {
  auto pick = [&](const char* overrideKey, const char* bundleKey) {
    return firstNonEmpty({lookup(overrides, overrideKey), bundle.infoString(bundleKey)});
  };
  std::string environment = pick("KELMAR_APP_ENV", "KelmarAppEnvironment").value_or("prod");
  // Fields are filled by position, so the order here must follow the struct. The API address
  // default is the same in every environment, and the two recipe key fields stay empty when
  // neither source has them.
  return KelmarServiceConfiguration{
      environment,
      urlOrDefault(pick("KELMAR_API_BASE_URL", "KelmarAPIBaseURL"), *net::URL::parse(kDefaultAPIBaseURL)),
      urlOrDefault(pick("KELMAR_LEGAL_SITE_BASE_URL", "KelmarLegalSiteBaseURL"), defaultLegalSiteBaseURL(environment)),
      pick("KELMAR_AUTH_EMAIL_FROM", "KelmarAuthEmailFrom").value_or(defaultAuthEmailFrom(environment)),
      pick("KELMAR_COMPATIBILITY_RECIPE_KEY_ID", "KelmarCompatibilityRecipeKeyID"),
      pick("KELMAR_COMPATIBILITY_RECIPE_PUBLIC_KEY_BASE64", "KelmarCompatibilityRecipePublicKeyBase64"),
  };
}

bool KelmarServiceConfiguration::isDevelopmentBuild() { return BuildConfiguration::developmentBuild; }

// Outside development builds the environment is dropped whole, so the bundle and the defaults
// alone decide.
ConfigurationOverrides KelmarServiceConfiguration::environmentOverrides(const ConfigurationOverrides& environment,
                                                                        bool developmentBuild) {
  if (!developmentBuild) return {};
  return environment;
}

ConfigurationOverrides KelmarServiceConfiguration::processOverrides() {
  ConfigurationOverrides environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // Only the first equals sign splits the entry: "A=b=c" gives key "A" and value "b=c".
    size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return environmentOverrides(environment, isDevelopmentBuild());
}

KelmarServiceConfiguration KelmarServiceConfiguration::current() {
  std::lock_guard lock(gProcessMutex);
  auto& slot = processSlot();
  // The two-argument current does not take the mutex, so calling it under the lock cannot
  // deadlock. If it throws, the slot stays empty and the next call tries again.
  if (!slot) slot = current(processOverrides(), platform::Bundle::main());
  return *slot;
}

// Passing nullopt empties the slot, so the next current() computes the configuration afresh.
void KelmarServiceConfiguration::setCurrentForTesting(std::optional<KelmarServiceConfiguration> configuration) {
  std::lock_guard lock(gProcessMutex);
  processSlot() = std::move(configuration);
}

}  // namespace kelmar::account
