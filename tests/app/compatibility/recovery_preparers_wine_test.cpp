// The WineMetalGL recovery preparer on a real copied prefix: the game's override row set
// live through Wine's own reg import and read back with reg export, the prepared-profile
// launch record written, and nothing touched while a runtime change runs.
#include <gtest/gtest.h>

#include "app/compatibility/CompatibilityRecoveryPreparers.h"
#include "base/Json.h"
#include "baseline/SteamBaselineRuntime.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "core/WineBottleRuns.h"
#include "graphics/installers/WineMetalGLPrefix.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/prefix/RegistryDefaults.h"
#include "support/TestSupport.h"
#include "support/WineMetalGLTree.h"
#include "support/WineTestKit.h"

namespace kelmar::app::compatibility {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
namespace Prefix = graphics::installers::WineMetalGLPrefix;
namespace Locator = graphics::installers::WineMetalGLComponentLocator;
namespace PlanStore = graphics::plans::GraphicsBackendPlanStore;
namespace Preparers = CompatibilityRecoveryPreparers;
using graphics::plans::GraphicsBackend;
using graphics::plans::GraphicsBackendPlan;

// Runs the real preparer against a copied Wine prefix, with the clock, the runtime paths and the
// permission to prepare supplied by the fixture's context. The test puts the component into the
// prefix, then calls the preparer twice with one plan: first refused, then permitted. After each
// call it reads the registry back through Wine and looks at the launches file. The refused call
// has to come first, because its checks rely on neither the row nor the file existing yet.
const Preparers::Date kNow = *Json::parseISO8601("2026-12-10T12:00:00Z");

GraphicsBackendPlan routedPlan(std::uint64_t appID, const std::string& executable) {
  GraphicsBackendPlan plan;
  plan.steamAppID = appID;
  plan.gameName = "Game " + std::to_string(appID);
  plan.analysis.api = graphics::plans::GraphicsAPIKind::openGL;
  plan.analysis.executableNames = {executable};
  plan.stableBackend = GraphicsBackend::wineBuiltin;
  plan.recommendedBackend = GraphicsBackend::wineMetalGL;
  plan.wineMetalGLComponent = graphics::plans::GraphicsComponentSnapshot{true, "1.0", "/runtime/winemetalgl", {}};
  plan.wineMetalGLExecutables = std::vector<std::string>{executable};
  plan.reason = "recovery";
  return plan;
}

class RecoveryPreparerInPrefix : public ::testing::Test {
 protected:
  const std::string id = "recovery-preparer";
  fs::path prefix;
  kelmar::testing::TempDir temp;
  // Initialisation follows declaration order: temp must come before runtimeRoot, and runtimeRoot
  // before runtime, since each is built from the one above.
  fs::path runtimeRoot = temp / "steam-baseline";
  baseline::SteamBaselineRuntime runtime{runtimeRoot, runtimeRoot / "wine/bin/wine",
                                         runtimeRoot / "external/D3DMetal.framework/D3DMetal",
                                         runtimeRoot / "external/GStreamer.framework"};
  fs::path plansURL = temp / "compatibility/backend-plans.json";
  fs::path launchesURL = temp / "compatibility/backend-launches.json";
  // Read through this whenever mayPrepare is called, not copied when the context is made.
  bool mutationIdle = true;

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    // The bottle's directory is derived from id, and context() and appRow() pass the same id, so
    // the preparer and the read-back address one prefix.
    prefix = core::BottleManager::bottleURL(id);
    fs::create_directories(prefix.parent_path());
    Kit::copyTemplatePrefix(prefix);
    kelmar::testing::WineMetalGLTree::make(runtimeRoot / Locator::kSubpath / "1.0");
  }
  // GoogleTest also calls this after a failed ASSERT has left the test body early, so the prefix's
  // Wine server is stopped then too.
  void TearDown() override { Kit::stopServer(prefix); }

  Preparers::Context context() {
    Preparers::Context c;
    c.mayPrepare = [this] { return mutationIdle; };
    c.runtime = [this] { return std::optional(runtime); };
    c.wineRuntime = [](const baseline::SteamBaselineRuntime&) -> std::unique_ptr<core::WineRuntimeLocating> {
      return std::make_unique<core::RuntimeLocator>(Kit::standInRuntimeRoot(), core::RuntimeManifest::runtime01());
    };
    c.bottle = id;
    c.plansURL = plansURL;
    c.launchesURL = launchesURL;
    c.now = [] { return kNow; };
    return c;
  }
  // Exports the executable's key through Wine and looks up opengl32 in the parsed values. A
  // missing value gives nullopt; a present one keeps its registry quotes, which is why the test
  // expects them around native.
  std::optional<std::string> appRow(const std::string& executable) {
    const core::RuntimeLocator locator{Kit::standInRuntimeRoot(), core::RuntimeManifest::runtime01()};
    const auto keyPath = Prefix::appDefaultsKeyPath(executable);
    auto values = graphics::prefix::RegistryDefaults::data(core::WineRunner::exportRegistryKey(keyPath, id, locator),
                                                           keyPath);
    auto it = values.find("opengl32");
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

TEST_F(RecoveryPreparerInPrefix, TheGamesOverrideIsSetLiveAndThePreparationRecorded) {
  // The WineMetalGL files are in the bottle, as the launch preparation leaves them.
  Kit::stopServer(prefix);
  ASSERT_TRUE(Prefix::apply(&runtime, id, prefix, *context().wineRuntime(runtime), {}, kNow));
  const auto plan = routedPlan(4100, "Retro.exe");
  PlanStore::save({plan}, plansURL, kNow);

  mutationIdle = false;
  EXPECT_FALSE(Preparers::makeWineMetalGLPreparer(prefix, context())(plan, {}));
  EXPECT_EQ(appRow("retro.exe"), std::nullopt) << "nothing while a runtime change runs";
  EXPECT_FALSE(fs::exists(launchesURL));

  mutationIdle = true;
  EXPECT_TRUE(Preparers::makeWineMetalGLPreparer(prefix, context())(plan, {}));
  // The plan spells Retro.exe and the row is found under retro.exe, while the launch record below
  // keeps the plan's spelling.
  EXPECT_EQ(appRow("retro.exe"), "\"native\"");
  const auto launches = PlanStore::loadLaunches(launchesURL);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].backend, GraphicsBackend::wineMetalGL);
  EXPECT_EQ(launches[0].executableNames, std::vector<std::string>{"Retro.exe"});
  // The id joins the app id, the backend, the record kind and the preparation time in whole
  // seconds, so it is predictable only with the fixed clock from context().
  EXPECT_EQ(launches[0].id, "4100-winemetalgl-prepared_profile-" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kNow.time_since_epoch()).count()));
}

}  // namespace
}  // namespace kelmar::app::compatibility
