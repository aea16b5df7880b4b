// The gateway model alone prepares the stand-in baseline runtime: a home whose runtime
// folder holds only the cached Apple graphics source the import leaves, the stand-in
// host root (Rosetta's marker, a mounted evaluation image), the component set from the
// loopback feed, the real prepare script and the real report loader.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "async/MainThread.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "components/RuntimeComponentStore.h"
#include "core/AppPaths.h"
#include "gateway_fixture.h"
#include "support/BaselineRuntimeKit.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace kelmar::app::gateway {
namespace {

namespace fs = std::filesystem;
namespace kit = kelmar::testing::BaselineRuntimeKit;
using namespace std::chrono_literals;

TEST(RuntimeGatewayPreparation, TheModelAlonePreparesTheStandInRuntimeAndReportsItReady) {
  ::unsetenv("KELMAR_STEAM_BASELINE_ROOT");
  ::setenv("KELMAR_STEAM_BASELINE_PREPARE_SCRIPT",
           (kelmar::testing::sourceDir() / "resources/prepare_steam_baseline_runtime.sh").c_str(), 1);
  // The feed, the host root and their files live in this temporary folder, apart from the runtime
  // folder the model prepares.
  kelmar::testing::TempDir work;
  kit::ComponentFeed feed(work.path() / "feed");
  feed.publish("2.8");
  // The component set is fetched before any model uses this store, and the same store is then
  // shared with the model's services. Preparation therefore starts with its components already in
  // place.
  auto store = std::make_shared<components::RuntimeComponentStore>(feed.store(core::AppPaths::runtimeComponentsDir()));
  (void)store->ensureCurrentComponents("macos", "stable", {});
  kit::assembleHostRoot(work.path() / "host");
  kit::ScopedHostRoot hostRoot(work.path() / "host");
  kit::writeCachedAppleGraphicsSource(core::AppPaths::runtimeDir());
  // The runtime must not exist yet; otherwise the ready state below could come from an earlier
  // preparation.
  ASSERT_FALSE(fs::exists(core::AppPaths::runtimeDir() / "steam-baseline"));

  kelmar::testing::LogLines log;
  testing::GatewayFixture fixture;
  // Both hooks have to be set before make(), which builds the model that uses them.
  fixture.configureServices = [&](RuntimeGatewayModel::Services& services) { services.runtimeComponentStore = store; };
  fixture.configureEnvironment = [](RuntimeGatewayModel::Environment& environment) {
    environment.runtimeDir = core::AppPaths::runtimeDir();
    environment.steamClientRunning = [] { return false; };
  };
  fixture.make();
  const auto& state = fixture.state();
  bool preparing = false;
  // The flag latches: once an operation has been seen active it stays true, so a preparation that
  // ends between two looks at the condition still counts.
  auto token = fixture.model().observe([&] { preparing = preparing || state.runtimeOperation().isActive(); });

  // This refresh is the only request the test makes; the model has to decide by itself that the
  // runtime needs preparing.
  fixture.model().refreshRuntimeReports();
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil(
      [&] {
        // A failure ends the wait at once instead of using up the 300 seconds, and the assertion
        // below then prints the log lines.
        if (state.failure()) return true;
        return preparing && state.runtimeReportsHydrated() && state.cachedRuntimeReady() &&
               state.runtimeMutation() == ui::RuntimeGatewayMutation::idle && !state.runtimeOperation().isActive();
      },
      300s))
      << "timed out";
  ASSERT_FALSE(state.failure()) << [&] {
    std::string lines;
    for (const auto& line : log.lines()) lines += line + "\n";
    return lines;
  }();
  // This has to be an assertion, since the next line dereferences the runtime.
  ASSERT_TRUE(state.steamBaselineRuntime());
  EXPECT_EQ(state.steamBaselineRuntime()->rootURL(), core::AppPaths::runtimeDir() / "steam-baseline");
  EXPECT_EQ(state.steamBaselineDoctorReport().failureCount(), 0u);
  EXPECT_FALSE(state.cachedRuntimeNeedsPrepare());
  EXPECT_FALSE(state.failure());
  ::unsetenv("KELMAR_STEAM_BASELINE_PREPARE_SCRIPT");
}

}  // namespace
}  // namespace kelmar::app::gateway
