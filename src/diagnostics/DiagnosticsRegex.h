#pragma once
// The ICU expressions of the diagnostics: a pattern compiled once, without options
// (case-insensitivity only from inline flags), and searched anywhere in a text. A
// compiled pattern is shared between threads; each search makes its own matcher.
#include <memory>
#include <string>
#include <string_view>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace kelmar::diagnostics::DiagnosticsRegex {

// Compiles a fixed pattern; a pattern that does not compile is a programming error and
// throws std::logic_error naming it.
std::unique_ptr<icu::RegexPattern> compile(std::string_view pattern);

// UTF-8 as ICU's UTF-16 text (ill-formed bytes as U+FFFD).
icu::UnicodeString unicode(std::string_view text);

// ICU's UTF-16 text as UTF-8 (unpaired surrogates as U+FFFD).
std::string utf8(const icu::UnicodeString& text);

// A search of the whole text (UTF-8) finds a match somewhere.
bool matches(const icu::RegexPattern& pattern, std::string_view text);
bool matches(const icu::RegexPattern& pattern, const icu::UnicodeString& text);

}  // namespace kelmar::diagnostics::DiagnosticsRegex
