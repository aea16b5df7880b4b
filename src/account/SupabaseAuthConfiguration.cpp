#include "account/SupabaseAuthConfiguration.h"

namespace kelmar::account {

using ServiceConfigurationRules::firstNonEmpty;
using ServiceConfigurationRules::lookup;

SupabaseAuthConfiguration::SupabaseAuthConfiguration(URL supabaseURL, std::string publishableKey, URL redirectURL,
                                                     URL recoveryRedirectURL,
                                                     std::optional<URL> emailConfirmationRedirectURL)
    : supabaseURL(std::move(supabaseURL)),
      publishableKey(std::move(publishableKey)),
      redirectURL(redirectURL),
      recoveryRedirectURL(std::move(recoveryRedirectURL)),
      emailConfirmationRedirectURL(emailConfirmationRedirectURL ? std::move(*emailConfirmationRedirectURL)
                                                                : std::move(redirectURL)) {}

static std::optional<URL> parsed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return URL::parse(*text);
}

std::optional<SupabaseAuthConfiguration> SupabaseAuthConfiguration::current(
    const ConfigurationOverrides& overrides, const platform::Bundle& bundle,
    const std::optional<ServedSupabaseAuth>& served) {
  auto overrideURL = firstNonEmpty({lookup(overrides, "KELMAR_SUPABASE_URL"), lookup(overrides, "SUPABASE_URL")});

  std::optional<ServedSupabaseAuth::Accepted> accepted;
  if (!overrideURL && served) {
    auto environment = KelmarServiceConfiguration::current(overrides, bundle).appEnvironment;
    accepted = served->validated(environment);
  }

  std::optional<std::string> urlText;
  std::optional<std::string> key;
  if (accepted) {
    urlText = accepted->url.absoluteString();
    key = accepted->publishableKey;
  } else {
    urlText = firstNonEmpty({overrideURL, bundle.infoString("KelmarSupabaseURL"), bundle.infoString("SUPABASE_URL")});
    key = firstNonEmpty({lookup(overrides, "KELMAR_SUPABASE_PUBLISHABLE_KEY"), lookup(overrides, "SUPABASE_PUBLISHABLE_KEY"),
                         bundle.infoString("KelmarSupabasePublishableKey"), bundle.infoString("SUPABASE_PUBLISHABLE_KEY")});
  }
  auto redirectText = firstNonEmpty({lookup(overrides, "KELMAR_AUTH_REDIRECT_URL"), bundle.infoString("KelmarAuthRedirectURL")});
  auto recoveryText = firstNonEmpty(
      {lookup(overrides, "KELMAR_AUTH_RECOVERY_REDIRECT_URL"), bundle.infoString("KelmarAuthRecoveryRedirectURL")});
  auto confirmationText = firstNonEmpty({lookup(overrides, "KELMAR_AUTH_EMAIL_CONFIRMATION_REDIRECT_URL"),
                                         bundle.infoString("KelmarAuthEmailConfirmationRedirectURL")});

  auto projectURL = parsed(urlText);
  if (!projectURL || !key) return std::nullopt;
  URL redirect = parsed(redirectText).value_or(*URL::parse("kelmar://auth/callback"));
  URL recovery = parsed(recoveryText).value_or(*URL::parse("kelmar://auth/recovery"));
  return SupabaseAuthConfiguration(*projectURL, *key, redirect, recovery, parsed(confirmationText));
}

}  // namespace kelmar::account
