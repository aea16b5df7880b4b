#pragma once
// The interfaces through which service clients get a bearer token and through which
// the token provider renews a session.
#include <optional>
#include <stop_token>
#include <string>

#include "account/AuthSession.h"
#include "async/Clock.h"

namespace kelmar::account {

class AccessTokenProviding {
 public:
  virtual ~AccessTokenProviding() = default;
  // A token valid at `now`, or absent when there is no usable session (the caller
  // treats the user as signed out).
  virtual std::optional<std::string> accessToken(async::WallTime now, std::stop_token stop = {}) = 0;
};

class AuthSessionRefreshing {
 public:
  virtual ~AuthSessionRefreshing() = default;
  // The session the sign-in project issues for `session`'s refresh token.
  virtual AuthSession refresh(const AuthSession& session, async::WallTime now, std::stop_token stop = {}) = 0;
};

}  // namespace kelmar::account
