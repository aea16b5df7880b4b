// The strict unsigned decimal reader and its sign options.
#include <gtest/gtest.h>

#include <optional>

#include "base/DecimalParsing.h"

namespace kelmar {
namespace {

// Each text is read under three sign settings, so a row also shows that the settings change
// nothing but the treatment of a leading sign.
TEST(DecimalParsing, DigitsOnlyWithinSixtyFourBits) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> plain;        // the default: "+" accepted, no minus
    std::optional<std::uint64_t> negativeZero;  // "+" and "-0"
    std::optional<std::uint64_t> noSign;        // neither
  };
  // An empty optional stands for a refusal and differs from a parsed 0: "-0" gives 0 where
  // negative zero is allowed and nothing under the other two settings.
  const std::optional<std::uint64_t> none;
  // 18446744073709551615 is the largest 64-bit value. The two longer rows also have 20 digits, so
  // a digit count cannot tell them apart; unchecked arithmetic would turn them into 0 and
  // 7766279631452241919.
  const Case cases[] = {
      {"730", 730, 730, 730},
      {"0", 0, 0, 0},
      {"000123", 123, 123, 123},
      {"+730", 730, 730, none},
      {"-0", none, 0, none},
      {"-00", none, 0, none},
      {"-1", none, none, none},
      {"+", none, none, none},
      {"-", none, none, none},
      {"", none, none, none},
      {" 730", none, none, none},
      {"730 ", none, none, none},
      {"73a", none, none, none},
      {"++1", none, none, none},
      {"+-0", none, none, none},
      {"18446744073709551615", 18446744073709551615ull, 18446744073709551615ull, 18446744073709551615ull},
      {"18446744073709551616", none, none, none},
      {"99999999999999999999", none, none, none},
      {"\xd9\xa3", none, none, none},  // a non-ASCII digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseUnsignedDecimal(c.text), c.plain);
    EXPECT_EQ(parseUnsignedDecimal(c.text, DecimalSigns{.leadingPlus = true, .negativeZero = true}), c.negativeZero);
    EXPECT_EQ(parseUnsignedDecimal(c.text, DecimalSigns{.leadingPlus = false, .negativeZero = false}), c.noSign);
  }
}

}  // namespace
}  // namespace kelmar
