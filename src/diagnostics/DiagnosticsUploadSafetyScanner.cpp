#include "diagnostics/DiagnosticsUploadSafetyScanner.h"

#include <unicode/regex.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/Text.h"
#include "diagnostics/DiagnosticsRedactor.h"
#include "diagnostics/DiagnosticsSensitiveKeys.h"
#include "diagnostics/DiagnosticsUploadPackageReader.h"

namespace kelmar::diagnostics::DiagnosticsUploadSafetyScanner {

namespace {

using Counts = std::map<std::string, std::int64_t>;
using nlohmann::json;
using SensitiveKeys::Kind;

constexpr std::array<const char*, 13> kRuleOrder = {
    "users_path", "windows_user_path", "username", "email", "ip_address", "uuid", "url", "authorization_bearer",
    "credential_value", "jwt", "steam_account_hint", "machine_identifier", "structured_json_invalid"};

struct Pattern {
  const char* rule;
  const char* pattern;
  std::uint32_t flags;
};

// The folder rules tolerate the redactor's own replacements ($HOME, <user>), and the
// host folder forms match only where the redactor's do (a folder of the root).
constexpr std::array<Pattern, 7> kDirectRules = {{
    {"users_path",
     R"re(/Users/(?!Shared(?:/|\s|$)|\$HOME(?:/|\s|$)|<user>(?:/|\s|$))[^/\s]+|(?<![A-Za-z0-9_.\-])/home/(?!\$HOME(?:/|\s|$)|<user>(?:/|\s|$))[^/\s]+|(?<![A-Za-z0-9_.\-])/root(?![^/\s]))re",
     0},
    {"windows_user_path", SensitiveKeys::kWindowsUserPathPattern.data(), UREGEX_CASE_INSENSITIVE},
    {"email", R"re(\b[A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,}\b)re", UREGEX_CASE_INSENSITIVE},
    {"ip_address", R"re(\b(?:\d{1,3}\.){3}\d{1,3}\b)re", 0},
    {"uuid", R"re(\b[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\b)re", 0},
    {"url", R"re((?i)\bhttps?://[^\s"'<>]+)re", 0},
    {"jwt", SensitiveKeys::kJWTPattern.data(), 0},
}};

#define KELMAR_SCAN_VALUE R"re(\b(?:"|')?\s*[:=]\s*("[^"]*"|'[^']*'|[^\s,;&]+))re"

struct RawRule {
  const char* rule;
  const char* pattern;
  std::array<const char*, 2> allowed;
};

constexpr std::array<RawRule, 4> kRawRules = {{
    {"authorization_bearer",
     R"re((?:"|')?\b(authorization)\b(?:"|')?\s*:\s*bearer\s+("[^"]*"|'[^']*'|[^\s,;&]+))re",
     {"<redacted-token>", nullptr}},
    {"credential_value",
     R"re((?:"|')?\b(access[_-]?token|refresh[_-]?token|id[_-]?token|auth[_-]?token|session[_-]?id|sessionid|session|steamLoginSecure|steamRememberLogin|cookies?|set-cookie|password|passwd|api[_-]?key|apikey|token|client[_-]?secret|secret|private[_-]?key))re" KELMAR_SCAN_VALUE,
     {"<redacted-token>", nullptr}},
    {"steam_account_hint",
     R"re((?:"|')?\b(steamid|accountname|account_name|persona_name|personaname|user[_-]?name))re" KELMAR_SCAN_VALUE,
     {"<redacted-account>", nullptr}},
    {"machine_identifier",
     R"re((?:"|')?\b(machine[_-]?id(?:[_-]?hash)?|device[_-]?id(?:[_-]?hash)?|hardware[_-]?uuid(?:[_-]?hash)?|install[_-]?id(?:[_-]?hash)?))re" KELMAR_SCAN_VALUE,
     {"<redacted-id>", "<uuid>"}},
}};

#undef KELMAR_SCAN_VALUE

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

std::string stripQuotes(std::string value) {
  if (value.size() >= 1 && ((value.front() == '"' && value.back() == '"') || (value.front() == '\'' && value.back() == '\'')))
    return value.size() == 1 ? std::string() : value.substr(1, value.size() - 2);
  return value;
}

// Every key/value match whose value (quotes stripped) passes `counts`; the key group is
// group 1, the value group 2.
template <class Judge>
std::int64_t countValues(const icu::RegexPattern* pattern, const icu::UnicodeString& text, Judge counts) {
  if (!pattern) return 0;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status)) return 0;
  std::int64_t n = 0;
  while (matcher->find(status) && U_SUCCESS(status)) {
    if (matcher->groupCount() < 2 || matcher->start(1, status) < 0 || matcher->start(2, status) < 0) continue;
    if (counts(utf8(matcher->group(1, status)), stripQuotes(utf8(matcher->group(2, status))))) ++n;
  }
  return n;
}

struct Compiled {
  std::vector<std::unique_ptr<icu::RegexPattern>> direct;
  std::unique_ptr<icu::RegexPattern> emailAfterAt;
  icu::UnicodeSet emailLocalPart;
  std::vector<std::unique_ptr<icu::RegexPattern>> raw;
  std::unique_ptr<icu::RegexPattern> credentialLike;
};

const Compiled& compiled() {
  static const Compiled patterns = [] {
    Compiled c;
    for (const auto& rule : kDirectRules) c.direct.push_back(compile(rule.pattern, rule.flags));
    c.emailAfterAt = compile(R"re(@[A-Z0-9.\-]+\.[A-Z]{2,}\b)re", UREGEX_CASE_INSENSITIVE);
    UErrorCode status = U_ZERO_ERROR;
    c.emailLocalPart.applyPattern(u"[A-Z0-9._%+\\-]", status);
    c.emailLocalPart.closeOver(USET_CASE_INSENSITIVE);
    c.emailLocalPart.freeze();
    for (const auto& rule : kRawRules) c.raw.push_back(compile(rule.pattern, UREGEX_CASE_INSENSITIVE));
    c.credentialLike = compile(
        R"re((?i)(?:"|')?\b([A-Za-z][A-Za-z0-9_-]{2,63})\b(?:"|')?\s*[:=]\s*("[^"]*"|'[^']*'|[^\s,;&]+))re", 0);
    return c;
  }();
  return patterns;
}

bool isStructuredJSONFile(const DiagnosticsUploadFile& file) {
  return Text::asciiLowercased(file.contentType).find("json") != std::string::npos ||
         Text::asciiLowercased(file.path).ends_with(".json");
}

std::string scanText(const std::map<std::string, std::string>& metadata, const std::vector<DiagnosticsUploadFile>& files,
                     bool structuredToo) {
  std::vector<std::string> lines;
  for (const auto& [key, value] : metadata) lines.push_back(key + "=" + value);
  for (const auto& file : files) {
    if (!structuredToo && isStructuredJSONFile(file)) continue;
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

}  // namespace

std::vector<DiagnosticsUploadScanMatch> scan(const std::map<std::string, std::string>& metadata,
                                             const std::vector<DiagnosticsUploadFile>& files, const std::string& username) {
  const auto& patterns = compiled();
  const auto fullText = unicode(scanText(metadata, files, true));
  const auto rawText = unicode(scanText(metadata, files, false));
  Counts counts;
  for (std::size_t i = 0; i < kDirectRules.size(); ++i) {
    // E-mail addresses are looked for from each "@" (same matches, linear time).
    const bool isEmail = std::string_view(kDirectRules[i].rule) == "email";
    const auto n = isEmail ? static_cast<std::int64_t>(SensitiveKeys::emailMatches(
                                 {patterns.direct[i].get(), patterns.emailAfterAt.get(), &patterns.emailLocalPart}, fullText)
                                                           .size())
                           : countMatches(patterns.direct[i].get(), fullText);
    addCount(counts, kDirectRules[i].rule, n);
  }
  for (std::size_t i = 0; i < kRawRules.size(); ++i) {
    const auto& rule = kRawRules[i];
    addCount(counts, rule.rule, countValues(patterns.raw[i].get(), rawText, [&](const std::string&, const std::string& value) {
               for (const char* allowed : rule.allowed)
                 if (allowed && SensitiveKeys::isPlaceholderValue(value, allowed)) return false;
               return true;
             }));
    if (std::string_view(rule.rule) == "credential_value") {
      addCount(counts, "credential_value",
               countValues(patterns.credentialLike.get(), rawText, [](const std::string& key, const std::string& value) {
                 const auto normalised = SensitiveKeys::normalisedKey(key);
                 if (SensitiveKeys::credentialKeys().count(normalised)) return false;
                 if (!SensitiveKeys::isCredentialLikeKey(normalised)) return false;
                 return !SensitiveKeys::isPlaceholderValue(value, "<redacted-token>");
               }));
    }
  }
  for (const auto& file : files)
    if (isStructuredJSONFile(file)) mergeStructuredJSONScan(file.content, file.path, counts);
  addCount(counts, "username", loginNamesInPaths(files, username));

  std::vector<DiagnosticsUploadScanMatch> findings;
  for (const char* rule : kRuleOrder) {
    const auto it = counts.find(rule);
    if (it != counts.end() && it->second > 0) findings.push_back({rule, it->second});
  }
  return findings;
}

}  // namespace kelmar::diagnostics::DiagnosticsUploadSafetyScanner
