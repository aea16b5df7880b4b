#pragma once
// The JSON bodies of the sign-in service (Supabase Auth): what the client writes, the
// answers it reads, and the small rules that turn answers into display values.
// Blank text from the service or from a link counts as absent everywhere in sign-in.
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "async/Clock.h"

namespace kelmar::account {

// The text trimmed of white space and line ends, or absent when that leaves nothing.
std::optional<std::string> trimmedNonEmpty(std::string_view text);
std::optional<std::string> trimmedNonEmpty(const std::optional<std::string>& text);
inline std::optional<std::string> trimmedNonEmpty(const std::string& text) { return trimmedNonEmpty(std::string_view(text)); }
inline std::optional<std::string> trimmedNonEmpty(const char* text) { return trimmedNonEmpty(std::string_view(text)); }

// Request bodies; every field is always written.
struct PasswordGrantBody {
  std::string email;
  std::string password;
  nlohmann::json toJSON() const;
};
struct RefreshTokenGrantBody {
  std::string refreshToken;
  nlohmann::json toJSON() const;
};
struct OAuthCodeExchangeBody {
  std::string authCode;
  std::string codeVerifier;
  nlohmann::json toJSON() const;
};
struct UpdateUserPasswordBody {
  std::string password;
  nlohmann::json toJSON() const;
};
struct PasswordRecoveryRequestBody {
  std::string email;
  nlohmann::json toJSON() const;
};
struct EmailConfirmationResendOptions {
  std::string emailRedirectTo;
  nlohmann::json toJSON() const;
};
struct EmailConfirmationResendRequestBody {
  std::string type;
  std::string email;
  EmailConfirmationResendOptions options;
  nlohmann::json toJSON() const;
};

// A value of the account's free user data: only strings are looked at.
struct SupabaseMetadataValue {
  std::optional<std::string> string;  // absent: the `other` case
  bool isString() const { return string.has_value(); }
  bool operator==(const SupabaseMetadataValue& other) const = default;
  static SupabaseMetadataValue fromJSON(const nlohmann::json& value);
};

struct SupabaseUser {
  std::string id;
  std::optional<std::string> email;  // as received, not trimmed
  std::optional<async::WallTime> emailConfirmedAt;
  std::optional<std::string> newEmail;  // trimmed; blank is absent
  std::optional<std::map<std::string, SupabaseMetadataValue>> userMetadata;

  // "full_name", "name", "display_name": the first non-blank string, trimmed.
  std::optional<std::string> displayName() const;

  // Throws Json::DecodingError for a missing or non-string "id" and values of the wrong type.
  static SupabaseUser fromJSON(const nlohmann::json& value);
};

struct SupabaseAuthResponse {
  std::optional<std::string> accessToken;
  std::optional<std::string> refreshToken;
  std::optional<double> expiresIn;
  std::optional<double> expiresAt;
  std::optional<SupabaseUser> user;

  // The absolute expiry when positive, else `now` plus the lifetime, else an hour. A
  // value whose date the clock cannot hold counts as absent.
  async::WallTime expirationDate(async::WallTime now) const;
  static SupabaseAuthResponse fromJSON(const nlohmann::json& value);
};

struct SupabaseUserUpdateResponse {
  std::optional<SupabaseUser> user;
  static SupabaseUserUpdateResponse fromJSON(const nlohmann::json& value);
};

struct SupabaseAuthErrorResponse {
  std::optional<std::string> error;
  std::optional<std::string> errorCode;
  std::optional<std::string> errorDescription;
  std::optional<std::string> msg;
  std::optional<std::string> message;

  std::optional<std::string> displayMessage() const;
  bool isEmailNotConfirmed() const;
  static SupabaseAuthErrorResponse fromJSON(const nlohmann::json& value);
};

// Single claims of an access token's payload. The signature is not verified, so a
// claim is a hint for display, never proof of identity.
namespace JWTClaimsParser {
std::optional<std::string> subject(std::string_view token);
std::optional<std::string> email(std::string_view token);
std::optional<std::string> displayName(std::string_view token);
}  // namespace JWTClaimsParser

namespace SupabaseAuthWire {
// Standard base64 without line breaks; absent when the text is not valid base64.
std::optional<std::string> decodeBase64(std::string_view text);
// RFC 4648 base64url without padding.
std::string base64URLEncode(std::string_view bytes);
// `seconds` after 1970, or after `from`; absent when the result lies outside what the
// clock can hold (an answer or a link may say 1e300).
std::optional<async::WallTime> unixDate(double seconds);
std::optional<async::WallTime> dateAfter(async::WallTime from, double seconds);
}  // namespace SupabaseAuthWire

}  // namespace kelmar::account
