// The road from an empty home to two recorded game runs, through the system's own
// entry points on stand-ins for what lies outside it: the loopback sign-in and
// component services (their addresses), the stand-in runtime kit the feed serves, the
// stand-in SteamSetup.exe at the installer's address, the stand-in Steam it installs
// and the stand-in game in the user's library. The test plays the part of the shell's
// models, which come later: it signs in, brings the components up to date and
// refreshes the run history. The gateway model does the rest as the application does:
// it prepares the baseline runtime from its first report load, fetches the recipe
// catalog, starts and stops Steam (its launch sequence activates the session's
// in-prefix services), keeps the Steam state (its process observer and state machine)
// and launches the game through its Play flow. The application is the build's own bundle, whose version and build the
// input-source recipe must reach. Each step prints its wall time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "async/MainThread.h"
#include "account/AuthSessionStore.h"
#include "account/RuntimeComponentAppIdentity.h"
#include "account/KelmarAuthCoordinator.h"
#include "account/KelmarAuthService.h"
#include "account/KelmarServiceConfiguration.h"
#include "account/SupabaseAuthClient.h"
#include "account/SupabaseAuthConfiguration.h"
#include "base/Json.h"
#include "base/Sha256.h"
#include "base/Text.h"
#include "app/ApplicationServices.h"
#include "app/gateway/GamePlayCoordinator.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/shell/ShellNotifications.h"
#include "baseline/SteamBaselineRuntimeHealth.h"
#include "components/RuntimeComponentStore.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/SteamGatewaySteamState.h"
#include "graphics/plans/services/GraphicsBackendOutcomeRules.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "history/LocalCompatibilityBackend.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "history/LocalCompatibilityRunSessionVerdicts.h"
#include "historyrefresh/LocalCompatibilityRefresh.h"
#include "host/FontFamilyAlias.h"
#include "host/FontInstaller.h"
#include "host/Preset.h"
#include "launch/InputSourceLaunchService.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "launch/preparation/LaunchPrepareService.h"
#include "host/SteamInstaller.h"
#include "net/URLSession.h"
#include "platform/Bundle.h"
#include "platform/NotificationCenter.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "recipes/CompatibilityRecipe.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeRefreshCoordinator.h"
#include "reports/DiagnosticsFailureReportStore.h"
#include "recipes/SteamKeyValuesDocument.h"
#include "steam/flow/GameLauncher.h"
#include "steam/flow/SteamLaunchEnvironment.h"
#include "steam/SteamProcessMonitorSnapshots.h"
#include "support/BaselineRuntimeKit.h"
#include "support/ComponentService.h"
#include "support/LogLines.h"
#include "support/RawHTTPServer.h"
#include "support/RecipeCatalogFixtures.h"
#include "support/SignInService.h"
#include "support/SteamStandIns.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::app {
namespace {

namespace fs = std::filesystem;
namespace kit = kelmar::testing::WineTestKit;
namespace runtimeKit = kelmar::testing::BaselineRuntimeKit;
namespace standIns = kelmar::testing::SteamStandIns;
namespace doctor = baseline::SteamBaselineRuntimeDoctor;
using kelmar::testing::RawHTTPServer;
using kelmar::testing::SignInService;
using kelmar::testing::TempDir;
using kelmar::testing::TestTLSIdentity;

using Clock = std::chrono::steady_clock;

// The stand-in game, installed in Steam's own library.
constexpr std::uint64_t kRoadApp = 3100420;
constexpr const char* kGameFolder = "RoadGame";
constexpr const char* kGameExecutable = "road-game.exe";
// The recipe's managed argument puts the input-source wrapper in front of the game; its
// plain option reaches the game through the wrapper.
constexpr const char* kInputSourceArgument = "--kelmar-input-source=abc";
constexpr const char* kRecipeOption = "-windowed";
// What the application side logs when it answers the wrapper "ok".
constexpr const char* kGateConfirmed = "Kelmar input source launch gate appID=3100420 result=abc-confirmed";

// Prints the wall time of one step of the road when it ends.
class StepTimer {
 public:
  explicit StepTimer(std::string name) : name_(std::move(name)), start_(Clock::now()) {}
  ~StepTimer() {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::printf("[road] %-44s %6.1f s\n", name_.c_str(), seconds);
    std::fflush(stdout);
  }

 private:
  std::string name_;
  Clock::time_point start_;
};

// Longer than ctest lets the road run: the road waits for what Wine and Steam do however
// long a loaded machine takes, and ctest's limit ends a wait that never ends.
constexpr std::chrono::hours kUntilTheTestsLimit{1};

std::string fileText(const fs::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::exception&) {
    return {};
  }
}

// Processes started with WINEPREFIX=prefix (Windows programs and the wineserver alike).
std::vector<std::string> processesOfPrefix(const fs::path& prefix) {
  std::vector<std::string> found;
  const std::string wanted = "WINEPREFIX=" + prefix.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environment = fileText(entry.path() / "environ");
    size_t at = 0;
    while (at < environment.size()) {
      size_t end = environment.find('\0', at);
      if (end == std::string::npos) end = environment.size();
      if (environment.compare(at, end - at, wanted) == 0) {
        std::string command = fileText(entry.path() / "cmdline");
        found.push_back(pid + " " + command.substr(0, command.find('\0')));
        break;
      }
      at = end + 1;
    }
  }
  return found;
}

// Every level of an error chain, for a failure message.
std::string chain(std::exception_ptr error) {
  std::string text;
  while (error) {
    try {
      std::rethrow_exception(error);
    } catch (const kelmar::Error& e) {
      text += "[" + e.domain() + " " + std::to_string(e.code()) + "] " + e.description() + "; ";
      error = e.underlying();
    } catch (const std::exception& e) {
      text += e.what();
      error = nullptr;
    }
  }
  return text;
}

// Runs the statement; a failure fails the test with the whole chain and stops the road.
#define ROAD_STEP(statement)                                                \
  try {                                                                     \
    statement;                                                              \
  } catch (...) {                                                           \
    FAIL() << #statement << " threw: " << chain(std::current_exception()); \
  }

// Runs `work` on the main thread (which the test keeps running) and waits for it.
template <class Fn>
auto onMainThread(Fn&& work) {
  auto task = std::make_shared<std::packaged_task<std::invoke_result_t<Fn&>()>>(std::forward<Fn>(work));
  auto result = task->get_future();
  kelmar::testing::testMainThread().post([task] { (*task)(); });
  return result.get();
}

// Runs `work` on a worker while this (the main) thread runs what is posted to it.
template <class Fn>
auto onWorker(Fn&& work, std::chrono::seconds limit) {
  auto task = std::packaged_task<std::invoke_result_t<Fn&>()>(std::forward<Fn>(work));
  auto result = task.get_future();
  std::thread worker(std::move(task));
  const bool done = kelmar::testing::testMainThread().runUntil(
      [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, limit);
  worker.join();
  EXPECT_TRUE(done);
  return result.get();
}

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "the session fixture provides the display";
    if (!fs::exists(standIns::steamSetupExe())) GTEST_SKIP() << "the Windows build is off";
    ::unsetenv("KELMAR_STEAM_BASELINE_ROOT");

    // The service's address: the loopback component service.
    auto configuration = account::KelmarServiceConfiguration::current();
    configuration.apiBaseURL = *net::URL::parse(feed_.service().baseURL());
    // The service's recipe-signing key: the test's own, whose catalog the service serves.
    const auto publicKey = catalogKey_.publicKey();
    configuration.compatibilityRecipeKeyID = recipes::testing::kKeyID;
    configuration.compatibilityRecipePublicKeyBase64 =
        recipes::testing::base64(std::string(publicKey.begin(), publicKey.end()));
    account::KelmarServiceConfiguration::setCurrentForTesting(configuration);
    const auto now = std::chrono::system_clock::now();
    auto catalog = recipes::testing::catalogJSON(7, Json::iso8601(now - std::chrono::hours(24)),
                                                 Json::iso8601(now + std::chrono::hours(24 * 30)),
                                                 configuration.appEnvironment);
    // The input-source recipe, for the first application that understands the wrapper.
    const nlohmann::json option = {{"type", "steam.launch_options.ensure"},
                                   {"arguments", nlohmann::json::array({kInputSourceArgument, kRecipeOption})}};
    auto recipe =
        recipes::testing::recipeJSON("r-road-input-source", std::to_string(kRoadApp), nlohmann::json::array({option}));
    recipe["appMinVersion"] = "1.8";
    recipe["appMinBuild"] = "3";
    catalog["recipes"].push_back(std::move(recipe));
    feed_.service().setRecipeCatalog(recipes::encode(recipes::testing::signedEnvelope(catalogKey_, catalog)));
    // The service's font mirror: the stand-ins of the publishers' files, which the
    // build made and pinned.
    for (const auto& archive : host::FontInstaller::defaultArchives()) {
      const std::string file = host::FontInstaller::archiveFileName(archive);
      feed_.service().setFontFile(file, fileText(kelmar::testing::binaryDir() / "tests/support/stand-in-fonts" / file));
    }

    // The installer's address: SteamSetup.exe over HTTPS from a loopback server whose
    // own certificate authority the download trusts.
    identity_ = TestTLSIdentity::create(tls_.path());
    installerServer_ = std::make_unique<RawHTTPServer>(identity_);
    const std::string installer = fileText(standIns::steamSetupExe());
    installerServer_->setFallback([installer](const RawHTTPServer::Request& request) -> RawHTTPServer::Answer {
      if (request.target == "/client/installer/SteamSetup.exe")
        return RawHTTPServer::http(200, installer, {{"Content-Type", "application/octet-stream"}});
      return RawHTTPServer::http(404, "");
    });
    platform::UserDefaults::standard().set(host::SteamInstaller::kInstallerURLKey,
                                           installerServer_->url("/client/installer/SteamSetup.exe"));
    installerTransport_ = net::URLSession::trusting(identity_.certificate.string());
    host::SteamInstaller::setTransportForTesting(installerTransport_.get());
  }

  void TearDown() override {
    // The keyring outlives this process: every test of the session reads it, and a
    // session left there would sign in tests that expect a signed-out user. Cleared
    // while the service configuration that names the item is still in force.
    account::AuthSessionStore::standard()->clear();
    host::SteamInstaller::setTransportForTesting(nullptr);
    account::KelmarServiceConfiguration::setCurrentForTesting(std::nullopt);
    if (!bottle().empty()) kit::stopServer(bottle());
  }

  // The health check's inputs: Rosetta is a macOS service with no Linux counterpart,
  // so the host's answer is given; everything else is probed.
  static doctor::Inputs health() {
    doctor::Inputs inputs;
    inputs.rosettaIsInstalled = true;
    return inputs;
  }

  static fs::path bottle() { return core::AppPaths::bottlesDir() / host::Preset::steamGateway().id; }
  static fs::path steamFolder() { return bottle() / standIns::kSteamFolderInPrefix; }
  static fs::path gameFolder() { return steamFolder() / "steamapps/common" / kGameFolder; }

  // The game as a Steam library holds it: the library list, the app's manifest (with the
  // install's time and owner, as Steam writes them when it installs the app for the
  // signed-in user), its folder with the executable and the stand-in's note of which
  // file that is.
  static void installGame() {
    const std::string id = std::to_string(kRoadApp);
    const std::string installedAt = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    kelmar::testing::writeFile(steamFolder() / "steamapps/libraryfolders.vdf",
                               "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n"
                               "\t\t\"apps\"\n\t\t{\n\t\t\t\"" + id + "\"\t\t\"1000\"\n\t\t}\n\t}\n}\n");
    kelmar::testing::writeFile(steamFolder() / ("steamapps/appmanifest_" + id + ".acf"),
                               "\"AppState\"\n{\n\t\"appid\"\t\t\"" + id + "\"\n\t\"name\"\t\t\"Road Game\"\n"
                               "\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" + kGameFolder + "\"\n"
                               "\t\"buildid\"\t\t\"100\"\n\t\"LastUpdated\"\t\t\"" + installedAt + "\"\n"
                               "\t\"LastOwner\"\t\t\"" + std::string(standIns::kSteamUserID) + "\"\n}\n");
    fs::create_directories(gameFolder());
    fs::copy_file(kit::windowsFixtureDir("x86_64") / kGameExecutable, gameFolder() / kGameExecutable,
                  fs::copy_options::overwrite_existing);
    kelmar::testing::writeFile(gameFolder() / "kelmar-stand-in-executable", kGameExecutable);
  }

  // Declared first, so the stand-ins' assembly below is timed too.
  Clock::time_point created_ = Clock::now();
  TempDir work_;
  runtimeKit::ComponentFeed feed_{work_.path()};
  recipes::testing::SigningKey catalogKey_;
  SignInService signIn_;
  TempDir tls_;
  TestTLSIdentity identity_;
  std::unique_ptr<RawHTTPServer> installerServer_;
  std::unique_ptr<net::URLSession> installerTransport_;
};

TEST_F(Road, FromAnEmptyHomeToTwoRecordedGameRuns) {
  const auto roadStart = Clock::now();
  std::printf("[road] %-44s %6.1f s\n", "0 stand-ins: runtime kit, feed, services",
              std::chrono::duration<double>(roadStart - created_).count());
  ASSERT_FALSE(fs::exists(core::AppPaths::bottlesDir() / "steam")) << "the home starts empty";
  // The system log, shown where a step fails.
  kelmar::testing::LogLines log;
  const auto logText = [&](std::string_view about) {
    std::string text;
    for (const auto& line : log.lines())
      if (about.empty() || line.find(about) != std::string::npos) text += line + "\n";
    return text;
  };
  ApplicationServices::installAtStart();

  // 1. Sign in; the session lands in the real keyring and its token opens the feed.
  {
    StepTimer timer("1 sign-in, session in the keyring");
    signIn_.addAccount({.id = "u-road", .email = "road@example.com", .password = "a long road"});
    account::SupabaseAuthClient client(
        account::SupabaseAuthConfiguration(*net::URL::parse(signIn_.projectURL()), signIn_.publishableKey(),
                                           *net::URL::parse("kelmar://auth/callback"),
                                           *net::URL::parse("kelmar://auth/recovery")),
        std::make_shared<account::URLSessionSupabaseAuthHTTPTransport>());
    account::KelmarAuthCoordinator coordinator(std::make_shared<account::KelmarAuthService>(client),
                                               account::AuthSessionStore::standard());
    onWorker(
        [&] {
          coordinator.authenticate(account::KelmarAuthRequest::email("road@example.com", "a long road", false),
                                   std::chrono::system_clock::now());
          return 0;
        },
        kUntilTheTestsLimit);
    // The item is in the Secret Service itself, not in the store's in-memory fallback.
    const auto item = platform::SecretStore::system().copyMatching(
        {account::KeychainAuthSessionSecureStorage::defaultService(account::KelmarServiceConfiguration::current()),
         account::KeychainAuthSessionSecureStorage::defaultAccount});
    ASSERT_EQ(item.status, platform::SecretStore::success) << "no session in the keyring";
    const auto stored = account::AuthSessionStore::standard()->load();
    ASSERT_TRUE(stored);
    EXPECT_EQ(item.data, account::AuthSessionStore::encode(*stored));
    EXPECT_EQ(stored->userID, "u-road");
    feed_.service().requireAccessToken(stored->accessToken);
  }

  // 2. The feed, tickets and downloads; the lock is written and verifies.
  {
    StepTimer timer("2 components: feed, tickets, downloads, lock");
    feed_.publish("2.8");
    const auto store = components::RuntimeComponentStore::standard();
    components::RuntimeComponentUpdateResult result;
    ROAD_STEP(result = store.ensureCurrentComponents("macos", "stable", {}));
    EXPECT_FALSE(feed_.service().feedRequests().empty());
    EXPECT_FALSE(feed_.service().ticketRequests().empty());
    EXPECT_FALSE(feed_.service().artifactRequests().empty());
    const std::string token = account::AuthSessionStore::standard()->load()->accessToken;
    for (const auto& request : feed_.service().feedRequests())
      EXPECT_EQ(request.header("Authorization").value_or(""), "Bearer " + token);
    ASSERT_TRUE(fs::is_regular_file(core::AppPaths::runtimeComponentLockURL()));
    EXPECT_NO_THROW(store.loadResolvedSet()) << "the lock in force verifies against the cache";
    (void)result;
  }

  // 3. The gateway model prepares the baseline runtime as the application does: on the
  // stand-in host root (Rosetta's marker) from the cached Apple graphics source the
  // import leaves, its first report load deciding on the preparation, which runs the real
  // prepare script on the kit's archives. The health check is green but for the row that
  // waits for Steam's install.
  std::optional<baseline::SteamBaselineRuntime> runtime;
  {
    StepTimer timer("3 baseline runtime prepared, health check");
    runtimeKit::assembleHostRoot(work_.path() / "host");
    runtimeKit::ScopedHostRoot hostRoot(work_.path() / "host");
    runtimeKit::writeCachedAppleGraphicsSource(core::AppPaths::runtimeDir());
    gateway::RuntimeGatewayModel::Services services;
    services.authSessionStore = account::AuthSessionStore::standard();
    gateway::RuntimeGatewayModel preparing(std::move(services));
    const auto& state = preparing.state();
    preparing.refreshRuntimeReports();
    ASSERT_TRUE(kelmar::testing::testMainThread().runUntil(
        [&] {
          return state.failure() || (state.runtimeReportsHydrated() && state.cachedRuntimeReady() &&
                                     state.runtimeMutation() == ui::RuntimeGatewayMutation::idle &&
                                     !state.runtimeOperation().isActive());
        },
        kUntilTheTestsLimit))
        << "the gateway model never reported the runtime ready\n" << logText("");
    ASSERT_FALSE(state.failure()) << state.failure()->message << "\n" << logText("");
    ASSERT_TRUE(state.steamBaselineRuntime());
    const auto prepared = *state.steamBaselineRuntime();
    runtime = prepared;
    EXPECT_EQ(prepared.rootURL(), core::AppPaths::runtimeDir() / "steam-baseline");
    EXPECT_EQ(steam::GameLauncher::defaultBaselineRuntime().value_or(prepared).rootURL(), prepared.rootURL());
    ASSERT_TRUE(steam::GameLauncher::defaultBaselineRuntime()) << "the start flow finds the prepared runtime";
    EXPECT_FALSE(fs::exists(bottle())) << "preparing the runtime makes no part of a bottle";
    const auto report = doctor::inspect(&*runtime, health());
    for (const auto& check : report.checks) {
      if (check.id == "windows-steam-install") {
        EXPECT_NE(check.state, baseline::SteamBaselineRuntimeDoctorCheckState::ok) << "Steam is not installed yet";
        continue;
      }
      EXPECT_EQ(check.state, baseline::SteamBaselineRuntimeDoctorCheckState::ok)
          << check.id << ": " << check.value << " " << check.detail.value_or("");
    }
  }

  // The gateway model keeps the Steam state (its observer samples the Steam bottle on
  // this, the main, thread's timer, and its state machine reads every snapshot) and
  // starts and stops Steam: its launch sequence activates the session's in-prefix
  // services and runs the start flow, whose progress the road watches to put the user's
  // library in place before the launch preparation looks for games.
  std::mutex phasesMutex;
  std::vector<steam::SteamLaunchPhase> phases;
  std::vector<steam::SteamLaunchEnvironment> launchEnvironments;
  gateway::RuntimeGatewayModel::Services gatewayServices;
  gatewayServices.authSessionStore = account::AuthSessionStore::standard();
  gateway::RuntimeGatewayModel::Environment gatewayEnvironment;
  // The model's own report load, its health check with the road's inputs.
  gatewayEnvironment.runtimeReportLoader = [](const std::string& selectedGPTKAppPath) {
    auto reports = gateway::RuntimeGatewayRuntimeReportLoader::snapshot(selectedGPTKAppPath);
    auto inputs = health();
    inputs.steamPrefixURL = bottle();
    reports.steamBaselineDoctorReport =
        doctor::inspect(reports.steamBaselineRuntime ? &*reports.steamBaselineRuntime : nullptr, inputs);
    return reports;
  };
  gatewayEnvironment.steamSession.launchSteam = [&](const steam::SteamLaunchEnvironment& variables,
                                                    const steam::GameLauncher::SteamCallbacks& callbacks,
                                                    std::stop_token stop) {
    steam::GameLauncher::SteamCallbacks watched = callbacks;
    watched.progress = [&, inner = callbacks.progress](steam::SteamLaunchPhase phase) {
      {
        std::lock_guard lock(phasesMutex);
        // The bottle exists from the fonts on.
        if (phase == steam::SteamLaunchPhase::installingFonts && !fs::exists(gameFolder())) installGame();
        phases.push_back(phase);
      }
      if (inner) inner(phase);
    };
    {
      std::lock_guard lock(phasesMutex);
      launchEnvironments.push_back(variables);
    }
    return steam::GameLauncher::launchSteam(variables, watched, stop);
  };
  gateway::RuntimeGatewayModel gateway(std::move(gatewayServices), std::move(gatewayEnvironment));
  gateway.steamProcessObserver().start();
  gateway.refreshRuntimeReports();
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return gateway.state().runtimeReportsHydrated(); },
                                                         kUntilTheTestsLimit));
  // The first load may prepare once more (the bottle has no NW.js component yet); Steam
  // starts once the runtime is idle again, as a person's Play waits for Home's setup.
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil(
      [&] {
        return gateway.state().runtimeMutation() == ui::RuntimeGatewayMutation::idle &&
               !gateway.state().runtimeOperation().isActive();
      },
      kUntilTheTestsLimit))
      << logText("");
  ASSERT_FALSE(gateway.state().failure()) << gateway.state().failure()->message << "\n" << logText("");

  const auto steamState = [&] { return gateway.state().steamState(); };
  // A failed assertion leaves the road with Steam running: it is stopped on the way out.
  struct SessionGuard {
    gateway::RuntimeGatewayModel& gateway;
    ~SessionGuard() {
      if (gateway.state().steamState() == core::SteamGatewaySteamState::stopped) return;
      launch::InputSourceLaunchService::shared().stop();
      launch::LaunchPrepareService::shared().stop();
      steam::GameLauncher::stopSteam();
    }
  } sessionGuard{gateway};
  const auto startSession = [&]() -> bool {
    {
      std::lock_guard lock(phasesMutex);
      phases.clear();
    }
    std::optional<std::exception_ptr> begun;
    gateway.beginSteamLaunch({}, {}, {}, [&](std::exception_ptr error) { begun = error; });
    EXPECT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return begun.has_value(); }, kUntilTheTestsLimit));
    if (!begun || *begun) {
      ADD_FAILURE() << "the launch was refused: " << (begun ? chain(*begun) : std::string("no answer"));
      return false;
    }
    const bool up = kelmar::testing::testMainThread().runUntil(
        [&] { return steamState() != core::SteamGatewaySteamState::launching; }, kUntilTheTestsLimit);
    EXPECT_EQ(steamState(), core::SteamGatewaySteamState::running)
        << "the gateway model never saw Steam ready: "
        << (gateway.state().failure() ? gateway.state().failure()->message : std::string("no failure"));
    if (!up || steamState() != core::SteamGatewaySteamState::running) return false;
    EXPECT_EQ(gateway.state().steamLaunchStatus().phase, steam::SteamLaunchPhase::steamWindowReady);
    EXPECT_EQ(gateway.state().activeLaunchID(), std::nullopt) << "the ready window completed the launch";
    EXPECT_TRUE(gateway.state().steamSessionIsUsable());
    const auto& ready = gateway.state().steamProcessSnapshot();
    EXPECT_TRUE(ready && ready->isReadyForUser() && ready->steamPID && ready->webhelperPID && ready->window);
    if (!ready || !ready->window) return false;
    EXPECT_GT(ready->window->width, 80);
    std::lock_guard lock(phasesMutex);
    // The launch-prepare service accepted the session exactly when the runtime's Wine
    // carries its marker; the token is the session's own.
    const bool served =
        launch::LaunchPrepareService::supports(runtime->wineBinaryURL(), steam::SteamLaunchEnvironmentVariables::kLaunchPrepare);
    std::printf("[road] launch-prepare requests %s (the runtime's Wine %s the marker)\n", served ? "served" : "not served",
                served ? "carries" : "lacks");
    EXPECT_EQ(launchEnvironments.back().at(steam::SteamLaunchEnvironmentVariables::kLaunchPrepare), served ? "1" : "0");
    EXPECT_EQ(launchEnvironments.back().at(steam::SteamLaunchEnvironmentVariables::kInputSourceGrant).size(), 64u);
    EXPECT_EQ(phases.back(), steam::SteamLaunchPhase::startingSteam);
    return true;
  };
  // The session's end: the request services stop on the main thread (this one), then the
  // gateway model stops Steam, which leaves no process of the bottle.
  const auto endSession = [&] {
    launch::InputSourceLaunchService::shared().stop();
    launch::LaunchPrepareService::shared().stop();
    gateway.stopSteam();
    EXPECT_TRUE(kelmar::testing::testMainThread().runUntil(
        [&] {
          return steamState() == core::SteamGatewaySteamState::stopped && gateway.state().steamStopsInFlight() == 0;
        },
        kUntilTheTestsLimit))
        << "the gateway model never stopped Steam; its state is " << static_cast<int>(steamState());
    EXPECT_EQ(processesOfPrefix(bottle()), std::vector<std::string>{});
  };

  // 4. launchSteam: the bottle, the fonts, the stand-in installer, the launch
  // preparation on the real prefix, Steam under Wine; the process watch sees Steam and
  // its window, and the health check is all green.
  {
    StepTimer timer("4 launchSteam, Steam and its window");
    if (kit::host32BitSupport().runs32BitCode) {
      std::printf("[road] the start flow makes the bottle (the host runs 32-bit code)\n");
    } else {
      // The flow makes no bottle where Steam's 32-bit programs cannot run; the suite's
      // template stands in for it, its syswow64 filled by the kit.
      std::printf("[road] the bottle is seeded from the suite's template (64-bit-only host: %s)\n",
                  kit::host32BitSupport().reason.c_str());
      kit::copyTemplatePrefix(bottle());
    }
    ASSERT_TRUE(startSession());
    // The session's token travels in Steam's environment only: no log line, no per-run
    // log file and no command line of the bottle's processes holds it.
    {
      const std::string token = launchEnvironments.back().at(steam::SteamLaunchEnvironmentVariables::kInputSourceGrant);
      EXPECT_FALSE(log.contains(token));
      for (const auto& entry : fs::recursive_directory_iterator(core::AppPaths::logsDir()))
        if (entry.is_regular_file()) {
          EXPECT_EQ(fileText(entry.path()).find(token), std::string::npos) << entry.path();
        }
      for (const auto& process : processesOfPrefix(bottle())) {
        const std::string pid = process.substr(0, process.find(' '));
        EXPECT_EQ(fileText(fs::path("/proc") / pid / "cmdline").find(token), std::string::npos) << process;
      }
    }
    EXPECT_TRUE(host::SteamInstaller::isInstalled(bottle()));
    EXPECT_EQ(installerServer_->requests().size(), 1u);
    // The fonts came from the service's mirror into the shared cache, each accepted
    // against the digest the build pins, and went into the bottle with the alias.
    const fs::path cache = host::FontInstaller::cacheDir(core::AppPaths::runtimeDir());
    std::set<std::string> names;
    for (const auto& archive : host::FontInstaller::defaultArchives()) {
      names.insert(archive.name);
      ASSERT_TRUE(host::FontInstaller::hasPinnedDigest(archive))
          << archive.name << ": this build pins no digest (a development build's tests pin their stand-ins)";
      EXPECT_EQ(Sha256::hexOfFile(host::FontInstaller::cachedArchiveURL(archive, cache)),
                Text::asciiLowercased(archive.sha256))
          << archive.name;
    }
    EXPECT_EQ(feed_.service().fontRequests().size(), names.size());
    EXPECT_EQ(host::FontInstaller::installedArchiveNames(bottle()), names);
    const fs::path fonts = bottle() / "drive_c/windows/Fonts";
    for (const std::string& file : std::vector<std::string>{"NotoSansSC-Regular.otf",
                                                            std::string(host::FontFamilyAlias::aliasFileName),
                                                            host::FontInstaller::kEmojiFontFile})
      EXPECT_TRUE(fs::is_regular_file(fonts / file)) << file;
    const auto report = doctor::inspect(&*runtime, health());
    for (const auto& check : report.checks)
      EXPECT_EQ(check.state, baseline::SteamBaselineRuntimeDoctorCheckState::ok)
          << check.id << ": " << check.value << " " << check.detail.value_or("");
  }

  // 5. The service's catalog, signed with the test key, gives the game an input-source
  // recipe. Steam's first start signed its user in; at the next start the recipes put
  // the bundle's wrapper into the bottle and in front of the game in the user's launch
  // options, and the application side's gate polls for the wrapper's requests.
  const fs::path localConfig = steamFolder() / "userdata/39734314/config/localconfig.vdf";
  {
    StepTimer timer("5 recipe catalog, next start, launch options");
    const auto app = account::RuntimeComponentAppIdentity::current(platform::Bundle::main());
    std::printf("[road] the application is %s build %s\n", app.version.c_str(), app.build.c_str());
    // The catalog comes as the application fetches it: the user switches sections of the
    // window, and the model's refresh pass posts its notification when it has ended.
    int passes = 0;
    const auto refreshed = platform::NotificationCenter::defaultCenter().addObserver(
        app::ShellNotification::compatibilityRecipeCatalogDidRefresh, [&](const platform::Notification&) { ++passes; });
    ASSERT_TRUE(gateway.handleSectionDidChange(std::chrono::system_clock::now()));
    ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return passes == 1; }, kUntilTheTestsLimit));
    EXPECT_EQ(feed_.service().recipeRequests().size(), 1u);
    EXPECT_TRUE(recipes::CompatibilityRecipeRefreshCoordinator::shared().reconcileIsPending())
        << "nothing is applied while Steam runs; the next start applies the catalog";
    EXPECT_FALSE(log.contains("Refresh compatibility recipe catalog failed")) << logText("ecipe");
    endSession();
    ASSERT_TRUE(fs::exists(localConfig)) << "Steam's first start made its user's configuration";
    ASSERT_TRUE(startSession());
    const auto options = recipes::SteamKeyValuesDocument(fileText(localConfig))
                             .string(recipes::CompatibilityRecipeExecutor::launchOptionsPath(kRoadApp));
    // A tree configured before the application reached the wrapper's version keeps its
    // cached build number, and the recipe then matches nothing.
    ASSERT_EQ(options, launch::InputSourceLaunchWrapper::launchOptions(kRoadApp, std::string(kRecipeOption)))
        << "the application is " << app.version << " build " << app.build << "\n"
        << logText("ecipe");
    const auto program = platform::Bundle::main().resourcePath("kelmar-input-source-launch", "exe");
    ASSERT_TRUE(program) << "the bundle carries the wrapper";
    EXPECT_EQ(fileText(launch::InputSourceLaunchWrapper::directory(bottle()) /
                       std::string(launch::InputSourceLaunchWrapper::kProgramName)),
              fileText(*program));
    // This thread is the main thread, where the gate lives.
    EXPECT_TRUE(launch::InputSourceLaunchService::shared().isPolling())
        << "the gate waits for the wrapper's requests while Steam runs";
  }

  // 6. The game ends twice, well and as a crash; the run history records two sessions
  // with verdicts and the outcome binding updates the game's plan, which the launch
  // preparation made before Steam started.
  {
    StepTimer timer("6 two game runs, history and plan");
    const fs::path plansURL = core::AppPaths::compatibilityBackendPlansURL();
    const auto planOf = [&]() -> std::optional<graphics::plans::GraphicsBackendPlan> {
      for (const auto& plan : graphics::plans::GraphicsBackendPlanStore::load(plansURL))
        if (plan.steamAppID == kRoadApp) return plan;
      return std::nullopt;
    };
    const auto before = planOf();
    ASSERT_TRUE(before) << "the launch preparation made the game's plan before Steam started";
    EXPECT_EQ(before->analysis.api, graphics::plans::GraphicsAPIKind::d3d10Or11);
    // The analysis knows the install by the manifest's own time, unchanged since then.
    EXPECT_TRUE(before->analysisFingerprint && before->analysisFingerprint->manifestLastUpdated);

    const fs::path processLog = steamFolder() / "logs/gameprocess_log.txt";
    const std::string removed = "Remove " + std::to_string(kRoadApp) + " from running list";
    const auto runsEnded = [&] {
      return static_cast<int>(kelmar::testing::occurrences(fileText(processLog), removed));
    };
    // Each start is the Play flow's: the running Steam gets steam://run/ from a second
    // Steam.exe, and the start goes through the wrapper, which asks the application
    // side's gate and starts the game only on its "ok"; the main thread (this one) runs
    // the gate. The game lives about a second, so the flow's looks every 2 s may miss
    // it: once the run has ended, a flow still waiting for it is cancelled.
    gateway.set(&gateway::RuntimeGatewayState::steamBaselineRuntime, runtime);
    gateway::GamePlayCoordinator& play = gateway.gamePlayCoordinator(kRoadApp, std::nullopt);
    for (const auto& entry : std::vector<std::pair<std::string, int>>{{"0", 1}, {"crash", 2}}) {
      const auto& end = entry.first;
      const auto& runs = entry.second;
      kelmar::testing::writeFile(gameFolder() / "road-game-exit.txt", end);
      ASSERT_TRUE(play.play(*before)) << "Play refused in phase " << ui::rawValue(play.phase().kase);
      ASSERT_TRUE(kelmar::testing::testMainThread().runUntil(
          [&] { return runsEnded() >= runs || play.phase().isFailed(); }, kUntilTheTestsLimit))
          << "run " << runs << " never ended; the log:\n" << fileText(processLog);
      ASSERT_FALSE(play.phase().isFailed()) << ui::rawValue(*play.phase().failure);
      using Phase = ui::GamePlayPhase;
      ASSERT_TRUE(kelmar::testing::testMainThread().runUntil(
          [&] { return play.phase() == Phase::idle() || play.phase() == Phase::requested(); }, kUntilTheTestsLimit));
      std::printf("[road] the Play flow %s the game run\n", play.phase() == Phase::idle() ? "followed" : "missed");
      if (play.phase().isBusy()) play.cancel();
      EXPECT_EQ(log.count(kGateConfirmed), static_cast<size_t>(runs)) << logText("input source");
    }

    // Steam put the quoted executable in place of %command%, so the wrapper started the
    // game with the recipe's option; the game is the wrapper's child, tracked as well.
    const std::string processes = fileText(processLog);
    const std::string gamePath = std::string("\\steamapps\\common\\") + kGameFolder + "\\" + kGameExecutable;
    EXPECT_NE(processes.find(std::string(launch::InputSourceLaunchWrapper::kProgramName) + "\" --appid " +
                             std::to_string(kRoadApp) + " -- \"C:\\Program Files (x86)\\Steam" + gamePath + "\" " +
                             kRecipeOption),
              std::string::npos)
        << processes;
    const std::string gameTracked = "tracked process \"C:\\Program Files (x86)\\Steam" + gamePath + "\"";
    const size_t gameStarts = kelmar::testing::occurrences(processes, gameTracked);
    EXPECT_EQ(gameStarts, 2u) << "the game ran behind the wrapper twice:\n" << processes;

    reports::DiagnosticsFailureReportStore aliases(work_.path() / "failure-reports.json", work_.path() / "packages");
    const auto records = historyrefresh::LocalCompatibilityRefresh::refreshFromSteamLogs(
        historyrefresh::LocalCompatibilityRefresh::RefreshLocations::standard(), aliases, runtime,
        std::chrono::system_clock::now());
    std::vector<history::LocalCompatibilityRunRecord> game;
    for (const auto& record : records)
      if (record.steamAppID == kRoadApp) game.push_back(record);
    ASSERT_GE(game.size(), 2u) << "the log:\n" << fileText(processLog);
    const auto sessions = history::LocalCompatibilityRunSessionGrouper::sessions(game);
    ASSERT_EQ(sessions.size(), 2u);
    int failed = 0;
    for (const auto& session : sessions) {
      const auto code = history::LocalCompatibilityRunSessionVerdicts::exitCode(session);
      ASSERT_TRUE(code);
      const bool crashed = *code == static_cast<std::int32_t>(0xC0000005);
      EXPECT_TRUE(crashed || *code == 0) << *code;
      EXPECT_EQ(history::LocalCompatibilityRunSessionVerdicts::hasFailure(session), crashed);
      failed += crashed ? 1 : 0;
    }
    EXPECT_EQ(failed, 1);
    const auto after = planOf();
    ASSERT_TRUE(after);
    // Both runs went through the stable backend, and the crash is a failure of it that
    // no later success answers: the binding records that on the plan.
    for (const auto& session : sessions)
      EXPECT_EQ(graphics::plans::GraphicsBackendPlanStore::sessionBackend(session),
                history::LocalCompatibilityBackend::d3DMetal);
    EXPECT_EQ(before->d3dMetalFailed, false);
    EXPECT_EQ(after->d3dMetalFailed, true) << "the outcome binding did not record the crash on D3DMetal";
    EXPECT_NE(*after, *before) << "the outcome binding changed nothing in the plan";
    const auto flag = [](const std::optional<bool>& value) { return value ? (*value ? "yes" : "no") : "unknown"; };
    std::printf("[road] the plan after the runs: built-in success on record %s, latest decisive outcome a built-in "
                "success %s, built-in Direct3D failed %s; %s\n",
                flag(after->builtinSucceededOnRecord), flag(after->latestDecisiveOutcomeIsBuiltinSuccess),
                flag(after->wineBuiltinD3DFailed), after->reason.c_str());
  }

  // 7. stopSteam leaves no process of the bottle, and the start returns.
  {
    StepTimer timer("7 stopSteam");
    endSession();
  }
  std::printf("[road] %-44s %6.1f s\n", "whole road, stand-ins included",
              std::chrono::duration<double>(Clock::now() - created_).count());
}

}  // namespace
}  // namespace kelmar::app
