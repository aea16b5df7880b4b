// The model's in-session preparers (WineMetalGL, native mod-loader files, WebView2 host)
// go ahead only while no runtime change holds the bottle: the model's own context asks
// its runtime-mutation slot on the main thread, and a preparer that may not prepare
// declines before it looks for a prepared runtime.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "async/MainThread.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/gateway/gateway_fixture.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "support/TestSupport.h"

namespace kelmar::app::gateway {
namespace {

using Mutation = ui::RuntimeGatewayMutation;
using Plan = graphics::plans::GraphicsBackendPlan;

class RecoveryPreparerContext : public ::testing::Test {
 protected:
  void SetUp() override {
    graphics::plans::GraphicsBackendPlanStore::save({}, plansURL, std::chrono::system_clock::now());
    fixture_.configureEnvironment = [this](RuntimeGatewayModel::Environment& environment) {
      auto& context = environment.recoveryPreparers;
      context.runtime = [this]() -> std::optional<baseline::SteamBaselineRuntime> {
        ++runtimeLookups;
        return std::nullopt;  // the preparer then declines without touching the bottle
      };
      context.plansURL = plansURL;
      context.launchesURL = dir / "launches.json";
    };
    fixture_.make();
  }
  // The preparer runs on a worker, as the launch-prepare service runs it; its question
  // to the model is answered here on the main thread.
  bool prepare(const launch::LaunchPrepareService::Preparer& preparer) {
    Plan plan;
    plan.steamAppID = 620;
    auto done = std::async(std::launch::async, [&] { return preparer(plan, {}); });
    EXPECT_TRUE(kelmar::testing::testMainThread().runUntil(
        [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(60)));
    return done.get();
  }

  kelmar::testing::TempDir dir;
  std::filesystem::path plansURL = dir / "backend-plans.json";
  std::atomic<int> runtimeLookups{0};
  testing::GatewayFixture fixture_;
};

TEST_F(RecoveryPreparerContext, EachPreparerGoesAheadOnlyWhileNoRuntimeChangeIsUnderWay) {
  RuntimeGatewayModel& model = fixture_.model();
  const std::filesystem::path prefix = fixture_.bottle();
  const struct {
    const char* name;
    std::function<launch::LaunchPrepareService::Preparer()> make;
  } preparers[] = {
      {"WineMetalGL", [&] { return model.makeWineMetalGLPreparer(prefix); }},
      {"native files", [&] { return model.makeNativeFilePreparer(prefix); }},
      {"WebView2 host", [&] { return model.makeWebView2HostPreparer(prefix); }},
  };
  const struct {
    Mutation mutation;
    bool goesAhead;
  } rows[] = {
      {Mutation::idle, true},
      {Mutation::preparingRuntime, false},
      {Mutation::recoveringRuntime, false},
      {Mutation::installingGraphicsComponents, false},
      {Mutation::rebuildingSteamEnvironment, false},
      {Mutation::runningScopedLaunch, false},
  };
  for (const auto& preparer : preparers) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(preparer.name) + ", mutation " + std::to_string(static_cast<int>(row.mutation)));
      model.set(&RuntimeGatewayState::runtimeMutation, row.mutation);
      runtimeLookups = 0;
      EXPECT_FALSE(prepare(preparer.make()));
      EXPECT_EQ(runtimeLookups, row.goesAhead ? 1 : 0);
    }
  }
  model.set(&RuntimeGatewayState::runtimeMutation, Mutation::idle);
}

}  // namespace
}  // namespace kelmar::app::gateway
