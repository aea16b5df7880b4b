// The launch wrapper's NW.js mode under Debian's Wine in a copied prefix, against the
// application's NW.js launch service on the test's run loop: the service's poll takes
// the wrapper's request up, answers it, and reads the completion the wrapper leaves.
// Debian's Wine carries no automatic-launch marker, so automatic requests are passed
// through; a recipe request is owned through a real managed manifest entry whose launch
// options are the account's. Where a managed start is wanted, only the preparation and
// the catalog's authorisation are held still, to give the stand-in game copied under
// C:\kelmar-managed-nwjs as the runtime; the commit (trial, profile folder, prepared
// record) and the settlement are the real ones.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "async/MainThread.h"
#include "base/AtomicFile.h"
#include "core/AppPaths.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/plans/PlanFixtures.h"
#include "library/SteamGameFingerprints.h"
#include "library/SteamGameGraphicsAnalyzer.h"
#include "library/SteamLibraryInventory.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "nwjs/NWJSLaunchTestFixtures.h"
#include "nwjs/runtime/NWJSRuntimeLaunchFailureLog.h"
#include "nwjs/NWJSRuntimeLaunchPipeline.h"
#include "nwjs/NWJSRuntimeLaunchService.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace {

namespace fs = std::filesystem;
namespace Fx = kelmar::nwjs::testing::launchfixtures;
namespace Kit = kelmar::testing::WineTestKit;
namespace Wrapper = kelmar::launch::InputSourceLaunchWrapper;
namespace Prep = kelmar::nwjs::NWJSRuntimeLaunchPreparation;
namespace Log = kelmar::nwjs::NWJSRuntimeLaunchFailureLog;
using kelmar::nwjs::LaunchDate;
using kelmar::nwjs::NWJSRuntimeLaunchService;
using kelmar::recipes::ManagedRuntimeTrial;
using namespace std::chrono_literals;

const std::string kNwjsServiceGrant = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
const std::string kWrapper = R"(C:\kelmar-input-source\kelmar-input-source-launch.exe)";
const std::string kGame = R"(C:\game dir\input-source-game.exe)";
const std::string kManaged = R"(C:\kelmar-managed-nwjs\nwjs-win-x64-0.112.0-sdk\nw.exe)";
constexpr const char* kWrappedOptions = "WRAPPED %command%";
const std::string kGameRecord = R"(C:\game.txt)";
const std::string kManagedRecord = R"(C:\managed.txt)";
constexpr const char* kAccount = "12345";
constexpr std::uint64_t kApp = 620;

ManagedRuntimeTrial::Identity trialIdentity() {
  ManagedRuntimeTrial::Identity identity;
  identity.appID = kApp;
  identity.buildID = "9";
  identity.bundledDLLSHA256 = std::string(64, 'b');
  identity.policyID = kelmar::nwjs::NWJSRuntimeProfile::PolicyID::nwjsSDK0112().rawValue;
  identity.componentSHA256 = std::string(64, 'c');
  return identity;
}

class NWJSServiceInPrefix : public ::testing::Test {
 protected:
  kelmar::testing::TempDir temp;
  fs::path prefix = temp / "prefix";
  fs::path requests;
  std::unique_ptr<NWJSRuntimeLaunchService> service;
  std::atomic<int> commits{0};
  std::atomic<long long> latencyMs{-1};

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    Kit::copyTemplatePrefix(prefix);
    Wrapper::install(prefix);
    requests = Wrapper::directory(prefix) / "nwjs-requests";
    const fs::path game = Kit::windowsFixtureDir("x86_64") / "input-source-game.exe";
    fs::create_directories(prefix / "drive_c/game dir");
    fs::copy_file(game, prefix / "drive_c/game dir/input-source-game.exe");
    fs::create_directories(prefix / "drive_c/kelmar-managed-nwjs/nwjs-win-x64-0.112.0-sdk");
    fs::copy_file(game, prefix / "drive_c/kelmar-managed-nwjs/nwjs-win-x64-0.112.0-sdk/nw.exe");
    // The game in the bottle's Steam library, and the account's launch options as the
    // recipe wrote them.
    const fs::path steam = prefix / "drive_c/Program Files (x86)/Steam";
    kelmar::testing::writeFile(steam / "steamapps/common/Tale/package.json", "{\"main\":\"index.html\"}");
    Fx::writeAppManifest(steam, kApp);
    Fx::writeLaunchOptions(steam, kAccount, kApp, kWrappedOptions);
    const auto result = Kit::runWine(prefix, {"reg", "add", R"(HKCU\Software\Valve\Steam\ActiveProcess)", "/v",
                                              "ActiveUser", "/t", "REG_DWORD", "/d", kAccount, "/f"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    // The recipe's managed NW.js wrapper entry for the game and the account.
    Fx::saveManifest(kelmar::core::AppPaths::compatibilityRecipeManifestURL(),
                     Fx::wrapperManifest(kApp, kAccount, "recipe", kWrappedOptions));
  }
  void TearDown() override {
    if (service) service->stop();
    kelmar::testing::testMainThread().drain();
    Kit::stopServer(prefix);
  }

  // The real service, or one whose preparation gives the stand-in managed runtime.
  void makeService(bool managedStart) {
    auto d = std::make_shared<NWJSRuntimeLaunchService::Dependencies>(NWJSRuntimeLaunchService::Dependencies::standard());
    if (managedStart) {
      const Prep::Launch launch = preparedLaunch();
      d->prepare = [launch](const Prep::Request&, const fs::path&, const auto&, auto) { return launch; };
      d->isAuthorized = [](const Prep::Request&, const fs::path&) { return true; };
      d->commit = [this, commit = d->commit](const Prep::Launch& l, const Prep::Request& request, const fs::path& at,
                                             LaunchDate startedAt) {
        commit(l, request, at, startedAt);
        latencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - startedAt).count();
        ++commits;
      };
    }
    service = std::make_unique<NWJSRuntimeLaunchService>(d);
  }

  // The launch the preparation gives for the library's game (as the commit's own tests
  // build it), with the stand-in as the managed runtime.
  Prep::Launch preparedLaunch() const {
    return Fx::preparedLaunch(prefix, kApp, kAccount, kManaged,
                              "\"" + kManaged + "\" --record=" + kManagedRecord + " --exit=3");
  }

  // Runs the wrapper while the test's run loop serves the service.
  Kit::WineResult runWrapper(const std::vector<std::string>& arguments) {
    ::setenv("KELMAR_INPUT_SOURCE_GRANT", kNwjsServiceGrant.c_str(), 1);
    ::setenv("SteamAppId", "620", 1);
    std::vector<std::string> command{kWrapper};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto run = std::async(std::launch::async, [&] { return Kit::runWine(prefix, command); });
    kelmar::testing::testMainThread().runUntil(
        [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 150s);
    return run.get();
  }
  // Serves until the service holds no launch (its observation has settled).
  bool settle() {
    return kelmar::testing::testMainThread().runUntil([&] { return service->launchCount() == 0; }, 10s);
  }

  std::vector<std::string> explicitArguments() const {
    return {"--runtime", "nwjs", "--appid", "620", "--account", kAccount, "--", kGame, "--record=" + kGameRecord, "--exit=7"};
  }
  std::vector<std::string> automaticArguments() const {
    return {"--runtime", "nwjs-auto", "--", kGame, "--record=" + kGameRecord, "--exit=7"};
  }
  bool recorded(const std::string& windowsPath) const {
    std::string rest = windowsPath.substr(3);
    for (char& c : rest) c = c == '\\' ? '/' : c;
    return fs::exists(prefix / "drive_c" / rest);
  }
  std::optional<ManagedRuntimeTrial::State> trialState() const {
    for (const auto& trial : kelmar::recipes::CompatibilityRecipeExecutor().loadManifest().runtimeTrials) {
      if (trial.identity == trialIdentity()) return trial.state;
    }
    return std::nullopt;
  }
  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(requests)) names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(NWJSServiceInPrefix, RecipeLaunchRunsTheManagedRuntimeAndItsCompletionSettlesTheTrial) {
  makeService(true);
  const auto since = std::chrono::system_clock::now();
  EXPECT_FALSE(service->activate({prefix.string(), std::string("/usr/bin/wine"), kNwjsServiceGrant}))
      << "Debian's Wine carries no automatic-launch marker";
  EXPECT_EQ(Log::activation(std::chrono::system_clock::now())->unavailableReason, "wine_without_automatic_launch");
  ASSERT_TRUE(service->isPolling());

  const auto result = runWrapper(explicitArguments());
  EXPECT_EQ(result.exitStatus, 3) << result.standardError;
  EXPECT_EQ(commits, 1);
  EXPECT_TRUE(recorded(kManagedRecord));
  const auto records = kelmar::graphics::plans::GraphicsBackendPlanStore::loadLaunches(
      kelmar::core::AppPaths::compatibilityBackendLaunchesURL());
  ASSERT_EQ(records.size(), 1u) << "the commit's prepared record";
  EXPECT_FALSE(recorded(kGameRecord));
  ASSERT_GE(latencyMs, 0);
  EXPECT_LT(latencyMs, 45'000);
  std::cout << "NW.js request answered ok " << latencyMs << " ms after its creation" << std::endl;

  // The wrapper's completion (the child ran and exited) ends the observation: nothing
  // was seen of the managed runtime in Steam's process log, so the recipe launch's
  // trial waits for its launch options to be restored.
  ASSERT_TRUE(settle());
  EXPECT_EQ(trialState(), ManagedRuntimeTrial::State::restorePending);
  EXPECT_EQ(folderEntries(), std::vector<std::string>{}) << "answer, request and completion all gone";
  EXPECT_TRUE(Log::entries(since, std::chrono::system_clock::now()).empty());
}

TEST_F(NWJSServiceInPrefix, AutomaticLaunchIsPassedThroughAndRunsTheGameUnchanged) {
  makeService(false);
  const auto since = std::chrono::system_clock::now();
  EXPECT_FALSE(service->activate({prefix.string(), std::string("/usr/bin/wine"), kNwjsServiceGrant}));
  const auto result = runWrapper(automaticArguments());
  EXPECT_EQ(result.exitStatus, 7) << result.standardError;
  EXPECT_TRUE(recorded(kGameRecord));
  EXPECT_FALSE(recorded(kManagedRecord));
  const auto passes = Log::passEntries(since, std::chrono::system_clock::now());
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0].reason, "automatic_unavailable");
  EXPECT_EQ(passes[0].steamAppID, kApp);
  EXPECT_EQ(folderEntries(), std::vector<std::string>{});
}

TEST_F(NWJSServiceInPrefix, RecipeLaunchThatNothingAuthorisesIsRefused) {
  // The real preparation: the entry owns the request, but no verified catalog
  // authorises it.
  makeService(false);
  const auto since = std::chrono::system_clock::now();
  service->activate({prefix.string(), std::nullopt, kNwjsServiceGrant});
  const auto result = runWrapper(explicitArguments());
  EXPECT_EQ(result.exitStatus, 124) << result.standardError;
  EXPECT_FALSE(recorded(kGameRecord));
  EXPECT_FALSE(recorded(kManagedRecord));
  ASSERT_TRUE(settle());
  const auto failures = Log::entries(since, std::chrono::system_clock::now());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].reason, "authorization_changed");
  EXPECT_EQ(folderEntries(), std::vector<std::string>{});
}

}  // namespace
