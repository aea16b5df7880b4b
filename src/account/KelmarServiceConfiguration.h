#pragma once
// The process-wide service settings: the environment, the service's API base URL, the
// legal site, the sender of account e-mails and the recipe-signing key. Each value is
// the first usable of a developer override (development builds only), the bundle
// information key and a built-in default for the environment.
#include <map>
#include <optional>
#include <string>

#include "net/URL.h"
#include "platform/Bundle.h"

namespace kelmar::account {

// Override texts by name, as the process environment gives them.
using ConfigurationOverrides = std::map<std::string, std::string>;

struct KelmarServiceConfiguration {
  std::string appEnvironment;
  net::URL apiBaseURL;
  net::URL legalSiteBaseURL;
  std::string authEmailFrom;
  std::optional<std::string> compatibilityRecipeKeyID;
  std::optional<std::string> compatibilityRecipePublicKeyBase64;

  net::URL privacyPolicyURL() const;
  net::URL termsOfServiceURL() const;
  net::URL thirdPartyNoticesURL() const;
  net::URL specifiedCommercialTransactionsURL() const;

  bool operator==(const KelmarServiceConfiguration& other) const = default;

  // The process configuration, resolved on first use from the process overrides and
  // the main bundle, then unchanged.
  static KelmarServiceConfiguration current();
  // A fresh resolution from `overrides` and `bundle`; never fails.
  static KelmarServiceConfiguration current(const ConfigurationOverrides& overrides, const platform::Bundle& bundle);

  // The process environment in a development build; nothing in a release build, which
  // never takes configuration from the environment.
  static ConfigurationOverrides processOverrides();
  static ConfigurationOverrides environmentOverrides(const ConfigurationOverrides& environment, bool developmentBuild);
  static bool isDevelopmentBuild();

  // Tests: replace the process configuration (absent resolves it again on next use).
  static void setCurrentForTesting(std::optional<KelmarServiceConfiguration> configuration);
};

namespace ServiceConfigurationRules {
// The first candidate that, trimmed, is non-empty and does not begin with "$(" (a
// build setting that was never expanded); the trimmed text.
std::optional<std::string> firstNonEmpty(std::initializer_list<std::optional<std::string>> candidates);
// A text of the overrides or the bundle, absent when missing.
std::optional<std::string> lookup(const ConfigurationOverrides& overrides, const std::string& key);
}  // namespace ServiceConfigurationRules

}  // namespace kelmar::account
