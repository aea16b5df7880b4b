#pragma once
// The signed-in session as the application keeps it: who the user is and the access
// and refresh tokens the sign-in project issued.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "async/Clock.h"

namespace kelmar::account {

enum class KelmarAccountProvider { apple, google, email };

namespace AccountProvider {
std::string_view rawValue(KelmarAccountProvider provider);
// Exactly one of the three raw values ("apple", "google", "email"); anything else is none.
std::optional<KelmarAccountProvider> fromRawValue(std::string_view text);
// "Apple" and "Google" as they are; the translated word for e-mail.
std::string displayName(KelmarAccountProvider provider);
}  // namespace AccountProvider

struct AuthSession {
  std::string userID;
  std::optional<std::string> email;
  std::optional<KelmarAccountProvider> provider;
  std::optional<std::string> displayName;
  std::optional<async::WallTime> emailConfirmedAt;
  std::optional<std::string> pendingEmail;
  std::string accessToken;
  std::string refreshToken;
  async::WallTime issuedAt;
  async::WallTime expiresAt;

  bool operator==(const AuthSession& other) const = default;

  bool hasRefreshToken() const;
  // The access token is not blank and expires strictly more than `expirationLeeway`
  // seconds after `now`.
  bool hasUsableAccessToken(async::WallTime now, double expirationLeeway) const;
  bool canResumeStoredSession(async::WallTime now, double expirationLeeway) const;
  bool isEmailVerified() const;

  // The stored form: keys named after the fields, absent values left out, times as ISO
  // 8601 in whole seconds (a fraction is dropped on writing and refused on reading).
  nlohmann::json toJSON() const;
  // Throws Json::DecodingError for a missing required field, an unknown provider or a
  // time in another form.
  static AuthSession fromJSON(const nlohmann::json& value);
  // The session as the store gives it back (dates in whole seconds), for comparing a
  // session in hand with a stored one.
  AuthSession asStored() const;
};

// All callers use this leeway.
inline constexpr double kAuthSessionExpirationLeeway = 60;

}  // namespace kelmar::account
