#pragma once
// Hands out a bearer token that is valid now from the one stored session: the stored
// token while it lasts, else a refreshed session (saved before its token is used).
// When the sign-in project says the refresh token is dead, the user is signed out
// locally and no token is returned.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "account/AccessTokenProviding.h"
#include "account/AuthSessionStore.h"
#include "async/Clock.h"

namespace kelmar::account {

class StoredAuthSessionTokenProvider final : public AccessTokenProviding {
 public:
  StoredAuthSessionTokenProvider(std::shared_ptr<AuthSessionStoring> store, std::shared_ptr<AuthSessionRefreshing> refresher,
                                 double expirationLeeway = kAuthSessionExpirationLeeway,
                                 async::Clock& clock = async::SystemClock::shared());

  // Store failures and refresh failures other than a dead refresh token are thrown; the
  // session then stays stored.
  std::optional<std::string> accessToken(async::WallTime now, std::stop_token stop = {}) override;
  // The same at the provider's clock's time.
  std::optional<std::string> accessToken(std::stop_token stop = {}) { return accessToken(clock_->now(), stop); }

  // True for the answers that mean the refresh token is dead.
  static bool shouldClearStoredSession(const std::exception_ptr& refreshError);

 private:
  std::optional<std::string> refreshStored(const AuthSession& session, async::WallTime now, std::stop_token stop);
  std::optional<std::string> accessTokenFromCurrentSession(const AuthSession& latest, async::WallTime now,
                                                           std::stop_token stop);
  std::optional<AuthSession> loadIgnoringFailure();

  std::shared_ptr<AuthSessionStoring> store_;
  std::shared_ptr<AuthSessionRefreshing> refresher_;
  double expirationLeeway_;
  async::Clock* clock_;
};

}  // namespace kelmar::account
