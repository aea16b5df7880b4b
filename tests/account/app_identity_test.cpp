/*
 * Writes small bundles to a temporary folder and checks the version and build read from them,
 * including the "0.1" and "local" fallbacks.
 */
#include <gtest/gtest.h>

#include "account/RuntimeComponentAppIdentity.h"
#include "support/TestSupport.h"

namespace kelmar::account {
namespace {

TEST(RuntimeComponentAppIdentity, TrimmedBundleValuesOrFallbacks) {
  kelmar::testing::TempDir dir;
  struct Case {
    const char* info;
    RuntimeComponentAppIdentity expected;
  };
  // Each value falls back on its own: the fourth case keeps "2.0" while the absent build becomes
  // "local". Numbers are not converted to text, and trimming covers the no-break space and the
  // line separator too.
  const Case cases[] = {
      {R"({"CFBundleShortVersionString":" 1.4.2\n","CFBundleVersion":"\t77 "})", {"1.4.2", "77"}},
      {R"({"CFBundleShortVersionString":"  ","CFBundleVersion":"\n"})", {"0.1", "local"}},
      {R"({"CFBundleShortVersionString":2,"CFBundleVersion":3})", {"0.1", "local"}},
      {R"({"CFBundleShortVersionString":"\u00a02.0\u2028"})", {"2.0", "local"}},
      {"{}", {"0.1", "local"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto path = dir / ("b" + std::to_string(n++) + ".app");
    kelmar::testing::writeFile(path / "Contents" / "Info.json", c.info);
    EXPECT_EQ(RuntimeComponentAppIdentity::current(*platform::Bundle::open(path)), c.expected) << c.info;
  }
  // A bundle that is not there at all.
  auto missing = dir / "missing.app";
  // The folder exists but has no Contents/Info.json, so both values fall back.
  std::filesystem::create_directories(missing);
  EXPECT_EQ(RuntimeComponentAppIdentity::current(*platform::Bundle::open(missing)),
            (RuntimeComponentAppIdentity{"0.1", "local"}));
}

}  // namespace
}  // namespace kelmar::account
