#include "diagnostics/DiagnosticsRegex.h"

#include <stdexcept>
#include <string>

namespace kelmar::diagnostics {

std::unique_ptr<icu::RegexPattern> DiagnosticsRegex::compile(std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(unicode(pattern), 0, parseError, status));
  if (U_FAILURE(status) || !compiled) {
    throw std::logic_error("diagnostics pattern does not compile: " + std::string(pattern));
  }
  return compiled;
}

icu::UnicodeString DiagnosticsRegex::unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string DiagnosticsRegex::utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool DiagnosticsRegex::matches(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  if (U_FAILURE(status) || !matcher) return false;
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

bool DiagnosticsRegex::matches(const icu::RegexPattern& pattern, std::string_view text) {
  return matches(pattern, unicode(text));
}

}  // namespace kelmar::diagnostics
