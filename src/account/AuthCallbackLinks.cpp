// Sign-in return links of the kelmar scheme: recognising them, reading their values
// and turning them into sessions. Tokens carried in a link never reach a log.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>

#include "account/SupabaseAuthClient.h"
#include "base/Text.h"

namespace kelmar::account {

namespace {

using Case = SupabaseAuthClientError::Case;

const std::set<std::string>& emailConfirmationTypes() {
  static const std::set<std::string> types{"signup", "email"};
  return types;
}

CallbackValues parseValues(const std::optional<std::string>& part) {
  CallbackValues values;
  if (!part) return values;
  std::string_view text(*part);
  size_t start = 0;
  while (start <= text.size()) {
    size_t amp = text.find('&', start);
    if (amp == std::string_view::npos) amp = text.size();
    std::string_view item = text.substr(start, amp - start);
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      values.erase(std::string(item));
    } else {
      values[std::string(item.substr(0, eq))] = std::string(item.substr(eq + 1));
    }
    start = amp + 1;
  }
  return values;
}

std::optional<std::string> value(const CallbackValues& values, const char* name) {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> usable(const CallbackValues& values, const char* name) {
  return trimmedNonEmpty(value(values, name));
}

bool fixedAddress(const net::URL& url, std::string_view path) {
  if (!url.scheme() || !url.host()) return false;
  return Text::asciiLowercased(*url.scheme()) == "kelmar" && Text::asciiLowercased(*url.host()) == "auth" &&
         url.path() == path;
}

std::optional<std::string> errorText(const CallbackValues& values) {
  for (const char* name : {"error_description", "error", "error_code"}) {
    auto raw = value(values, name);
    if (!raw) continue;
    for (char& c : *raw)
      if (c == '+') c = ' ';
    if (auto text = trimmedNonEmpty(std::string_view(*raw))) return text;
  }
  return std::nullopt;
}

bool isConfirmationType(const CallbackValues& values) {
  auto type = value(values, "type");
  return type && emailConfirmationTypes().count(*type) > 0;
}

std::optional<std::string> lowerOrAbsent(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return Text::asciiLowercased(*text);
}

// Scheme and host without regard to case, path exactly, ports equal; query and
// fragment are not compared.
bool matchesRedirect(const net::URL& url, const net::URL& redirect) {
  return lowerOrAbsent(url.scheme()) == lowerOrAbsent(redirect.scheme()) &&
         lowerOrAbsent(url.host()) == lowerOrAbsent(redirect.host()) && url.path() == redirect.path() &&
         url.port() == redirect.port();
}

// The whole text must be a decimal number.
std::optional<double> decimal(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  const char* begin = text->c_str();
  char* end = nullptr;
  if (std::isspace(static_cast<unsigned char>(*begin))) return std::nullopt;
  double number = std::strtod(begin, &end);
  if (end != begin + text->size()) return std::nullopt;
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

async::WallTime recoveryExpirationDate(const CallbackValues& values, async::WallTime now) {
  using Seconds = std::chrono::duration<double>;
  if (auto at = decimal(value(values, "expires_at")); at && *at > 0)
    return async::WallTime(std::chrono::duration_cast<async::WallTime::duration>(Seconds(*at)));
  if (auto in = decimal(value(values, "expires_in")))
    return now + std::chrono::duration_cast<async::WallTime::duration>(Seconds(*in));
  return now + std::chrono::seconds(1800);
}

bool containsTokenFragment(const std::optional<std::string>& fragment) {
  if (!fragment || fragment->empty()) return false;
  // An item names a token also without a value, so the items are scanned rather than
  // applied (applying drops value-less items).
  std::string_view text(*fragment);
  size_t start = 0;
  while (start <= text.size()) {
    size_t amp = text.find('&', start);
    if (amp == std::string_view::npos) amp = text.size();
    std::string_view name = text.substr(start, amp - start);
    name = name.substr(0, name.find('='));
    if (name == "access_token" || name == "refresh_token" || name == "provider_token") return true;
    start = amp + 1;
  }
  return false;
}

}  // namespace

CallbackValues SupabaseAuthClient::fragmentValues(const net::URL& url) { return parseValues(url.fragment()); }
CallbackValues SupabaseAuthClient::callbackQueryValues(const net::URL& url) { return parseValues(url.query()); }

bool SupabaseAuthClient::isUsableRecoveryCallback(const net::URL& url) {
  if (!fixedAddress(url, "/recovery")) return false;
  auto values = fragmentValues(url);
  return value(values, "type") == std::optional<std::string>("recovery") && usable(values, "access_token") &&
         usable(values, "refresh_token") && !errorText(values);
}

bool SupabaseAuthClient::isEmailConfirmationCallbackCandidate(const net::URL& url) {
  if (!fixedAddress(url, "/callback")) return false;
  auto values = fragmentValues(url);
  return isConfirmationType(values) || errorText(values) || usable(values, "access_token") ||
         usable(values, "refresh_token");
}

bool SupabaseAuthClient::isUsableEmailConfirmationCallback(const net::URL& url) {
  if (!isEmailConfirmationCallbackCandidate(url)) return false;
  auto values = fragmentValues(url);
  return isConfirmationType(values) && usable(values, "access_token") && usable(values, "refresh_token") &&
         !errorText(values);
}

std::optional<std::string> SupabaseAuthClient::recoveryEmail(const net::URL& url) {
  auto values = fragmentValues(url);
  if (value(values, "type") != std::optional<std::string>("recovery")) return std::nullopt;
  auto token = usable(values, "access_token");
  return token ? JWTClaimsParser::email(*token) : std::nullopt;
}

std::optional<std::string> SupabaseAuthClient::confirmationEmail(const net::URL& url) {
  auto values = fragmentValues(url);
  if (!isConfirmationType(values)) return std::nullopt;
  auto token = usable(values, "access_token");
  return token ? JWTClaimsParser::email(*token) : std::nullopt;
}

std::optional<std::string> SupabaseAuthClient::recoveryCallbackErrorMessage(const net::URL& url) {
  return errorText(fragmentValues(url));
}

std::optional<std::string> SupabaseAuthClient::emailConfirmationCallbackErrorMessage(const net::URL& url) {
  return errorText(fragmentValues(url));
}

AuthSession SupabaseAuthClient::linkSession(const CallbackValues& values, const std::string& accessToken,
                                            const std::string& refreshToken, async::WallTime now) const {
  auto subject = JWTClaimsParser::subject(accessToken);
  if (!subject) throw SupabaseAuthClientError(Case::missingUserID);
  AuthSession session;
  session.userID = *subject;
  session.email = JWTClaimsParser::email(accessToken);
  session.provider = KelmarAccountProvider::email;
  session.displayName = JWTClaimsParser::displayName(accessToken);
  session.emailConfirmedAt = now;
  session.accessToken = accessToken;
  session.refreshToken = refreshToken;
  session.issuedAt = now;
  session.expiresAt = recoveryExpirationDate(values, now);
  return session;
}

AuthSession SupabaseAuthClient::recoverySession(const net::URL& url, async::WallTime now) const {
  if (!matchesRedirect(url, configuration_.recoveryRedirectURL)) throw SupabaseAuthClientError(Case::invalidRecoveryCallback);
  auto values = fragmentValues(url);
  if (value(values, "type") != std::optional<std::string>("recovery"))
    throw SupabaseAuthClientError(Case::invalidRecoveryCallback);
  auto access = usable(values, "access_token");
  if (!access) throw SupabaseAuthClientError(Case::missingRecoveryToken);
  auto refresh = usable(values, "refresh_token");
  if (!refresh) throw SupabaseAuthClientError(Case::missingRefreshToken);
  return linkSession(values, *access, *refresh, now);
}

AuthSession SupabaseAuthClient::confirmationSession(const net::URL& url, async::WallTime now) const {
  if (!matchesRedirect(url, configuration_.redirectURL))
    throw SupabaseAuthClientError(Case::invalidEmailConfirmationCallback);
  auto values = fragmentValues(url);
  if (errorText(values)) throw SupabaseAuthClientError(Case::invalidEmailConfirmationCallback);
  if (!isConfirmationType(values)) throw SupabaseAuthClientError(Case::invalidEmailConfirmationCallback);
  auto access = usable(values, "access_token");
  if (!access) throw SupabaseAuthClientError(Case::missingEmailConfirmationToken);
  auto refresh = usable(values, "refresh_token");
  if (!refresh) throw SupabaseAuthClientError(Case::missingRefreshToken);
  return linkSession(values, *access, *refresh, now);
}

AuthSession SupabaseAuthClient::session(const net::URL& oauthCallbackURL, const std::string& codeVerifier,
                                        KelmarAccountProvider provider, async::WallTime now, std::stop_token stop) const {
  if (!matchesRedirect(oauthCallbackURL, configuration_.redirectURL))
    throw SupabaseAuthClientError(Case::invalidOAuthCallback);
  if (containsTokenFragment(oauthCallbackURL.fragment())) throw SupabaseAuthClientError(Case::invalidOAuthCallback);
  auto code = value(callbackQueryValues(oauthCallbackURL), "code");
  if (!code || code->empty()) throw SupabaseAuthClientError(Case::missingOAuthCode);
  return exchangeOAuthCode(*code, codeVerifier, provider, now, stop);
}

}  // namespace kelmar::account
