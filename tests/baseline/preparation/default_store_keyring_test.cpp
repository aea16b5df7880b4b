// A preparation asked for without a component store, on an empty runtime folder (the
// smoke mode's first run on a new machine): it takes the application's store, whose
// client reaches the configured service with the stored session, downloads the set and
// publishes the runtime.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "account/AuthSessionStore.h"
#include "account/KelmarServiceConfiguration.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "baseline/preparation/SteamBaselineRuntimePreparation.h"
#include "components/RuntimeComponentStore.h"
#include "core/AppPaths.h"
#include "net/URL.h"
#include "support/BaselineRuntimeKit.h"
#include "support/SignedInSession.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace kit = kelmar::testing::BaselineRuntimeKit;
namespace preparer = kelmar::baseline::SteamBaselineRuntimePreparer;

TEST(DefaultComponentStore, APreparationWithoutAStoreDownloadsThroughTheApplicationsClient) {
  ::unsetenv("KELMAR_STEAM_BASELINE_ROOT");
  kelmar::testing::TempDir work;
  kit::ComponentFeed feed(work.path() / "feed");
  feed.publish("2.8");
  auto configuration = kelmar::account::KelmarServiceConfiguration::current();
  configuration.apiBaseURL = *kelmar::net::URL::parse(feed.service().baseURL());
  kelmar::account::KelmarServiceConfiguration::setCurrentForTesting(configuration);
  const auto sessions = kelmar::account::AuthSessionStore::standard();
  sessions->save(kelmar::testing::signedInSession("u-smoke", "smoke@example.com"));

  const fs::path runtimeDir = work.path() / "runtime";
  kelmar::baseline::SteamBaselineRuntimePrepareRequest request;
  request.runtimeDir = runtimeDir;
  request.scriptURL = kelmar::testing::sourceDir() / "resources/prepare_steam_baseline_runtime.sh";
  request.steps.steamIsRunning = [](const fs::path&, const std::optional<fs::path>&) { return false; };
  // The graphics installers have tests of their own; the stand-in archives only feed the script.
  request.steps.installGraphicsComponents = [](const kelmar::baseline::SteamBaselineRuntime&,
                                               const kelmar::components::RuntimeComponentResolvedSet&) {};
  ASSERT_EQ(request.componentStore, nullptr);
  std::string failure;
  try {
    preparer::prepare(request);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  sessions->clear();
  kelmar::account::KelmarServiceConfiguration::setCurrentForTesting(std::nullopt);

  EXPECT_EQ(failure, "");
  const auto feedRequests = feed.service().feedRequests();
  ASSERT_FALSE(feedRequests.empty()) << "the default store never asked the service";
  EXPECT_EQ(feedRequests.front().header("Authorization"), std::optional<std::string>("Bearer access"));
  EXPECT_FALSE(feed.service().artifactRequests().empty());
  EXPECT_TRUE(fs::exists(kelmar::core::AppPaths::runtimeComponentLockURL())) << "the application's lock";
  EXPECT_TRUE(kelmar::baseline::SteamBaselineRuntimeLocator::preferred(runtimeDir, std::nullopt));
}

}  // namespace
