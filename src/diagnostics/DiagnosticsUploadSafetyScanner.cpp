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

// Every key/value match whose value (quotes stripped) passes `counts`; the key group is
// group 1, the value group 2.
template <class Judge>
std::int64_t countValues(const icu::RegexPattern* pattern, const icu::UnicodeString& text, Judge counts) {
  return countMatches(pattern, text, [&](icu::RegexMatcher& matcher, UErrorCode& status) {
    if (matcher.groupCount() < 2 || matcher.start(1, status) < 0 || matcher.start(2, status) < 0) return false;
    return bool(counts(utf8(matcher.group(1, status)), stripQuotes(utf8(matcher.group(2, status)))));
  });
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
  std::unique_ptr<icu::RegexPattern> credentialLike;
};

const Compiled& compiled() {
  static const Compiled patterns = [] {
    Compiled c;
    for (const auto& rule : SensitiveKeys::textRules()) c.rules.push_back(compile(rule.pattern, 0));
    c.emailAfterAt = compile(SensitiveKeys::emailAfterAtPattern(), 0);
    UErrorCode status = U_ZERO_ERROR;
    c.emailLocalPart.applyPattern(unicode(SensitiveKeys::emailLocalPartSet()), status);
    c.emailLocalPart.closeOver(USET_CASE_INSENSITIVE);
    c.emailLocalPart.freeze();
    c.credentialLike = compile(std::string(SensitiveKeys::credentialLikeKeyPattern()) +
                                   std::string(SensitiveKeys::valuePattern()),
                               0);
    return c;
  }();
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
  addCount(counts, "credential_value",
           countValues(patterns.credentialLike.get(), rawText, [](const std::string& key, const std::string& value) {
             const auto normalised = SensitiveKeys::normalisedKey(key);
             if (SensitiveKeys::credentialKeys().count(normalised)) return false;
             if (!SensitiveKeys::isCredentialLikeKey(normalised)) return false;
             return !SensitiveKeys::isPlaceholderValue(value, "<redacted-token>");
           }));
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
