#include "diagnostics/DiagnosticsSensitiveKeys.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <tuple>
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
  static const std::set<std::string>& keys = *new std::set<std::string>{
      "authorization", "accesstoken", "refreshtoken", "idtoken", "authtoken", "steamloginsecure",
      "steamrememberlogin", "cookie", "cookies", "setcookie", "password", "passwd",
      "apikey", "token", "secret", "clientsecret", "privatekey", "session"};
  return keys;
}

const std::set<std::string>& accountKeys() {
  static const std::set<std::string>& keys = *new std::set<std::string>{"steamid", "accountname", "personaname", "username"};
  return keys;
}

const std::set<std::string>& identifierKeys() {
  static const std::set<std::string>& keys = *new std::set<std::string>{"machineid", "deviceid", "hardwareuuid", "installid", "sessionid",
                                             "machineidhash", "deviceidhash", "hardwareuuidhash", "installidhash"};
  return keys;
}

namespace {

// Attributes of a credential that are no credential: how many, how long, of which kind,
// when it expires, whether one is needed. A key holding one of the first or ending in one
// of the second names such an attribute.
constexpr std::string_view kAttributeWords[] = {"expires", "expiry", "expiration"};
constexpr std::string_view kAttributeEndings[] = {
    "count", "length", "len",    "size",     "enabled", "disabled", "ttl",     "version", "type",
    "kind",  "status", "name",   "policy",   "required", "present", "allowed", "valid",   "invalid",
    "saved", "stored", "exists", "provider", "format",  "mode"};

}  // namespace

bool isCredentialLikeKey(const std::string& key) {
  const auto& words = credentialLikeKeyWords();
  if (std::none_of(words.begin(), words.end(), [&](const std::string& word) { return key.find(word) != std::string::npos; }))
    return false;
  for (std::string_view word : kAttributeWords)
    if (key.find(word) != std::string::npos) return false;
  for (std::string_view end : kAttributeEndings)
    if (key.ends_with(end)) return false;
  return true;
}

const std::vector<std::string>& credentialLikeKeyWords() {
  static const std::vector<std::string>& words = *new std::vector<std::string>{
      "password",   "passwd",    "pwd",    "passphrase", "secret",    "token",      "credential",   "privatekey",
      "apikey",     "accesskey", "sessionkey", "sessionid", "sessiontoken", "authsession", "authkey", "cookie",
      "authorization", "connectcache", "mtbf"};
  return words;
}

const std::vector<std::string>& shortCredentialKeyWords() {
  static const std::vector<std::string>& words = *new std::vector<std::string>{"pass", "psk", "auth", "loginkey", "refresh", "csrf", "xauth"};
  return words;
}

namespace {

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool asciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool asciiLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

// The words of a key as written, lower-cased: split at every character other than a
// letter ("_", "-", ".", digits, blanks) and at a change of case ("LoginKey": login, key;
// "HTTPAuth": http, auth).
std::vector<std::string> writtenKeyWords(std::string_view key) {
  std::vector<std::string> words;
  std::string word;
  const auto close = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (!asciiLetter(c)) {
      close();
      continue;
    }
    if (!word.empty() && asciiUpper(c)) {
      const char before = key[i - 1];
      const bool afterLower = asciiLowerLetter(before);
      const bool endsCapitals = asciiUpper(before) && i + 1 < key.size() && asciiLowerLetter(key[i + 1]);
      if (afterLower || endsCapitals) close();
    }
    word += static_cast<char>(asciiUpper(c) ? c + 32 : c);
  }
  close();
  return words;
}

// The short word a key written this way ends in, whole or as its last words joined
// ("Login_Key", "X-Auth"); empty for none.
std::string_view shortCredentialWordOf(std::string_view key) {
  if (key.empty() || key.size() > 64) return {};
  const auto words = writtenKeyWords(key);
  const auto& shortWords = shortCredentialKeyWords();
  std::string tail;
  for (auto it = words.rbegin(); it != words.rend() && tail.size() <= 8; ++it) {
    tail = *it + tail;
    const auto found = std::find(shortWords.begin(), shortWords.end(), tail);
    if (found != shortWords.end()) return *found;
  }
  return {};
}

// A value a setting holds rather than a secret: a plain number, decimal or hexadecimal,
// or a boolean.
bool isSettingLikeValue(std::string_view value) {
  while (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  if (value.empty()) return false;
  std::string lowered;
  for (const char c : value) lowered += static_cast<char>(asciiUpper(c) ? c + 32 : c);
  for (std::string_view word : {"true", "false", "yes", "no", "on", "off"})
    if (lowered == word) return true;
  std::string_view digits = lowered;
  if (digits.starts_with("0x") && digits.size() > 2) {
    digits.remove_prefix(2);
    return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  }
  if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
  const auto point = digits.find('.');
  const std::string_view whole = digits.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view("0") : digits.substr(point + 1);
  const auto decimal = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return decimal(whole) && decimal(fraction);
}

}  // namespace

bool namesCredentialByShortWord(std::string_view key) {
  if (shortCredentialWordOf(key).empty()) return false;
  const std::string normalised = normalisedKey(key);
  for (std::string_view word : kAttributeWords)
    if (normalised.find(word) != std::string::npos) return false;
  return true;
}

bool isSettingValue(std::string_view key, std::string_view value) {
  if (isCredentialLikeKey(normalisedKey(key))) return false;
  const std::string_view word = shortCredentialWordOf(key);
  return (word == "pass" || word == "auth" || word == "refresh") && isSettingLikeValue(value);
}

bool isPlaceholderValue(std::string_view value, std::string_view placeholder) {
  // What follows the placeholder followed the value the redactor took ("/>" of an XML
  // attribute), and a value takes the letters and digits glued to it (kValue): one glued
  // to the placeholder ("<redacted-token>x") is a value of its own.
  while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
  if (!value.starts_with(placeholder)) return false;
  value.remove_prefix(placeholder.size());
  return value.empty() || !std::isalnum(static_cast<unsigned char>(value.front()));
}

const std::vector<std::string_view>& placeholdersWritten() {
  static const std::vector<std::string_view>& written = *new std::vector<std::string_view>{
      "<redacted-token>", "<redacted-account>", "<redacted-id>", "<redacted-url>", "<redacted-key>", "<uuid>",
      "<ip-address>",     "<mac-address>",      "<email>",       "<user>",         "<host>"};
  return written;
}

std::optional<Kind> kindOf(const std::string* key) {
  if (!key) return std::nullopt;
  const std::string normalised = normalisedKey(*key);
  if (credentialKeys().count(normalised)) return Kind::credential;
  // A key the account or identifier lists name exactly keeps its own placeholder.
  if (accountKeys().count(normalised)) return Kind::account;
  if (identifierKeys().count(normalised)) return Kind::identifier;
  // A header or login secret named by a short word ("X-Auth", "LoginKey") too.
  if (isCredentialLikeKey(normalised) || namesCredentialByShortWord(*key)) return Kind::credential;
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

namespace {

// The pieces as one pattern, appended into one string: GCC 12 reads a chain of
// operator+ over temporaries, once inlined, as a copy past a short string's buffer
// (-Warray-bounds in an optimised build).
std::string joined(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (const std::string_view piece : pieces) out.append(piece);
  return out;
}

// The prefix Steam's own logs write before every line, its time stamp in brackets
// ("[2026-12-31 12:00:00] ", a fraction of a second allowed as the session filter reads
// it): a value those logs write over several lines carries one, each with its own time,
// at the start of every line. The other logs collected prefix a message's first line
// only, if any.
constexpr std::string_view kLogLinePrefix =
    R"re(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}(?:\.[0-9]{1,9})?\])re";
static_assert(kLogLinePrefix.starts_with(R"(\[)"), "blanks() reads the prefix's bracket first");

// Every form that runs over lines crosses a line end as one of these two, so that a form
// written by such a log is still that form. A line break, the next line's prefix if it
// has one, and the blanks after them:
const std::string& lineBreak() {
  static const std::string& pattern = *new std::string(joined({R"re((?:\r?\n(?:)re", kLogLinePrefix, R"re()?[ \t]*))re"}));
  return pattern;
}
// White space that may hold line breaks, each with the next line's prefix if it has one.
// What follows it in every rule (the prefix among them) opens with no white space, so
// its runs of white space are taken whole and never given back (the separators after
// every word of a log would otherwise try each shorter run); a prefix is, where the rest
// does not match after it. Its bracket is read before the look back at the line start.
const std::string& blanks() {
  static const std::string& pattern = *new std::string(
      joined({R"re((?:\s*+(?:\[(?<=\n\[))re", kLogLinePrefix.substr(std::string_view(R"(\[)").size()), R"re(\s*+)*))re"}));
  return pattern;
}

// A user folder of macOS or of this host: /Users/<name>, and /home/<name> or /root as a
// folder of the root (not nested in another path); what the redactor writes for one
// ($HOME, <user>) and macOS's shared folder are no name.
constexpr std::string_view kUserFolders =
    R"re((?:/Users/(?!(?:Shared|\$HOME|<user>)(?:/|\s|$))[^/\s]+|(?<![A-Za-z0-9_.\-])/home/(?!(?:\$HOME|<user>)(?:/|\s|$))[^/\s]+|(?<![A-Za-z0-9_.\-])/root(?![^/\s])))re";

// A Windows user folder path (the drive's users or home folder and the name below it),
// written with one backslash, with two (as JSON and VDF escape it) or with slashes. The
// name runs to the next separator, a quote, a colon (which no folder name holds) or the
// end of the line, inner spaces included ("John Smith"), but not into another drive's
// path after a space; "<user>" that the redactor writes stays out. Group 1 is all before
// the name.
constexpr std::string_view kWindowsUserPath =
    R"re((?i)([A-Z]:(?:\\\\?|/)(?:users|home)(?:\\\\?|/))(?!<user>(?:[\\/"\r\n:\s]|$))(?:[^\\/"\r\n:\s]|[ \t]+(?![A-Z]:)(?=[^\\/"\r\n:\s]))+)re";

// A JSON web token standing alone: a header and a payload that both begin as encoded
// JSON objects do ("eyJ" for '{"', "eyA" for '{ "', "ew" for a brace and a line break or
// tab), and a signature that may be empty; a token wrapped over one line break before
// its signature is one token.
std::string jwtPattern() {
  constexpr std::string_view part = R"([A-Za-z0-9_\-])", start = "(?:ey[JA]|ew)";
  const std::string& wrap = lineBreak();
  return joined({"(?<!", part, ")", start, part, "{5,}",
                 // broken in the header,
                 "(?:", wrap, part, "*\\.", start, part, "*",
                 // at the start of the payload,
                 "|\\.(?:", wrap, start, "|e", wrap, "(?:y[JA]|w)|ey", wrap, "[JA])", part, "*",
                 // in the payload, or not at all
                 "|\\.", start, part, "*(?:", wrap, part, "*)?)", "\\.", part, "*"});
}

// A private key in a PEM block, to its end line (or the end of a cut text).
constexpr std::string_view kPEMPrivateKey =
    R"re(-----BEGIN ([A-Z0-9 ]{0,40}PRIVATE KEY)-----(?!<redacted-key>-----END)[\s\S]*?(?:-----END [A-Z0-9 ]{0,40}PRIVATE KEY-----|\z))re";

// An SSH key line: its type, then the encoded key and the comment after it.
constexpr std::string_view kSSHKey =
    R"re((?<![A-Za-z0-9_\-])(ssh-(?:rsa|ed25519|dss)|ecdsa-sha2-nistp(?:256|384|521)|sk-(?:ssh-ed25519|ecdsa-sha2-nistp256)@openssh\.com)[ \t]+AAAA[A-Za-z0-9+/]+={0,3}(?:[ \t]+[^\s"']+)?)re";

// Personal access and bot tokens whose prefix names the service, and a cloud access key
// id.
constexpr std::string_view kPrefixedToken =
    R"re((?<![A-Za-z0-9_\-])(?:gh[po]_[A-Za-z0-9]{20,255}|github_pat_[A-Za-z0-9_]{20,255}|glpat-[A-Za-z0-9_\-]{20,255}|xox[bp]-[A-Za-z0-9\-]{10,255}|A(?:KI|SI)A[A-Z0-9]{16})(?![A-Za-z0-9_]))re";

// The user information of a URL of any scheme ("ftp://user:pass@host"); "#" written as
// \x23, so that the expression reads alike wherever it is quoted.
constexpr std::string_view kURLUserInfo =
    R"re((?i)\b([a-z][a-z0-9+.\-]{1,31}://)(?!<redacted-token>@)[^\s/?\x23@"'<>\\]+@)re";

// Steam's sign-in on its command line: "-login <name> <password>", or the name alone.
constexpr std::string_view kSteamLoginWithPassword =
    R"re((?i)((?<![A-Za-z0-9_\-])[-+]login[ \t]+)(?!<redacted-account>)(?![-+])(?:"[^"\r\n]*"|[^\s"]+)[ \t]+(?![-+])(?:"[^"\r\n]*"|[^\s"]+))re";
constexpr std::string_view kSteamLoginName =
    R"re((?i)((?<![A-Za-z0-9_\-])[-+]login[ \t]+)(?!<redacted-account>)(?![-+])(?:"[^"\r\n]*"|[^\s"]+))re";

// A cookie header's whole value: quoted, to its closing quote, bare to the end of the
// line (every pair of it, not the first alone). The blanks before it are all taken, so
// that a placeholder after them is never read as a value beginning with a blank.
constexpr std::string_view kCookieHeader =
    R"re((?i)((?:\\?"|')?(?<![\p{L}\p{N}])(?:set-)?cookie\b(?:\\?"|')?[ \t]*:[ \t]*+)("(?:\\.|[^"\\\r\n])*"|(?!<redacted-token>)[^\r\n]+))re";

// Steam's cached connection tokens: a block of hash and token pairs in its key-value
// files.
std::string connectCachePattern() {
  return joined({R"re((?i)("ConnectCache")re", blanks(), R"re(\{)(?!<redacted-token>\})[^{}]*(\}))re"});
}

// A PuTTY key file's private part: the base64 lines after "Private-Lines: N", each a
// whole line, up to the next field ("Private-MAC:").
std::string puttyPrivateLinesPattern() {
  constexpr std::string_view line = R"re([A-Za-z0-9+/=]+[ \t]*(?=\r?\n|\z))re";
  return joined({R"re((Private-Lines:[ \t]*[0-9]+[ \t]*)re", lineBreak(), R"re()(?!<redacted-key>)()re", line, "(?:",
                 lineBreak(), line, ")*)"});
}

// A password a command line gives with no key: glued to "-p" on the command line of a
// MySQL or MariaDB client ("-pthread" of a compiler, "-p8080" of another tool, "-P3306",
// the port, and mysql_config's "-pipe" stay); curl's "-u user:password"; Windows' "net
// use <share> <password> /user:<name>" ("*" asks for it). Group 1 is all before it.
// The first "-p" or "-u" of a command (up to ";", "|" or "&") is its password: one
// already a placeholder is kept by the rule's value check, never passed over for a later
// one, so that a second pass takes nothing more.
constexpr std::string_view kMySQLPassword =
    R"re(((?<![A-Za-z0-9_\-])(?i:mysql(?:dump|admin|import|check|show|slap|binlog)?|mariadb(?:-(?:dump|admin|import|check|show|slap|binlog))?)(?i:\.exe)?["']?(?=[ \t])[^\r\n;|&]*?[ \t]-p)("[^"\r\n]*"|'[^'\r\n]*'|[^\s"']+))re";
constexpr std::string_view kCurlUserPassword =
    R"re(((?<![A-Za-z0-9_\-])(?i:curl)(?i:\.exe)?["']?(?=[ \t])[^\r\n;|&]*?[ \t](?:-u[ \t]*|--user(?:[ \t]+|=))["']?[^\s:"']*:)([^\s"']+))re";
constexpr std::string_view kNetUsePassword =
    R"re((?i)((?<![A-Za-z0-9_\-])net[ \t]+use[ \t]+(?:[A-Z]:[ \t]+)?(?:"[^"\r\n]*"|[^\s"]+)[ \t]+)(?!<redacted-token>)(?![/*])("[^"\r\n]*"|[^\s"]+)(?=[ \t]+/user:))re";

// Steam's link to join a server with its password: steam://connect/<host>:<port>/<password>.
constexpr std::string_view kSteamConnectPassword =
    R"re((?i)(steam://connect/[^\s/"'<>]+/)(?!<redacted-token>)([^\s"'<>]+))re";

// A line of a Netscape cookie jar (curl's, wget's), in its exact seven-field shape:
// domain, TRUE or FALSE, path, TRUE or FALSE, the expiry as a number, the name and the
// value. Only the value goes.
constexpr std::string_view kCookieJarLine =
    R"re((?m)^((?:[^\t\r\n]+)\t(?:TRUE|FALSE)\t[^\t\r\n]+\t(?:TRUE|FALSE)\t[0-9]+\t[^\t\r\n]*\t)(?!<redacted-token>)([^\t\r\n]+)$)re";

// A bare "Bearer" and a token with a credential's shape: twelve characters or more with
// letters and digits, or twenty or more of both cases ("Bearer realm=..." of a
// WWW-Authenticate header, and "Bearer token", stay).
constexpr std::string_view kBareBearer =
    R"re(((?<![A-Za-z0-9_\-])(?i:bearer)[ \t]+)(?!<redacted-token>)((?:(?=[A-Za-z0-9._~+/\-]*[0-9])(?=[A-Za-z0-9._~+/\-]*[A-Za-z])[A-Za-z0-9._~+/\-]{12,}|(?=[A-Za-z0-9._~+/\-]*[a-z])(?=[A-Za-z0-9._~+/\-]*[A-Z])[A-Za-z0-9._~+/\-]{20,})=*)(?![A-Za-z0-9._~+/=\-]))re";

// The user of a connection string ("Server=db;User Id=name;Password=..."): its value to
// the next ";", quote or line end.
constexpr std::string_view kConnectionStringUser =
    R"re((?i)((?<![\p{L}\p{N}])user[ _\-]?id[ \t]*=[ \t]*)(?!<redacted-account>)("[^"\r\n]*"|'[^'\r\n]*'|[^;"'=\s](?:[^;"'=\r\n]*[^;"'=\s])?)(?=[ \t]*(?:[;"']|\r?\n|\z)))re";

// A network card's address written as three dotted groups of four hexadecimal digits
// (Cisco's "001a.2b3c.4d5e"), not inside a longer dotted number or name.
constexpr std::string_view kDottedMAC =
    R"re((?<![0-9A-Za-z_.\-])[0-9A-Fa-f]{4}\.[0-9A-Fa-f]{4}\.[0-9A-Fa-f]{4}(?![0-9A-Za-z_\-]|\.+[0-9A-Za-z_\-]))re";

// A network card's address written with dashes (with colons it reads as IPv6).
constexpr std::string_view kDashedMAC =
    R"re((?<![0-9A-Za-z_\-])[0-9A-Fa-f]{2}(?:-[0-9A-Fa-f]{2}){5}(?![0-9A-Za-z_\-]))re";

// A quoted value takes the letters and digits glued to its closing quote ("abc"x): what
// follows the placeholder that replaces a value is then never a letter or digit, and a
// second pass knows the placeholder by that (isPlaceholderValue). A value between escaped
// quotes, as JSON written inside a JSON string or a log's quoted message carries it
// ({\"password\": \"two words\"}), runs to its escaped closing quote (an escaped
// backslash and quote inside it are its own), or else to the end of the string holding
// it: an unescaped quote or a line end, which no JSON string holds.
constexpr std::string_view kValue =
    R"re((\\"(?:\\\\(?:\\[^\r\n]|[^\\\r\n])|\\[^\\"\r\n]|[^\\"\r\n])*+(?:\\"[A-Za-z0-9]*|\\?(?=["\r\n]|\z))|"(?:\\[\s\S]|[^"\\])*(?:"[A-Za-z0-9]*|\\?\z)|'(?:\\[\s\S]|[^'\\])*(?:'[A-Za-z0-9]*|\\?\z)|[^\s,;&]+))re";

// The credential keys the listed rule names, in the spellings it takes them in; the pass
// over credential-like keys takes the other spellings of the same keys.
constexpr std::string_view kListedCredentialKeys =
    "access[_-]?token|refresh[_-]?token|id[_-]?token|auth[_-]?token|session[_-]?id|session|steamLoginSecure|"
    "steamRememberLogin|cookies?|set-cookie|password|passwd|api[_-]?key|apikey|token|client[_-]?secret|secret|"
    "private[_-]?key";

// A key (its closing quote escaped, too, as JSON inside a JSON string writes it), then
// ":" or "=", or (as Steam's key-value files write it) a quoted key, tabs or
// spaces and a quoted value, or (as Wine's trace of a registry write prints it,
// `NtSetValueKey (L"DefaultPassword",L"...")`) a wide-string key, a comma and a quoted
// value. Only a key Wine wrote as a wide string takes the comma: a quoted list
// (`["password","next"]`) keeps its next item. (The closing quote is read before the
// look-behind, which is tried only there.)
const std::string& separator() {
  static const std::string& pattern = *new std::string(
      joined({R"re((?:(?:\\?"|')?)re", blanks(), "[:=]", blanks(),
              R"re(|"[ \t]+(?=")|"(?<=L"[A-Za-z0-9_.\-]{1,64}")[ \t]*,[ \t]*L?(?=")))re"}));
  return pattern;
}

// Where a key may begin: after any character that is no letter or digit, "_" among them
// (npm's "_authToken", a registry trace's ":_token"), where a word boundary would see a
// key inside a longer word; but not right after a placeholder the redactor wrote, where
// the text it replaced had a letter or digit ("userdata/22222222token=1" once its
// account number is taken): a second pass sees the keys the first saw.
constexpr std::string_view kKeyStart =
    R"re((?<![\p{L}\p{N}])(?<!<(?:redacted-(?:token|account|id|url|key)|uuid|ip-address|mac-address|email|user|host)>))re";

// The quote before a key (an escaped one too) is taken with it only where it opens one (at
// the start, after a blank or a bracket, comma, colon, semicolon or "="): the replacement
// drops it, and one that closes a value before ("x@y.o"steamid":...) would glue that
// value to the key.
std::string keyValue(std::string_view keys) {
  return joined({R"re((?i)(?:(?<![^\s{\[(,;:=])(?:\\"|["']))?)re", kKeyStart, "(", keys, R"re()\b)re", separator(), kValue});
}

// An authorization or proxy authorization value of any scheme: quoted, it runs to its
// closing quote, bare to the end of the line. Group 1 is the key, its separator, the
// opening quote and a scheme named in the standards; group 2 the quote; group 3 the
// credential.
std::string authorizationPattern() {
  return joined({R"re((?i)((?:\\?"|')?(?<![\p{L}\p{N}])(?:proxy[_-]?)?authorization\b(?:(?:\\?"|')?)re", blanks(), "[:=]",
                 blanks(),
                 R"re(|"[ \t]+(?="))(\\?"|')?(?:(?:basic|bearer|digest|token|negotiate|ntlm|oauth|hoba|mutual|mac)(?:[ \t]+|%20|\+)(?=[^\s]))?)((?:(?!\2)[^\r\n])*))re"});
}

// An IPv6 address: three hexadecimal groups or more, or "::" with a group, compressed or
// full, an IPv4 tail and a "%zone" allowed. A time (19:24:04) holds no hexadecimal
// letter; a compressed form needs a group of three digits or three groups, so that
// "a::b" and C++ names (std::thread, which a letter touches) stay out.
constexpr std::string_view kIPv6 =
    R"re((?<![0-9A-Za-z_:.])(?:(?=[0-9A-Fa-f:]*[0-9A-Fa-f]{3}|(?::*[0-9A-Fa-f]{1,4}){3})(?:[0-9A-Fa-f]{1,4}(?::[0-9A-Fa-f]{1,4}){0,6})?::(?:(?:[0-9A-Fa-f]{1,4}:){0,5}(?:(?:[0-9]{1,3}\.){3}[0-9]{1,3}|[0-9A-Fa-f]{1,4}))?|(?=[0-9:]*[A-Fa-f]|(?:[0-9A-Fa-f]{1,4}:){5}|(?:[0-9A-Fa-f]{1,4}:){2,6}(?:[0-9]{1,3}\.){3}[0-9]{1,3})(?:[0-9A-Fa-f]{1,4}:){2,7}(?:(?:[0-9]{1,3}\.){3}[0-9]{1,3}|[0-9A-Fa-f]{1,4}))(?:%[0-9A-Za-z_.\-]+)?(?![0-9A-Za-z_:]))re";

}  // namespace

const std::vector<TextRule>& textRules() {
  using enum Stage;
  static const std::vector<TextRule>& rules = *new std::vector<TextRule>{
      // Key material goes first: its body must not be cut into pieces by a later rule.
      {"private_key", std::string(kPEMPrivateKey), "-----BEGIN $1-----<redacted-key>-----END $1-----",
       beforeCredentialPass, "private_key", 0, {}, false, Screen::words, {"PRIVATE KEY"}},
      {"private_key", std::string(kSSHKey), "$1 <redacted-key>", beforeCredentialPass, "private_key", 0, {}, false,
       Screen::words, {"ssh-", "ecdsa-sha2-"}},
      {"private_key", puttyPrivateLinesPattern(), "$1<redacted-key>", beforeCredentialPass, "private_key", 0, {},
       false, Screen::words, {"Private-Lines:"}},
      {"file_home_path", joined({"(?i)file://", kUserFolders}), "file://$HOME", beforeCredentialPass, nullptr, 0, {},
       false, Screen::wordsIgnoringCase, {"file://"}},
      // Before the home folder rule, which would take "/Users/John" of "C:/Users/John Smith".
      {"windows_user_path", std::string(kWindowsUserPath), "$1<user>", beforeCredentialPass, "windows_user_path", 0, {},
       false, Screen::words, {":\\", ":/"}},
      {"users_path", std::string(kUserFolders), "$HOME", beforeCredentialPass, "users_path", 0, {}, false, Screen::words,
       {"/Users/", "/home/", "/root"}},
      // Before the e-mail rule, which would take "pass@host.example" of "user:pass@host.example".
      {"url_userinfo", std::string(kURLUserInfo), "$1<redacted-token>@", beforeCredentialPass, "url_userinfo", 0, {},
       false, Screen::words, {"://"}},
      {"email", R"re((?i)[A-Z0-9._%+\-]+@[\p{L}\p{M}\p{N}.\-]+\.[\p{L}\p{M}]{2,})re", "<email>",
       beforeCredentialPass, "email", 0, {}, false, Screen::words, {"@"}},
      {"url", R"re((?i)\bhttps?://[^\s"'<>]+)re", "<redacted-url>", beforeCredentialPass, "url", 0, {}, false,
       Screen::words, {"://"}},
      {"authorization_bearer", authorizationPattern(), "$1<redacted-token>", beforeCredentialPass,
       "authorization_bearer", 3, {"<redacted-token>"}, true, Screen::wordsIgnoringCase, {"authorization"}},
      {"authorization_bearer", std::string(kBareBearer), "$1<redacted-token>", beforeCredentialPass,
       "authorization_bearer", 2, {"<redacted-token>"}, false, Screen::wordsIgnoringCase, {"bearer"}},
      {"credential_value", std::string(kCookieHeader), "$1<redacted-token>", beforeCredentialPass, "credential_value", 2,
       {"<redacted-token>"}, true, Screen::wordsIgnoringCase, {"cookie"}},
      {"credential_value", connectCachePattern(), "$1<redacted-token>$2", beforeCredentialPass, "credential_value", 0,
       {}, false, Screen::wordsIgnoringCase, {"connectcache"}},
      {"credential_value", keyValue(kListedCredentialKeys),
       "$1=<redacted-token>", beforeCredentialPass, "credential_value", 2, {"<redacted-token>"}, true,
       Screen::wordsIgnoringCase,
       {"token", "session", "steamloginsecure", "steamrememberlogin", "cookie", "password", "passwd", "key", "secret"}},
      // Passwords with no key: on a command line, in a link, in a cookie jar.
      {"credential_value", std::string(kMySQLPassword), "$1<redacted-token>", beforeCredentialPass, "credential_value",
       2, {"<redacted-token>"}, false, Screen::wordsIgnoringCase, {"mysql", "mariadb"}},
      {"credential_value", std::string(kCurlUserPassword), "$1<redacted-token>", beforeCredentialPass,
       "credential_value", 2, {"<redacted-token>"}, false, Screen::wordsIgnoringCase, {"curl"}},
      {"credential_value", std::string(kNetUsePassword), "$1<redacted-token>", beforeCredentialPass, "credential_value",
       2, {"<redacted-token>"}, false, Screen::wordsIgnoringCase, {"/user:"}},
      {"credential_value", std::string(kSteamConnectPassword), "$1<redacted-token>", beforeCredentialPass,
       "credential_value", 2, {"<redacted-token>"}, false, Screen::wordsIgnoringCase, {"steam://connect/"}},
      {"credential_value", std::string(kCookieJarLine), "$1<redacted-token>", beforeCredentialPass, "credential_value",
       2, {"<redacted-token>"}, false, Screen::words, {"TRUE\t", "FALSE\t"}},
      // A web API key in a query string.
      {"credential_value", R"re((?i)(\bkey=)([0-9A-F]{32})(?![0-9A-Z]))re", "$1<redacted-token>", beforeCredentialPass,
       "credential_value", 2, {}, false, Screen::wordsIgnoringCase, {"key="}},
      {"access_token", std::string(kPrefixedToken), "<redacted-token>", beforeCredentialPass, "access_token", 0, {},
       false, Screen::words, {"ghp_", "gho_", "github_pat_", "glpat-", "xoxb-", "xoxp-", "AKIA", "ASIA"}},
      {"steam_login", std::string(kSteamLoginWithPassword), "$1<redacted-account> <redacted-token>",
       beforeCredentialPass, "steam_login", 0, {}, false, Screen::wordsIgnoringCase, {"login"}},
      {"steam_login", std::string(kSteamLoginName), "$1<redacted-account>", beforeCredentialPass, "steam_login", 0, {},
       false, Screen::wordsIgnoringCase, {"login"}},
      // A JSON web token needs no key before it to be a credential.
      {"jwt", jwtPattern(), "<redacted-token>", afterCredentialPass, "jwt", 0, {}, false, Screen::words,
       {"eyJ", "eyA", "ewk", "ewl", "ewo", "ewp", "ew0", "ew1"}},
      {"steam_account_hint", keyValue("steamid|accountname|account_name|persona_name|personaname|user[_-]?name"),
       "$1=<redacted-account>", afterCredentialPass, "steam_account_hint", 2, {"<redacted-account>"}, true,
       Screen::wordsIgnoringCase, {"steamid", "account", "persona", "user"}},
      {"steam_account_hint", std::string(kConnectionStringUser), "$1<redacted-account>", afterCredentialPass,
       "steam_account_hint", 2, {"<redacted-account>"}, false, Screen::wordsIgnoringCase,
       {"user id", "userid", "user_id", "user-id"}},
      {"steam_account_id", std::string(kSteamID64Pattern), "<redacted-account>", afterCredentialPass,
       "steam_account_hint", 0, {}, false, Screen::words, {"76561"}},
      {"steam_account_id", R"re(\[U:1:(?!0\])[0-9]+\])re", "[U:1:<redacted-account>]", afterCredentialPass,
       "steam_account_hint", 0, {}, false, Screen::words, {"[U:1:"}},
      // "account id" ends a name as often as it is one ("m_unAccountID"); its quotes may be
      // escaped, as JSON inside a JSON string writes them.
      {"steam_account_id",
       joined({R"re((?i)(--account(?:[ \t]+|=)"?|(?:kelmar-managed-nwjs[\\/]+profiles|\buserdata)[\\/]+|account[_-]?id\b(?:\\?")?(?:)re",
               blanks(), "[:=]", blanks(), R"re(|[ \t]+)(?:\\?")?)[0-9]{1,10}(?![0-9]))re"}),
       "$1<redacted-account>", afterCredentialPass, "steam_account_hint", 0, {}, false, Screen::wordsIgnoringCase,
       {"--account", "profiles", "userdata", "account"}},
      {"ip_address", std::string(kIPv6), "<ip-address>", afterCredentialPass, "ip_address", 0, {}, false,
       Screen::hexColons},
      {"ip_address", R"re(\b(?:\d{1,3}\.){3}\d{1,3}\b)re", "<ip-address>", afterCredentialPass, "ip_address", 0, {},
       false, Screen::dottedQuad},
      {"mac_address", std::string(kDashedMAC), "<mac-address>", afterCredentialPass, "mac_address", 0, {}, false,
       Screen::dashedPairs},
      {"mac_address", std::string(kDottedMAC), "<mac-address>", afterCredentialPass, "mac_address", 0, {}, false,
       Screen::dottedHexGroups},
      {"uuid", R"re(\b[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\b)re", "<uuid>",
       afterCredentialPass, "uuid", 0, {}, false, Screen::uuidShape},
      {"machine_identifier",
       keyValue("machine[_-]?id(?:[_-]?hash)?|device[_-]?id(?:[_-]?hash)?|hardware[_-]?uuid(?:[_-]?hash)?|"
                "install[_-]?id(?:[_-]?hash)?"),
       "$1=<redacted-id>", afterCredentialPass, "machine_identifier", 2, {"<redacted-id>", "<uuid>"}, true,
       Screen::wordsIgnoringCase,
       {"machineid", "machine_id", "machine-id", "deviceid", "device_id", "device-id", "hardwareuuid", "hardware_uuid",
        "hardware-uuid", "installid", "install_id", "install-id"}},
  };
  return rules;
}

const std::vector<std::string_view>& ruleNamesInOrder() {
  static const std::vector<std::string_view>& names = *new std::vector<std::string_view>([] {
    std::vector<std::string_view> out = {"home_path"};
    const auto addOnce = [&](std::string_view name) {
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    };
    for (const auto& rule : textRules())
      if (rule.stage == Stage::beforeCredentialPass) addOnce(rule.rule);
    addOnce("credential_value");
    for (const auto& rule : textRules())
      if (rule.stage == Stage::afterCredentialPass) addOnce(rule.rule);
    addOnce("username");
    addOnce("host_name");
    return out;
  }());
  return names;
}

std::string_view placeholderOf(std::string_view rule) {
  if (rule == "username") return "<user>";
  if (rule == "host_name") return "<host>";
  if (rule == "credential_value") return placeholder(Kind::credential);
  for (const auto& entry : textRules()) {
    if (entry.rule != rule) continue;
    const std::string_view replacement = entry.replacement;
    const auto open = replacement.find('<');
    if (open == std::string_view::npos) break;  // a home folder
    return replacement.substr(open, replacement.find('>', open) + 1 - open);
  }
  return "$HOME";
}

std::string_view valuePattern() { return kValue; }

std::string_view credentialLikeKeyPattern() {
  static const std::string& pattern =
      *new std::string(joined({R"re((?i)(?:(?:"|')?)re", kKeyStart, R"re(([A-Za-z][A-Za-z0-9_.\-]{2,63})\b)re", separator(),
                               R"re(|(?<![A-Za-z0-9_\-])--([A-Za-z][A-Za-z0-9_.\-]{2,63})[ \t]+(?=[^\s\-])))re"}));
  return pattern;
}

std::vector<std::pair<int32_t, int32_t>> credentialLikeValues(const icu::UnicodeString& text) {
  static const auto& compiled = *new auto([] {
    const auto make = [](std::string_view pattern) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError error;
      std::unique_ptr<icu::RegexPattern> out(icu::RegexPattern::compile(
          icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), 0,
          error, status));
      return U_SUCCESS(status) ? std::move(out) : nullptr;
    };
    return std::make_tuple(make(credentialLikeKeyPattern()), make(valuePattern()),
                           make(joined({"(?i)(?:", kListedCredentialKeys, ")"})));
  }());
  const auto& [keysPattern, valuesPattern, listedKeysPattern] = compiled;
  std::vector<std::pair<int32_t, int32_t>> ranges;
  if (!keysPattern || !valuesPattern || !listedKeysPattern) return ranges;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> keys(keysPattern->matcher(text, status));
  std::unique_ptr<icu::RegexMatcher> value(valuesPattern->matcher(text, status));
  std::unique_ptr<icu::RegexMatcher> listed(listedKeysPattern->matcher(status));
  icu::UnicodeString writtenKey;  // the key the listed matcher reads
  if (U_FAILURE(status)) return ranges;
  int32_t lastValueEnd = 0;
  while (keys->find(status) && U_SUCCESS(status)) {
    // Group 1: a key and its separator; group 2: a command line's "--name".
    const bool option = keys->start(1, status) < 0;
    const int group = option ? 2 : 1;
    if (keys->start(group, status) < lastValueEnd) continue;
    std::string keyText;
    keys->group(group, status).toUTF8String(keyText);
    const std::string key = normalisedKey(keyText);
    // The listed rules take a listed key's value after a separator as they spell the key
    // (the authorization rule a proxy's too, its scheme kept); a listed key spelt with
    // other separators ("pass_word", "STEAM_LOGIN_SECURE", "api.key") is this pass's, as
    // its letters name the same key. A digit makes another key of it ("session2").
    const bool listedKey = !option && credentialKeys().count(key) > 0;
    if (!option && (key == "authorization" || key == "proxyauthorization")) continue;
    if (listedKey) {
      if (std::any_of(keyText.begin(), keyText.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
      writtenKey = icu::UnicodeString::fromUTF8(keyText);
      listed->reset(writtenKey);
      if (listed->matches(status) && U_SUCCESS(status)) continue;
      status = U_ZERO_ERROR;
    }
    if (!listedKey && !isCredentialLikeKey(key) && !namesCredentialByShortWord(keyText)) continue;
    value->region(keys->end(status), text.length(), status);
    if (U_FAILURE(status) || !value->lookingAt(status)) {
      status = U_ZERO_ERROR;
      continue;
    }
    const int32_t start = value->start(status), end = value->end(status);
    std::string found;
    icu::UnicodeString(text, start, end - start).toUTF8String(found);
    // Any placeholder stays: one that a rule after this pass wrote (refresh=<redacted-account>,
    // once a setting's number was found an account number) is what that rule made of it.
    const auto& written = placeholdersWritten();
    if (found.empty() || isSettingValue(keyText, found) ||
        std::any_of(written.begin(), written.end(), [&](std::string_view p) { return isPlaceholderValue(found, p); }))
      continue;
    ranges.emplace_back(start, end);
    lastValueEnd = end;
  }
  return ranges;
}

std::string_view emailAfterAtPattern() { return R"re((?i)@[\p{L}\p{M}\p{N}.\-]+\.[\p{L}\p{M}]{2,})re"; }
std::string_view emailLocalPartSet() { return R"re([A-Z0-9._%+\-])re"; }

namespace {

int hexValue(UChar c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool isSpace(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

// "%XX" as bytes, read as UTF-8 once all are in; ill-formed bytes become U+FFFD.
std::optional<icu::UnicodeString> percentDecoded(const icu::UnicodeString& span) {
  std::string bytes;
  bool any = false;
  for (int32_t i = 0; i < span.length();) {
    if (span[i] == u'%' && i + 2 < span.length() && hexValue(span[i + 1]) >= 0 && hexValue(span[i + 2]) >= 0) {
      bytes += static_cast<char>(hexValue(span[i + 1]) * 16 + hexValue(span[i + 2]));
      i += 3;
      any = true;
      continue;
    }
    const UChar32 c = span.char32At(i);
    icu::UnicodeString one(c);
    one.toUTF8String(bytes);
    i += U16_LENGTH(c);
  }
  if (!any) return std::nullopt;
  return icu::UnicodeString::fromUTF8(bytes);
}

// The JSON string escapes of a quote, a backslash, a slash and a UTF-16 unit; a
// backslash before any other character (a Windows path's "\new") stays as written.
std::optional<icu::UnicodeString> jsonUnescaped(const icu::UnicodeString& span) {
  icu::UnicodeString out;
  bool any = false;
  for (int32_t i = 0; i < span.length(); ++i) {
    const UChar c = span[i];
    if (c != u'\\' || i + 1 >= span.length()) {
      out.append(c);
      continue;
    }
    const UChar next = span[i + 1];
    UChar written = 0;
    switch (next) {
      case u'"': written = u'"'; break;
      case u'\\': written = u'\\'; break;
      case u'/': written = u'/'; break;
      case u'u': {
        int value = 0;
        bool four = i + 5 < span.length();
        for (int k = 2; four && k < 6; ++k) {
          const int h = hexValue(span[i + k]);
          four = h >= 0;
          value = value * 16 + h;
        }
        if (four) {
          out.append(static_cast<UChar>(value));
          i += 5;
          any = true;
          continue;
        }
        break;
      }
      default: break;
    }
    if (written) {
      out.append(written);
      ++i;
      any = true;
    } else {
      out.append(c);
    }
  }
  if (!any) return std::nullopt;
  return out;
}

}  // namespace

std::vector<DecodedSpan> decodedSpans(const icu::UnicodeString& text) {
  std::vector<DecodedSpan> spans;
  if (text.indexOf(u'%') < 0 && text.indexOf(u'\\') < 0) return spans;
  for (int32_t at = 0; at < text.length();) {
    if (isSpace(text.char32At(at))) {
      at = text.moveIndex32(at, 1);
      continue;
    }
    int32_t end = at;
    while (end < text.length() && !isSpace(text.char32At(end))) end = text.moveIndex32(end, 1);
    const icu::UnicodeString span(text, at, end - at);
    // Percent-encoding is often applied again to a value already encoded ("%2540" for
    // "@" in a redirect's parameter): up to three levels, each given.
    if (span.indexOf(u'%') >= 0) {
      std::optional<icu::UnicodeString> decoded = percentDecoded(span);
      for (int level = 0; level < 3 && decoded; ++level) {
        std::optional<icu::UnicodeString> deeper =
            level + 1 < 3 && decoded->indexOf(u'%') >= 0 ? percentDecoded(*decoded) : std::nullopt;
        spans.push_back({at, end, std::move(*decoded)});
        decoded = std::move(deeper);
      }
    }
    if (span.indexOf(u'\\') >= 0)
      if (auto decoded = jsonUnescaped(span)) spans.push_back({at, end, std::move(*decoded)});
    at = end;
  }
  return spans;
}

bool mayHoldEncoding(std::string_view text) {
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  // Each kind of mark is found with memchr on its own (find_first_of calls it once per
  // byte of a long log), the nearer of the two read first.
  const char* const begin = text.data();
  const std::size_t size = text.size();
  const auto next = [&](char c, std::size_t from) -> std::size_t {
    if (from >= size) return size;
    const void* found = std::memchr(begin + from, c, size - from);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - begin) : size;
  };
  std::size_t percent = next('%', 0), backslash = next('\\', 0);
  while (true) {
    const std::size_t at = std::min(percent, backslash);
    if (at + 1 >= size) return false;
    if (at == percent) {
      if (at + 2 < size && hex(text[at + 1]) && hex(text[at + 2])) return true;
      percent = next('%', at + 1);
    } else {
      if (std::string_view("\"\\/u").find(text[at + 1]) != std::string_view::npos) return true;
      backslash = next('\\', at + 1);
    }
  }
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
