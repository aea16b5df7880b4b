#pragma once
// What the redactor and the upload safety scanner agree on about structured text: which
// JSON keys mark their values as credentials, account hints or machine identifiers, the
// shape of a Steam account number, and how JSON Lines are split. One table serves both,
// so the scanner can never tolerate what the redactor would not have written.
#include <unicode/regex.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmar::diagnostics::SensitiveKeys {

enum class Kind { credential, account, identifier };

// "<redacted-token>", "<redacted-account>", "<redacted-id>".
std::string_view placeholder(Kind kind);
// "credential_value", "steam_account_hint", "machine_identifier".
const char* rule(Kind kind);

// Lower-cased, letters only: access_token, Access-Token and accessToken read alike.
std::string normalisedKey(std::string_view key);

const std::set<std::string>& credentialKeys();
const std::set<std::string>& accountKeys();
const std::set<std::string>& identifierKeys();

// A normalised key that names a credential by its ending or beginning ("sessiontoken"),
// and not a count, size, type or other attribute of one ("tokencount").
bool isCredentialLikeKey(const std::string& normalised);

// The kind a key gives its value; none for no key. Credentials win over accounts, and
// accounts over identifiers.
std::optional<Kind> kindOf(const std::string* key);

// A Steam ID64 standing alone: 76561, then 197 to 202, then nine digits.
inline constexpr std::string_view kSteamID64Pattern =
    R"re((?<![0-9A-Za-z])76561(?:19[7-9]|20[0-2])[0-9]{9}(?![0-9A-Za-z]))re";
// A Windows user folder path (the drive's users or home folder and the name below it),
// written with one backslash, with two (as JSON and VDF escape it) or with slashes; the
// name "<user>" that the redactor writes stays out. Group 1 is all before the name.
inline constexpr std::string_view kWindowsUserPathPattern =
    R"re((?i)([A-Z]:(?:\\\\?|/)(?:users|home)(?:\\\\?|/))(?!<user>(?:[\\/\s"]|$))[^\\/\s"]+)re";
// A JSON web token standing alone: a header and a payload that both begin as encoded
// JSON objects do ("eyJ"), and a signature that may be empty.
inline constexpr std::string_view kJWTPattern =
    R"re((?<![A-Za-z0-9_\-])eyJ[A-Za-z0-9_\-]+\.eyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]*)re";
// Whether a key's value, its quotes taken off, is `placeholder` as the redactor wrote
// it: alone, or with only the closing brackets, quotes or full stop after it that a bare
// value runs on into ("{token=<redacted-token>}"). Such a value is never redacted again.
bool isPlaceholderValue(std::string_view value, std::string_view placeholder);
// A JSON number of that form (integral, 76561197000000000 to 76561202999999999).
bool isSteamID64Number(const nlohmann::json& value);

// The pieces of a text split at every newline character (LF, CR, CRLF, VT, FF, NEL,
// U+2028, U+2029), keeping only pieces that are not blank; pieces are not trimmed.
std::vector<std::string_view> nonBlankLines(std::string_view text);

// One JSON document from UTF-8 text, a scalar top level included; absent when it does
// not parse.
std::optional<nlohmann::json> parsedJSON(std::string_view text);
// The same, when the top level is an object.
std::optional<nlohmann::json> parsedJSONObject(std::string_view text);

// An e-mail pattern: its local part is a run of characters of a set without "@",
// directly before the "@"; `afterAt` is the rest of the pattern from the "@" on.
struct EmailPattern {
  const icu::RegexPattern* whole = nullptr;
  const icu::RegexPattern* afterAt = nullptr;
  const icu::UnicodeSet* localPart = nullptr;
};

// The matches of `pattern` in `text`, left to right without overlap, as the engine's
// own search finds them, but looked for only around each "@". The engine tries every
// start position and runs each to the end of its run of local-part characters, which
// makes a long run without an address (a blob of base64, a line of letters) cost
// quadratic time; from the "@" the cost is linear. Pairs are [start, end).
std::vector<std::pair<int32_t, int32_t>> emailMatches(const EmailPattern& pattern, const icu::UnicodeString& text);

}  // namespace kelmar::diagnostics::SensitiveKeys
