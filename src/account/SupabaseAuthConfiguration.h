#pragma once
// Which sign-in project the application talks to and where sign-in links return. A
// served project that passes validation comes before the bundle keys; developer
// overrides (development builds) come before both.
#include <optional>
#include <string>

#include "account/KelmarServiceConfiguration.h"
#include "account/ServedSupabaseAuth.h"
#include "net/URL.h"
#include "platform/Bundle.h"

namespace kelmar::account {

struct SupabaseAuthConfiguration {
  net::URL supabaseURL;
  std::string publishableKey;
  net::URL redirectURL;
  net::URL recoveryRedirectURL;
  net::URL emailConfirmationRedirectURL;

  // `emailConfirmationRedirectURL` absent: the browser sign-in's redirect.
  SupabaseAuthConfiguration(net::URL supabaseURL, std::string publishableKey, net::URL redirectURL, net::URL recoveryRedirectURL,
                            std::optional<net::URL> emailConfirmationRedirectURL = std::nullopt);

  bool operator==(const SupabaseAuthConfiguration& other) const = default;

  // Absent when there is no project URL, it does not parse, or there is no key.
  static std::optional<SupabaseAuthConfiguration> current(const ConfigurationOverrides& overrides,
                                                          const platform::Bundle& bundle,
                                                          const std::optional<ServedSupabaseAuth>& served);
};

}  // namespace kelmar::account
