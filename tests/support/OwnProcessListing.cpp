// Linked into every Wine test program. Those tests run side by side, each with
// games of its own under the same stand-in names; the application's checks for a
// running game (the switches that wait while one runs, the Play flow's watch, the
// window recorder) read the machine's process listing, where another test's game
// would count as this test's. Here the listing holds the test's own processes only.
#include <gtest/gtest.h>

#include "steam/SteamProcessMonitor.h"
#include "support/TestSupport.h"

namespace {

class OwnProcessListing : public ::testing::Environment {
 public:
  void SetUp() override { kelmar::steam::SteamProcessMonitor::setProcessScopeForTesting(kelmar::testing::isOwnProcess); }
  void TearDown() override { kelmar::steam::SteamProcessMonitor::setProcessScopeForTesting({}); }
};

[[maybe_unused]] ::testing::Environment* const kOwnProcessListing =
    ::testing::AddGlobalTestEnvironment(new OwnProcessListing);

}  // namespace
