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
#include <optional>
#include <string_view>

#include "base/Json.h"
#include "base/Text.h"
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

// Keys whose values are our own digests, signatures and build identifiers.
bool isDigestKey(const std::string& key) {
  const std::string normalised = SensitiveKeys::normalisedKey(key);
  for (std::string_view word : {"sha", "digest", "hash", "checksum", "signature", "fingerprint", "buildid", "etag"})
    if (normalised.find(word) != std::string::npos) return true;
  return false;
}

// Whether the run at `start` is the value of a digest key written before it
// ("sha256=...", "\"manifestDigest\": \"...\"").
bool followsDigestKey(const icu::UnicodeString& text, int32_t start) {
  int32_t at = start;
  int separators = 0;
  while (at > 0 && separators < 4) {
    const UChar c = text[at - 1];
    if (c != u'"' && c != u'\'' && c != u':' && c != u'=' && c != u' ' && c != u'\t') break;
    --at;
    ++separators;
  }
  if (separators == 0) return false;
  const int32_t keyEnd = at;
  while (at > 0 && keyEnd - at < 64 && (isRunUnit(text[at - 1]) || text[at - 1] == u'.')) --at;
  return keyEnd > at && isDigestKey(utf8(icu::UnicodeString(text, at, keyEnd - at)));
}

struct FactPatterns {
  std::unique_ptr<icu::RegexPattern> login, host, home;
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
  return out;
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
  icu::UnicodeString out;
  int32_t copied = 0;
  std::int64_t n = 0;
  for (int32_t at = 0; at < text.length();) {
    if (!isRunUnit(text[at])) {
      ++at;
      continue;
    }
    const int32_t start = at;
    while (at < text.length() && isRunUnit(text[at])) ++at;
    if (!isSecretShaped(text, start, at) || followsDigestKey(text, start)) continue;
    out.append(text, copied, start - copied).append(u"<redacted-token>");
    copied = at;
    ++n;
  }
  if (n == 0) return;
  out.append(text, copied, text.length() - copied);
  text = std::move(out);
  addCount(counts, "secret_shape", n);
}

void takeShapes(std::string& text, const FactPatterns& facts, bool runs, Counts& counts) {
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
      out[key] = takeShapesFromJSON(it.value(), digest || isDigestKey(it.key()), facts, counts);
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

// One file's content with the shapes taken; the counts say whether anything changed.
void takeShapesFromFile(DiagnosticsUploadFile& file, const FactPatterns& facts, Counts& counts) {
  if (!isStructuredJSONFile(file)) {
    takeShapes(file.content, facts, true, counts);
    return;
  }
  Counts found;
  std::string rewritten;
  try {
    if (auto whole = SensitiveKeys::parsedJSON(file.content)) {
      const json taken = takeShapesFromJSON(*whole, false, facts, found);
      if (!found.empty()) rewritten = Json::write(taken, {Json::Style::pretty, false});
    } else {
      const auto lines = SensitiveKeys::nonBlankLines(file.content);
      std::vector<json> values;
      for (const auto line : lines)
        if (auto parsed = SensitiveKeys::parsedJSON(line)) values.push_back(std::move(*parsed));
      if (values.size() != lines.size() || lines.size() < 2) {
        // No JSON: judged as text.
        takeShapes(file.content, facts, true, counts);
        return;
      }
      for (std::size_t i = 0; i < values.size(); ++i) {
        const json taken = takeShapesFromJSON(values[i], false, facts, found);
        if (i) rewritten += '\n';
        rewritten += Json::write(taken, {Json::Style::compact, false});
      }
    }
  } catch (const std::exception&) {
    return;
  }
  if (found.empty()) return;
  file.content = std::move(rewritten);
  for (const auto& [rule, n] : found) counts[rule] += n;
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
    for (auto& [key, value] : metadata) takeShapes(value, patterns, !isDigestKey(key), counts);
    for (auto& file : files)
      if (!isSummaryFile(file)) takeShapesFromFile(file, patterns, counts);
  } catch (const std::exception&) {
  }
  return counts;
}

}  // namespace kelmar::diagnostics::DiagnosticsUploadSafetyScanner
