#include <gtest/gtest.h>

#include "base/AppVersionFormatter.h"

using kelmar::AppVersionFormatter::fullBundleVersion;
using kelmar::AppVersionFormatter::fullVersion;

TEST(AppVersionFormatter, JoinsVersionAndBuildUnlessTheVersionAlreadyEndsInIt) {
  struct Case {
    std::optional<std::string> version;
    std::optional<std::string> build;
    const char* expected;
  } cases[] = {
      {"1.4", "212", "1.4.212"},
      {"1.4.212", "212", "1.4.212"},
      {"1.4.211", "212", "1.4.211.212"},
      {"4.212", "212", "4.212.212"},          // two parts: the build is appended
      {"1.4.0.212", "212", "1.4.0.212"},      // four parts ending in the build
      {"1.4.2120", "212", "1.4.2120.212"},    // the whole last part must equal the build
      {"1.4.", "212", "1.4..212"},
      // Empty parts are no parts: a trailing dot still ends in the build, and "1..212"
      // has two parts only.
      {"1.4.212.", "212", "1.4.212."},
      {"1..212", "212", "1..212.212"},
      {".1.4.212", "212", ".1.4.212"},
      {"1.4", std::nullopt, "1.4"},
      {"1.4", "", "1.4"},
      {"1.4", " \n\t", "1.4"},
      {std::nullopt, "212", "dev.212"},
      {std::nullopt, std::nullopt, "dev"},
      {"  ", "212", "dev.212"},
      {" 1.4 \n", "\t212\r\n", "1.4.212"},
      {"\u00a01.4\u2028", "\u3000212\u00a0", "1.4.212"},  // Unicode spaces and line separators
      {"1.4.212", " 212 ", "1.4.212"},
      {"1.4 beta", "7", "1.4 beta.7"},         // inner white space stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.value_or("(absent)") + " / " + c.build.value_or("(absent)"));
    EXPECT_EQ(fullVersion(c.version, c.build), c.expected);
  }
}

TEST(AppVersionFormatter, FullBundleVersionReadsBothKeysOfTheBundle) {
  struct Case {
    std::map<std::string, std::string> info;
    const char* expected;
  } cases[] = {
      {{{"CFBundleShortVersionString", "1.4.0"}, {"CFBundleVersion", "112"}}, "1.4.0.112"},
      {{{"CFBundleShortVersionString", " 1.4 "}, {"CFBundleVersion", "4\n"}}, "1.4.4"},
      {{{"CFBundleShortVersionString", "1.4.0.112"}, {"CFBundleVersion", "112"}}, "1.4.0.112"},
      {{{"CFBundleShortVersionString", "1.4.0"}}, "1.4.0"},
      {{{"CFBundleVersion", "5"}}, "dev.5"},
      {{{"CFBundleShortVersionString", "  "}, {"CFBundleVersion", " "}}, "dev"},
      {{}, "dev"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fullBundleVersion(c.info), c.expected);
  }
}
