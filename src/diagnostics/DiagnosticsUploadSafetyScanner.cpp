#include "diagnostics/DiagnosticsUploadSafetyScanner.h"

#include <unicode/regex.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <cctype>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Json.h"
#include "base/Text.h"
#include "diagnostics/DiagnosticsLogReads.h"
#include "diagnostics/DiagnosticsRedactor.h"
#include "diagnostics/DiagnosticsSensitiveKeys.h"
#include "diagnostics/DiagnosticsUploadPackageReader.h"

namespace kelmar::diagnostics::DiagnosticsUploadSafetyScanner {

namespace {

using Counts = std::map<std::string, std::int64_t>;
using nlohmann::json;
using SensitiveKeys::Kind;

constexpr std::array<std::string_view, 21> kRuleOrder = {
    "users_path",  "windows_user_path", "home_path",   "username",           "host_name",          "email",
    "ip_address",  "mac_address",       "uuid",        "url",                "url_userinfo",       "authorization_bearer",
    "credential_value", "access_token", "private_key", "steam_login",        "jwt",                "secret_shape",
    "steam_account_hint", "machine_identifier", "structured_json_invalid"};

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::unique_ptr<icu::RegexPattern> compile(std::string_view pattern, std::uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(unicode(pattern), flags, parseError, status));
  if (U_FAILURE(status)) return nullptr;
  return compiled;
}

void addCount(Counts& counts, const std::string& rule, std::int64_t n) {
  if (n >= 1) counts[rule] += n;
}

std::int64_t countMatches(const icu::RegexPattern* pattern, const icu::UnicodeString& text) {
  if (!pattern) return 0;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status)) return 0;
  std::int64_t n = 0;
  while (matcher->find(status) && U_SUCCESS(status)) ++n;
  return n;
}


// How many matches of `pattern` in `text` `counts` (given the matcher at each) accepts.
template <class Judge>
std::int64_t countMatches(const icu::RegexPattern* pattern, const icu::UnicodeString& text, Judge counts) {
  if (!pattern) return 0;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status)) return 0;
  std::int64_t n = 0;
  while (matcher->find(status) && U_SUCCESS(status)) {
    if (counts(*matcher, status)) ++n;
  }
  return n;
}

// Every match of a table rule, but not one whose value the redactor leaves as written.
std::int64_t countRule(const SensitiveKeys::TextRule& rule, const icu::RegexPattern* pattern,
                       const icu::UnicodeString& text) {
  return countMatches(pattern, text, [&](icu::RegexMatcher& matcher, UErrorCode& status) {
    if (rule.valueGroup <= 0) return true;
    if (matcher.groupCount() < rule.valueGroup || matcher.start(rule.valueGroup, status) < 0) return false;
    const auto value = utf8(matcher.group(rule.valueGroup, status));
    if (Text::isBlank(value)) return false;
    return std::none_of(rule.kept.begin(), rule.kept.end(),
                        [&](std::string_view kept) { return SensitiveKeys::isPlaceholderValue(value, kept); });
  });
}

struct Compiled {
  std::vector<std::unique_ptr<icu::RegexPattern>> rules;  // one for each of the table's
  std::unique_ptr<icu::RegexPattern> emailAfterAt;
  icu::UnicodeSet emailLocalPart;
};

const Compiled& compiled() {
  static const Compiled& patterns = *new Compiled([] {
    Compiled c;
    for (const auto& rule : SensitiveKeys::textRules()) c.rules.push_back(compile(rule.pattern, 0));
    c.emailAfterAt = compile(SensitiveKeys::emailAfterAtPattern(), 0);
    UErrorCode status = U_ZERO_ERROR;
    c.emailLocalPart.applyPattern(unicode(SensitiveKeys::emailLocalPartSet()), status);
    c.emailLocalPart.closeOver(USET_CASE_INSENSITIVE);
    c.emailLocalPart.freeze();
    return c;
  }());
  return patterns;
}

// The text with, after it, each span's decoded view on a line of its own.
icu::UnicodeString withDecodedViews(const icu::UnicodeString& text) {
  icu::UnicodeString out = text;
  for (const auto& span : SensitiveKeys::decodedSpans(text)) out.append(u'\n').append(span.decoded);
  return out;
}

bool isStructuredJSONFile(const DiagnosticsUploadFile& file) {
  return Text::asciiLowercased(file.contentType).find("json") != std::string::npos ||
         Text::asciiLowercased(file.path).ends_with(".json");
}

bool isSummaryFile(const DiagnosticsUploadFile& file) { return Text::asciiLowercased(file.path) == "redaction.json"; }

std::string scanText(const std::map<std::string, std::string>& metadata, const std::vector<DiagnosticsUploadFile>& files,
                     bool structuredToo) {
  std::vector<std::string> lines;
  for (const auto& [key, value] : metadata) lines.push_back(key + "=" + value);
  for (const auto& file : files) {
    if (!structuredToo && isStructuredJSONFile(file)) continue;
    // The summary holds rule names and counts alone (its walk says so), and its names
    // read as keys of account numbers ("steam_account_id": 3).
    if (isSummaryFile(file)) continue;
    lines.push_back("path=" + file.path);
    lines.push_back("content_type=" + file.contentType);
    lines.push_back(file.content);
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

bool allows(Kind kind, const json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    return text == SensitiveKeys::placeholder(kind) || (kind == Kind::identifier && text == "<uuid>");
  }
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0.0;
  return false;
}

void scanJSONValue(const json& value, const std::string* key, std::optional<Kind> inherited, Counts& counts) {
  const auto own = SensitiveKeys::kindOf(key);
  const auto effective = own ? own : inherited;
  if (value.is_object()) {
    const auto error = value.find("redactionError");
    if (error != value.end() && error->is_string() && error->get<std::string>() == "invalid_structured_input")
      addCount(counts, "structured_json_invalid", 1);
    for (auto it = value.begin(); it != value.end(); ++it) scanJSONValue(it.value(), &it.key(), effective, counts);
    return;
  }
  if (value.is_array()) {
    for (const auto& element : value) scanJSONValue(element, nullptr, effective, counts);
    return;
  }
  if (effective) {
    if (!value.is_null() && !allows(*effective, value)) addCount(counts, SensitiveKeys::rule(*effective), 1);
    return;
  }
  // An account number under a key of no kind is what the redactor replaces by 0.
  if (SensitiveKeys::isSteamID64Number(value)) addCount(counts, "steam_account_hint", 1);
}

bool isValidReplacementCount(const json& value) {
  if (!value.is_number() || value.is_boolean()) return false;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= 9007199254740991ULL;
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    return n >= 0 && n <= 9007199254740991LL;
  }
  const double n = value.get<double>();
  return std::isfinite(n) && n >= 0 && n <= 9007199254740991.0 && std::trunc(n) == n;
}

void scanRedactionSummary(const json& summary, Counts& counts) {
  for (auto it = summary.begin(); it != summary.end(); ++it) {
    if (it.key() != "replacements") {
      scanJSONValue(it.value(), &it.key(), std::nullopt, counts);
      continue;
    }
    bool valid = it->is_object();
    if (valid)
      for (const auto& count : *it) valid = valid && isValidReplacementCount(count);
    if (!valid) addCount(counts, "structured_json_invalid", 1);
  }
}

void mergeStructuredJSONScan(const std::string& content, const std::string& path, Counts& counts) {
  std::vector<json> values;
  if (auto whole = SensitiveKeys::parsedJSON(content)) {
    values.push_back(std::move(*whole));
  } else {
    const auto lines = SensitiveKeys::nonBlankLines(content);
    bool valid = lines.size() >= 2;
    for (const auto line : lines) {
      if (!valid) break;
      auto parsed = SensitiveKeys::parsedJSON(line);
      if (!parsed) valid = false;
      else values.push_back(std::move(*parsed));
    }
    if (!valid) {
      addCount(counts, "structured_json_invalid", 1);
      return;
    }
  }
  const bool isSummary = Text::asciiLowercased(path) == "redaction.json";
  for (const auto& value : values) {
    if (isSummary && value.is_object()) scanRedactionSummary(value, counts);
    else scanJSONValue(value, nullptr, std::nullopt, counts);
  }
}

std::int64_t loginNamesInPaths(const std::vector<DiagnosticsUploadFile>& files, const std::string& username) {
  const auto expression = DiagnosticsRedactor::loginNameExpression(username);
  if (!expression) return 0;
  const auto pattern = compile(*expression, UREGEX_CASE_INSENSITIVE);
  std::int64_t n = 0;
  for (const auto& file : files) {
    const auto span = DiagnosticsUploadPackageReader::sourceNameSpan(file.path);
    n += countMatches(pattern.get(), unicode(std::string_view(file.path).substr(span.offset, span.length)));
  }
  return n;
}

// The checks of shape. A run is a longest run of base64url characters.
bool isRunUnit(UChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'-';
}
bool isHexUnit(UChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

bool isUuidShaped(const icu::UnicodeString& text, int32_t start, int32_t end) {
  if (end - start != 36) return false;
  for (int32_t k = 0; k < 36; ++k) {
    const UChar c = text[start + k];
    if (k == 8 || k == 13 || k == 18 || k == 23 ? c != u'-' : !isHexUnit(c)) return false;
  }
  return true;
}

// A run of 32 characters or more with a secret's variety: hexadecimal with letters and
// digits and the spread of random digits, or mixed case with digits, the spread of
// random base64url and its changes of class. Words, names and counters lack one of them.
bool isSecretShaped(const icu::UnicodeString& text, int32_t start, int32_t end) {
  constexpr int32_t kShortest = 32;
  if (end - start < kShortest || isUuidShaped(text, start, end)) return false;
  std::array<int, 128> seen{};
  bool upper = false, lower = false, digit = false, hexLetter = false, hexOnly = true;
  for (int32_t at = start; at < end; ++at) {
    const UChar c = text[at];
    ++seen[c & 0x7F];  // a run unit is ASCII
    upper = upper || (c >= u'A' && c <= u'Z');
    lower = lower || (c >= u'a' && c <= u'z');
    digit = digit || (c >= u'0' && c <= u'9');
    hexLetter = hexLetter || (isHexUnit(c) && !(c >= u'0' && c <= u'9'));
    hexOnly = hexOnly && isHexUnit(c);
  }
  double entropy = 0;
  const double length = end - start;
  for (const int n : seen)
    if (n) entropy -= (n / length) * std::log2(n / length);
  if (hexOnly) return digit && hexLetter && entropy >= 3.0;
  // Random characters change class (upper, lower, digit) at most places; a name's words
  // ("D3D12CreateDevice_failed") stay lower-case for letters on end.
  const auto classOf = [](UChar c) { return c >= u'A' && c <= u'Z' ? 0 : c >= u'a' && c <= u'z' ? 1 : 2; };
  int changes = 0;
  for (int32_t at = start + 1; at < end; ++at) changes += classOf(text[at]) != classOf(text[at - 1]);
  return upper && lower && digit && entropy >= 4.0 && changes * 5 >= (end - start - 1) * 2;
}

// The words of a key as written: split at every character that is no letter or digit
// and at each change of case ("checksumSHA256" is checksum and SHA256, "BuildID" is
// Build and ID, "HTTPServer" is HTTP and Server), digits staying with the letters before
// them; lower-cased.
std::vector<std::string> wordsOfKey(std::string_view key) {
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (!upper(c) && !lower(c) && !digit(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      continue;
    }
    if (!word.empty() && upper(c)) {
      const char before = key[i - 1];
      const bool afterUpper = upper(before) && i + 1 < key.size() && lower(key[i + 1]);
      if (lower(before) || digit(before) || afterUpper) {
        words.push_back(std::move(word));
        word.clear();
      }
    }
    word += static_cast<char>(upper(c) ? c - 'A' + 'a' : c);
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// A word, or two written together ("build" "id"), that names a digest or build
// identifier.
bool isDigestWord(const std::string& word) {
  static const std::set<std::string, std::less<>>& words = *new std::set<std::string, std::less<>>{
      "sha",    "sha1",  "sha224", "sha256",   "sha384",    "sha512",  "md5",    "digest", "digests",
      "hash",   "hashes", "checksum", "checksums", "buildid", "etag", "commit"};
  return words.count(word) > 0;
}

// Words that make a key name a secret whatever digest word it holds ("shared_key",
// "passwordHash", "webhook signature").
bool isSecretWord(const std::string& word) {
  static const std::set<std::string, std::less<>>& words = *new std::set<std::string, std::less<>>{
      "secret", "secrets", "token", "password", "passwd", "pwd", "pass", "passphrase", "key",  "keys", "apikey", "auth",
      "cookie", "session", "credential", "credentials", "signature", "sig", "hmac", "private", "psk", "salt"};
  return words.count(word) > 0;
}

// Keys whose values are digests and build identifiers, judged by the words written:
// one names a digest and none a secret, and the key is no credential, account or
// machine identifier key (a "deviceIdHash" identifies the machine).
bool isDigestKey(std::string_view key) {
  const auto words = wordsOfKey(key);
  if (std::any_of(words.begin(), words.end(), isSecretWord)) return false;
  const std::string written(key);
  if (SensitiveKeys::kindOf(&written)) return false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (isDigestWord(words[i])) return true;
    if (i + 1 < words.size() && isDigestWord(words[i] + words[i + 1])) return true;
  }
  return false;
}

// A Vulkan device's pipeline cache id: the driver's build, which a reader of a report
// needs, under a key that names no digest.
bool isPipelineCacheKey(std::string_view key) { return SensitiveKeys::normalisedKey(key) == "pipelinecacheuuid"; }

// Keys whose values keep their runs: digests, build identifiers, a pipeline cache id.
bool isPublicValueKey(std::string_view key) { return isDigestKey(key) || isPipelineCacheKey(key); }

bool isHexRun(const icu::UnicodeString& text, int32_t start, int32_t end) {
  for (int32_t at = start; at < end; ++at)
    if (!isHexUnit(text[at])) return false;
  return end > start;
}

bool isKeyUnit(UChar c) { return isRunUnit(c) || c == u'.' || c == u'[' || c == u']'; }
bool isSeparatorUnit(UChar c) {
  return c == u'"' || c == u'\'' || c == u':' || c == u'=' || c == u' ' || c == u'\t' || c == u'(';
}

// The key written before the run at `start`, across at most six separators (quotes,
// ":", "=", "(" and blanks): its last word and, after one blank, the word before it
// ("Build ID: ..."). Empty when the run follows no key.
struct KeyBefore {
  std::string key;      // as written, the words before it joined by a blank
  std::string lastKey;  // its last part alone ("d3d11.dll", "1.4.0")
};

KeyBefore keyBefore(const icu::UnicodeString& text, int32_t start) {
  int32_t at = start;
  int separators = 0;
  while (at > 0 && separators < 6 && isSeparatorUnit(text[at - 1])) {
    --at;
    ++separators;
  }
  if (separators == 0) return {};
  const auto keyAt = [&](int32_t end) {
    int32_t from = end;
    while (from > 0 && end - from < 64 && isKeyUnit(text[from - 1])) --from;
    return from;
  };
  const int32_t keyEnd = at, keyStart = keyAt(keyEnd);
  if (keyStart == keyEnd) return {};
  KeyBefore out;
  out.lastKey = utf8(icu::UnicodeString(text, keyStart, keyEnd - keyStart));
  out.key = out.lastKey;
  if (keyStart >= 2 && text[keyStart - 1] == u' ' && isKeyUnit(text[keyStart - 2])) {
    const int32_t wordStart = keyAt(keyStart - 1);
    out.key = utf8(icu::UnicodeString(text, wordStart, keyStart - 1 - wordStart)) + " " + out.key;
  }
  return out;
}

// A file's name: a stem and an extension of one to five letters and digits that starts
// with a letter ("d3d11.dll", "libGL.so").
bool isFileName(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot - 1 < 1 || name.size() - dot - 1 > 5) return false;
  const auto extension = name.substr(dot + 1);
  if (!std::isalpha(static_cast<unsigned char>(extension[0]))) return false;
  return std::all_of(extension.begin(), extension.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// A version number: digits and dots, perhaps after a "v", perhaps with a suffix
// ("1.4.0", "v2.3.1-beta").
bool isVersionNumber(std::string_view text) {
  std::size_t at = !text.empty() && (text[0] == 'v' || text[0] == 'V') ? 1 : 0;
  int parts = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    ++parts;
    if (at < text.size() && text[at] == '.' && at + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1])))
      ++at;
    else
      break;
  }
  return parts >= 2;
}

// Whether the line around `start` names a program database ("game.pdb"), within 256
// characters either side (a line of a megabyte is not read once per run).
bool lineNamesPDB(const icu::UnicodeString& text, int32_t start) {
  constexpr int32_t kReach = 256;
  int32_t from = start;
  while (from > 0 && start - from < kReach && text[from - 1] != u'\n' && text[from - 1] != u'\r') --from;
  int32_t to = start;
  while (to < text.length() && to - start < kReach && text[to] != u'\n' && text[to] != u'\r') ++to;
  for (int32_t at = from + 1; at + 4 <= to; ++at) {
    if (text[at] != u'.' || !isRunUnit(text[at - 1])) continue;
    const auto lower = [&](int32_t i) { return static_cast<UChar>(text[i] | 0x20); };
    if (lower(at + 1) == u'p' && lower(at + 2) == u'd' && lower(at + 3) == u'b' && (at + 4 == to || !isRunUnit(text[at + 4])))
      return true;
  }
  return false;
}

// An Unreal crash's folder name: "UECC-", a platform, "-", 32 hexadecimal digits, and
// perhaps "_" and a number.
bool isUnrealCrashId(const icu::UnicodeString& text, int32_t start, int32_t end) {
  const icu::UnicodeString run(text, start, end - start);
  if (!run.startsWith(icu::UnicodeString(u"UECC-"))) return false;
  int32_t at = 5;
  while (at < run.length() && run[at] != u'-') {
    if (!std::isalnum(static_cast<unsigned char>(run[at] & 0x7F))) return false;
    ++at;
  }
  if (at == 5 || at + 33 > run.length()) return false;
  for (int32_t k = at + 1; k < at + 33; ++k)
    if (!isHexUnit(run[k])) return false;
  at += 33;
  if (at == run.length()) return true;
  if (run[at] != u'_' || at + 1 == run.length()) return false;
  for (int32_t k = at + 1; k < run.length(); ++k)
    if (run[k] < u'0' || run[k] > u'9') return false;
  return true;
}

// Whether the run [start, end) is what a reader of a report needs and no secret: a
// digest or build identifier a key names, a module's digest after its file name, a git
// commit after a version or the word commit, a Vulkan pipeline cache id, a program
// database's signature and age, an Unreal crash id.
bool isPublicRun(const icu::UnicodeString& text, int32_t start, int32_t end) {
  const int32_t length = end - start;
  if (isUnrealCrashId(text, start, end)) return true;
  const bool hex = isHexRun(text, start, end);
  if (hex && length >= 32 && length <= 40 && lineNamesPDB(text, start)) return true;
  const KeyBefore before = keyBefore(text, start);
  if (before.key.empty()) return false;
  if (isDigestKey(before.key)) return true;
  if (!hex) return false;
  if (isFileName(before.lastKey) && (length == 32 || length == 40 || length == 56 || length == 64 || length == 96 || length == 128))
    return true;
  if (isVersionNumber(before.lastKey) && (length == 40 || length == 64)) return true;
  return isPipelineCacheKey(before.lastKey) && length == 32;
}

constexpr std::u16string_view kTokenPlaceholder = u"<redacted-token>";

// Replaces the spans [start, end), given in order and apart, by the token placeholder.
std::int64_t replaceSpans(icu::UnicodeString& text, const std::vector<std::pair<int32_t, int32_t>>& spans) {
  if (spans.empty()) return 0;
  icu::UnicodeString out;
  int32_t copied = 0;
  for (const auto& [start, end] : spans) {
    out.append(text, copied, start - copied).append(kTokenPlaceholder.data(), static_cast<int32_t>(kTokenPlaceholder.size()));
    copied = end;
  }
  out.append(text, copied, text.length() - copied);
  text = std::move(out);
  return static_cast<std::int64_t>(spans.size());
}

// Longest runs of base64url characters with a secret's shape, outside what is public.
std::int64_t takeBase64URLRuns(icu::UnicodeString& text) {
  std::vector<std::pair<int32_t, int32_t>> spans;
  for (int32_t at = 0; at < text.length();) {
    if (!isRunUnit(text[at])) {
      ++at;
      continue;
    }
    const int32_t start = at;
    while (at < text.length() && isRunUnit(text[at])) ++at;
    if (isSecretShaped(text, start, at) && !isPublicRun(text, start, at)) spans.emplace_back(start, at);
  }
  return replaceSpans(text, spans);
}

bool isStandardBase64Unit(UChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'+' || c == u'/';
}

// A standard base64 run of 32 characters or more, its padding included, with the
// spread of random base64 and mixed case and digits. Its changes of class are counted
// between letters and digits alone, so that the slashes of a path ("Engine/Binaries/
// Win64") add none; padding makes a length a multiple of four.
bool isStandardBase64Secret(const icu::UnicodeString& text, int32_t start, int32_t end, int32_t padding) {
  constexpr int32_t kShortest = 32;
  const int32_t length = end - start;
  if (length < kShortest || (padding > 0 && length % 4 != 0)) return false;
  std::array<int, 128> seen{};
  bool upper = false, lower = false, digit = false;
  const auto classOf = [](UChar c) { return c >= u'A' && c <= u'Z' ? 0 : c >= u'a' && c <= u'z' ? 1 : c >= u'0' && c <= u'9' ? 2 : 3; };
  int changes = 0, pairs = 0;
  for (int32_t at = start; at < end - padding; ++at) {
    const UChar c = text[at];
    ++seen[c & 0x7F];
    const int kind = classOf(c);
    upper = upper || kind == 0;
    lower = lower || kind == 1;
    digit = digit || kind == 2;
    if (at > start && kind != 3 && classOf(text[at - 1]) != 3) {
      ++pairs;
      changes += kind != classOf(text[at - 1]);
    }
  }
  double entropy = 0;
  const double counted = length - padding;
  for (const int n : seen)
    if (n) entropy -= (n / counted) * std::log2(n / counted);
  return upper && lower && digit && entropy >= 4.0 && pairs > 0 && changes * 5 >= pairs * 2;
}

// Whether a segment of a path reads as a name: a number, a short name ("x64", "bin"),
// capitals and digits ("DXGI", "VS2015"), or words whose case changes less often than
// random letters' do and that hold a run of lower-case letters ("TrialGame2").
bool isNameSegment(const icu::UnicodeString& text, int32_t start, int32_t end) {
  const int32_t length = end - start;
  bool lower = false, letter = false;
  int32_t run = 0, longestLowerRun = 0, changes = 0;
  const auto classOf = [](UChar c) { return c >= u'A' && c <= u'Z' ? 0 : c >= u'a' && c <= u'z' ? 1 : 2; };
  for (int32_t at = start; at < end; ++at) {
    const int kind = classOf(text[at]);
    lower = lower || kind == 1;
    letter = letter || kind != 2;
    run = kind == 1 ? run + 1 : 0;
    longestLowerRun = std::max(longestLowerRun, run);
    if (at > start) changes += kind != classOf(text[at - 1]);
  }
  if (!letter || length <= 3 || !lower) return true;
  const int32_t pairs = length - 1;
  if (length < 8) return longestLowerRun >= 2 && changes * 10 <= pairs * 6;
  return longestLowerRun >= 3 && changes * 20 <= pairs * 11;
}

// A path written with "/" ("/AppData/Local/TrialGame2/Saved/Logs"): three segments or
// more, each a name. Random base64 whose slashes fall so is rare (about one run in
// five hundred of those that hold a slash); a "+" or padding is never a path's.
bool isPathLike(const icu::UnicodeString& text, int32_t start, int32_t end) {
  int segments = 0;
  for (int32_t at = start; at < end;) {
    const UChar c = text[at];
    if (c == u'+' || c == u'=') return false;
    if (c == u'/') {
      ++at;
      continue;
    }
    const int32_t from = at;
    while (at < end && text[at] != u'/' && text[at] != u'+' && text[at] != u'=') ++at;
    if (!isNameSegment(text, from, at)) return false;
    ++segments;
  }
  return segments >= 3;
}

// Runs of the standard base64 alphabet that hold a "+", a "/" or padding (whose
// base64url pieces each look too short), judged whole. Padding is "=" or "==" at the
// run's end that no further base64 character follows (else it is a separator).
std::int64_t takeStandardBase64Runs(icu::UnicodeString& text) {
  std::vector<std::pair<int32_t, int32_t>> spans;
  for (int32_t at = 0; at < text.length();) {
    if (!isStandardBase64Unit(text[at])) {
      ++at;
      continue;
    }
    const int32_t start = at;
    bool marked = false;
    while (at < text.length() && isStandardBase64Unit(text[at])) marked = marked || text[at] == u'+' || text[at] == u'/', ++at;
    int32_t padding = 0;
    while (padding < 2 && at + padding < text.length() && text[at + padding] == u'=') ++padding;
    if (padding > 0 && at + padding < text.length() && (isStandardBase64Unit(text[at + padding]) || text[at + padding] == u'='))
      padding = 0;
    at += padding;
    // A run glued to base64url's own characters is judged as one of those.
    const bool glued = (start > 0 && (text[start - 1] == u'-' || text[start - 1] == u'_')) ||
                       (at < text.length() && (text[at] == u'-' || text[at] == u'_'));
    if (!(marked || padding > 0) || glued) continue;
    if (isStandardBase64Secret(text, start, at, padding) && !isPathLike(text, start, at) && !isPublicRun(text, start, at))
      spans.emplace_back(start, at);
  }
  return replaceSpans(text, spans);
}

// The base64url bytes of a web token's segment, as text; none when it is no valid
// base64url or decodes to no text (a control character, a byte of no UTF-8 sequence).
std::optional<std::string> decodedSegment(const std::string& segment) {
  if (segment.size() % 4 == 1) return std::nullopt;
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : segment) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '-' || c == '+') value = 62;
    else if (c == '_' || c == '/') value = 63;
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  if (!Text::isValidUTF8(bytes)) return std::nullopt;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F) return std::nullopt;
  }
  return bytes;
}

// Whether a segment opens a JSON object as a web token's header and payload do.
bool opensObject(const std::optional<std::string>& decoded) {
  return decoded && decoded->size() >= 2 && (*decoded)[0] == '{' &&
         ((*decoded)[1] == '"' || (*decoded)[1] == ' ' || (*decoded)[1] == '\t' || (*decoded)[1] == '\n' ||
          (*decoded)[1] == '\r');
}

bool isBlankUnit(UChar c) { return c == u' ' || c == u'\t'; }

// JSON web tokens split by blanks, around their dots or inside a segment. The header
// and payload are each read up to their dot and must decode to the start of a JSON
// object; the signature, whose end no dot marks, is its pieces up to the first length a
// signature has (of 32 to 512 bytes), else its first piece when it touches the dot.
std::int64_t takeSplitWebTokens(icu::UnicodeString& text) {
  static constexpr std::array<std::size_t, 9> kSignatureLengths = {43, 64, 86, 128, 171, 176, 342, 512, 683};
  constexpr std::size_t kMostPieces = 16;
  std::vector<std::pair<int32_t, int32_t>> spans;
  const int32_t length = text.length();
  for (int32_t at = 0; at + 2 < length; ++at) {
    const bool opens = text[at] == u'e' && ((text[at + 1] == u'y' && (text[at + 2] == u'J' || text[at + 2] == u'A')) ||
                                            text[at + 1] == u'w');
    if (!opens || (at > 0 && isRunUnit(text[at - 1]))) continue;
    std::array<std::vector<std::pair<int32_t, int32_t>>, 3> pieces;
    std::size_t segment = 0;
    int32_t i = at, secondDot = -1;
    bool blank = false, valid = true;
    while (i < length && valid) {
      const UChar c = text[i];
      if (isRunUnit(c)) {
        int32_t j = i;
        while (j < length && isRunUnit(text[j])) ++j;
        if (pieces[segment].size() == kMostPieces) break;
        pieces[segment].emplace_back(i, j);
        i = j;
      } else if (c == u'.') {
        if (segment == 2) break;
        if (pieces[segment].empty()) valid = false;
        if (++segment == 2) secondDot = i;
        ++i;
      } else if (isBlankUnit(c)) {
        int32_t j = i;
        while (j < length && isBlankUnit(text[j])) ++j;
        if (j == length || !(isRunUnit(text[j]) || text[j] == u'.')) break;
        blank = true;
        i = j;
      } else {
        break;
      }
    }
    // Unsplit tokens are the redactor's rule's.
    if (!valid || segment < 2 || !blank) continue;
    const auto joined = [&](const std::vector<std::pair<int32_t, int32_t>>& parts, std::size_t count) {
      std::string out;
      for (std::size_t k = 0; k < count; ++k) out += utf8(icu::UnicodeString(text, parts[k].first, parts[k].second - parts[k].first));
      return out;
    };
    const std::string header = joined(pieces[0], pieces[0].size()), payload = joined(pieces[1], pieces[1].size());
    if (!(payload.starts_with("eyJ") || payload.starts_with("eyA") || payload.starts_with("ew"))) continue;
    if (!opensObject(decodedSegment(header)) || !opensObject(decodedSegment(payload))) continue;
    const auto& signature = pieces[2];
    std::size_t taken = 0, sum = 0;
    for (std::size_t k = 0; k < signature.size(); ++k) {
      sum += static_cast<std::size_t>(signature[k].second - signature[k].first);
      if (std::find(kSignatureLengths.begin(), kSignatureLengths.end(), sum) != kSignatureLengths.end()) {
        taken = k + 1;
        break;
      }
    }
    if (taken == 0 && !signature.empty() && signature[0].first == secondDot + 1) taken = 1;
    const int32_t end = taken > 0 ? signature[taken - 1].second : secondDot + 1;
    spans.emplace_back(at, end);
    at = end - 1;
  }
  return replaceSpans(text, spans);
}

struct FactPatterns {
  std::unique_ptr<icu::RegexPattern> login, host, home;
  std::vector<std::string> lowered;  // each fact, ASCII lower-cased
};

FactPatterns factPatterns(const KnownFacts& facts) {
  FactPatterns out;
  if (const auto login = DiagnosticsRedactor::loginNameExpression(facts.username))
    out.login = compile(*login, UREGEX_CASE_INSENSITIVE);
  if (const auto host = DiagnosticsRedactor::hostNameExpression(facts.hostName))
    out.host = compile(*host, UREGEX_CASE_INSENSITIVE);
  // A home folder of a few characters ("/") is no fact.
  if (facts.homeDirectory.size() > 1)
    out.home = compile(facts.homeDirectory, UREGEX_CASE_INSENSITIVE | UREGEX_LITERAL);
  if (out.login) out.lowered.push_back(Text::asciiLowercased(facts.username));
  if (out.host) out.lowered.push_back(Text::asciiLowercased(facts.hostName));
  if (out.home) out.lowered.push_back(Text::asciiLowercased(facts.homeDirectory));
  return out;
}

// What the one pass of mayHoldShapes asks of a byte, looked up rather than asked of the
// C library, which calls out per byte and answers by the locale: the base64 alphabets are
// ASCII in every locale.
enum ByteKind : unsigned char {
  kRunByte = 1,     // a letter or digit of ASCII, '_' or '-': what a run of a token is made of
  kBase64Byte = 2,  // a run byte or '+', '/', '='
  kPlainByte = 4,   // printable ASCII but '~', a tab or a line break
};
constexpr std::array<unsigned char, 256> kByteKinds = [] {
  std::array<unsigned char, 256> kinds{};
  for (unsigned c = 0; c < 256; ++c) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool run = alnum || c == '_' || c == '-';
    unsigned char kind = 0;
    if (run) kind |= kRunByte;
    if (run || c == '+' || c == '/' || c == '=') kind |= kBase64Byte;
    if (c < 0x80 && c != '~' && (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')) kind |= kPlainByte;
    kinds[c] = kind;
  }
  return kinds;
}();

bool isRunByte(unsigned char c) { return (kByteKinds[c] & kRunByte) != 0; }

// Whether the checks of shape may take anything from a UTF-8 text, in one pass over its
// bytes, so that most texts are never converted: a run of 32 characters or more of the
// base64 alphabets, a word that may open a web token ("ey", "ew"), or a fact. A plain
// printable ASCII text (no control byte, no encoded span, no short name's "~") holds a
// fact only as written, in some case; any other text may hold one. Never false where a
// check would take something.
bool mayHoldShapes(std::string_view text, const FactPatterns& facts, bool runs) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  unsigned char plain = kPlainByte;
  if (runs) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const unsigned char c = bytes[i];
      const unsigned char kind = kByteKinds[c];
      plain &= kind;
      run = (kind & kBase64Byte) ? run + 1 : 0;
      if (run >= 32) return true;
      if (c == 'e' && i + 1 < size && (bytes[i + 1] == 'y' || bytes[i + 1] == 'w') && (i == 0 || !isRunByte(bytes[i - 1])))
        return true;
    }
  } else {
    for (std::size_t i = 0; i < size; ++i) plain &= kByteKinds[bytes[i]];
  }
  if (facts.lowered.empty()) return false;
  if (!(plain & kPlainByte) || SensitiveKeys::mayHoldEncoding(text)) return true;
  const std::string lowered = Text::asciiLowercased(text);
  return std::any_of(facts.lowered.begin(), facts.lowered.end(),
                     [&](const std::string& fact) { return lowered.find(fact) != std::string::npos; });
}

bool found(const icu::RegexPattern* pattern, const icu::UnicodeString& text) {
  if (!pattern) return false;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  return U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status);
}

// Every match replaced; how many.
std::int64_t replaceAll(const icu::RegexPattern* pattern, icu::UnicodeString& text, const icu::UnicodeString& with) {
  if (!pattern) return 0;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status)) return 0;
  icu::UnicodeString out;
  int32_t copied = 0;
  std::int64_t n = 0;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int32_t start = matcher->start(status), end = matcher->end(status);
    if (end == start) continue;
    out.append(text, copied, start - copied).append(with);
    copied = end;
    ++n;
  }
  if (n == 0) return 0;
  out.append(text, copied, text.length() - copied);
  text = std::move(out);
  return n;
}

// The checks of shape over one text, what they find replaced. `runs` is false for a
// value our own documents hold a digest in.
void takeShapes(icu::UnicodeString& text, const FactPatterns& facts, bool runs, Counts& counts) {
  addCount(counts, "home_path", replaceAll(facts.home.get(), text, u"$HOME"));
  addCount(counts, "username", replaceAll(facts.login.get(), text, u"<user>"));
  addCount(counts, "host_name", replaceAll(facts.host.get(), text, u"<host>"));
  // A fact written encoded: the span that decodes to it goes whole.
  if (facts.login || facts.host || facts.home) {
    icu::UnicodeString out;
    int32_t copied = 0;
    for (const auto& span : SensitiveKeys::decodedSpans(text)) {
      if (span.start < copied) continue;
      const char* rule = found(facts.home.get(), span.decoded)    ? "home_path"
                         : found(facts.login.get(), span.decoded) ? "username"
                         : found(facts.host.get(), span.decoded)  ? "host_name"
                                                                  : nullptr;
      if (!rule) continue;
      out.append(text, copied, span.start - copied)
          .append(unicode(SensitiveKeys::placeholderOf(std::string_view(rule) == "home_path" ? "users_path" : rule)));
      copied = span.end;
      addCount(counts, rule, 1);
    }
    if (copied > 0) {
      out.append(text, copied, text.length() - copied);
      text = std::move(out);
    }
  }
  if (!runs) return;
  addCount(counts, "jwt", takeSplitWebTokens(text));
  // Each replacement shortens the text (a run is longer than its placeholder) and may
  // make a run that was part of a longer one stand alone: taken until none is left, so
  // that a pass over its own output changes nothing.
  for (int round = 0; round < 8; ++round) {
    const std::int64_t n = takeStandardBase64Runs(text) + takeBase64URLRuns(text);
    if (n == 0) break;
    addCount(counts, "secret_shape", n);
  }
}

void takeShapes(std::string& text, const FactPatterns& facts, bool runs, Counts& counts) {
  if (!mayHoldShapes(text, facts, runs)) return;
  Counts found;
  icu::UnicodeString unicodeText = unicode(text);
  takeShapes(unicodeText, facts, runs, found);
  if (found.empty()) return;
  text = utf8(unicodeText);
  for (const auto& [rule, n] : found) counts[rule] += n;
}

json takeShapesFromJSON(const json& value, bool digest, const FactPatterns& facts, Counts& counts) {
  if (value.is_object()) {
    json out = json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      std::string key = it.key();
      takeShapes(key, facts, false, counts);
      out[key] = takeShapesFromJSON(it.value(), digest || isPublicValueKey(it.key()), facts, counts);
    }
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const auto& element : value) out.push_back(takeShapesFromJSON(element, digest, facts, counts));
    return out;
  }
  if (!value.is_string()) return value;
  std::string text = value.get<std::string>();
  takeShapes(text, facts, !digest, counts);
  return text;
}

// One file's content with the shapes taken, then held to the bound: whatever writes a
// file last bounds it, and a placeholder or a document written again can be longer
// than what it replaces.
void takeShapesFromFile(std::string& content, bool structured, const FactPatterns& facts, std::uint64_t maxBytes,
                        Counts& counts) {
  const auto bounded = [&] {
    if (structured) {
      content = DiagnosticsLogReads::boundedJSON(std::move(content), maxBytes);
      return;
    }
    const std::size_t before = content.size();
    content = DiagnosticsLogReads::boundedTail(std::move(content), maxBytes);
    // A cut with no line start in what it kept may take a key from its value: judged
    // again, so that the next pass finds nothing (placeholders only shorten it now).
    if (content.size() != before) {
      takeShapes(content, facts, true, counts);
      content = DiagnosticsLogReads::boundedTail(std::move(content), maxBytes);
    }
  };
  if (!structured) {
    takeShapes(content, facts, true, counts);
    return bounded();
  }
  Counts found;
  std::string rewritten;
  try {
    if (auto whole = SensitiveKeys::parsedJSON(content)) {
      const json taken = takeShapesFromJSON(*whole, false, facts, found);
      if (!found.empty()) rewritten = Json::write(taken, {Json::Style::pretty, false});
    } else {
      const auto lines = SensitiveKeys::nonBlankLines(content);
      std::vector<json> values;
      for (const auto line : lines)
        if (auto parsed = SensitiveKeys::parsedJSON(line)) values.push_back(std::move(*parsed));
      if (values.size() != lines.size() || lines.size() < 2) {
        // No JSON: judged as text.
        takeShapes(content, facts, true, counts);
        return bounded();
      }
      for (std::size_t i = 0; i < values.size(); ++i) {
        const json taken = takeShapesFromJSON(values[i], false, facts, found);
        if (i) rewritten += '\n';
        rewritten += Json::write(taken, {Json::Style::compact, false});
      }
    }
  } catch (const std::exception&) {
    return bounded();
  }
  if (!found.empty()) {
    content = std::move(rewritten);
    for (const auto& [rule, n] : found) counts[rule] += n;
  }
  bounded();
}

}  // namespace

const std::vector<std::string_view>& ruleOrder() {
  static const std::vector<std::string_view>& order = *new std::vector<std::string_view>(kRuleOrder.begin(), kRuleOrder.end());
  return order;
}

std::vector<DiagnosticsUploadScanMatch> scan(const std::map<std::string, std::string>& metadata,
                                             const std::vector<DiagnosticsUploadFile>& files, const std::string& username) {
  return scan(metadata, files, KnownFacts{username, {}, {}});
}

std::vector<DiagnosticsUploadScanMatch> scan(const std::map<std::string, std::string>& metadata,
                                             const std::vector<DiagnosticsUploadFile>& files, const KnownFacts& facts) {
  const auto& patterns = compiled();
  const auto fullText = withDecodedViews(unicode(scanText(metadata, files, true)));
  const auto rawText = withDecodedViews(unicode(scanText(metadata, files, false)));
  Counts counts;
  const auto& rules = SensitiveKeys::textRules();
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const auto& rule = rules[i];
    if (!rule.finding) continue;
    // Key/value forms are looked for outside JSON files, which are read by their keys.
    const auto& text = rule.keyValue ? rawText : fullText;
    // E-mail addresses are looked for from each "@" (same matches, linear time).
    const bool isEmail = std::string_view(rule.rule) == "email";
    const auto n = isEmail ? static_cast<std::int64_t>(SensitiveKeys::emailMatches(
                                 {patterns.rules[i].get(), patterns.emailAfterAt.get(), &patterns.emailLocalPart}, text)
                                                           .size())
                           : countRule(rule, patterns.rules[i].get(), text);
    addCount(counts, rule.finding, n);
  }
  addCount(counts, "credential_value", static_cast<std::int64_t>(SensitiveKeys::credentialLikeValues(rawText).size()));
  for (const auto& file : files)
    if (isStructuredJSONFile(file)) mergeStructuredJSONScan(file.content, file.path, counts);
  addCount(counts, "username", loginNamesInPaths(files, facts.username));
  // The checks of shape, on copies: what redactShapes would take.
  {
    auto metadataCopy = metadata;
    auto filesCopy = files;
    for (const auto& [rule, n] : redactShapes(metadataCopy, filesCopy, facts)) addCount(counts, rule, n);
  }

  std::vector<DiagnosticsUploadScanMatch> findings;
  for (const std::string_view rule : kRuleOrder) {
    const auto it = counts.find(std::string(rule));
    if (it != counts.end() && it->second > 0) findings.push_back({std::string(rule), it->second});
  }
  return findings;
}

std::map<std::string, std::int64_t> redactShapes(std::map<std::string, std::string>& metadata,
                                                 std::vector<DiagnosticsUploadFile>& files, const KnownFacts& facts) {
  Counts counts;
  try {
    const FactPatterns patterns = factPatterns(facts);
    for (auto& [key, value] : metadata) takeShapes(value, patterns, !isPublicValueKey(key), counts);
    for (auto& file : files)
      if (!isSummaryFile(file))
        takeShapesFromFile(file.content, isStructuredJSONFile(file), patterns, DiagnosticsUploadPackageReader::kMaxFileBytes,
                           counts);
  } catch (const std::exception&) {
  }
  return counts;
}

std::map<std::string, std::int64_t> redactShapes(std::string& content, bool structured, const KnownFacts& facts,
                                                 std::uint64_t maxBytes) {
  Counts counts;
  try {
    takeShapesFromFile(content, structured, factPatterns(facts), maxBytes, counts);
  } catch (const std::exception&) {
  }
  return counts;
}

}  // namespace kelmar::diagnostics::DiagnosticsUploadSafetyScanner
