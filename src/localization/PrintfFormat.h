#pragma once
// The printf-style formatting behind L10n::format: the platform's object placeholder
// %@, %s, the integer and floating conversions, %% and positional arguments (%2$@),
// with numbers written in a given locale. Never fails: a missing argument renders
// empty, a mismatched one renders as sensibly as it can, and text after a '%' that is
// no conversion stays as written.
#include <unicode/locid.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "localization/L10n.h"

namespace kelmar::localization {

// One conversion specification of a format text.
struct FormatSpec {
  size_t begin = 0;             // offset of the '%'
  size_t end = 0;               // one past the conversion character
  std::optional<int> position;  // 1-based, from "%n$"
  std::string flags;            // any of "-+ #0'"
  std::optional<int> width;
  std::optional<int> precision;
  std::string length;  // "", "hh", "h", "l", "ll", "q", "L", "z", "t", "j"
  char conversion = 0;  // '@', 's', 'd', 'i', 'u', 'x', 'X', 'o', 'c', 'f', 'F', 'e', 'E', 'g', 'G', or '%'

  bool consumesArgument() const { return conversion != '%'; }
};

// Every specification of `format` in order ("%%" included, as conversion '%').
std::vector<FormatSpec> parseFormat(std::string_view format);

// The placeholders of `format` as "<argument number>:<length><conversion>" (for
// example "1:@", "2:ld"), sorted, so that two texts taking the same arguments the same
// way compare equal however a translation reorders them. "%%" is not a placeholder.
std::vector<std::string> placeholderSignature(std::string_view format);

// Applies `args` to `format` with numbers in `locale`.
std::string formatString(std::string_view format, const std::vector<L10n::Arg>& args, const icu::Locale& locale);

}  // namespace kelmar::localization
