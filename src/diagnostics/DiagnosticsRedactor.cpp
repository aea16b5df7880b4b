#include "diagnostics/DiagnosticsRedactor.h"

#include "diagnostics/DiagnosticsSensitiveKeys.h"
#include "diagnostics/DiagnosticsWordScreen.h"

#include "base/Json.h"
#include "platform/StandardFolders.h"

#include <unicode/regex.h>
#include <unicode/uniset.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace kelmar::diagnostics {

namespace {

using Counts = std::map<std::string, std::int64_t>;
using icu::UnicodeString;

// The quoted-or-bare value shared by the key/value rules.
constexpr std::string_view kValue = R"re(("(?:\\[\s\S]|[^"\\])*(?:"|\\?\z)|'(?:\\[\s\S]|[^'\\])*(?:'|\\?\z)|[^\s,;&]+))re";

std::string keyValuePattern(std::string_view keys) {
  return std::string(R"re((?i)(?:"|')?\b()re") + std::string(keys) + R"re()\b(?:"|')?\s*[:=]\s*)re" + std::string(kValue);
}

// A user folder of macOS or of this host: /Users/<name>, and /home/<name> or /root
// as a folder of the root (not nested in another path).
constexpr std::string_view kUserFolders =
    R"re((?:/Users/[^/\s]+|(?<![A-Za-z0-9_.\-])/home/[^/\s]+|(?<![A-Za-z0-9_.\-])/root(?![^/\s])))re";

bool isAscii(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// What a text must hold for a rule's pattern to match anywhere in it, read off the
// pattern: a rule is run only over a text that holds it, which never changes a result
// and spares the whole pass of an expression over a text that cannot match.
enum class Check {
  always,
  words,               // one of `words`, as written
  wordsIgnoringCase,   // one of `words` in any ASCII case (an ASCII text; any other is run)
  dottedQuad,          // digits, dot, digits, dot, digits, dot, digit (an ASCII text)
  uuidShape,           // eight hexadecimal digits, "-", four, "-"
};
struct Needs {
  Check check = Check::always;
  std::vector<std::string_view> words = {};
};

struct RegexRule {
  const char* rule;
  std::string pattern;
  const char* replacement;  // "$1" is the first group; everything else is literal
  std::uint32_t flags;
  Needs needs = {};
};

const std::vector<RegexRule>& rulesBeforeCredentialPass();
const std::vector<RegexRule>& rulesAfterCredentialPass();

// The rules' words, looked for in one pass over an ASCII text; each rule's list of
// words of three characters or more is one requirement.
struct RuleWords {
  std::map<const Needs*, std::size_t> index;
  DiagnosticsWordScreen screen;
};

const RuleWords& ruleWords() {
  static const RuleWords words = [] {
    std::map<const Needs*, std::size_t> index;
    std::vector<DiagnosticsWordScreen::Requirement> requirements;
    for (const auto* list : {&rulesBeforeCredentialPass(), &rulesAfterCredentialPass()}) {
      for (const auto& rule : *list) {
        const auto& words = rule.needs.words;
        if (words.empty() || std::any_of(words.begin(), words.end(), [](std::string_view w) { return w.size() < 3; }))
          continue;
        index[&rule.needs] = requirements.size();
        requirements.push_back({std::vector<std::string>(words.begin(), words.end())});
      }
    }
    return RuleWords{std::move(index), DiagnosticsWordScreen(std::move(requirements))};
  }();
  return words;
}

// The letters of a credential-like key name one of these (see isCredentialLikeKey).
const DiagnosticsWordScreen& credentialLetters() {
  static const DiagnosticsWordScreen screen({{{"token", "secret", "cookie", "password", "authorization"}}});
  return screen;
}

// The current text as the checks read it, made again after each replacement.
class TextScreen {
 public:
  explicit TextScreen(const UnicodeString& text) { refresh(text); }
  explicit TextScreen(std::string_view utf8) { read(std::string(utf8)); }

  void refresh(const UnicodeString& text) {
    std::string utf8;
    text.toUTF8String(utf8);
    read(std::move(utf8));
  }

  bool holds(std::string_view word) const { return holdsWord(utf8_, word); }

  // Whether the credential-like pass may replace anything: it replaces a value only
  // under a key whose letters (digits, "_" and "-" dropped) name a token, secret,
  // cookie, password or authorization, so an ASCII text without those letters in a
  // row, read that way, is left as it is.
  bool mayHoldCredentialLikeKey() const {
    if (!ascii_) return true;
    if (utf8_.find_first_of(":=") == std::string::npos) return false;
    // The screen ignores case itself; each byte is written and kept or overwritten.
    std::string letters(utf8_.size(), '\0');
    char* out = letters.data();
    for (const char c : utf8_) {
      *out = c;
      out += !(digit(c) || c == '_' || c == '-');
    }
    letters.resize(static_cast<std::size_t>(out - letters.data()));
    return credentialLetters().read(letters).mayMeet(0);
  }

  bool mayMatch(const Needs& needs) const {
    switch (needs.check) {
      case Check::always:
        return true;
      case Check::words:
        if (ascii_ && !screened(needs)) return false;  // not even in another case
        return holdsAny(utf8_, needs.words);
      case Check::wordsIgnoringCase:
        // Case-insensitive matching reads some other characters as ASCII letters
        // (the Kelvin sign as "k", the "fi" ligature as "fi").
        if (!ascii_) return true;
        if (ruleWords().index.count(&needs)) return screened(needs);
        return std::any_of(needs.words.begin(), needs.words.end(),
                           [&](std::string_view word) { return holdsIgnoringCase(word); });
      case Check::dottedQuad:
        return !ascii_ || holdsDottedQuad();  // \d is any decimal digit
      case Check::uuidShape:
        return holdsUuidShape();
    }
    return true;
  }

 private:
  void read(std::string utf8) {
    utf8_ = std::move(utf8);
    ascii_ = isAscii(utf8_);
    if (ascii_) words_ = ruleWords().screen.read(utf8_);
  }

  // Whether the rule's words (when they are screened) are in the text in any case.
  bool screened(const Needs& needs) const {
    const auto& index = ruleWords().index;
    const auto it = index.find(&needs);
    return it == index.end() || words_.mayMeet(it->second);
  }

  // `word` is lower-case. Each place holding its first character in either case is
  // found with memchr and compared from there.
  bool holdsIgnoringCase(std::string_view word) const {
    if (word.empty()) return true;
    const char lowerFirst = word[0];
    const char upperFirst = lowerFirst >= 'a' && lowerFirst <= 'z' ? static_cast<char>(lowerFirst - 32) : lowerFirst;
    const char* const begin = utf8_.data();
    const std::size_t size = utf8_.size();
    const auto next = [&](char c, std::size_t from) -> std::size_t {
      if (from >= size) return size;
      const void* found = std::memchr(begin + from, c, size - from);
      return found ? static_cast<std::size_t>(static_cast<const char*>(found) - begin) : size;
    };
    std::size_t lowerAt = next(lowerFirst, 0), upperAt = upperFirst == lowerFirst ? size : next(upperFirst, 0);
    while (true) {
      const std::size_t at = std::min(lowerAt, upperAt);
      if (at == size || size - at < word.size()) return false;
      std::size_t k = 1;
      while (k < word.size() && asciiLower(begin[at + k]) == word[k]) ++k;
      if (k == word.size()) return true;
      if (at == lowerAt) lowerAt = next(lowerFirst, at + 1);
      else upperAt = next(upperFirst, at + 1);
    }
  }

  static bool holdsAny(const std::string& text, const std::vector<std::string_view>& words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return holdsWord(text, word); });
  }
  static bool holdsWord(const std::string& text, std::string_view word) {
    return ::memmem(text.data(), text.size(), word.data(), word.size()) != nullptr;
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  static bool hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

  bool holdsDottedQuad() const {
    const std::string& t = utf8_;
    int dots = 0;
    for (std::size_t i = 0; i < t.size();) {
      if (!digit(t[i])) {
        dots = 0;
        ++i;
        continue;
      }
      while (i < t.size() && digit(t[i])) ++i;
      if (i + 1 < t.size() && t[i] == '.' && digit(t[i + 1])) {
        if (++dots == 3) return true;
        ++i;
      } else {
        dots = 0;
      }
    }
    return false;
  }

  bool holdsUuidShape() const {
    const std::string& t = utf8_;
    for (std::size_t at = t.find('-', 8); at != std::string::npos; at = t.find('-', at + 1)) {
      if (at + 5 >= t.size() || t[at + 5] != '-') continue;
      bool shaped = true;
      for (std::size_t k = at - 8; k < at && shaped; ++k) shaped = hex(t[k]);
      for (std::size_t k = at + 1; k < at + 5 && shaped; ++k) shaped = hex(t[k]);
      if (shaped) return true;
    }
    return false;
  }

  std::string utf8_;
  bool ascii_ = true;
  DiagnosticsWordScreen::Line words_;  // of an ASCII text
};

// Steps 2 to 8 and 10 to 16 of the ordered rules; the literal home folder comes first,
// the credential-like pass after step 8 and the login name last.
const std::vector<RegexRule>& rulesBeforeCredentialPass() {
  static const std::vector<RegexRule> rules = {
      {"file_home_path", "(?i)file://" + std::string(kUserFolders), "file://$HOME", 0,
       {Check::wordsIgnoringCase, {"file://"}}},
      {"users_path", std::string(kUserFolders), "$HOME", 0, {Check::words, {"/Users/", "/home/", "/root"}}},
      {"windows_user_path", std::string(SensitiveKeys::kWindowsUserPathPattern), "$1<user>", 0,
       {Check::words, {":\\", ":/"}}},
      {"email", R"re([A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,})re", "<email>", UREGEX_CASE_INSENSITIVE,
       {Check::words, {"@"}}},
      {"url", R"re((?i)\bhttps?://[^\s"'<>]+)re", "<redacted-url>", 0, {Check::words, {"://"}}},
      {"authorization_bearer",
       R"re((?i)(?:"|')?\b(authorization)\b(?:"|')?\s*:\s*bearer\s+[A-Za-z0-9._~+/=\-]+)re",
       "$1: Bearer <redacted-token>", 0, {Check::wordsIgnoringCase, {"authorization"}}},
      {"credential_value",
       keyValuePattern("access[_-]?token|refresh[_-]?token|id[_-]?token|auth[_-]?token|session[_-]?id|session|"
                       "steamLoginSecure|steamRememberLogin|cookies?|set-cookie|password|passwd|api[_-]?key|apikey|"
                       "token|client[_-]?secret|secret|private[_-]?key"),
       "$1=<redacted-token>", 0,
       {Check::wordsIgnoringCase,
        {"token", "session", "steamloginsecure", "steamrememberlogin", "cookie", "password", "passwd", "key", "secret"}}},
  };
  return rules;
}

const std::vector<RegexRule>& rulesAfterCredentialPass() {
  static const std::vector<RegexRule> rules = {
      // A JSON web token needs no key before it to be a credential.
      {"jwt", std::string(SensitiveKeys::kJWTPattern), "<redacted-token>", 0, {Check::words, {"eyJ"}}},
      {"steam_account_hint",
       keyValuePattern("steamid|accountname|account_name|persona_name|personaname|user[_-]?name"),
       "$1=<redacted-account>", 0, {Check::wordsIgnoringCase, {"steamid", "account", "persona", "user"}}},
      {"steam_account_id", std::string(SensitiveKeys::kSteamID64Pattern), "<redacted-account>", 0,
       {Check::words, {"76561"}}},
      {"steam_account_id", R"re(\[U:1:(?!0\])[0-9]+\])re", "[U:1:<redacted-account>]", 0, {Check::words, {"[U:1:"}}},
      {"steam_account_id",
       R"re((?i)(--account(?:[ \t]+|=)"?|(?:kelmar-managed-nwjs[\\/]+profiles|\buserdata)[\\/]+)[0-9]{1,10}(?![0-9]))re",
       "$1<redacted-account>", 0, {Check::wordsIgnoringCase, {"--account", "profiles", "userdata"}}},
      {"ip_address", R"re(\b(?:\d{1,3}\.){3}\d{1,3}\b)re", "<ip-address>", 0, {Check::dottedQuad}},
      {"uuid", R"re(\b[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\b)re", "<uuid>", 0,
       {Check::uuidShape}},
      {"machine_identifier",
       keyValuePattern("machine[_-]?id(?:[_-]?hash)?|device[_-]?id(?:[_-]?hash)?|hardware[_-]?uuid(?:[_-]?hash)?|"
                       "install[_-]?id(?:[_-]?hash)?"),
       "$1=<redacted-id>", 0,
       {Check::wordsIgnoringCase,
        {"machineid", "machine_id", "machine-id", "deviceid", "device_id", "device-id", "hardwareuuid", "hardware_uuid",
         "hardware-uuid", "installid", "install_id", "install-id"}}},
  };
  return rules;
}

UnicodeString unicode(std::string_view text) {
  return UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::unique_ptr<icu::RegexPattern> compile(const UnicodeString& pattern, std::uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pattern, flags, parseError, status));
  if (U_FAILURE(status)) return nullptr;
  return compiled;
}

// The fixed rules are compiled once; a pattern that does not compile is skipped.
const icu::RegexPattern* compiledFixed(const RegexRule& rule) {
  static std::once_flag once;
  static std::map<const RegexRule*, std::unique_ptr<icu::RegexPattern>>* table = nullptr;
  std::call_once(once, [] {
    table = new std::map<const RegexRule*, std::unique_ptr<icu::RegexPattern>>();
    for (const auto* list : {&rulesBeforeCredentialPass(), &rulesAfterCredentialPass()})
      for (const auto& r : *list) (*table)[&r] = compile(unicode(r.pattern), r.flags);
  });
  auto it = table->find(&rule);
  return it == table->end() ? nullptr : it->second.get();
}

void add(Counts& counts, const char* rule, std::int64_t n) {
  if (n > 0) counts[rule] += n;
}

// Every match, left to right without overlap, replaced; "$1" in the replacement is
// the match's first group.
// Whether anything was replaced.
// With `keptValue`, a match whose value (group 2) already is that placeholder is left as
// it stands: a second pass never rewrites or counts what the first wrote.
bool applyRegex(UnicodeString& text, const icu::RegexPattern* pattern, std::string_view replacement,
                const char* rule, Counts& counts, std::string_view keptValue = {}) {
  if (!pattern) return false;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status)) return false;
  UnicodeString out;
  std::int64_t n = 0;
  int32_t last = 0;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int32_t start = matcher->start(status), end = matcher->end(status);
    if (!keptValue.empty() && matcher->groupCount() >= 2 && matcher->start(2, status) >= 0) {
      std::string value;
      matcher->group(2, status).toUTF8String(value);
      if (SensitiveKeys::isPlaceholderValue(value, keptValue)) continue;
    }
    out.append(text, last, start - last);
    std::string_view rest = replacement;
    while (!rest.empty()) {
      const auto at = rest.find("$1");
      out.append(unicode(rest.substr(0, at)));
      if (at == std::string_view::npos) break;
      if (matcher->groupCount() >= 1) out.append(matcher->group(1, status));
      rest.remove_prefix(at + 2);
    }
    last = end;
    ++n;
  }
  if (n == 0 || U_FAILURE(status)) return false;
  out.append(text, last, text.length() - last);
  text = std::move(out);
  add(counts, rule, n);
  return true;
}

// The e-mail rule, searched from each "@" (same matches, linear time).
bool applyEmail(UnicodeString& text, const RegexRule& rule, Counts& counts) {
  static const auto afterAt = compile(u"@[A-Z0-9.\\-]+\\.[A-Z]{2,}", UREGEX_CASE_INSENSITIVE);
  static const icu::UnicodeSet localPart = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(u"[A-Z0-9._%+\\-]", status);
    set.closeOver(USET_CASE_INSENSITIVE);
    set.freeze();
    return set;
  }();
  const auto matches = SensitiveKeys::emailMatches({compiledFixed(rule), afterAt.get(), &localPart}, text);
  if (matches.empty()) return false;
  UnicodeString out;
  int32_t last = 0;
  for (const auto& [start, end] : matches) {
    out.append(text, last, start - last).append(unicode(rule.replacement));
    last = end;
  }
  out.append(text, last, text.length() - last);
  text = std::move(out);
  add(counts, rule.rule, static_cast<std::int64_t>(matches.size()));
  return true;
}

// The placeholder a key/value rule ("$1=<placeholder>") writes for a value; none for
// the other rules.
std::string_view keptValue(const RegexRule& rule) {
  const std::string_view replacement = rule.replacement;
  return replacement.starts_with("$1=<") ? replacement.substr(3) : std::string_view();
}

bool applyLiteral(UnicodeString& text, const UnicodeString& literal, const UnicodeString& replacement,
                  const char* rule, Counts& counts) {
  if (literal.isEmpty()) return false;
  UnicodeString out;
  std::int64_t n = 0;
  int32_t last = 0;
  for (int32_t at = text.indexOf(literal); at >= 0; at = text.indexOf(literal, last)) {
    out.append(text, last, at - last).append(replacement);
    last = at + literal.length();
    ++n;
  }
  if (n == 0) return false;
  out.append(text, last, text.length() - last);
  text = std::move(out);
  add(counts, rule, n);
  return true;
}

// Credential values under key names the listed rule does not name: the key and its
// separator stay as written, the value (with its quotes) becomes the placeholder.
bool applyCredentialLikeKeyValues(UnicodeString& text, Counts& counts) {
  static const auto keyPattern = compile(unicode(R"re((?i)(?:"|')?\b([A-Za-z][A-Za-z0-9_-]{2,63})\b(?:"|')?\s*[:=]\s*)re"), 0);
  static const auto valuePattern = compile(unicode(kValue), 0);
  if (!keyPattern || !valuePattern) return false;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> keys(keyPattern->matcher(text, status));
  std::unique_ptr<icu::RegexMatcher> value(valuePattern->matcher(text, status));
  if (U_FAILURE(status)) return false;
  std::vector<std::pair<int32_t, int32_t>> ranges;
  int32_t lastValueEnd = 0;
  const UnicodeString placeholder = u"<redacted-token>";
  while (keys->find(status) && U_SUCCESS(status)) {
    if (keys->start(1, status) < lastValueEnd) continue;
    std::string keyText;
    keys->group(1, status).toUTF8String(keyText);
    const std::string key = SensitiveKeys::normalisedKey(keyText);
    if (SensitiveKeys::credentialKeys().count(key) || !SensitiveKeys::isCredentialLikeKey(key)) continue;
    const int32_t from = keys->end(status);
    value->region(from, text.length(), status);
    if (U_FAILURE(status) || !value->lookingAt(status)) {
      status = U_ZERO_ERROR;
      continue;
    }
    const int32_t start = value->start(status), end = value->end(status);
    std::string foundText;
    UnicodeString(text, start, end - start).toUTF8String(foundText);
    if (SensitiveKeys::isPlaceholderValue(foundText, "<redacted-token>")) continue;
    ranges.emplace_back(start, end);
    lastValueEnd = end;
  }
  if (ranges.empty()) return false;
  // The ranges are ascending and disjoint; one forward rebuild keeps a text with many
  // of them linear (replacing in place would move the rest of the text each time).
  UnicodeString out;
  int32_t copied = 0;
  for (const auto& [start, end] : ranges) {
    out.append(text, copied, start - copied);
    const UChar first = text[start], last = text[end - 1];
    if (end - start >= 2 && first == last && (first == u'"' || first == u'\''))
      out.append(first).append(placeholder).append(first);
    else
      out.append(placeholder);
    copied = end;
  }
  out.append(text, copied, text.length() - copied);
  text = std::move(out);
  add(counts, "credential_value", static_cast<std::int64_t>(ranges.size()));
  return true;
}

}  // namespace

std::int64_t DiagnosticsRedactionSummary::totalReplacementCount() const {
  std::int64_t total = 0;
  for (const auto& [rule, count] : replacements) total += count;
  return total;
}

nlohmann::json encode(const DiagnosticsRedactionSummary& summary) {
  nlohmann::json replacements = nlohmann::json::object();
  for (const auto& [rule, count] : summary.replacements) replacements[rule] = count;
  return {{"replacements", replacements}};
}

DiagnosticsRedactionSummary decodeRedactionSummary(const nlohmann::json& json) {
  const auto replacements = Json::required<nlohmann::json>(json, "replacements");
  if (!replacements.is_object()) throw Json::DecodingError("expected an object for \"replacements\"");
  DiagnosticsRedactionSummary summary;
  for (auto it = replacements.begin(); it != replacements.end(); ++it) {
    const auto count = Json::integerNumber<std::int64_t>(it.value());
    if (!count) throw Json::DecodingError("expected an integer count for \"" + it.key() + "\"");
    summary.replacements[it.key()] = *count;
  }
  return summary;
}

namespace {

// The login name rule's words: the name in any ASCII case, or always run for a name
// outside ASCII.
Needs usernameNeeds(const std::string& loweredName) {
  return isAscii(loweredName) ? Needs{Check::wordsIgnoringCase, {loweredName}} : Needs{};
}

std::string asciiLowered(std::string text) {
  for (char& c : text) c = asciiLower(c);
  return text;
}

}  // namespace

std::optional<std::string> DiagnosticsRedactor::loginNameExpression(const std::string& username) {
  if (username.empty()) return std::nullopt;
  // Every ASCII character other than a letter or digit escaped, so any name is a
  // literal inside the pattern.
  std::string escaped;
  for (unsigned char c : username) {
    if (c < 0x80 && !std::isalnum(c)) escaped += '\\';
    escaped += static_cast<char>(c);
  }
  return "(?<![A-Za-z0-9_<])" + escaped + "(?![A-Za-z0-9_>])";
}

namespace {

std::unique_ptr<icu::RegexPattern> loginNamePattern(const std::string& username) {
  const auto expression = DiagnosticsRedactor::loginNameExpression(username);
  return expression ? compile(unicode(*expression), UREGEX_CASE_INSENSITIVE) : nullptr;
}

}  // namespace

DiagnosticsRedactionResult DiagnosticsRedactor::redact(std::string_view input) const {
  const std::string loweredName = asciiLowered(username_);
  // An ASCII text that holds nothing any rule needs is its own redaction, without the
  // round trip through ICU's text.
  if (isAscii(input)) {
    const TextScreen screen(input);
    const auto anyRule = [&](const std::vector<RegexRule>& rules) {
      return std::any_of(rules.begin(), rules.end(), [&](const RegexRule& rule) { return screen.mayMatch(rule.needs); });
    };
    const bool mayChange = (!homeDirectory_.empty() && screen.holds(homeDirectory_)) ||
                           anyRule(rulesBeforeCredentialPass()) || screen.mayHoldCredentialLikeKey() ||
                           anyRule(rulesAfterCredentialPass()) ||
                           (!username_.empty() && screen.mayMatch(usernameNeeds(loweredName)));
    if (!mayChange) return {std::string(input), {}};
  }
  Counts counts;
  UnicodeString text = unicode(input);
  applyLiteral(text, unicode(homeDirectory_), u"$HOME", "home_path", counts);
  TextScreen screen(text);
  const auto changed = [&](bool replaced) {
    if (replaced) screen.refresh(text);
  };
  for (const auto& rule : rulesBeforeCredentialPass()) {
    if (!screen.mayMatch(rule.needs)) continue;
    if (std::string_view(rule.rule) == "email") changed(applyEmail(text, rule, counts));
    else changed(applyRegex(text, compiledFixed(rule), rule.replacement, rule.rule, counts, keptValue(rule)));
  }
  if (screen.mayHoldCredentialLikeKey()) changed(applyCredentialLikeKeyValues(text, counts));
  for (const auto& rule : rulesAfterCredentialPass()) {
    if (!screen.mayMatch(rule.needs)) continue;
    changed(applyRegex(text, compiledFixed(rule), rule.replacement, rule.rule, counts, keptValue(rule)));
  }
  if (!username_.empty() && screen.mayMatch(usernameNeeds(loweredName))) {
    applyRegex(text, loginNamePattern(username_).get(), "<user>", "username", counts);
  }
  DiagnosticsRedactionResult result;
  text.toUTF8String(result.text);
  result.summary.replacements = std::move(counts);
  return result;
}

DiagnosticsRedactor DiagnosticsRedactor::forCurrentUser() {
  return DiagnosticsRedactor(platform::StandardFolders::homeDirectory().string(), platform::StandardFolders::userName());
}

namespace {

using Json::json;
using SensitiveKeys::Kind;

void merge(const Counts& from, Counts& into) {
  for (const auto& [rule, count] : from) into[rule] += count;
}

json redactJSONValue(const DiagnosticsRedactor& redactor, const json& value, const std::string* key,
                     std::optional<Kind> inherited, Counts& counts) {
  const auto effective = SensitiveKeys::kindOf(key) ? SensitiveKeys::kindOf(key) : inherited;
  if (value.is_object()) {
    json out = json::object();
    for (auto it = value.begin(); it != value.end(); ++it)
      out[it.key()] = redactJSONValue(redactor, it.value(), &it.key(), effective, counts);
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const auto& element : value) out.push_back(redactJSONValue(redactor, element, nullptr, effective, counts));
    return out;
  }
  if (value.is_null()) return value;
  if (effective) {
    const char* rule = SensitiveKeys::rule(*effective);
    if (value.is_string()) {
      const auto placeholder = SensitiveKeys::placeholder(*effective);
      if (value.get_ref<const std::string&>() == placeholder) return value;
      ++counts[rule];
      return std::string(placeholder);
    }
    if (value.is_boolean()) {
      if (value.get<bool>()) ++counts[rule];
      return false;
    }
    if (value.is_number()) {
      if (value.get<double>() != 0.0) ++counts[rule];
      return 0;
    }
    return value;
  }
  if (value.is_string()) {
    auto result = redactor.redact(value.get_ref<const std::string&>());
    merge(result.summary.replacements, counts);
    return std::move(result.text);
  }
  // An account number needs no key to be one.
  if (SensitiveKeys::isSteamID64Number(value)) {
    ++counts["steam_account_id"];
    return 0;
  }
  return value;
}

std::optional<DiagnosticsRedactionResult> redactSingleJSONDocument(const DiagnosticsRedactor& redactor,
                                                                   std::string_view text, bool prettyPrinted) {
  const auto parsed = SensitiveKeys::parsedJSON(text);
  if (!parsed) return std::nullopt;
  Counts counts;
  const json redacted = redactJSONValue(redactor, *parsed, nullptr, std::nullopt, counts);
  DiagnosticsRedactionResult result;
  try {
    result.text = Json::write(redacted, {prettyPrinted ? Json::Style::pretty : Json::Style::compact, false});
  } catch (const Json::EncodingError&) {
    return std::nullopt;
  }
  result.summary.replacements = std::move(counts);
  return result;
}

DiagnosticsRedactionResult invalidStructuredJSONResult() {
  return {R"({"redactionError":"invalid_structured_input"})", {{{"invalid_structured_input", 1}}}};
}

}  // namespace

DiagnosticsRedactionResult DiagnosticsRedactor::redactJSON(std::string_view text) const {
  if (auto whole = redactSingleJSONDocument(*this, text, true)) return std::move(*whole);
  const auto lines = SensitiveKeys::nonBlankLines(text);
  if (lines.size() < 2) return invalidStructuredJSONResult();
  DiagnosticsRedactionResult result;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto line = redactSingleJSONDocument(*this, lines[i], false);
    if (!line) return invalidStructuredJSONResult();
    if (i > 0) result.text += '\n';
    result.text += line->text;
    merge(line->summary.replacements, result.summary.replacements);
  }
  return result;
}

std::vector<DiagnosticsRedactionExpression> DiagnosticsRedactor::fixedExpressions() {
  std::vector<DiagnosticsRedactionExpression> expressions;
  for (const auto* list : {&rulesBeforeCredentialPass(), &rulesAfterCredentialPass()})
    for (const auto& rule : *list)
      expressions.push_back({rule.rule, rule.pattern, rule.replacement, (rule.flags & UREGEX_CASE_INSENSITIVE) != 0});
  return expressions;
}

std::string DiagnosticsRedactor::redactingLoginName(std::string_view name) const {
  if (username_.empty()) return std::string(name);
  UnicodeString text = unicode(name);
  Counts ignored;
  applyRegex(text, loginNamePattern(username_).get(), "user", "username", ignored);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string DiagnosticsRedactor::redactingSteamIDs(std::string_view path) {
  static const auto pattern = compile(unicode(SensitiveKeys::kSteamID64Pattern), 0);
  UnicodeString text = unicode(path);
  Counts ignored;
  applyRegex(text, pattern.get(), "redacted-account", "steam_account_id", ignored);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace kelmar::diagnostics
