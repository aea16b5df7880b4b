#pragma once
// Text services of the engine-log readers: Unicode line splitting, ICU expressions with
// the platform's syntax, and the ASCII-prefix tests the log rules are written in.
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::library::LogText {

// Lines split at every Unicode line break (LF, VT, FF, CR, NEL, LS, PS; CR LF is one
// break), empty lines dropped. The text must be UTF-8.
std::vector<std::string_view> lines(std::string_view text);

// Whether `pattern` (ICU syntax) finds a match in `text`; false for a bad pattern.
bool matches(std::string_view pattern, std::string_view text, bool caseInsensitive = false);
// The length in bytes of the match of `pattern` at the start of `text`, 0 when none.
std::size_t prefixMatchLength(std::string_view pattern, std::string_view text);

// `text` begins with the ASCII `prefix`, ASCII letters compared without case.
bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix);

// The bytes as the platform decodes them leniently: ill-formed UTF-8 becomes U+FFFD.
std::string lossyUTF8(std::string_view bytes);

}  // namespace kelmar::library::LogText
