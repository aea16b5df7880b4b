/*
 * Takes off a sign the caller allows, then builds the value digit by digit, giving up at the first
 * character or value that does not fit.
 */
#include "base/DecimalParsing.h"

#include <limits>

namespace kelmar {

std::optional<std::uint64_t> parseUnsignedDecimal(std::string_view text, DecimalSigns signs) {
  bool negative = false;
  if (!text.empty() && text.front() == '+') {
    if (!signs.leadingPlus) return std::nullopt;
    text.remove_prefix(1);
  } else if (!text.empty() && text.front() == '-') {
    if (!signs.negativeZero) return std::nullopt;
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value never wraps: after 1844674407370955161, a digit 5
    // still fits and a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (negative && value != 0) return std::nullopt;
  return value;
}

}  // namespace kelmar
