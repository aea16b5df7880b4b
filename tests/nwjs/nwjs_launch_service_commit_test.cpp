// The NW.js launch service with the real commit, observation and trial settlement: a
// writer drops a recipe request into a fixture bottle whose game, Steam account, launch
// options and recipe manifest (the application's own, under the test's home) are in
// place; the poll takes it up, the commit begins the trial and writes the prepared
// record, the answer is "ok", and the wrapper's completion settles the trial. Only the
// preparation and the catalog's authorisation are held still: they give the launch the
// fixture describes.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "async/MainThread.h"
#include "base/AtomicFile.h"
#include "core/AppPaths.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/plans/PlanFixtures.h"
#include "library/SteamGameFingerprints.h"
#include "library/SteamGameGraphicsAnalyzer.h"
#include "library/SteamLibraryInventory.h"
#include "nwjs/NWJSLaunchTestFixtures.h"
#include "nwjs/runtime/NWJSRuntimeLaunchFailureLog.h"
#include "nwjs/NWJSRuntimeLaunchPipeline.h"
#include "nwjs/NWJSRuntimeLaunchService.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace Fx = kelmar::nwjs::testing::launchfixtures;
namespace nwprofile = kelmar::nwjs::NWJSRuntimeProfile;
namespace Prep = kelmar::nwjs::NWJSRuntimeLaunchPreparation;
namespace PlanStore = kelmar::graphics::plans::GraphicsBackendPlanStore;
using kelmar::nwjs::NWJSRuntimeLaunchService;
using kelmar::nwjs::RuntimeSelection;
using kelmar::recipes::ManagedRuntimeTrial;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using namespace std::chrono_literals;
using Kind = kelmar::graphics::plans::GraphicsBackendLaunchRecord::Kind;

constexpr const char* kCommitWrapped = "WRAPPED %command%";
const std::string kCommitToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kCommitNonce = "00112233445566778899aabbccddeeff";

class NWJSServiceCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    bottle = temp / "bottle";
    steam = bottle / "drive_c/Program Files (x86)/Steam";
    fs::create_directories(bottle / "drive_c/kelmar-input-source");
    writeFile(steam / "steamapps/common/Tale/package.json", "{\"main\":\"index.html\"}");
    Fx::writeAppManifest(steam, 42);
    Fx::writeLaunchOptions(steam, "5678", 42, kCommitWrapped);
    Fx::saveManifest(kelmar::core::AppPaths::compatibilityRecipeManifestURL(),
                     Fx::wrapperManifest(42, "5678", "recipe", kCommitWrapped));
  }
  void TearDown() override {
    if (service) service->stop();
    kelmar::testing::testMainThread().drain();
  }

  // The launch the preparation gives for the fixture game (as the commit's own tests build it).
  Prep::Launch preparedLaunch() const {
    return Fx::preparedLaunch(bottle, 42, "5678", Fx::builtInExecutable(), "MANAGED C:\\x\\Game.exe");
  }

  void makeService() {
    auto d = std::make_shared<NWJSRuntimeLaunchService::Dependencies>(NWJSRuntimeLaunchService::Dependencies::standard());
    const Prep::Launch launch = preparedLaunch();
    d->prepare = [launch](const Prep::Request&, const fs::path&, const auto&, auto) { return launch; };
    d->isAuthorized = [](const Prep::Request&, const fs::path&) { return true; };
    service = std::make_unique<NWJSRuntimeLaunchService>(d);
  }

  std::optional<ManagedRuntimeTrial::State> trialState() const {
    for (const auto& trial : kelmar::recipes::CompatibilityRecipeExecutor().loadManifest().runtimeTrials) {
      if (trial.identity.appID == 42) return trial.state;
    }
    return std::nullopt;
  }

  TempDir temp;
  fs::path bottle;
  fs::path steam;
  std::unique_ptr<NWJSRuntimeLaunchService> service;
};

TEST_F(NWJSServiceCommit, ADroppedRecipeRequestIsCommittedAnsweredOkAndSettled) {
  makeService();
  auto& main = kelmar::testing::testMainThread();
  service->activate({bottle.string(), std::nullopt, kCommitToken});
  ASSERT_TRUE(service->isPolling());
  const fs::path folder = kelmar::nwjs::NWJSRuntimeLaunchWrapper::directory(bottle);
  const fs::path ack = folder / (kCommitNonce + ".ack");

  // The writer, as the wrapper does it: a temporary file moved into place.
  const auto before = service->passCount();
  const auto written = std::chrono::steady_clock::now();
  Fx::drop(folder, kCommitNonce, ".req",
           kCommitToken + "\n42\n" + kCommitNonce + "\n5678\n5678\n" + R"(C:\x)" + "\n" + R"(C:\x\Game.exe)" + "\n");
  ASSERT_TRUE(main.runUntil([&] { return service->isHandled(kCommitNonce) || service->passCount() > before + 2; }, 10s));
  EXPECT_TRUE(service->isHandled(kCommitNonce)) << "taken up within two passes";
  ASSERT_TRUE(main.runUntil([&] { return fs::exists(ack); }, 45s));
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - written);
  std::cout << "NW.js recipe request answered ok " << latency.count() << " ms after it was written" << std::endl;
  EXPECT_LT(latency, 45s);
  const auto launch = preparedLaunch();
  EXPECT_EQ(kelmar::testing::readFile(ack), "ok\n" + launch.executable + "\n" + launch.command + "\n");

  // The commit's writes: the profile folder, the pending trial, the prepared record.
  EXPECT_TRUE(fs::is_directory(launch.approved.targets.front().profileURL));
  EXPECT_EQ(trialState(), ManagedRuntimeTrial::State::pending);
  const auto records = PlanStore::loadLaunches(kelmar::core::AppPaths::compatibilityBackendLaunchesURL());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, Kind::preparedProfile);

  // No managed process runs, so nothing is observed; the completion settles the trial.
  fs::remove(ack);
  Fx::drop(folder, kCommitNonce, ".done", kCommitToken + "\n" + kCommitNonce + "\nchild_exit\n0\n");
  ASSERT_TRUE(main.runUntil([&] { return service->launchCount() == 0; }, 10s));
  EXPECT_EQ(trialState(), ManagedRuntimeTrial::State::restorePending);
  EXPECT_FALSE(fs::exists(folder / (kCommitNonce + ".done")));
  EXPECT_EQ(PlanStore::loadLaunches(kelmar::core::AppPaths::compatibilityBackendLaunchesURL()).size(), 1u)
      << "nothing observed, nothing recorded";
}

}  // namespace
