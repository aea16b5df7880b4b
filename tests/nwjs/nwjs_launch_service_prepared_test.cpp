// The NW.js launch service end to end with every step its own: a writer drops a
// recipe request into the prepared bottle (NWJSPreparedBottle.h), the real
// preparation (runtime lock, detector, plan rebuild, profile doctor, signed
// catalog) approves it, the commit writes, the answer is "ok", and the
// completion settles the trial. Only the configured environment's recipe key
// and the release bundle's version stand for what lies outside.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "async/MainThread.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "nwjs/NWJSPreparedBottle.h"
#include "nwjs/NWJSRuntimeLaunchPipeline.h"
#include "nwjs/NWJSRuntimeLaunchService.h"

namespace {

namespace fs = std::filesystem;
namespace Fx = kelmar::nwjs::testing::launchfixtures;
namespace nwprofile = kelmar::nwjs::NWJSRuntimeProfile;
namespace PlanStore = kelmar::graphics::plans::GraphicsBackendPlanStore;
using kelmar::nwjs::NWJSRuntimeLaunchService;
using kelmar::nwjs::testing::preparedbottle::kInstall;
using kelmar::recipes::ManagedRuntimeTrial;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using namespace std::chrono_literals;
using Kind = kelmar::graphics::plans::GraphicsBackendLaunchRecord::Kind;

const std::string kPreparedToken = "89abcdef0123456789abcdef0123456789abcdef0123456789abcdef01234567";
const std::string kPreparedNonce = "ffeeddccbbaa99887766554433221100";

class NWJSServicePrepared : public ::testing::Test {
 protected:
  void SetUp() override {
    bottle = temp / "bottle";
    fixture.lay(temp.path(), bottle);
    component = fixture.component;
    policy = fixture.policy;
  }
  void TearDown() override {
    if (service) service->stop();
    kelmar::testing::testMainThread().drain();
    fixture.restore();
  }

  std::optional<ManagedRuntimeTrial::State> trialState() const {
    for (const auto& trial : kelmar::recipes::CompatibilityRecipeExecutor().loadManifest().runtimeTrials) {
      if (trial.identity.appID == 42) return trial.state;
    }
    return std::nullopt;
  }

  TempDir temp;
  kelmar::nwjs::testing::PreparedBottle fixture;
  fs::path bottle;
  fs::path component;
  nwprofile::PolicyID policy;
  std::unique_ptr<NWJSRuntimeLaunchService> service;
};

TEST_F(NWJSServicePrepared, ARecipeRequestIsPreparedForRealAnsweredOkAndSettled) {
  ASSERT_EQ(nwprofile::PolicyID::current(), policy) << "the runtime lock names the managed release";
  service = std::make_unique<NWJSRuntimeLaunchService>(
      std::make_shared<NWJSRuntimeLaunchService::Dependencies>(NWJSRuntimeLaunchService::Dependencies::standard()));
  auto& main = kelmar::testing::testMainThread();
  service->activate({bottle.string(), std::nullopt, kPreparedToken});
  ASSERT_TRUE(service->isPolling());
  const fs::path folder = kelmar::nwjs::NWJSRuntimeLaunchWrapper::directory(bottle);
  const fs::path ack = folder / (kPreparedNonce + ".ack");
  const auto since = std::chrono::system_clock::now();

  const auto before = service->passCount();
  const auto written = std::chrono::steady_clock::now();
  Fx::drop(folder, kPreparedNonce, ".req",
           kPreparedToken + "\n42\n" + kPreparedNonce + "\n5678\n5678\n" + kInstall + "\n\"" + kInstall + "\\Game.exe\"\n");
  ASSERT_TRUE(main.runUntil([&] { return service->isHandled(kPreparedNonce) || service->passCount() > before + 2; }, 10s));
  EXPECT_TRUE(service->isHandled(kPreparedNonce)) << "taken up within two passes";
  ASSERT_TRUE(main.runUntil([&] { return fs::exists(ack) || service->launchCount() == 0; }, 45s));
  const auto latency =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - written);
  const auto failures = kelmar::nwjs::NWJSRuntimeLaunchFailureLog::entries(since, std::chrono::system_clock::now());
  ASSERT_TRUE(failures.empty()) << failures.front().reason << " " << failures.front().detail.value_or("");
  ASSERT_TRUE(fs::exists(ack));
  std::cout << "NW.js recipe request prepared and answered ok " << latency.count() << " ms after it was written"
            << std::endl;
  EXPECT_LT(latency, 45s);

  // The answer starts the sealed component's nw.exe with the profile's options.
  const std::string answer = kelmar::testing::readFile(ack);
  const std::string executable = nwprofile::guestPath(component / "nw.exe", bottle);
  ASSERT_EQ(answer.rfind("ok\n" + executable + "\n", 0), 0u) << answer;
  const fs::path profile = nwprofile::Layout{bottle}.profileURL(5678, 42, policy);
  EXPECT_NE(answer.find(nwprofile::guestPath(profile, bottle)), std::string::npos) << answer;

  // The commit: the profile folder, the trial of this game, runtime and
  // component, the prepared record.
  EXPECT_TRUE(fs::is_directory(profile));
  EXPECT_EQ(trialState(), ManagedRuntimeTrial::State::pending);
  const auto records = PlanStore::loadLaunches(kelmar::core::AppPaths::compatibilityBackendLaunchesURL());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, Kind::preparedProfile);

  // No managed process runs, so nothing is observed; the completion settles the
  // recipe launch's trial as waiting for its launch options to be restored.
  fs::remove(ack);
  Fx::drop(folder, kPreparedNonce, ".done", kPreparedToken + "\n" + kPreparedNonce + "\nchild_exit\n0\n");
  ASSERT_TRUE(main.runUntil([&] { return service->launchCount() == 0; }, 10s));
  EXPECT_EQ(trialState(), ManagedRuntimeTrial::State::restorePending);
  EXPECT_FALSE(fs::exists(folder / (kPreparedNonce + ".done")));
}

}  // namespace
