/*
 * Answers whether a session can still be used and whether its e-mail counts as verified, and
 * converts the session to and from its stored JSON. The provider's raw text is what toJSON writes
 * and fromJSON looks up, so the two provider mappings must stay exact inverses. asStored runs a
 * session through both conversions, so any field added to the session has to be handled in each of
 * them.
 */
#include "account/AuthSession.h"

#include "base/Text.h"
#include "base/Json.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::account {

namespace AccountProvider {

// These strings end up in stored sessions: renaming one makes fromJSON throw on sessions saved
// with the old text.
std::string_view rawValue(KelmarAccountProvider provider) {
  switch (provider) {
    case KelmarAccountProvider::apple: return "apple";
    case KelmarAccountProvider::google: return "google";
    case KelmarAccountProvider::email: return "email";
  }
  // Reached only by a value outside the enumerators.
  return "email";
}

std::optional<KelmarAccountProvider> fromRawValue(std::string_view text) {
  if (text == "apple") return KelmarAccountProvider::apple;
  if (text == "google") return KelmarAccountProvider::google;
  if (text == "email") return KelmarAccountProvider::email;
  return std::nullopt;
}

std::string displayName(KelmarAccountProvider provider) {
  switch (provider) {
    case KelmarAccountProvider::apple: return "Apple";
    case KelmarAccountProvider::google: return "Google";
    case KelmarAccountProvider::email: return L10n::tr("email");
  }
  return {};
}

}  // namespace AccountProvider

bool AuthSession::hasRefreshToken() const { return !Text::isBlank(refreshToken); }

bool AuthSession::hasUsableAccessToken(async::WallTime now, double expirationLeeway) const {
  if (Text::isBlank(accessToken)) return false;
  // With a leeway of 60, a token expiring exactly 60 seconds from now is already unusable, while
  // one with 61 seconds left passes.
  return std::chrono::duration<double>(expiresAt - now).count() > expirationLeeway;
}

bool AuthSession::canResumeStoredSession(async::WallTime now, double expirationLeeway) const {
  // An expired access token doesn't rule out resuming, as a non-blank refresh token is enough by
  // itself.
  return hasUsableAccessToken(now, expirationLeeway) || hasRefreshToken();
}

bool AuthSession::isEmailVerified() const {
  if (!email || Text::isBlank(*email)) return false;
  if (pendingEmail && Text::canonicallyEqual(Text::lowercased(*pendingEmail), Text::lowercased(*email))) return false;
  if (provider == KelmarAccountProvider::apple || provider == KelmarAccountProvider::google) return true;
  // Also decides for a session with no provider recorded.
  return emailConfirmedAt.has_value();
}

static nlohmann::json storedDate(async::WallTime date) { return Json::iso8601(date); }

nlohmann::json AuthSession::toJSON() const {
  // These five keys are written even when a string is empty, because fromJSON requires each of
  // them.
  nlohmann::json out = {
      {"userID", userID},
      {"accessToken", accessToken},
      {"refreshToken", refreshToken},
      {"issuedAt", storedDate(issuedAt)},
      {"expiresAt", storedDate(expiresAt)},
  };
  Json::setOptional(out, "email", email);
  if (provider) out["provider"] = std::string(AccountProvider::rawValue(*provider));
  Json::setOptional(out, "displayName", displayName);
  if (emailConfirmedAt) out["emailConfirmedAt"] = storedDate(*emailConfirmedAt);
  Json::setOptional(out, "pendingEmail", pendingEmail);
  return out;
}

AuthSession AuthSession::fromJSON(const nlohmann::json& value) {
  if (!value.is_object()) throw Json::DecodingError("expected an object for the session");
  AuthSession s;
  s.userID = Json::required<std::string>(value, "userID");
  s.email = Json::optional<std::string>(value, "email");
  if (auto raw = Json::optional<std::string>(value, "provider")) {
    s.provider = AccountProvider::fromRawValue(*raw);
    // An absent provider is accepted and stays empty; only text that is present but unrecognised
    // is an error.
    if (!s.provider) throw Json::DecodingError("unknown provider \"" + *raw + "\"");
  }
  s.displayName = Json::optional<std::string>(value, "displayName");
  s.emailConfirmedAt = Json::optionalWholeSecondDateISO(value, "emailConfirmedAt");
  s.pendingEmail = Json::optional<std::string>(value, "pendingEmail");
  s.accessToken = Json::required<std::string>(value, "accessToken");
  s.refreshToken = Json::required<std::string>(value, "refreshToken");
  s.issuedAt = Json::requiredWholeSecondDateISO(value, "issuedAt");
  s.expiresAt = Json::requiredWholeSecondDateISO(value, "expiresAt");
  return s;
}

// An expiresAt of 10:00:00.7 comes back as 10:00:00, so comparing the unconverted session with a
// loaded one would report a difference.
AuthSession AuthSession::asStored() const { return fromJSON(toJSON()); }

}  // namespace kelmar::account
