#pragma once
// The stored-session token provider's refresher: renews a session's tokens with the
// sign-in service, against the current project with one retry after a project change.
#include <optional>

#include "account/AccessTokenProviding.h"
#include "account/SupabaseAuthClient.h"

namespace kelmar::account {

class SupabaseAuthSessionRefresher final : public AuthSessionRefreshing {
 public:
  // An absent client: the current project is resolved for every refresh. `resolve` and
  // `recheck` replace live() and the served-project recheck (tests).
  explicit SupabaseAuthSessionRefresher(std::optional<SupabaseAuthClient> configuredClient = std::nullopt,
                                        SupabaseAuthClient::Resolve resolve = {}, SupabaseAuthClient::Recheck recheck = {});

  AuthSession refresh(const AuthSession& session, async::WallTime now, std::stop_token stop = {}) override;

 private:
  std::optional<SupabaseAuthClient> configuredClient_;
  SupabaseAuthClient::Resolve resolve_;
  SupabaseAuthClient::Recheck recheck_;
};

}  // namespace kelmar::account
