/*
 * Checks that three components name one and the same folder for the Steam bottle, so none works on
 * a different prefix.
 */
#include <gtest/gtest.h>

#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/MSyncMode.h"
#include "steam/HighResolutionMode.h"

namespace core = kelmar::core;

TEST(HighResolutionMode, SteamPrefixIsTheSteamBottleAndTheMSyncOne) {
  const auto prefix = kelmar::steam::HighResolutionMode::steamPrefixURL();
  // Paths compare by spelling, so even a trailing slash would fail.
  EXPECT_EQ(prefix, core::AppPaths::bottlesDir() / "steam");
  EXPECT_EQ(prefix, core::MSyncMode::steamPrefixURL());
  EXPECT_EQ(prefix, core::BottleManager::bottleURL("steam"));
}
