#pragma once
// A session that the root routing reads as signed in (it holds a refresh token), for
// starts of the application that begin signed in; no service ever issued it.
#include <chrono>
#include <string>

#include "account/AuthSession.h"

namespace kelmar::testing {

inline account::AuthSession signedInSession(const std::string& userID, const std::string& email) {
  account::AuthSession session;
  session.userID = userID;
  session.email = email;
  session.accessToken = "access";
  session.refreshToken = "refresh";
  session.issuedAt = std::chrono::system_clock::now();
  session.expiresAt = session.issuedAt + std::chrono::hours(1);
  return session;
}

}  // namespace kelmar::testing
