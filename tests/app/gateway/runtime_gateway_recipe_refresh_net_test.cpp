// The gateway model's recipe catalog refresh against the loopback service, which serves
// catalogs signed in the test: the pass fetches through the coordinator on a manual
// clock, applies a changed catalog only while Steam is stopped and nothing else changes
// the runtime, orders that behind the Steam-operation gate without holding up the main
// thread, and posts its notification after every pass. The reconcile itself is a seam.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "async/MainThread.h"
#include "account/AccessTokenProviding.h"
#include "account/KelmarServiceConfiguration.h"
#include "account/ServiceHTTPTransport.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/shell/ShellNotifications.h"
#include "base/Json.h"
#include "core/AppPaths.h"
#include "gateway_fixture.h"
#include "launch/LaunchJournalEnvironmentArchive.h"
#include "platform/NotificationCenter.h"
#include "recipes/CompatibilityRecipeCatalogStore.h"
#include "recipes/CompatibilityRecipeClient.h"
#include "recipes/CompatibilityRecipeRefreshCoordinator.h"
#include "recipes/CompatibilityRecipeSteamOperationGate.h"
#include "support/ComponentService.h"
#include "support/RecipeCatalogFixtures.h"
#include "support/TestSupport.h"

namespace kelmar::app::gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using recipes::testing::SigningKey;

class FixedTokens final : public account::AccessTokenProviding {
 public:
  std::optional<std::string> accessToken(async::WallTime, std::stop_token) override { return "token"; }
};

class RecipeRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    auto configuration = account::KelmarServiceConfiguration::current();
    configuration.apiBaseURL = *net::URL::parse(service_.baseURL());
    configuration.compatibilityRecipeKeyID = recipes::testing::kKeyID;
    const auto publicKey = key_.publicKey();
    configuration.compatibilityRecipePublicKeyBase64 =
        recipes::testing::base64(std::string(publicKey.begin(), publicKey.end()));
    account::KelmarServiceConfiguration::setCurrentForTesting(configuration);
    environment_ = configuration.appEnvironment;

    fixture_.configureServices = [this](RuntimeGatewayModel::Services& services) {
      services.compatibilityRecipeRefreshCoordinator = &coordinator_;
      services.compatibilityRecipeSteamOperationGate = &gate_;
    };
    fixture_.configureEnvironment = [this](RuntimeGatewayModel::Environment& environment) {
      environment.recipeCatalogClient = std::make_shared<recipes::CompatibilityRecipeClient>(
          *net::URL::parse(service_.baseURL()), std::make_shared<account::ServiceHTTPTransport>(),
          std::make_shared<FixedTokens>());
      environment.reconcileRecipesFromCache = [this] {
        ++reconciles_;
        return reconcileSucceeds_.load();
      };
    };
    fixture_.make();
    token_ = platform::NotificationCenter::defaultCenter().addObserver(
        ShellNotification::compatibilityRecipeCatalogDidRefresh, [this](const platform::Notification&) { ++passes_; });
  }
  void TearDown() override {
    // The model's worker jobs use this test's fakes: they end before the fakes go.
    fixture_.finish();
    account::KelmarServiceConfiguration::setCurrentForTesting(std::nullopt);
  }

  RuntimeGatewayModel& model() { return fixture_.model(); }
  void setSteamState(SteamGatewaySteamState state) { model().set(&RuntimeGatewayState::steamState, state); }

  // Serves a catalog of `revision`, signed with `key`.
  void serve(std::int64_t revision, const SigningKey& key) {
    const auto now = fixture_.clock().now();
    auto catalog = recipes::testing::catalogJSON(revision, Json::iso8601(now - 24h), Json::iso8601(now + 24h * 30),
                                                 environment_);
    service_.setRecipeCatalog(recipes::encode(recipes::testing::signedEnvelope(key, catalog)));
  }
  void serve(std::int64_t revision) { serve(revision, key_); }

  // One pass of the model, to its notification.
  void pass(bool force) {
    const int before = passes_;
    model().scheduleCompatibilityRecipeCatalogRefresh(force);
    ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return passes_ > before; }, 30s));
  }
  size_t fetches() const { return service_.recipeRequests().size(); }
  fs::path cacheFile() const {
    return recipes::CompatibilityRecipeCatalogStore(core::AppPaths::compatibilityRecipesDir()).cacheURL(environment_);
  }

  kelmar::testing::ComponentService service_;
  SigningKey key_;
  std::string environment_;
  testing::GatewayFixture fixture_;
  recipes::CompatibilityRecipeRefreshCoordinator coordinator_{900, fixture_.clock()};
  recipes::CompatibilityRecipeSteamOperationGate gate_;
  std::atomic<int> reconciles_ = 0;
  std::atomic<bool> reconcileSucceeds_ = true;
  int passes_ = 0;
  platform::NotificationCenter::Token token_;
};

TEST_F(RecipeRefresh, ACatalogFetchedWhileSteamRunsIsAppliedAtTheFirstPassAfterItStopped) {
  serve(7);
  setSteamState(SteamGatewaySteamState::running);
  pass(true);
  EXPECT_EQ(fetches(), 1u);
  EXPECT_TRUE(fs::exists(cacheFile()));
  EXPECT_EQ(reconciles_, 0);
  EXPECT_TRUE(coordinator_.reconcileIsPending());

  // A runtime change blocks it just as a running Steam does.
  setSteamState(SteamGatewaySteamState::stopped);
  model().set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::preparingRuntime);
  pass(false);
  EXPECT_EQ(reconciles_, 0);
  model().set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::idle);

  // Within the interval nothing is fetched, but the owed change is applied.
  pass(false);
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(reconciles_, 1);
  EXPECT_FALSE(coordinator_.reconcileIsPending());
  pass(false);
  EXPECT_EQ(reconciles_, 1) << "nothing owed, nothing applied";

  // An unsuccessful reconcile leaves it owed for the next pass.
  serve(8);
  reconcileSucceeds_ = false;
  pass(true);
  EXPECT_EQ(reconciles_, 2);
  EXPECT_TRUE(coordinator_.reconcileIsPending());
  reconcileSucceeds_ = true;
  pass(false);
  EXPECT_EQ(reconciles_, 3);
  EXPECT_FALSE(coordinator_.reconcileIsPending());
}

TEST_F(RecipeRefresh, UnforcedPassesFetchOncePer900SecondsAndForcedOnesAlways) {
  serve(7);
  pass(false);
  fixture_.clock().advance(async::Seconds(600));
  pass(false);
  EXPECT_EQ(fetches(), 1u);
  pass(true);
  EXPECT_EQ(fetches(), 2u);
  fixture_.clock().advance(async::Seconds(899));
  pass(false);
  EXPECT_EQ(fetches(), 2u);
  fixture_.clock().advance(async::Seconds(1));
  pass(false);
  EXPECT_EQ(fetches(), 3u);
  EXPECT_EQ(passes_, 5);
}

TEST_F(RecipeRefresh, RefusedCatalogsChangeNothingAndAWithdrawnOneIsOwed) {
  serve(7);
  pass(true);
  EXPECT_EQ(reconciles_, 1);
  const std::string cached = kelmar::testing::readFile(cacheFile());

  // Signed with a key the build does not trust, or older than the trusted revision.
  SigningKey stranger;
  serve(9, stranger);
  pass(true);
  serve(6);
  pass(true);
  EXPECT_EQ(fetches(), 3u);
  EXPECT_EQ(reconciles_, 1);
  EXPECT_EQ(kelmar::testing::readFile(cacheFile()), cached);

  // A catalog the cache cannot take: the save fails and nothing is owed.
  serve(8);
  fs::remove(cacheFile());
  fs::create_directories(cacheFile() / "in-the-way");
  pass(true);
  EXPECT_EQ(reconciles_, 1);
  EXPECT_FALSE(coordinator_.reconcileIsPending());
  fs::remove_all(cacheFile());

  // The service withdrew the catalog: the cache goes and the withdrawal is applied.
  kelmar::testing::writeFile(cacheFile(), cached);
  service_.setRecipeCatalog(std::nullopt);
  pass(true);
  EXPECT_FALSE(fs::exists(cacheFile()));
  EXPECT_EQ(reconciles_, 2);
}

TEST_F(RecipeRefresh, APendingEnvironmentArchiveHoldsTheReconcileBack) {
  serve(7);
  const fs::path intent = launch::LaunchJournalEnvironmentArchive::defaultIntentURL();
  kelmar::testing::writeFile(intent, "{}");
  pass(true);
  EXPECT_EQ(reconciles_, 0);
  EXPECT_TRUE(coordinator_.reconcileIsPending());
  fs::remove(intent);
  pass(false);
  EXPECT_EQ(reconciles_, 1);
}

// The reconcile waits in line behind a Steam operation that holds the gate on another
// thread; the main thread runs on meanwhile, and the pass ends once the gate is free.
TEST_F(RecipeRefresh, TheReconcileWaitsForTheGateWithoutHoldingUpTheMainThread) {
  serve(7);
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false, release = false;
  std::thread holder([&] {
    gate_.withLock([&] {
      std::unique_lock lock(mutex);
      holding = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    });
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return holding; });
  }
  model().scheduleCompatibilityRecipeCatalogRefresh(true);
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return gate_.waiterCount() == 1; }, 30s));
  bool mainThreadRan = false;
  async::mainThread().post([&] { mainThreadRan = true; });
  EXPECT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return mainThreadRan; }, 30s));
  EXPECT_EQ(passes_, 0);
  EXPECT_EQ(reconciles_, 0);
  {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
  holder.join();
  EXPECT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return passes_ == 1; }, 30s));
  EXPECT_EQ(reconciles_, 1);
}

}  // namespace
}  // namespace kelmar::app::gateway
