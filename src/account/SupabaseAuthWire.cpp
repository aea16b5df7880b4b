/*
 * Translates between the sign-in service's JSON and the client's types, and reads claims from
 * tokens. Answers are decoded strictly: an absent or null optional field is left out, but one of
 * the wrong type throws a decoding error. Claim parsing is lenient instead and gives nothing for a
 * malformed token. It relies on the Base64 helpers here, while expiry times go through the
 * range-checked date helpers.
 */
#include "account/SupabaseAuthWire.h"

#include <cmath>

#include <openssl/evp.h>

#include <vector>

#include "base/Text.h"
#include "base/Json.h"

namespace kelmar::account {

using nlohmann::json;

std::optional<std::string> trimmedNonEmpty(std::string_view text) {
  auto trimmed = Text::trimmed(text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> trimmedNonEmpty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return trimmedNonEmpty(std::string_view(*text));
}

namespace {

// Treats a null value like a missing key. The pointer leads into the given object and is valid
// only while that object lives unchanged.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

void requireAuthObject(const json& value, const char* what) {
  if (!value.is_object()) throw Json::DecodingError(std::string(what) + " is not a JSON object");
}

std::optional<std::string> optionalText(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw Json::DecodingError(std::string("\"") + key + "\" is not a string");
  return value->get<std::string>();
}

// A number sent as text is an error, not a conversion: "expires_in": "3600" makes the whole answer
// fail to decode.
std::optional<double> optionalNumber(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_number()) throw Json::DecodingError(std::string("\"") + key + "\" is not a number");
  return value->get<double>();
}

std::optional<SupabaseUser> optionalUser(const json& object) {
  const json* value = member(object, "user");
  if (!value) return std::nullopt;
  return SupabaseUser::fromJSON(*value);
}

// Internet date-time with or without fractional seconds; a date alone is no date.
std::optional<async::WallTime> dateValue(std::string_view text) {
  auto trimmed = Text::trimmed(text);
  if (trimmed.empty()) return std::nullopt;
  // The search is for a capital T, so a lower-case separator is refused as well.
  if (trimmed.find('T') == std::string::npos) return std::nullopt;
  return Json::parseISO8601(trimmed);
}

}  // namespace

// A value that is not text, such as a flag or nested object, becomes an entry without a string, so
// unusual metadata does not fail the whole user.
SupabaseMetadataValue SupabaseMetadataValue::fromJSON(const json& value) {
  if (value.is_string()) return {value.get<std::string>()};
  return {};
}

std::optional<std::string> SupabaseUser::displayName() const {
  if (!userMetadata) return std::nullopt;
  // The first key with visible text wins: a blank "full_name" and a "name" of " Ana " give "Ana".
  for (const char* key : {"full_name", "name", "display_name"}) {
    auto it = userMetadata->find(key);
    if (it == userMetadata->end() || !it->second.string) continue;
    if (auto text = trimmedNonEmpty(std::string_view(*it->second.string))) return text;
  }
  return std::nullopt;
}

SupabaseUser SupabaseUser::fromJSON(const json& value) {
  requireAuthObject(value, "user");
  SupabaseUser user;
  auto id = value.find("id");
  // The id is the one required field; missing, null or non-text ids throw. An empty string passes
  // this check.
  if (id == value.end() || !id->is_string()) throw Json::DecodingError("user has no string \"id\"");
  user.id = id->get<std::string>();
  user.email = optionalText(value, "email");
  user.newEmail = trimmedNonEmpty(optionalText(value, "new_email"));
  if (const json* metadata = member(value, "user_metadata")) {
    requireAuthObject(*metadata, "user_metadata");
    std::map<std::string, SupabaseMetadataValue> entries;
    for (auto it = metadata->begin(); it != metadata->end(); ++it)
      entries[it.key()] = SupabaseMetadataValue::fromJSON(it.value());
    user.userMetadata = std::move(entries);
  }
  // Blank text, or text without a time part, leaves the confirmation time absent instead of
  // throwing.
  if (auto confirmed = optionalText(value, "email_confirmed_at")) user.emailConfirmedAt = dateValue(*confirmed);
  return user;
}

async::WallTime SupabaseAuthResponse::expirationDate(async::WallTime now) const {
  // The absolute time comes first, but zero, negative or unrepresentable values are passed over.
  // With expires_at 0 and expires_in 600 the result is now plus 600 seconds.
  if (expiresAt && *expiresAt > 0)
    if (auto date = SupabaseAuthWire::unixDate(*expiresAt)) return *date;
  // Zero and negative lifetimes are accepted here and give a date at or before now.
  if (expiresIn)
    if (auto date = SupabaseAuthWire::dateAfter(now, *expiresIn)) return *date;
  // With neither value usable, the session is taken to last one hour.
  return now + std::chrono::seconds(3600);
}

SupabaseAuthResponse SupabaseAuthResponse::fromJSON(const json& value) {
  requireAuthObject(value, "token answer");
  SupabaseAuthResponse answer;
  answer.accessToken = optionalText(value, "access_token");
  answer.refreshToken = optionalText(value, "refresh_token");
  answer.expiresIn = optionalNumber(value, "expires_in");
  answer.expiresAt = optionalNumber(value, "expires_at");
  answer.user = optionalUser(value);
  return answer;
}

SupabaseUserUpdateResponse SupabaseUserUpdateResponse::fromJSON(const json& value) {
  requireAuthObject(value, "update answer");
  // An object without "user" is a valid answer with no user in it.
  return {optionalUser(value)};
}

SupabaseAuthErrorResponse SupabaseAuthErrorResponse::fromJSON(const json& value) {
  requireAuthObject(value, "error body");
  SupabaseAuthErrorResponse body;
  body.error = optionalText(value, "error");
  body.errorCode = optionalText(value, "error_code");
  body.errorDescription = optionalText(value, "error_description");
  body.msg = optionalText(value, "msg");
  body.message = optionalText(value, "message");
  return body;
}

std::optional<std::string> SupabaseAuthErrorResponse::displayMessage() const {
  // Ordered by preference, with the short error field last. The error code is never used as
  // display text.
  for (const auto* field : {&errorDescription, &message, &msg, &error}) {
    if (auto text = trimmedNonEmpty(*field)) return text;
  }
  return std::nullopt;
}

bool SupabaseAuthErrorResponse::isEmailNotConfirmed() const {
  if (errorCode && *errorCode == "email_not_confirmed") return true;
  // Text is compared whole, after trimming and lower-casing: " Email not confirmed " matches, the
  // same words with a full stop do not.
  for (const auto* field : {&errorDescription, &message, &msg}) {
    auto text = trimmedNonEmpty(*field);
    if (text && Text::lowercased(*text) == "email not confirmed") return true;
  }
  return false;
}

// The JSON library turns a braced list into an object when each item is a pair starting with a
// string; other shapes become arrays.
nlohmann::json PasswordGrantBody::toJSON() const { return {{"email", email}, {"password", password}}; }
nlohmann::json RefreshTokenGrantBody::toJSON() const { return {{"refresh_token", refreshToken}}; }
nlohmann::json OAuthCodeExchangeBody::toJSON() const {
  return {{"auth_code", authCode}, {"code_verifier", codeVerifier}};
}
nlohmann::json UpdateUserPasswordBody::toJSON() const { return {{"password", password}}; }
nlohmann::json PasswordRecoveryRequestBody::toJSON() const { return {{"email", email}}; }
nlohmann::json EmailConfirmationResendOptions::toJSON() const { return {{"email_redirect_to", emailRedirectTo}}; }
nlohmann::json EmailConfirmationResendRequestBody::toJSON() const {
  return {{"type", type}, {"email", email}, {"options", options.toJSON()}};
}

namespace SupabaseAuthWire {

// Strict decoding of the standard alphabet: line breaks, spaces and the URL-safe characters are
// refused, and padding must be present.
std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!ok) return std::nullopt;
  }
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // Padding may stand only at the end, at most two characters: "TQ==TQ==" and "====" are both
  // refused.
  if (text.substr(0, text.size() - padding).find('=') != std::string_view::npos) return std::nullopt;
  std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
  int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0 || static_cast<size_t>(length) < padding) return std::nullopt;
  // OpenSSL counts padding as zero bytes in the length it returns. "TQ==" yields 3, less 2 for
  // padding, which leaves the single byte "M".
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(length) - padding);
}

std::string base64URLEncode(std::string_view bytes) {
  // Every started group of three bytes takes four characters, and the extra byte holds the
  // terminating NUL that OpenSSL writes. One input byte needs 4 + 1 = 5.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  int length = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  std::string text(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(length));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return text;
}

std::optional<async::WallTime> unixDate(double seconds) { return dateAfter(async::WallTime{}, seconds); }

std::optional<async::WallTime> dateAfter(async::WallTime from, double seconds) {
  using Seconds = std::chrono::duration<double>;
  // A margin below the clock's limits keeps the conversion and the sum defined.
  const double limit = Seconds(async::WallTime::duration::max()).count() * 0.99;
  const double start = Seconds(from.time_since_epoch()).count();
  const double target = start + seconds;
  // Both the offset and the sum are checked, since an offset within range can still push a late
  // start past the limit. The negated comparisons also refuse NaN.
  if (!std::isfinite(seconds) || !(std::fabs(seconds) < limit) || !(std::fabs(target) < limit)) return std::nullopt;
  return from + std::chrono::duration_cast<async::WallTime::duration>(Seconds(seconds));
}

}  // namespace SupabaseAuthWire

namespace JWTClaimsParser {
namespace {

// Reads one text claim from the token's second piece. The signature is not checked, so the result
// is only what the token says about itself.
std::optional<std::string> claim(const char* name, std::string_view token) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= token.size()) {
    size_t dot = token.find('.', start);
    if (dot == std::string_view::npos) dot = token.size();
    // Empty pieces are dropped, so "a..b" counts as two pieces with "b" as the payload.
    if (dot > start) pieces.push_back(token.substr(start, dot - start));
    start = dot + 1;
  }
  if (pieces.size() < 2) return std::nullopt;
  std::string payload(pieces[1]);
  // Tokens use the URL-safe alphabet without padding, so both are restored for the strict decoder.
  // A payload of 5 characters would gain three "=" and is then refused, as no Base64 text has that
  // length.
  for (char& c : payload) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (payload.size() % 4 != 0) payload.push_back('=');
  auto bytes = SupabaseAuthWire::decodeBase64(payload);
  if (!bytes) return std::nullopt;
  // With exceptions turned off, broken JSON comes back as a discarded value, which the next check
  // turns into an absent claim.
  json object = json::parse(*bytes, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return trimmedNonEmpty(std::string_view(it->get_ref<const std::string&>()));
}

}  // namespace

std::optional<std::string> subject(std::string_view token) { return claim("sub", token); }
std::optional<std::string> email(std::string_view token) { return claim("email", token); }
std::optional<std::string> displayName(std::string_view token) {
  // The order differs from the user metadata's: here "name" comes before "full_name". Each attempt
  // decodes the token again.
  for (const char* name : {"name", "full_name", "display_name"}) {
    if (auto value = claim(name, token)) return value;
  }
  return std::nullopt;
}

}  // namespace JWTClaimsParser
}  // namespace kelmar::account
