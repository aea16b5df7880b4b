/*
 * Picks the sign-in project and the return links from overrides, the served project and the
 * bundle. The project address and key are settled first and decide whether there is a
 * configuration at all; the links are looked up separately and have fallbacks.
 */
#include "account/SupabaseAuthConfiguration.h"

namespace kelmar::account {

using ServiceConfigurationRules::firstNonEmpty;
using ServiceConfigurationRules::lookup;

// The parameter redirectURL is copied, not moved, because the last initialiser may still need it.
// Members are initialised in declaration order, so redirectURL comes before the confirmation link
// that falls back to it.
SupabaseAuthConfiguration::SupabaseAuthConfiguration(net::URL supabaseURL, std::string publishableKey, net::URL redirectURL,
                                                     net::URL recoveryRedirectURL,
                                                     std::optional<net::URL> emailConfirmationRedirectURL)
    : supabaseURL(std::move(supabaseURL)),
      publishableKey(std::move(publishableKey)),
      redirectURL(redirectURL),
      recoveryRedirectURL(std::move(recoveryRedirectURL)),
      emailConfirmationRedirectURL(emailConfirmationRedirectURL ? std::move(*emailConfirmationRedirectURL)
                                                                : std::move(redirectURL)) {}

// Missing text and text that does not parse both come back as absent, so callers treat them alike.
static std::optional<net::URL> parsed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return net::URL::parse(*text);
}

std::optional<SupabaseAuthConfiguration> SupabaseAuthConfiguration::current(
    const ConfigurationOverrides& overrides, const platform::Bundle& bundle,
    const std::optional<ServedSupabaseAuth>& served) {
  auto overrideURL = firstNonEmpty({lookup(overrides, "KELMAR_SUPABASE_URL"), lookup(overrides, "SUPABASE_URL")});

  std::optional<ServedSupabaseAuth::Accepted> accepted;
  // An override address keeps the served project out altogether, even one that would pass
  // validation.
  if (!overrideURL && served) {
    auto environment = KelmarServiceConfiguration::current(overrides, bundle).appEnvironment;
    accepted = served->validated(environment);
  }

  std::optional<std::string> urlText;
  std::optional<std::string> key;
  // An accepted served project supplies both address and key, so the two always belong together; a
  // key override alone has no effect then. Otherwise each is searched for on its own, overrides
  // before bundle keys.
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
  // A redirect that does not parse falls back to the built-in link without an error. The fallback
  // is parsed on every call, even when unused, so the literal must stay a valid address.
  net::URL redirect = parsed(redirectText).value_or(*net::URL::parse("kelmar://auth/callback"));
  net::URL recovery = parsed(recoveryText).value_or(*net::URL::parse("kelmar://auth/recovery"));
  return SupabaseAuthConfiguration(*projectURL, *key, redirect, recovery, parsed(confirmationText));
}

}  // namespace kelmar::account
