#include <gtest/gtest.h>

#include "base/AppVersion.h"

namespace kelmar {
namespace {

const char* name(std::strong_ordering o) {
  if (o == std::strong_ordering::less) return "lower";
  if (o == std::strong_ordering::greater) return "higher";
  return "same";
}

TEST(AppVersionComparator, ComparesTheNumbersOfTwoVersions) {
  struct Case {
    const char* lhs;
    const char* rhs;
    const char* expected;
  } cases[] = {
      {"1.10", "1.9", "higher"},
      {"1.9", "1.10", "lower"},
      {"1.0", "1", "same"},
      {"1.0", "1.0.0", "same"},
      {"1.4", "1.4.0", "same"},
      {"2.0-beta1", "2.0.1", "same"},
      {"1.5-beta2", "1.5.2", "same"},
      {"1.2b.3", "1.2.3", "same"},
      {"", "0", "same"},
      {"", "1", "lower"},
      {"abc", "", "same"},
      {"1.99999999999999999999.2", "1.2", "same"},   // 20 digits: does not fit, dropped
      {"1.9223372036854775807", "1.9223372036854775806", "higher"},  // INT64_MAX fits
      {"1.9223372036854775808.3", "1.3", "same"},    // INT64_MAX + 1 does not
      {"1.2.3.4", "1.2.3", "higher"},
      {"1.2.3", "1.2.3.0.0.1", "lower"},
      {" v1 . 2 ", "1.2", "same"},
      // Numeric characters that are not ASCII digits join their piece, which is then
      // dropped, and the following pieces move up.
      {"1\u00b2.3", "3", "same"},          // superscript two
      {"1.\u0663.4", "1.4", "same"},       // Arabic-Indic three, a piece of its own
      {"1\u0663", "", "same"},             // ...joined to the digit before it
      {"1\u2163.2", "2", "same"},          // Roman numeral four
      {"010.2", "10.2", "same"},
      {"1\xff.2", "1.2", "same"},          // malformed UTF-8 separates
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lhs) + " vs " + c.rhs);
    EXPECT_STREQ(name(AppVersionComparator::compare(c.lhs, c.rhs)), c.expected);
  }
}

TEST(InstalledAppVersion, ReadsTheBundleWithFallbacks) {
  EXPECT_EQ(InstalledAppVersion::current({{"CFBundleShortVersionString", " 1.4.0 "}, {"CFBundleVersion", "112"}}),
            (InstalledAppVersion{" 1.4.0 ", "112"}));  // taken unchanged
  EXPECT_EQ(InstalledAppVersion::current({}), (InstalledAppVersion{"0.1", "local"}));
  EXPECT_EQ(InstalledAppVersion::current({{"CFBundleVersion", "7"}}), (InstalledAppVersion{"0.1", "7"}));
  EXPECT_EQ((InstalledAppVersion{"1.4.0", "112"}).fullVersion(), "1.4.0.112");
  EXPECT_EQ((InstalledAppVersion{"0.1", "local"}).fullVersion(), "0.1.local");
  EXPECT_EQ((InstalledAppVersion{"1.4.0.112", "112"}).fullVersion(), "1.4.0.112");
}

}  // namespace
}  // namespace kelmar
