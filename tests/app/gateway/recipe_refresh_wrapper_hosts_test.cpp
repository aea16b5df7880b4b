// The catalog refresh's own reconciliation of the cached catalog writes a recipe's
// wrapper line only for a host that the last Steam session declared: none before any
// session, and a line taken back when the last session's host declined.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "account/KelmarServiceConfiguration.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "base/Json.h"
#include "core/AppPaths.h"
#include "platform/Bundle.h"
#include "recipes/CompatibilityRecipeCatalogStore.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/SteamKeyValuesDocument.h"
#include "support/RecipeCatalogFixtures.h"
#include "support/SteamStandIns.h"
#include "support/TestSupport.h"

namespace kelmar::app::gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Hosts = recipes::CompatibilityRecipeWrapperHosts;
namespace standIns = kelmar::testing::SteamStandIns;

// One game, one cached recipe and one user launch option stay fixed while the declared wrapper
// hosts change from step to step. SetUp builds everything the reconciliation reads: the bundle,
// the service's public key, the installed game and the signed catalog. The test then declares
// hosts, reconciles from the cache and reads the launch options back from the bottle's
// localconfig.vdf. Hosts, bundle and service configuration are process-wide, so TearDown resets
// all three.
constexpr std::uint64_t kApp = 620;

class RecipeRefreshWrapperHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The declared hosts outlive a test, and the first step relies on none being declared.
    recipes::CompatibilityRecipeExecutor::setSessionWrapperHosts({});
    // The application as its bundle names it: new enough for the managed argument.
    const fs::path bundle = temp_.path() / "Kelmar.app";
    // Version 1.8.0 and build 3 equal the recipe's appMinVersion and appMinBuild below, so the
    // bundle meets both minimums exactly; raise them together.
    kelmar::testing::writeFile(bundle / "Contents/Info.json",
                               R"({"CFBundleShortVersionString": "1.8.0", "CFBundleVersion": "3"})");
    kelmar::testing::writeFile(bundle / "Contents/Resources/kelmar-input-source-launch.exe", "MZ wrapper");
    platform::Bundle::setMainForTesting(bundle);

    // Starts from the current configuration and replaces only the key ID and public key, so the
    // catalog signed with key_ is checked against its own key.
    auto configuration = account::KelmarServiceConfiguration::current();
    configuration.compatibilityRecipeKeyID = recipes::testing::kKeyID;
    const auto publicKey = key_.publicKey();
    configuration.compatibilityRecipePublicKeyBase64 =
        recipes::testing::base64(std::string(publicKey.begin(), publicKey.end()));
    account::KelmarServiceConfiguration::setCurrentForTesting(configuration);

    // The game, installed for the Steam account, with a launch option of the user's.
    const fs::path programs = temp_.path() / "programs";
    kelmar::testing::writeFile(programs / "road-game.exe", "MZ game");
    standIns::installLibraryGames(bottle_, {{kApp, "Portal 2", "Portal 2", "road-game.exe", "-fps 60"}}, programs);

    // A cached catalog whose recipe runs the game through the input-source wrapper.
    const auto now = std::chrono::system_clock::now();
    // The two dates lie one day behind and thirty days ahead of now, so the current time falls
    // between them whenever the test runs.
    auto catalog = recipes::testing::catalogJSON(4, Json::iso8601(now - 24h), Json::iso8601(now + 24h * 30),
                                                 configuration.appEnvironment);
    auto recipe = recipes::testing::recipeJSON(
        "portal-two", std::to_string(kApp),
        nlohmann::json::array({{{"type", "steam.launch_options.ensure"}, {"arguments", {"--kelmar-input-source=abc"}}}}));
    recipe["appMinVersion"] = "1.8.0";
    recipe["appMinBuild"] = "3";
    catalog["recipes"].push_back(recipe);
    // The envelope is signed over the finished catalog, so the recipe has to be pushed before
    // this; a later change to the JSON would not reach the cache.
    recipes::testing::cache(recipes::CompatibilityRecipeCatalogStore(core::AppPaths::compatibilityRecipesDir()),
                            recipes::testing::signedEnvelope(key_, catalog), configuration.appEnvironment);
  }

  void TearDown() override {
    recipes::CompatibilityRecipeExecutor::setSessionWrapperHosts({});
    account::KelmarServiceConfiguration::setCurrentForTesting(std::nullopt);
    platform::Bundle::setMainForTesting(std::nullopt);
  }

  // Parses the file afresh on every call, so each step sees what its own reconciliation left on
  // disk.
  std::optional<std::string> launchOptions() const {
    const fs::path config = bottle_ / standIns::kSteamFolderInPrefix / "userdata" /
                            std::string(standIns::kSteamAccountID) / "config/localconfig.vdf";
    return recipes::SteamKeyValuesDocument(kelmar::testing::readFile(config))
        .string(recipes::CompatibilityRecipeExecutor::launchOptionsPath(kApp));
  }

  kelmar::testing::TempDir temp_;
  // Initialised from temp_, which therefore has to be declared first.
  fs::path bottle_ = temp_.path() / "bottle";
  recipes::testing::SigningKey key_;
};

TEST_F(RecipeRefreshWrapperHosts, TheRefreshWritesWrapperLinesForTheLastSessionsHostsOnly) {
  // The recipe's own argument does not appear in this line: the launcher and the app ID take its
  // place. The user's "-fps 60" is kept, after %command%.
  const std::string wrapped = R"("C:\kelmar-input-source\kelmar-input-source-launch.exe" --appid 620 -- %command% -fps 60)";
  struct Step {
    const char* name;
    std::optional<Hosts> declared;  // absent: no session declared any yet
    std::string options;
  };
  // The order matters, since the steps share one localconfig.vdf: the third has a line to take
  // back only because the second wrote it. It also declares nwjs, which shows that the other host
  // does not keep the input-source line.
  const Step steps[] = {
      {"before any session", std::nullopt, "-fps 60"},
      {"a session whose input-source host accepted", Hosts{.inputSource = true, .nwjs = false}, wrapped},
      {"a session whose input-source host declined", Hosts{.inputSource = false, .nwjs = true}, "-fps 60"},
      {"a session with both hosts again", Hosts{.inputSource = true, .nwjs = true}, wrapped},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.declared) recipes::CompatibilityRecipeExecutor::setSessionWrapperHosts(*step.declared);
    // Success is expected as well when the options stay as they were, as in the first step.
    ASSERT_TRUE(RuntimeGatewayModel::reconcileCompatibilityRecipesFromCache(bottle_));
    EXPECT_EQ(launchOptions(), step.options);
  }
}

}  // namespace
}  // namespace kelmar::app::gateway
