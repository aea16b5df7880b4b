// The in-session WebView2 host preparer: it declines, touching nothing and logging
// nothing, while a runtime change holds the bottle or no prepared runtime is found; and
// each Steam start whose launch-prepare session was accepted hands the service a
// preparer for the Steam bottle.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/compatibility/WebView2HostPreparer.h"
#include "app/gateway/steam_session_fixture.h"
#include "support/LogLines.h"

namespace kelmar::app::gateway {
namespace {

using Preparers = compatibility::CompatibilityRecoveryPreparers::Context;
using Plan = graphics::plans::GraphicsBackendPlan;

TEST(WebView2HostPreparer, DeclinesWithoutTouchingTheBottle) {
  struct Row {
    const char* name;
    bool mayPrepare;
    bool runtimeFound;
  };
  for (const auto& row : {Row{"a runtime change runs", false, true}, Row{"no prepared runtime", true, false}}) {
    kelmar::testing::LogLines log;
    int runtimeLookups = 0;
    int wineRuns = 0;
    Preparers context;
    context.mayPrepare = [&] { return row.mayPrepare; };
    context.runtime = [&]() -> std::optional<baseline::SteamBaselineRuntime> {
      ++runtimeLookups;
      if (!row.runtimeFound) return std::nullopt;
      return baseline::SteamBaselineRuntime("/runtime", "/runtime/wine/bin/wine", "/runtime/d3dmetal", "/runtime/gst");
    };
    context.wineRuntime = [&](const baseline::SteamBaselineRuntime& runtime) {
      ++wineRuns;
      return runtime.clone();
    };
    context.bottle = "steam";
    const auto preparer = compatibility::makeWebView2HostPreparer("/bottles/steam", context);
    Plan plan;
    plan.steamAppID = 1091500;
    EXPECT_FALSE(preparer(plan, {})) << row.name;
    EXPECT_EQ(runtimeLookups, row.mayPrepare ? 1 : 0) << row.name;
    EXPECT_EQ(wineRuns, 0) << row.name << ": no registry access";
    EXPECT_TRUE(log.lines().empty()) << row.name;
  }
}

TEST(WebView2HostPreparer, EachAcceptedSteamStartInstallsOne) {
  testing::SteamSessionFixture f;
  int installed = 0;
  f.configureSession = [&](RuntimeGatewaySteamSessionEnvironment& seams) {
    seams.services.activateLaunchPrepare = [](const SteamLaunchContext&) { return true; };
    seams.services.installLaunchPreparers = [&](launch::LaunchPrepareService::Preparers preparers) {
      if (preparers.host) ++installed;
    };
  };
  f.gateway.make();
  f.makeLaunchable();
  const auto begun = f.begin();
  EXPECT_TRUE(begun->answered);
  EXPECT_EQ(begun->error, nullptr);
  EXPECT_EQ(installed, 1);
}

}  // namespace
}  // namespace kelmar::app::gateway
