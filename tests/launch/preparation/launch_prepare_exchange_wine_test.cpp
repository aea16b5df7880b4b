// The launch-prepare exchange end to end in a copied prefix: the launch wrapper,
// installed by the service's own activation, runs under Debian's Wine in its
// launch-prepare mode, as the runtime would run it before a game's process starts,
// while the service polls, decides and settles on this test's main thread. Debian's
// Wine carries none of the runtime markers, so the service is activated against a
// runtime tree of marked copies; the wrapper itself runs on the test kit's Wine, and
// the runtime's own cancel on 1223 is outside what can be shown here.
//
// The library scan reads a real app manifest in the prefix; the plan store is the
// fixture DXMT plan (a stand-in for the plan refresh, which would scan the game's
// executables); the route answer, the registry compare-and-swap and the settlement
// are the production ones.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>

#include "async/MainThread.h"
#include "base/AtomicFile.h"
#include "base/Text.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "launch/preparation/LaunchPrepareService.h"
#include "launch_prepare_fixtures.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"
#include "webview2/WebView2HostEvidence.h"

namespace kelmar::launch {
namespace {

namespace fs = std::filesystem;
namespace PrepareFx = kelmar::testing::LaunchPrepareFixtures;
namespace Routes = kelmar::testing::LaunchRouteFixtures;
namespace Kit = kelmar::testing::WineTestKit;
namespace Publisher = GraphicsRoutePublisher;
namespace Routing = graphics::wiring::GraphicsBackendRouting;
using Service = LaunchPrepareService;
using namespace std::chrono_literals;

const std::string kGameExecutable = R"(C:\Program Files (x86)\Steam\steamapps\common\Portal\hl2.exe)";
const std::string kGameDirectory = R"(C:\Program Files (x86)\Steam\steamapps\common\Portal)";

class LaunchPrepareExchangeInPrefix : public ::testing::Test {
 protected:
  kelmar::testing::TempDir temp;
  fs::path prefix = temp / "prefix";
  fs::path steam;
  Service::SettlementPaths paths{temp / "compatibility/graphics-routes.json",
                                 temp / "compatibility/backend-launches.json",
                                 temp / "compatibility/backend-plans.json"};
  graphics::plans::GraphicsBackendPlan plan;
  std::optional<std::string> offered;
  std::shared_ptr<Service> service;

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    Kit::copyTemplatePrefix(prefix);
    steam = prefix / "drive_c/Program Files (x86)/Steam";
    Routes::installPortal(steam);
    plan = Routes::dxmtPlan(620, (steam / "steamapps/common/Portal").string());
    Publisher::saveState(PrepareFx::confirmedState(prefix, {}), paths.storeURL);
  }
  void TearDown() override {
    if (service) {
      service->stop();
      // A decision still running calls this test's plans.
      kelmar::testing::testMainThread().runUntil(
          [&] { return service->settlementsInFlight() == 0 && service->decisionsInFlight() == 0; }, 30s);
    }
    Kit::stopServer(prefix);
  }

  void activate(const PrepareFx::RuntimeMarks& marks) {
    auto services = Service::DecisionServices::standard();
    services.runtime = [] { return Service::RuntimeRef(); };
    services.plans = [this](const auto&, const auto*, auto) { return std::vector{plan}; };
    services.refreshPlan = [](const auto&, const auto&) {};
    services.offeredWebView2Version = [this] { return offered; };
    services.routeAnswer = [this](const auto& p, const auto& request, const fs::path& bottle, auto received,
                                  const auto& inventory, const auto* runtime) {
      return Service::answer(p, request, bottle, received, inventory, runtime, paths.storeURL, paths.plansURL);
    };
    service = Service::make(services, paths);
    const auto wine = PrepareFx::markedRuntime(temp / "runtime", marks);
    ASSERT_TRUE(service->activate({prefix.string(), wine.string(), PrepareFx::kToken}));
    service->startReceiving();
  }

  // Runs the wrapper as the runtime would before starting the game, while the service
  // answers on this thread; returns when the wrapper has ended and its receipt is
  // settled.
  Kit::WineResult runWrapper() {
    ::setenv("KELMAR_INPUT_SOURCE_GRANT", PrepareFx::kToken.c_str(), 1);
    ::setenv("SteamAppId", "620", 1);
    auto run = std::async(std::launch::async, [&] {
      return Kit::runWine(prefix, {std::string(InputSourceLaunchWrapper::kWindowsExecutable), "--runtime",
                                   "launch-prepare", "--", kGameExecutable});
    });
    auto& main = kelmar::testing::testMainThread();
    EXPECT_TRUE(main.runUntil([&] { return run.wait_for(0s) == std::future_status::ready; }, 150s));
    auto result = run.get();
    // The receipt is read on the next pass; its settlement runs on the preparation queue.
    EXPECT_TRUE(main.runUntil(
        [&] {
          for (const auto& entry : fs::directory_iterator(Service::directory(prefix))) {
            if (entry.path().extension() == ".done") return false;
          }
          return service->settlementsInFlight() == 0;
        },
        30s));
    return result;
  }

  // The Routes value as Wine's own reg export shows it.
  std::optional<std::string> exportedRoutes() {
    const auto exported = Kit::runWine(prefix, {"reg", "export", Routing::kRoutesKeyPath, R"(C:\routes.reg)", "/y"});
    if (exported.exitStatus != 0) return std::nullopt;
    const std::string bytes = AtomicFile::read(prefix / "drive_c/routes.reg");
    std::u16string units;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    const auto text = Text::utf8(units);
    return text ? Routing::exportedRoutesHex(*text) : std::nullopt;
  }
};

TEST_F(LaunchPrepareExchangeInPrefix, ARoutesAnswerIsWrittenByCompareAndSwapAndSettled) {
  activate({});
  const auto result = runWrapper();
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_NE(result.standardError.find("kelmar:launch-prepare result=written\n"), std::string::npos)
      << result.standardError;

  const std::vector<Publisher::Route> expected{{kGameDirectory, "dxmt"}};
  EXPECT_EQ(exportedRoutes(), Routing::routesHex(expected)) << "the registry holds the new table";

  const auto state = Publisher::decodeState(AtomicFile::read(paths.storeURL));
  EXPECT_EQ(state.confirmed, expected);
  EXPECT_FALSE(state.pending);
  EXPECT_FALSE(state.launchRetarget);
  EXPECT_EQ(state.sessionKnownAppIDs, std::vector<std::uint64_t>{620});
  ASSERT_TRUE(state.directories);
  ASSERT_EQ(state.directories->dxmtGames.size(), 1u);
  EXPECT_EQ(state.directories->dxmtGames[0].appID, 620u);

  const auto launches = graphics::plans::GraphicsBackendPlanStore::loadLaunches(paths.launchesURL);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].steamAppID, 620u);
  EXPECT_EQ(launches[0].backend, graphics::plans::GraphicsBackend::dxmt);

  // Every file of the exchange is gone once it is settled.
  EXPECT_TRUE(fs::is_empty(Service::directory(prefix)));

  // The table holds what the game wants: the next start changes nothing.
  const auto again = runWrapper();
  EXPECT_EQ(again.exitStatus, 0) << again.standardError;
  EXPECT_NE(again.standardError.find("result=pass\n"), std::string::npos) << again.standardError;
  EXPECT_EQ(exportedRoutes(), Routing::routesHex(expected));
}

TEST_F(LaunchPrepareExchangeInPrefix, ADeferredWebView2HostExits1223) {
  plan.recipeRequiresWebView2 = true;
  plan.analysis.webView2Host = webview2::WebView2HostEvidence{};
  plan.analysis.webView2Host->hostExecutable = "hl2.exe";
  plan.analysis.webView2Host->hostIsX64 = true;
  offered = "120.0.2210.91";  // what the feed offers; the copied prefix has no runtime
  activate({true, true, true});
  ASSERT_TRUE(service->sessionCanCancel());
  std::vector<std::uint64_t> ended;
  service->onDeferred = [&](std::uint64_t appID) { ended.push_back(appID); };

  const auto result = runWrapper();
  // The Unix status of the Wine loader keeps the low byte of the Windows exit code.
  EXPECT_EQ(result.exitStatus, 1223 & 0xff) << result.standardError;
  EXPECT_NE(result.standardError.find("kelmar:launch-prepare result=defer\n"), std::string::npos)
      << result.standardError;
  EXPECT_EQ(ended, std::vector<std::uint64_t>{620});
  EXPECT_FALSE(exportedRoutes()) << "a deferred start writes no table";
  EXPECT_EQ(Publisher::decodeState(AtomicFile::read(paths.storeURL)).confirmed, std::vector<Publisher::Route>{});
}

}  // namespace
}  // namespace kelmar::launch
