// Sign-in return links of the kelmar scheme: recognising them, reading their values
// and turning them into sessions. Tokens carried in a link never reach a log.
#include <charconv>
#include <cmath>
#include <set>

#include "account/SupabaseAuthClient.h"
#include "base/Text.h"

namespace kelmar::account {

namespace {

using Case = SupabaseAuthClientError::Case;

// The set is allocated once and never freed, so it stays valid for code that still runs while
// static objects are destroyed at exit.
const std::set<std::string>& emailConfirmationTypes() {
  static const std::set<std::string>& types = *new std::set<std::string>{"signup", "email"};
  return types;
}

// For example, "a=1&a=2&b=3&b" leaves only a with the value "2": the second a overwrites the
// first, and the bare b removes the earlier one. An absent part gives an empty map.
CallbackValues parseValues(const std::optional<std::string>& part) {
  CallbackValues values;
  if (!part) return values;
  // Later items win; an item without "=" removes the name.
  for (auto& item : net::URL::splitQueryItems(*part)) {
    if (item.value) values[item.name] = std::move(*item.value);
    else values.erase(item.name);
  }
  return values;
}

// Returns a copy of the raw value, which may be empty or blank; usable below also trims it and
// treats blank text as absent.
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

// The names are tried from the most readable to the most technical, and a blank value falls
// through to the next. A "+" is turned into a space, so "Link+expired" reads "Link expired". A
// result also marks the link as failed for the callers that test it.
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

// The type must match exactly, case included; "signup" and "email" pass, "recovery" does not.
bool isConfirmationType(const CallbackValues& values) {
  auto type = value(values, "type");
  return type && emailConfirmationTypes().count(*type) > 0;
}

// The whole text must be a decimal number, read the same under every process locale.
std::optional<double> decimal(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  const char* begin = text->data();
  const char* end = begin + text->size();
  // from_chars takes a leading "-" but not "+", which a decimal number may carry.
  const char* digits = *begin == '+' ? begin + 1 : begin;
  // A leading "+" has been skipped by now: "+5" goes on as "5", while a lone "+" and "+-5" are
  // refused.
  if (digits == end || (digits != begin && *digits == '-')) return std::nullopt;
  double number = 0;
  auto [stop, error] = std::from_chars(digits, end, number);
  // Requiring stop to reach the end refuses trailing text such as "12x". The finite check is
  // needed because from_chars also accepts "inf" and "nan".
  if (error != std::errc() || stop != end || !std::isfinite(number)) return std::nullopt;
  return number;
}

// The link's expiry; a number whose date the clock cannot hold counts as absent.
async::WallTime recoveryExpirationDate(const CallbackValues& values, async::WallTime now) {
  // The absolute time has priority over the relative one. With expires_at=0 and expires_in=3600
  // the first is skipped and the second decides; with neither usable, the session expires 1800
  // seconds after now.
  if (auto at = decimal(value(values, "expires_at")); at && *at > 0)
    if (auto date = SupabaseAuthWire::unixDate(*at)) return *date;
  if (auto in = decimal(value(values, "expires_in")))
    if (auto date = SupabaseAuthWire::dateAfter(now, *in)) return *date;
  return now + std::chrono::seconds(1800);
}

// Used to refuse an OAuth return whose fragment carries tokens. Only the three token names matter;
// other fragment items are let through.
bool containsTokenFragment(const std::optional<std::string>& fragment) {
  if (!fragment || fragment->empty()) return false;
  // An item names a token also without a value.
  for (const auto& item : net::URL::splitQueryItems(*fragment))
    if (item.name == "access_token" || item.name == "refresh_token" || item.name == "provider_token") return true;
  return false;
}

}  // namespace

// E-mail links carry their values in the fragment, an OAuth return carries its code in the query;
// the two are read separately and never merged.
CallbackValues SupabaseAuthClient::fragmentValues(const net::URL& url) { return parseValues(url.fragment()); }
CallbackValues SupabaseAuthClient::callbackQueryValues(const net::URL& url) { return parseValues(url.query()); }

// Looks only at the link's form. The token itself is not parsed, so recoverySession can still
// throw for a link accepted here, for example when the token has no subject.
bool SupabaseAuthClient::isUsableRecoveryCallback(const net::URL& url) {
  if (!fixedAddress(url, "/recovery")) return false;
  auto values = fragmentValues(url);
  return value(values, "type") == std::optional<std::string>("recovery") && usable(values, "access_token") &&
         usable(values, "refresh_token") && !errorText(values);
}

// Deliberately broad: one sign out of type, error text or either token is enough. A failed link is
// therefore recognised too, and its message can be read with
// emailConfirmationCallbackErrorMessage.
bool SupabaseAuthClient::isEmailConfirmationCallbackCandidate(const net::URL& url) {
  if (!fixedAddress(url, "/callback")) return false;
  auto values = fragmentValues(url);
  return isConfirmationType(values) || errorText(values) || usable(values, "access_token") ||
         usable(values, "refresh_token");
}

// Narrows the candidate test: the type and both tokens must be there together, and any error text
// rules the link out even when it carries tokens.
bool SupabaseAuthClient::isUsableEmailConfirmationCallback(const net::URL& url) {
  if (!isEmailConfirmationCallbackCandidate(url)) return false;
  auto values = fragmentValues(url);
  return isConfirmationType(values) && usable(values, "access_token") && usable(values, "refresh_token") &&
         !errorText(values);
}

// The address comes from the access token's claims, not from a link item. It is absent for another
// link type, a blank token or a token without an address.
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

// Builds the session from the link and the token's claims alone, without a network call. The
// expiry comes from the link's items, not from the token.
AuthSession SupabaseAuthClient::linkSession(const CallbackValues& values, const std::string& accessToken,
                                            const std::string& refreshToken, async::WallTime now) const {
  auto subject = JWTClaimsParser::subject(accessToken);
  // Without a subject there is no user to attach the session to, so nothing is built.
  if (!subject) throw SupabaseAuthClientError(Case::missingUserID);
  AuthSession session;
  session.userID = *subject;
  session.email = JWTClaimsParser::email(accessToken);
  // Both kinds of link that end here arrive by e-mail, so the provider is fixed and the address
  // counts as confirmed at now.
  session.provider = KelmarAccountProvider::email;
  session.displayName = JWTClaimsParser::displayName(accessToken);
  session.emailConfirmedAt = now;
  session.accessToken = accessToken;
  session.refreshToken = refreshToken;
  session.issuedAt = now;
  session.expiresAt = recoveryExpirationDate(values, now);
  return session;
}

// The order of the checks decides the error: a wrong address or type gives
// invalidRecoveryCallback, and only then is a missing access or refresh token reported by its own
// case.
AuthSession SupabaseAuthClient::recoverySession(const net::URL& url, async::WallTime now) const {
  if (!url.sameEndpoint(configuration_.recoveryRedirectURL)) throw SupabaseAuthClientError(Case::invalidRecoveryCallback);
  auto values = fragmentValues(url);
  if (value(values, "type") != std::optional<std::string>("recovery"))
    throw SupabaseAuthClientError(Case::invalidRecoveryCallback);
  auto access = usable(values, "access_token");
  if (!access) throw SupabaseAuthClientError(Case::missingRecoveryToken);
  auto refresh = usable(values, "refresh_token");
  if (!refresh) throw SupabaseAuthClientError(Case::missingRefreshToken);
  return linkSession(values, *access, *refresh, now);
}

// Compares with the configured redirect address, which the sign-in return in session uses as well;
// the confirmation type in the fragment is what marks the link as a confirmation.
AuthSession SupabaseAuthClient::confirmationSession(const net::URL& url, async::WallTime now) const {
  if (!url.sameEndpoint(configuration_.redirectURL))
    throw SupabaseAuthClientError(Case::invalidEmailConfirmationCallback);
  auto values = fragmentValues(url);
  // Error text is tested before the tokens, so a link reporting a failure gives no session even if
  // tokens come with it.
  if (errorText(values)) throw SupabaseAuthClientError(Case::invalidEmailConfirmationCallback);
  if (!isConfirmationType(values)) throw SupabaseAuthClientError(Case::invalidEmailConfirmationCallback);
  auto access = usable(values, "access_token");
  if (!access) throw SupabaseAuthClientError(Case::missingEmailConfirmationToken);
  auto refresh = usable(values, "refresh_token");
  if (!refresh) throw SupabaseAuthClientError(Case::missingRefreshToken);
  return linkSession(values, *access, *refresh, now);
}

// Finishes a browser sign-in: after the local checks, the one-time code from the query is
// exchanged for a session together with codeVerifier, which has to belong to the same sign-in
// attempt.
AuthSession SupabaseAuthClient::session(const net::URL& oauthCallbackURL, const std::string& codeVerifier,
                                        KelmarAccountProvider provider, async::WallTime now, std::stop_token stop) const {
  if (!oauthCallbackURL.sameEndpoint(configuration_.redirectURL))
    throw SupabaseAuthClientError(Case::invalidOAuthCallback);
  // This flow takes only a code, so a return with tokens in its fragment is refused before the
  // code is looked at.
  if (containsTokenFragment(oauthCallbackURL.fragment())) throw SupabaseAuthClientError(Case::invalidOAuthCallback);
  auto code = value(callbackQueryValues(oauthCallbackURL), "code");
  // The code is tested for emptiness but not trimmed, and is passed on exactly as the link gave
  // it.
  if (!code || code->empty()) throw SupabaseAuthClientError(Case::missingOAuthCode);
  return exchangeOAuthCode(*code, codeVerifier, provider, now, stop);
}

}  // namespace kelmar::account
