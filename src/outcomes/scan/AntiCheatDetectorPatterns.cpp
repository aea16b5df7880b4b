/*
 * Finds anti-cheat components in names and free text and rates the evidence. providerPatterns
 * compiles the flat pattern list into one row per provider, each pattern in a whole-name and an
 * in-text form; nameMatches uses the first, textMatches and protectedLogComponentMatch the second.
 * All of them end in firstMatchOf, and confidence reads the same rows to learn which sources count
 * for a provider.
 */
#include "outcomes/scan/AntiCheatDetectorPatterns.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>

namespace kelmar::outcomes::AntiCheatDetector {

namespace {

using Expression = std::unique_ptr<icu::RegexPattern>;

// An expression that did not compile stays in its list as a null pointer, which firstMatchOf takes
// as no match.
struct ProviderPattern {
  AntiCheatProvider provider;
  std::vector<Expression> nameExpressions;  // the whole name
  std::vector<Expression> textExpressions;  // not part of a longer word or file name
  std::set<AntiCheatEvidenceSource> highConfidenceSources;
};

Expression compile(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  Expression compiled(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(text), UREGEX_CASE_INSENSITIVE, parseError, status));
  if (U_FAILURE(status)) compiled.reset();
  return compiled;
}

// The component patterns are one flat list in provider order; these are the row sizes.
constexpr std::array<std::size_t, AntiCheatProviders::allCases.size()> kRowSizes{5, 4, 6, 5, 3, 1, 1, 2, 5, 2, 1, 2, 3};

// The table lives on the heap and is never freed, so it stays usable while other statics are
// destroyed at exit.
const std::vector<ProviderPattern>& providerPatterns() {
  static const std::vector<ProviderPattern>& rows = *new std::vector<ProviderPattern>([] {
    std::vector<ProviderPattern> built;
    const auto& patterns = componentNamePatterns();
    // `next` runs on across the rows: row 0 takes patterns 0 to 4, row 1 takes 5 to 8, row 2 takes
    // 9 to 14. The row sizes, the provider order and the pattern list must therefore change
    // together; a pattern added without its row size growing pushes the later ones into a
    // neighbour's row.
    std::size_t next = 0;
    for (std::size_t row = 0; row < kRowSizes.size(); ++row) {
      const auto provider = AntiCheatProviders::allCases[row];
      std::set<AntiCheatEvidenceSource> high{AntiCheatEvidenceSource::file, AntiCheatEvidenceSource::installScript,
                                             AntiCheatEvidenceSource::runningProcess};
      // A folder named like a protected launcher says little: only real providers trust it.
      if (provider != AntiCheatProvider::genericProtectedLauncher) high.insert(AntiCheatEvidenceSource::directory);
      ProviderPattern p{provider, {}, {}, std::move(high)};
      for (std::size_t i = 0; i < kRowSizes[row] && next < patterns.size(); ++i, ++next) {
        const std::string pattern(patterns[next]);
        // The inner group keeps an alternation within the pattern between the anchors; without it
        // `a|b` would be anchored on one side only.
        p.nameExpressions.push_back(compile("^(?:" + pattern + ")$"));
        // The lookarounds test the neighbours without taking them into the match. A pattern `foo`
        // is found in "foo failed" and in "foo." at the end of a sentence, but not in "foobar" or
        // "foo.dll".
        p.textExpressions.push_back(compile("(?<![A-Za-z0-9_])(?:" + pattern + ")(?![A-Za-z0-9_]|\\.[A-Za-z0-9_])"));
      }
      built.push_back(std::move(p));
    }
    return built;
  }());
  return rows;
}

std::optional<std::string> firstMatchOf(const icu::UnicodeString& text, const Expression& expression) {
  if (!expression) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // The compiled pattern can be shared between threads, a matcher cannot, so each call makes its
  // own. It refers to `text` without copying it, so the text must outlive it.
  std::unique_ptr<icu::RegexMatcher> matcher(expression->matcher(text, status));
  if (U_FAILURE(status) || !matcher || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
  const icu::UnicodeString group = matcher->group(status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  group.toUTF8String(out);
  return out;
}

std::optional<std::string> firstMatch(const icu::UnicodeString& text, const std::vector<Expression>& expressions) {
  // The order of the expressions decides, not the position in the text: a later pattern is tried
  // only when the earlier ones found nothing.
  for (const auto& expression : expressions)
    if (auto match = firstMatchOf(text, expression)) return match;
  return std::nullopt;
}

bool endsWithComponentExtension(const std::string& lowered) {
  for (std::string_view ext : {".exe", ".dll", ".sys", ".des", ".xem"})
    if (lowered.size() >= ext.size() && lowered.compare(lowered.size() - ext.size(), ext.size(), ext) == 0) return true;
  return false;
}

bool isStrongLogComponent(const std::string& component, AntiCheatProvider provider) {
  const std::string l = lower(component);
  // Tested before the extension, since a setup program usually ends in .exe as well and would
  // otherwise pass as a runtime component.
  if (l.find("setup") != std::string::npos || l.find("installer") != std::string::npos) return false;
  if (endsWithComponentExtension(l)) return true;
  // For this one provider a name starting with "tenprotect" is enough, even without a component
  // extension.
  return provider == AntiCheatProvider::tencentACE && l.starts_with("tenprotect");
}

// The first match of the first expression whose first match names a runtime component.
std::optional<std::string> firstStrongMatch(const icu::UnicodeString& text, const std::vector<Expression>& expressions,
                                            AntiCheatProvider provider) {
  for (const auto& expression : expressions) {
    auto match = firstMatchOf(text, expression);
    if (match && isStrongLogComponent(*match, provider)) return match;
  }
  return std::nullopt;
}

}  // namespace

std::string lower(std::string_view text) {
  std::string out;
  // Lower-casing can change the length in bytes, so offsets into `text` do not hold for the
  // result.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size()))).toLower().toUTF8String(out);
  return out;
}

std::vector<AntiCheatEvidence> nameMatches(std::string_view name, AntiCheatEvidenceSource source) {
  std::vector<AntiCheatEvidence> out;
  const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size())));
  for (const auto& row : providerPatterns())
    if (auto match = firstMatch(text, row.nameExpressions))
      out.push_back({row.provider, source, trimmedEvidenceValue(name), "Matched component " + *match});
  return out;
}

std::optional<std::string> firstPatternMatch(std::string_view text, const std::string& pattern) {
  return firstMatchOf(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size()))), compile(pattern));
}

std::string trimmedEvidenceValue(std::string_view value) {
  std::string text(value);
  // Done before the trimming, so that line feeds and tabs at either end go with the spaces.
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\t', ' ');
  const auto isSpace = [](char c) { return c == ' ' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && isSpace(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && isSpace(text[start])) ++start;
  text.erase(0, start);
  // Characters, not bytes: count UTF-16 units as the platform's text does.
  const auto unicode = icu::UnicodeString::fromUTF8(text);
  // A text of 160 units passes unchanged; one of 161 becomes 157 units and three dots, 160 again.
  if (unicode.length() < 161) return text;
  std::string out;
  icu::UnicodeString(unicode, 0, 157).toUTF8String(out);
  return out + "...";
}

// High needs a component extension from a source the provider's row lists, and one such piece
// suffices. Failing that, the source alone decides: a script, manifest or process gives medium,
// while files and folders by themselves give low.
AntiCheatConfidence confidence(const std::vector<AntiCheatEvidence>& evidence) {
  if (evidence.empty()) return AntiCheatConfidence::none;
  const auto& rows = providerPatterns();
  for (const auto& piece : evidence) {
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const ProviderPattern& p) { return p.provider == piece.provider; });
    if (row == rows.end() || !row->highConfidenceSources.count(piece.source) ||
        piece.source == AntiCheatEvidenceSource::directory)
      continue;
    // A file's value is its own name. For other sources the value may be a script's name or a
    // whole command line, so the detail is tested instead: it ends with the matched component, as
    // in "Matched component x.sys".
    const std::string candidate = lower(piece.source == AntiCheatEvidenceSource::file ? piece.value : piece.detail);
    if (endsWithComponentExtension(candidate)) return AntiCheatConfidence::high;
  }
  for (const auto& piece : evidence)
    if (piece.source == AntiCheatEvidenceSource::installScript || piece.source == AntiCheatEvidenceSource::steamManifest ||
        piece.source == AntiCheatEvidenceSource::runningProcess)
      return AntiCheatConfidence::medium;
  return AntiCheatConfidence::low;
}

std::vector<AntiCheatEvidence> textMatches(std::string_view text, AntiCheatEvidenceSource source,
                                           std::optional<std::string_view> value, bool requireRuntimeComponent) {
  std::vector<AntiCheatEvidence> out;
  const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  for (const auto& row : providerPatterns()) {
    auto match = requireRuntimeComponent ? firstStrongMatch(unicode, row.textExpressions, row.provider)
                                         : firstMatch(unicode, row.textExpressions);
    // `value` stands in for the text in the evidence, so that a match in a long script can be
    // shown by the script's name.
    if (match) out.push_back({row.provider, source, trimmedEvidenceValue(value.value_or(text)), "Matched component " + *match});
  }
  return out;
}

std::optional<ComponentMatch> protectedLogComponentMatch(std::string_view text) {
  const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  for (const auto& row : providerPatterns())
    if (auto match = firstStrongMatch(unicode, row.textExpressions, row.provider)) return ComponentMatch{row.provider, *match};
  return std::nullopt;
}

}  // namespace kelmar::outcomes::AntiCheatDetector
