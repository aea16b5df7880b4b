/*
 * Turns a printf-style text and its arguments into finished text with numbers written for a
 * locale. parseFormat looks for each '%' and has parseSpec cut the conversion there into byte
 * offsets and fields. formatString copies the text between those offsets and puts what render
 * makes of the argument in place of each conversion. render picks a Formatter method by conversion
 * character and hands the result to pad, so width is counted on the localised text.
 * placeholderSignature uses the same parser and the same argument counting, so both agree on what
 * a placeholder is.
 */
#include "localization/PrintfFormat.h"

#include <unicode/dcfmtsym.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <utility>

namespace kelmar::localization {
namespace {

// Bounds that keep a damaged table entry ("%999999999d") from asking for gigabytes.
constexpr int kMaxWidth = 1000;
// This bound also keeps the results within the stack buffers of radix and cStyle: "%#.100x" gives
// at most 102 characters, and radix has room for 128.
constexpr int kMaxPrecision = 100;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number at `i`; absent (and `i` unchanged) when there is none or it
// exceeds `limit`.
std::optional<int> readNumber(std::string_view s, size_t& i, int limit) {
  // Works on a copy of the position, so a failed read leaves `i` where it was.
  size_t j = i;
  long value = 0;
  while (j < s.size() && isDigit(s[j])) {
    value = value * 10 + (s[j] - '0');
    // Checking after each digit, not at the end, keeps `value` below ten times the limit plus ten,
    // so a long run of digits cannot overflow it.
    if (value > limit) return std::nullopt;
    ++j;
  }
  if (j == i) return std::nullopt;
  i = j;
  return static_cast<int>(value);
}

// The specification starting at the '%' at `start`, absent when the text there is no
// conversion.
std::optional<FormatSpec> parseSpec(std::string_view s, size_t start) {
  FormatSpec spec;
  spec.begin = start;
  size_t i = start + 1;
  if (i >= s.size()) return std::nullopt;
  if (s[i] == '%') {
    spec.conversion = '%';
    spec.end = i + 1;
    return spec;
  }
  // "%n$": digits followed by '$' select an argument; otherwise they were a width.
  if (isDigit(s[i]) && s[i] != '0') {
    // Reads ahead with a copy: in "%12d" no '$' follows, so the digits stay unread for the width
    // below. A position starts with a nonzero digit and is thus at least 1, which lets
    // formatString subtract 1 without wrapping.
    size_t j = i;
    auto n = readNumber(s, j, 1'000'000);
    if (n && j < s.size() && s[j] == '$') {
      spec.position = *n;
      i = j + 1;
    }
  }
  while (i < s.size() && std::string_view("-+ #0'").find(s[i]) != std::string_view::npos) spec.flags += s[i++];
  if (i < s.size() && isDigit(s[i])) {
    // A width over the limit makes the whole text no conversion, so "%1001d" is shown as written
    // instead of being clamped.
    spec.width = readNumber(s, i, kMaxWidth);
    if (!spec.width) return std::nullopt;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i < s.size() && isDigit(s[i])) {
      spec.precision = readNumber(s, i, kMaxPrecision);
      if (!spec.precision) return std::nullopt;
    } else {
      // A '.' without digits means precision zero, as in C: "%.f" shows no fraction, while "%f"
      // leaves the precision absent and gets six digits.
      spec.precision = 0;
    }
  }
  // The two-letter lengths must come first: if "h" were tried before "hh", the second 'h' of
  // "%hhd" would be taken for the conversion character and refused.
  for (std::string_view len : {"hh", "ll", "h", "l", "q", "L", "z", "t", "j"}) {
    if (s.substr(i, len.size()) == len) {
      spec.length = len;
      i += len.size();
      break;
    }
  }
  if (i >= s.size()) return std::nullopt;
  char c = s[i];
  if (std::string_view("@sdiuxXocfFeEgG").find(c) == std::string_view::npos) return std::nullopt;
  spec.conversion = c;
  spec.end = i + 1;
  return spec;
}

std::string toUtf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é" counts as one although
// it takes two bytes.
size_t codePoints(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Cuts just before the first code point beyond `count`, so valid UTF-8 is not split inside a
// character: "añb" with count 2 is cut at byte 3, after both bytes of the "ñ".
std::string truncateCodePoints(std::string s, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == count) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

// Surrogates and values outside 0 to 0x10FFFF are not characters and give an empty text.
std::string encodeCodePoint(long long cp) {
  if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  std::string out;
  icu::UnicodeString(static_cast<UChar32>(cp)).toUTF8String(out);
  return out;
}

// Writes single numbers for one locale; one instance serves a whole formatString call. ICU errors
// land in status_, which number() clears again, so a failed number comes out empty without
// spoiling the next.
class Formatter {
 public:
  explicit Formatter(const icu::Locale& locale) : locale_(locale) {}

  std::string integer(long long value, const FormatSpec& spec) {
    return withSign(number(base(spec).formatInt(value, status_)), value < 0, spec);
  }

  // Goes through decimal text because formatInt takes a signed 64-bit value, in which 2^63 and
  // above would turn negative.
  std::string unsignedInteger(unsigned long long value, const FormatSpec& spec) {
    std::string digits = std::to_string(value);
    return withSign(number(base(spec).formatDecimal(digits, status_)), false, spec);
  }

  std::string fixed(double value, const FormatSpec& spec) {
    // precision() returns a changed copy here, so the cached formatter that base refers to stays
    // as it was for other calls.
    auto f = base(spec).precision(icu::number::Precision::fixedFraction(spec.precision.value_or(6)));
    // signbit also sees the minus of -0.0, which a comparison with zero would miss.
    return withSign(number(f.formatDouble(value, status_)), std::signbit(value) && !std::isnan(value), spec);
  }

  // Any number shown through %@ or %s: as the locale writes it, without grouping.
  std::string plain(const L10n::Arg& arg) {
    FormatSpec none;
    if (arg.kind == L10n::Arg::Kind::integer) return number(base(none).formatInt(arg.integer, status_));
    return number(base(none).formatDouble(arg.real, status_));
  }

  // %e and %g keep the C library's digits and exponent; only the decimal separator
  // follows the locale.
  std::string cStyle(double value, const FormatSpec& spec) {
    std::string fmt = "%";
    // '0' and '-' are left out, like the width, because pad applies them once the separator has
    // been localised.
    for (char f : spec.flags) if (f != '\'' && f != '0' && f != '-') fmt += f;
    if (spec.precision) fmt += "." + std::to_string(*spec.precision);
    fmt += spec.conversion;
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, fmt.c_str(), value);
    if (n < 0) return {};
    // snprintf returns the length it wanted to write, which may exceed the buffer, hence the
    // clamp.
    std::string text(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
    if (auto dot = text.find('.'); dot != std::string::npos) text.replace(dot, 1, decimalSeparator());
    return text;
  }

  std::string radix(unsigned long long value, const FormatSpec& spec) {
    std::string fmt = "%";
    if (spec.flags.find('#') != std::string::npos) fmt += '#';
    if (spec.precision) fmt += "." + std::to_string(*spec.precision);
    // "ll" matches the argument's type whatever length the format named; asUnsigned has already
    // cut the value to that length.
    fmt += "ll";
    fmt += spec.conversion;
    char buffer[128];
    int n = std::snprintf(buffer, sizeof buffer, fmt.c_str(), value);
    if (n < 0) return {};
    return std::string(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
  }

 private:
  // A formatter is made from the locale's data once per thread, locale and sign, and
  // used again: making one reads that data anew (about a tenth of a millisecond), where
  // formatting a number with one already made costs a few microseconds.
  const icu::number::LocalizedNumberFormatter& base(const FormatSpec& spec) {
    const bool signed_ = spec.flags.find('+') != std::string::npos;
    // Being per thread, the map needs no lock. Entries are not removed, and a std::map does not
    // move its nodes on insertion, so the returned reference stays valid while later calls add
    // more.
    thread_local std::map<std::pair<std::string, bool>, icu::number::LocalizedNumberFormatter> made;
    const auto key = std::make_pair(std::string(locale_.getName()), signed_);
    auto found = made.find(key);
    if (found == made.end()) {
      // The platform's %d never groups digits, whatever the locale does elsewhere.
      auto f = icu::number::NumberFormatter::withLocale(locale_).grouping(UNUM_GROUPING_OFF);
      if (signed_) f = f.sign(UNUM_SIGN_ALWAYS);
      found = made.emplace(key, std::move(f)).first;
    }
    return found->second;
  }

  // ICU calls do nothing when handed a status that already holds a failure, so the status must be
  // reset before returning or later numbers would come out empty too.
  std::string number(const icu::number::FormattedNumber& formatted) {
    if (U_FAILURE(status_)) {
      status_ = U_ZERO_ERROR;
      return {};
    }
    std::string out = toUtf8(formatted.toString(status_));
    if (U_FAILURE(status_)) {
      status_ = U_ZERO_ERROR;
      return {};
    }
    return out;
  }

  std::string withSign(std::string text, bool negative, const FormatSpec& spec) {
    // '+' overrides the space flag, as in C; the plus sign itself comes from the formatter that
    // base chose.
    if (!negative && spec.flags.find(' ') != std::string::npos && spec.flags.find('+') == std::string::npos) {
      text.insert(0, " ");
    }
    return text;
  }

  std::string decimalSeparator() {
    UErrorCode status = U_ZERO_ERROR;
    icu::DecimalFormatSymbols symbols(locale_, status);
    if (U_FAILURE(status)) return ".";
    return toUtf8(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
  }

  icu::Locale locale_;
  UErrorCode status_ = U_ZERO_ERROR;
};

// Pads to the conversion's width: zeros go after a leading sign, spaces before the
// text or after it with '-'.
std::string pad(std::string text, const FormatSpec& spec, bool numeric) {
  if (!spec.width) return text;
  size_t have = codePoints(text);
  size_t want = static_cast<size_t>(*spec.width);
  // The width is a minimum, so longer text is kept whole; returning here also keeps the
  // subtraction below from wrapping.
  if (have >= want) return text;
  size_t missing = want - have;
  // Tested before the zeros because '-' overrides '0'.
  bool left = spec.flags.find('-') != std::string::npos;
  if (left) return text + std::string(missing, ' ');
  bool zeros = numeric && spec.flags.find('0') != std::string::npos;
  if (!zeros) return std::string(missing, ' ') + text;
  size_t signLength = 0;
  // Some locales write minus as U+2212, three bytes in UTF-8, so the sign's byte length is used as
  // the insertion point. "-42" at width 6 with '0' misses three and becomes "-00042".
  for (std::string_view sign : {"+", "-", " ", "\u2212"}) {
    if (std::string_view(text).substr(0, sign.size()) == sign) {
      signLength = sign.size();
      break;
    }
  }
  text.insert(signLength, std::string(missing, '0'));
  return text;
}

long long asInteger(const L10n::Arg& arg) {
  if (arg.kind == L10n::Arg::Kind::integer) return arg.integer;
  double r = arg.real;
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(r)) return 0;
  // The bounds lie just inside the 64-bit range (about 9.22e18), so infinities and huge values are
  // clamped before the cast; the others lose their fraction toward zero, -2.9 giving -2.
  if (r >= 9.2e18) return std::numeric_limits<long long>::max();
  if (r <= -9.2e18) return std::numeric_limits<long long>::min();
  return static_cast<long long>(r);
}

double asReal(const L10n::Arg& arg) {
  return arg.kind == L10n::Arg::Kind::real ? arg.real : static_cast<double>(arg.integer);
}

// Unsigned conversions without a long length read a 32-bit value, as printf does with
// an int.
unsigned long long asUnsigned(const L10n::Arg& arg, const FormatSpec& spec) {
  // Negative values wrap to 64 bits first: -1 becomes ffffffff for %x and ffffffffffffffff for
  // %lx.
  auto value = static_cast<unsigned long long>(asInteger(arg));
  bool wide = spec.length == "l" || spec.length == "ll" || spec.length == "q" || spec.length == "j" ||
              spec.length == "z" || spec.length == "t";
  return wide ? value : (value & 0xFFFFFFFFull);
}

std::string render(const FormatSpec& spec, const L10n::Arg& arg, Formatter& formatter) {
  using Kind = L10n::Arg::Kind;
  char c = spec.conversion;
  if (c == '@' || c == 's') {
    std::string text = arg.kind == Kind::text ? arg.text : formatter.plain(arg);
    // Truncation comes before padding: "%5.2s" with "abc" gives three spaces and "ab". It applies
    // to numbers shown through %@ or %s as well.
    if (spec.precision) text = truncateCodePoints(std::move(text), static_cast<size_t>(*spec.precision));
    return pad(std::move(text), spec, false);
  }
  // A text given where a number is expected is shown as it is rather than lost.
  if (arg.kind == Kind::text) return pad(arg.text, spec, false);
  switch (c) {
    case 'd':
    case 'i': return pad(formatter.integer(asInteger(arg), spec), spec, true);
    case 'u': return pad(formatter.unsignedInteger(asUnsigned(arg, spec), spec), spec, true);
    case 'x':
    case 'X':
    case 'o': return pad(formatter.radix(asUnsigned(arg, spec), spec), spec, true);
    case 'c': return pad(encodeCodePoint(asInteger(arg)), spec, false);
    case 'f':
    case 'F': return pad(formatter.fixed(asReal(arg), spec), spec, true);
    case 'e':
    case 'E':
    case 'g':
    case 'G': return pad(formatter.cStyle(asReal(arg), spec), spec, true);
  }
  return {};
}

}  // namespace

std::vector<FormatSpec> parseFormat(std::string_view format) {
  std::vector<FormatSpec> specs;
  size_t i = 0;
  while ((i = format.find('%', i)) != std::string_view::npos) {
    if (auto spec = parseSpec(format, i)) {
      specs.push_back(*spec);
      // Resuming after the whole conversion keeps "%%d" a percent sign followed by a plain 'd'.
      i = spec->end;
    } else {
      // Only the '%' is skipped, so a conversion inside the refused text is still found: in "%5%d"
      // the second '%' starts "%d".
      ++i;
    }
  }
  return specs;
}

std::vector<std::string> placeholderSignature(std::string_view format) {
  std::vector<std::string> out;
  int sequential = 0;
  for (const auto& spec : parseFormat(format)) {
    if (!spec.consumesArgument()) continue;
    // Positional conversions do not advance the counter: "%2$@ %d" gives "1:d" and "2:@".
    int index = spec.position ? *spec.position : ++sequential;
    out.push_back(std::to_string(index) + ":" + spec.length + spec.conversion);
  }
  // This is text order, with "10:d" before "2:d", which is enough for comparing signatures.
  std::sort(out.begin(), out.end());
  return out;
}

std::string formatString(std::string_view format, const std::vector<L10n::Arg>& args, const icu::Locale& locale) {
  Formatter formatter(locale);
  std::string out;
  out.reserve(format.size() + 16);
  size_t copied = 0;
  size_t sequential = 0;
  for (const auto& spec : parseFormat(format)) {
    out.append(format.substr(copied, spec.begin - copied));
    copied = spec.end;
    if (!spec.consumesArgument()) {
      out += '%';
      continue;
    }
    size_t index = spec.position ? static_cast<size_t>(*spec.position - 1) : sequential++;
    // A missing argument adds nothing, not even its padding.
    if (index < args.size()) out += render(spec, args[index], formatter);
  }
  out.append(format.substr(copied));
  return out;
}

}  // namespace kelmar::localization
