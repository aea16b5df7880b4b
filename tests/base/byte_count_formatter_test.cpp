/*
 * Pins the text that fileStyle gives for a byte count: first the numbers and unit choice under the
 * default wording, then the same call with a caller's separator and unit names.
 */
#include <gtest/gtest.h>

#include <climits>

#include "base/ByteCountFormatter.h"

namespace kelmar {
namespace {

using namespace ByteCountFormatter;

// The expected texts show no decimals for KB, one for MB and two from GB up, with trailing zeros
// dropped. Rounding can move the unit: 999'960'000 is 999.96 MB, which one decimal would turn into
// 1000.0, so it reads 1 GB.
TEST(ByteCountFormatter, FileStyleDecimalSizes) {
  struct Case {
    // Signed, and tested down to INT64_MIN, whose magnitude has no int64_t counterpart.
    int64_t count;
    unsigned units;
    const char* expected;
  } cases[] = {
      {0, allUnits, "0 bytes"},
      {1, allUnits, "1 byte"},
      {999, allUnits, "999 bytes"},
      {1000, allUnits, "1 KB"},
      {1499, allUnits, "1 KB"},
      {999'499, allUnits, "999 KB"},
      {999'500, allUnits, "1 MB"},           // rounds up into the next unit
      {2'300'000, allUnits, "2.3 MB"},
      {5'000'000, allUnits, "5 MB"},         // no ".0"
      {12'345'678, allUnits, "12.3 MB"},
      {999'960'000, allUnits, "1 GB"},
      {1'234'567'890, allUnits, "1.23 GB"},
      {1'500'000'000, allUnits, "1.5 GB"},
      {3'000'000'000'000, allUnits, "3 TB"},
      {-2'300'000, allUnits, "-2.3 MB"},
      {INT64_MIN, allUnits, "-9223.37 PB"},
      {INT64_MAX, allUnits, "9223.37 PB"},
      // Megabytes and gigabytes only, as the component rows show them.
      {0, megabytes | gigabytes, "0 MB"},
      {40'000, megabytes | gigabytes, "0 MB"},
      {60'000, megabytes | gigabytes, "0.1 MB"},
      {5'000'000, megabytes | gigabytes, "5 MB"},
      {999'999'999, megabytes | gigabytes, "1 GB"},
      {7'250'000'000'000, megabytes | gigabytes, "7250 GB"},  // nothing above gigabytes
      {12'000, 0, "12 KB"},                                     // none allowed: all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count));
    EXPECT_EQ(fileStyle(c.count, c.units), c.expected);
  }
}

TEST(ByteCountFormatter, TheCallerWordsUnitsAndSeparator) {
  Wording french;
  french.decimalSeparator = ",";
  // Asked with the singular "byte" when the count is 1, so a translation can tell it from the
  // plural.
  french.unitName = [](std::string_view unit) -> std::string {
    if (unit == "MB") return "Mo";
    if (unit == "byte") return "octet";
    return "";
  };
  EXPECT_EQ(fileStyle(2'300'000, allUnits, french), "2,3 Mo");
  EXPECT_EQ(fileStyle(1, allUnits, french), "1 octet");
  EXPECT_EQ(fileStyle(1'230'000'000, allUnits, french), "1,23 GB");  // empty answer keeps the name
}

}  // namespace
}  // namespace kelmar
