/*
 * Builds the inputs the account tests start from: a bundle opened over a written JSON file, a time
 * from Unix seconds, and a session with fixed defaults, so a test spells out just the values it
 * checks.
 */
#pragma once
// Small helpers shared by the account tests.
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "account/AuthSession.h"
#include "platform/Bundle.h"
#include "support/TestSupport.h"

namespace kelmar::account::test {

// A bundle folder whose information file holds `info`.
inline platform::Bundle makeBundle(const kelmar::testing::TempDir& dir, const nlohmann::json& info,
                                   const std::string& name = "Kelmar.app") {
  auto path = dir / name;
  kelmar::testing::writeFile(path / "Contents" / "Info.json", info.dump());
  return *platform::Bundle::open(path);
}

inline async::WallTime at(long long unixSeconds) {
  return async::WallTime(std::chrono::seconds(unixSeconds));
}

inline AuthSession session(std::string userID = "user-1", std::string accessToken = "access-1",
                           std::string refreshToken = "refresh-1", async::WallTime expiresAt = at(2'000'000'000)) {
  AuthSession s;
  s.userID = std::move(userID);
  s.accessToken = std::move(accessToken);
  s.refreshToken = std::move(refreshToken);
  // One hour before the default expiry: 2,000,000,000 - 1,999,996,400 = 3,600 seconds. It stays
  // put when a caller passes another expiresAt.
  s.issuedAt = at(1'999'996'400);
  s.expiresAt = expiresAt;
  return s;
}

}  // namespace kelmar::account::test
