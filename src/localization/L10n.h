#pragma once
// User-visible texts: the English text is the key and the fallback; the chosen
// language's table gives the translation.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::localization::L10n {

// One argument of format(): a text (for %@ and %s) or a number (%d, %ld, %f, ...).
struct Arg {
  enum class Kind { text, integer, real } kind;
  std::string text;
  long long integer = 0;
  double real = 0;

  Arg(std::string v) : kind(Kind::text), text(std::move(v)) {}
  Arg(std::string_view v) : kind(Kind::text), text(v) {}
  Arg(const char* v) : kind(Kind::text), text(v) {}
  Arg(int v) : kind(Kind::integer), integer(v) {}
  Arg(long v) : kind(Kind::integer), integer(v) {}
  Arg(long long v) : kind(Kind::integer), integer(v) {}
  Arg(unsigned v) : kind(Kind::integer), integer(v) {}
  Arg(unsigned long v) : kind(Kind::integer), integer(static_cast<long long>(v)) {}
  Arg(unsigned long long v) : kind(Kind::integer), integer(static_cast<long long>(v)) {}
  Arg(double v) : kind(Kind::real), real(v) {}
};

// The text for `key` in the current language's table, or `key` itself.
std::string tr(std::string_view key);

// tr(key) used as a printf-style format with the object placeholder %@ and
// positional arguments (%1$@, %2$d), numbers formatted in the chosen language's locale.
// A text the table gives by plural forms takes the form of its last integer argument's
// category in the chosen language ("other" with no integer argument).
std::string format(std::string_view key, const std::vector<Arg>& args);

}  // namespace kelmar::localization::L10n
