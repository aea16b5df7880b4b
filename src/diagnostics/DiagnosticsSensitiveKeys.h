#pragma once
// What the redactor and the upload safety scanner agree on about what is secret: which
// JSON keys mark their values as credentials, account hints or machine identifiers, the
// table of forms secrets take in text (with the decoded views of encoded spans), the
// shape of a Steam account number, and how JSON Lines are split. Both are generated from
// it, so a form added for one is added for the other, and the scanner can never
// tolerate what the redactor would not have written.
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

// A normalised key that holds a credential word anywhere ("dbpassword", "authsession"),
// and names no count, size, type, expiry or other attribute of one ("tokencount").
bool isCredentialLikeKey(const std::string& normalised);
// Words one of which every such key holds.
const std::vector<std::string>& credentialLikeKeyWords();

// Short words that name a credential only as a key's whole or its last words, the key
// split as written (at "_", "-", ".", digits and a change of case): "pass", "auth",
// "LoginKey", "X-Auth", but not "passes", "authority" or "passcount".
const std::vector<std::string>& shortCredentialKeyWords();
// Whether a key as written ends in one of them (and names no attribute of one).
bool namesCredentialByShortWord(std::string_view key);
// Whether a value under a key as written is a setting rather than a secret: a plain
// number or a boolean after a key that names a credential only by "pass", "auth" or
// "refresh" ("refresh=60", "pass: 2", "use_auth=true").
bool isSettingValue(std::string_view key, std::string_view value);

// The kind a key gives its value; none for no key. Credentials win over accounts, and
// accounts over identifiers.
std::optional<Kind> kindOf(const std::string* key);

// A Steam ID64 standing alone: 76561, then 197 to 202, then nine digits.
inline constexpr std::string_view kSteamID64Pattern =
    R"re((?<![0-9A-Za-z])76561(?:19[7-9]|20[0-2])[0-9]{9}(?![0-9A-Za-z]))re";

// What a text must hold for a rule to match anywhere in it, read off the pattern: the
// redactor runs a rule only over a text that holds it, which never changes a result.
enum class Screen {
  always,
  words,              // one of `words`, as written
  wordsIgnoringCase,  // one of `words` in any ASCII case (an ASCII text; any other is run)
  dottedQuad,         // digits, dot, digits, dot, digits, dot, digit (an ASCII text)
  uuidShape,          // eight hexadecimal digits, "-", four, "-"
  hexColons,          // "::", or a hexadecimal digit on both sides of a ":" (an ASCII text)
  dashedPairs,        // two hexadecimal digits, "-", two, "-"
  dottedHexGroups,    // four hexadecimal digits, ".", four, ".", four
};

// When the redactor applies a rule: the literal home folder comes first, then the rules
// before the pass over credential-like keys, that pass, the rules after it, and the
// login name and the host name last.
enum class Stage { beforeCredentialPass, afterCredentialPass };

// One form of secret or personal data in text, as the redactor replaces it and the
// upload safety scanner looks for it.
struct TextRule {
  const char* rule;         // counted under this name in the redaction summary
  std::string pattern;      // ICU syntax; case-insensitive only by inline flags
  const char* replacement;  // "$1" is the first group; everything else is literal
  Stage stage;
  // The scanner's finding for a match; none when another rule already finds it.
  const char* finding;
  // The group that holds the value a key names (0 for none). A value that is empty, or
  // is `kept` as the redactor wrote it, is neither replaced again nor found.
  int valueGroup = 0;
  std::vector<std::string_view> kept = {};
  // A key/value form: the scanner reads JSON files structurally instead.
  bool keyValue = false;
  Screen screen = Screen::always;
  std::vector<std::string_view> words = {};
};

// Every rule in the order the redactor applies it within its stage.
const std::vector<TextRule>& textRules();

// The rule names in the order the redactor applies them: the literal home folder first,
// the credential-like pass after the first stage, the login name and host name last.
const std::vector<std::string_view>& ruleNamesInOrder();

// What the redactor writes in place of a whole match of a rule: used for a span whose
// decoded view alone holds the match.
std::string_view placeholderOf(std::string_view rule);

// A quoted or bare value after a key and its separator.
std::string_view valuePattern();
// Any key that may name a credential, then its separator (group 1 is the key), or a
// command line's "--name" and the blanks after it (group 2 is the name).
std::string_view credentialLikeKeyPattern();
// Where values stand under keys that name a credential (isCredentialLikeKey), in any
// separator form of credentialLikeKeyPattern, left to right and apart; a value already
// the credential placeholder is none. [start, end) in UTF-16 units, quotes included.
std::vector<std::pair<int32_t, int32_t>> credentialLikeValues(const icu::UnicodeString& text);
// The e-mail address: the part from the "@" on, and the set of the local part's
// characters (the whole is the rule "email" of the table).
std::string_view emailAfterAtPattern();
std::string_view emailLocalPartSet();

// A span of text (a run without white space) as it reads once decoded: percent-encoding
// (up to three levels, each level given) or JSON string escapes (one level). Only spans that decode to another text are
// given; a span may be given once for each decoding. [start, end) in UTF-16 units.
struct DecodedSpan {
  int32_t start = 0;
  int32_t end = 0;
  icu::UnicodeString decoded;
};
std::vector<DecodedSpan> decodedSpans(const icu::UnicodeString& text);
// Whether an ASCII text may hold such a span ("%" and two hexadecimal digits, or "\"
// before a character JSON escapes).
bool mayHoldEncoding(std::string_view text);
// Whether a key's value, its opening quotes taken off, begins with `placeholder` as the
// redactor wrote it: alone, or with what followed the value it replaced, which a bare
// value runs on into ("{token=<redacted-token>}", "password=<redacted-token>/>"), but not
// with a letter or digit glued to it. Such a value is never redacted or counted again.
bool isPlaceholderValue(std::string_view value, std::string_view placeholder);
// Every placeholder the text rules write in place of what they take.
const std::vector<std::string_view>& placeholdersWritten();
// A JSON number that is a Steam ID64 (integral, 76561197000000000 to 76561202999999999).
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
