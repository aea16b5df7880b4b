#include "diagnostics/DiagnosticsSensitiveKeys.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "base/Text.h"
#include "base/TextLines.h"

namespace kelmar::diagnostics::SensitiveKeys {

std::string_view placeholder(Kind kind) {
  switch (kind) {
    case Kind::credential: return "<redacted-token>";
    case Kind::account: return "<redacted-account>";
    case Kind::identifier: return "<redacted-id>";
  }
  return "<redacted-token>";
}

const char* rule(Kind kind) {
  switch (kind) {
    case Kind::credential: return "credential_value";
    case Kind::account: return "steam_account_hint";
    case Kind::identifier: return "machine_identifier";
  }
  return "credential_value";
}

std::string normalisedKey(std::string_view key) {
  icu::UnicodeString lowered = icu::UnicodeString::fromUTF8(icu::StringPiece(key.data(), static_cast<int32_t>(key.size())));
  lowered.toLower();
  icu::UnicodeString letters;
  for (int32_t i = 0; i < lowered.length();) {
    const UChar32 c = lowered.char32At(i);
    if (u_isalpha(c)) letters.append(c);
    i += U16_LENGTH(c);
  }
  std::string out;
  letters.toUTF8String(out);
  return out;
}

const std::set<std::string>& credentialKeys() {
  static const std::set<std::string> keys = {
      "authorization", "accesstoken", "refreshtoken", "idtoken", "authtoken", "steamloginsecure",
      "steamrememberlogin", "cookie", "cookies", "setcookie", "password", "passwd",
      "apikey", "token", "secret", "clientsecret", "privatekey", "session"};
  return keys;
}

const std::set<std::string>& accountKeys() {
  static const std::set<std::string> keys = {"steamid", "accountname", "personaname", "username"};
  return keys;
}

const std::set<std::string>& identifierKeys() {
  static const std::set<std::string> keys = {"machineid", "deviceid", "hardwareuuid", "installid", "sessionid",
                                             "machineidhash", "deviceidhash", "hardwareuuidhash", "installidhash"};
  return keys;
}

bool isCredentialLikeKey(const std::string& key) {
  for (std::string_view end : {"count", "length", "size", "enabled", "expiry", "expiresat", "ttl", "version", "type",
                               "status", "name", "policy"})
    if (key.ends_with(end)) return false;
  return key.ends_with("token") || key.ends_with("tokenvalue") || key.ends_with("secret") || key.starts_with("secret") ||
         key.starts_with("cookie") || key.starts_with("password") || key.starts_with("authorization");
}

bool isPlaceholderValue(std::string_view value, std::string_view placeholder) {
  while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
  if (!value.starts_with(placeholder)) return false;
  value.remove_prefix(placeholder.size());
  return value.find_first_not_of(")]}\"'.") == std::string_view::npos;
}

std::optional<Kind> kindOf(const std::string* key) {
  if (!key) return std::nullopt;
  const std::string normalised = normalisedKey(*key);
  if (credentialKeys().count(normalised) || isCredentialLikeKey(normalised)) return Kind::credential;
  if (accountKeys().count(normalised)) return Kind::account;
  if (identifierKeys().count(normalised)) return Kind::identifier;
  return std::nullopt;
}

bool isSteamID64Number(const nlohmann::json& value) {
  constexpr std::uint64_t first = 76561197000000000ULL, last = 76561202999999999ULL;
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    return n >= first && n <= last;
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    return n >= static_cast<std::int64_t>(first) && n <= static_cast<std::int64_t>(last);
  }
  if (value.is_number_float()) {
    // Written with a fraction or an exponent, the number still names the account.
    const double n = value.get<double>();
    return std::isfinite(n) && std::trunc(n) == n && n >= static_cast<double>(first) && n <= static_cast<double>(last);
  }
  return false;
}

std::vector<std::string_view> nonBlankLines(std::string_view text) {
  std::vector<std::string_view> kept;
  for (const auto line : Text::lines(text))
    if (!line.empty() && !Text::isBlank(line)) kept.push_back(line);
  return kept;
}

std::optional<nlohmann::json> parsedJSON(std::string_view text) {
  auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<nlohmann::json> parsedJSONObject(std::string_view text) {
  auto parsed = parsedJSON(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

namespace {

// Where a match at `at` ends (look-behind and \b see the text before it).
std::optional<int32_t> matchEndAt(icu::RegexMatcher& matcher, const icu::UnicodeString& text, int32_t at) {
  UErrorCode status = U_ZERO_ERROR;
  matcher.region(at, text.length(), status);
  matcher.useTransparentBounds(true);
  if (U_FAILURE(status) || !matcher.lookingAt(status) || U_FAILURE(status)) return std::nullopt;
  const int32_t end = matcher.end(status);
  return U_SUCCESS(status) ? std::optional<int32_t>(end) : std::nullopt;
}

}  // namespace

std::vector<std::pair<int32_t, int32_t>> emailMatches(const EmailPattern& pattern, const icu::UnicodeString& text) {
  std::vector<std::pair<int32_t, int32_t>> matches;
  if (!pattern.whole || !pattern.afterAt || !pattern.localPart || text.indexOf(u'@') < 0) return matches;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> whole(pattern.whole->matcher(text, status));
  std::unique_ptr<icu::RegexMatcher> afterAt(pattern.afterAt->matcher(text, status));
  if (U_FAILURE(status)) return matches;
  int32_t previousEnd = 0;
  for (int32_t at = text.indexOf(u'@'); at >= 0; at = text.indexOf(u'@', at + 1)) {
    if (at < previousEnd) continue;
    // No match can start before the run of local-part characters that ends here, and
    // every start inside it reaches this "@".
    int32_t runStart = at;
    while (runStart > previousEnd) {
      const UChar32 c = text.char32At(text.moveIndex32(runStart, -1));
      if (!pattern.localPart->contains(c)) break;
      runStart = text.moveIndex32(runStart, -1);
    }
    if (runStart == at || !matchEndAt(*afterAt, text, at)) continue;
    for (int32_t start = runStart; start < at; start = text.moveIndex32(start, 1)) {
      if (const auto end = matchEndAt(*whole, text, start)) {
        matches.emplace_back(start, *end);
        previousEnd = *end;
        break;
      }
    }
  }
  return matches;
}

}  // namespace kelmar::diagnostics::SensitiveKeys
