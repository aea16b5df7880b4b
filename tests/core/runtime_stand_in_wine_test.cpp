#include <gtest/gtest.h>

#include "core/RuntimeLocator.h"
#include "support/WineTestKit.h"

namespace WineTestKit = kelmar::testing::WineTestKit;
using kelmar::core::RuntimeLocator;
using kelmar::core::RuntimeManifest;

// The stand-in runtime the Wine tests use is found the way the application finds an
// unpacked runtime.
TEST(RuntimeStandIn, LocatorFindsItsWine) {
  const RuntimeLocator locator(WineTestKit::standInRuntimeRoot(), RuntimeManifest::runtime01());
  EXPECT_EQ(locator.wineBinary(), WineTestKit::wineBinary());
}
