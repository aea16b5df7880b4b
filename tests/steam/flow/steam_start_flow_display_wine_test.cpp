// The Steam start flow under real Wine on the test display: a copied template prefix as
// the Steam bottle, the stand-in installer served over HTTPS from a loopback server
// whose own certificate authority the download trusts, and the stand-in Steam.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "RawHTTPServer.h"
#include "SteamStandIns.h"
#include "TestSupport.h"
#include "WineTestKit.h"
#include "async/Cancellation.h"
#include "base/Json.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/BottleRebuild.h"
#include "core/RuntimeManifest.h"
#include "core/WineBottleRuns.h"
#include "host/FontInstaller.h"
#include "host/SteamInstaller.h"
#include "net/URLSession.h"
#include "platform/UserDefaults.h"
#include "steam/flow/GameLauncher.h"
#include "steam/HighResolutionMode.h"
#include "steam/flow/SteamBaselineFlowChecks.h"
#include "steam/flow/SteamBaselineFlowError.h"
#include "steam/SpawnedProcess.h"

namespace {

namespace fs = std::filesystem;
namespace kit = kelmar::testing::WineTestKit;
namespace standIns = kelmar::testing::SteamStandIns;
namespace core = kelmar::core;
namespace host = kelmar::host;
namespace steam = kelmar::steam;
using kelmar::testing::RawHTTPServer;
using kelmar::testing::TempDir;
using kelmar::testing::TestTLSIdentity;

bool flowEventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

// Waits until `condition` holds, however long a loaded machine takes; ctest's limit ends
// a wait that never ends.
void flowUntil(const std::function<bool()>& condition) {
  while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The file's bytes; empty when it cannot be read (a /proc entry of a process that ended).
std::string startFlowFileText(const fs::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::exception&) {
    return {};
  }
}

// Processes started with WINEPREFIX=prefix (Windows programs and the wineserver alike).
int processesOfPrefix(const fs::path& prefix, const std::string& nameSuffix = "") {
  int count = 0;
  const std::string wanted = "WINEPREFIX=" + prefix.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = startFlowFileText(entry.path() / "cmdline");
    command = command.substr(0, command.find('\0'));
    if (!nameSuffix.empty() && (command.size() < nameSuffix.size() ||
                                strcasecmp(command.c_str() + command.size() - nameSuffix.size(), nameSuffix.c_str()) != 0))
      continue;
    const std::string environment = startFlowFileText(entry.path() / "environ");
    size_t at = 0;
    while (at < environment.size()) {
      size_t end = environment.find('\0', at);
      if (end == std::string::npos) end = environment.size();
      if (environment.compare(at, end - at, wanted) == 0) {
        ++count;
        break;
      }
      at = end + 1;
    }
  }
  return count;
}

// The stand-in runtime of the Wine test kit, as a runtime the caller prepared.
class KitRuntime : public core::WineRuntimeLocating {
 public:
  fs::path wineBinary() const override { return kit::wineBinary(); }
  std::vector<fs::path> dxvkDLLs() const override { return {}; }
  core::MoltenVKRuntime moltenVKRuntime() const override { return {}; }
  std::map<std::string, std::string> wineEnvironmentOverrides() const override { return {}; }
  std::unique_ptr<core::WineRuntimeLocating> clone() const override { return std::make_unique<KitRuntime>(*this); }
};

class SteamStartFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    bottle = core::AppPaths::bottlesDir() / "steam";
    kit::copyTemplatePrefix(bottle);
    // The fonts count as installed, so the start needs no font downloads.
    std::vector<std::string> names;
    for (const auto& archive : host::FontInstaller::defaultArchives()) names.push_back(archive.name);
    kelmar::testing::writeFile(host::FontInstaller::installedMarkerURL(bottle), nlohmann::json(names).dump());

    identity = TestTLSIdentity::create(tls.path());
    server = std::make_unique<RawHTTPServer>(identity);
    const std::string installer = startFlowFileText(standIns::steamSetupExe());
    server->setFallback([installer](const RawHTTPServer::Request& request) -> RawHTTPServer::Answer {
      if (request.target == "/client/installer/SteamSetup.exe")
        return RawHTTPServer::http(200, installer, {{"Content-Type", "application/octet-stream"}});
      return RawHTTPServer::http(404, "");
    });
    kelmar::platform::UserDefaults::standard().set(host::SteamInstaller::kInstallerURLKey,
                                                   server->url("/client/installer/SteamSetup.exe"));
    transport = kelmar::net::URLSession::trusting(identity.certificate.string());
    host::SteamInstaller::setTransportForTesting(transport.get());
    ::setenv(std::string(standIns::kSteamExitStatusVariable).c_str(), "9", 1);
  }
  void TearDown() override {
    host::SteamInstaller::setTransportForTesting(nullptr);
    ::unsetenv(std::string(standIns::kSteamExitStatusVariable).c_str());
    kit::stopServer(bottle);
  }

  steam::GameLauncher::LaunchOptions options(std::function<void(steam::SteamLaunchPhase)> progress = {}) {
    steam::GameLauncher::LaunchOptions o;
    o.preset = host::Preset::steamGateway();
    o.runtimeDir = core::AppPaths::runtimeDir();
    o.manifest = core::RuntimeManifest::runtime01();
    o.runtimeLocator = std::make_shared<KitRuntime>();
    o.progress = std::move(progress);
    return o;
  }

  steam::GameLauncher::StopOptions stopOptions() {
    steam::GameLauncher::StopOptions o;
    o.preset = host::Preset::steamGateway();
    o.runtimeDir = core::AppPaths::runtimeDir();
    o.manifest = core::RuntimeManifest::runtime01();
    o.runtimeLocator = std::make_shared<KitRuntime>();
    return o;
  }

  fs::path steamFolder() const { return bottle / standIns::kSteamFolderInPrefix; }
  bool steamIsUp() const { return fs::exists(steamFolder() / "logs" / "bootstrap_log.txt") &&
                                  processesOfPrefix(bottle, "steamwebhelper.exe") > 0; }

  TempDir tls;
  TestTLSIdentity identity;
  std::unique_ptr<RawHTTPServer> server;
  std::unique_ptr<kelmar::net::URLSession> transport;
  fs::path bottle;
};

TEST_F(SteamStartFlow, AFirstStartInstallsSteamReportsItsStepsAndReturnsSteamsStatus) {
  std::mutex mutex;
  std::vector<steam::SteamLaunchPhase> phases;
  auto run = std::async(std::launch::async, [&] {
    return steam::GameLauncher::launch(options([&](steam::SteamLaunchPhase phase) {
      std::lock_guard lock(mutex);
      phases.push_back(phase);
    }));
  });
  ASSERT_TRUE(flowEventually([&] { return steamIsUp() || run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  if (run.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    try {
      ADD_FAILURE() << "the start ended early with status " << run.get();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the start ended early: " << e.what();
    }
    return;
  }
  kelmar::testing::writeFile(steamFolder() / standIns::kQuitRequestFile, "");
  EXPECT_EQ(run.get(), 9);

  using P = steam::SteamLaunchPhase;
  EXPECT_EQ(phases, (std::vector<P>{P::selectingRuntime, P::stoppingStaleProcesses, P::preparingContainer,
                                    P::installingFonts, P::installingSteam, P::stoppingStaleProcesses, P::startingSteam}));
  // The installer came over HTTPS once, was cached, and the client is in place.
  EXPECT_EQ(server->requests().size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(host::SteamInstaller::cachedInstallerURL(core::AppPaths::runtimeDir())));
  EXPECT_TRUE(host::SteamInstaller::isInstalled(bottle));
  const auto attempt = host::SteamInstaller::lastAttempt(bottle);
  ASSERT_TRUE(attempt);
  EXPECT_EQ(attempt->step, "installer_exited");
  EXPECT_EQ(attempt->exitCode, 0);
  EXPECT_EQ(startFlowFileText(bottle / ".kelmar-env.json"), "{}");
}

// The first start from an empty data folder makes the bottle itself. On a host that
// runs 64-bit code only it ends at once with the host's own error, which offers no
// rebuild; elsewhere it makes the bottle, installs the stand-in Steam and runs it.
TEST_F(SteamStartFlow, AStartFromAnEmptyDataFolderMakesTheBottleOrNamesWhatTheHostLacks) {
  kit::stopServer(bottle);
  kit::removePrefixCopy(bottle);
  for (const auto& entry : fs::directory_iterator(core::AppPaths::runtimeDir())) fs::remove_all(entry.path());
  // Only the fonts count as installed: they would come from the network.
  std::vector<std::string> names;
  for (const auto& archive : host::FontInstaller::defaultArchives()) names.push_back(archive.name);
  kelmar::testing::writeFile(host::FontInstaller::installedMarkerURL(bottle), nlohmann::json(names).dump());

  auto run = std::async(std::launch::async, [&] { return steam::GameLauncher::launch(options()); });
  if (!kit::host32BitSupport().runs32BitCode) {
    try {
      run.get();
      ADD_FAILURE() << "the start succeeded on a host without 32-bit code";
    } catch (const steam::SteamBaselineFlowError& e) {
      EXPECT_EQ(e.kase(), steam::SteamBaselineFlowError::Case::hostCannotRun32BitCode) << e.description();
      EXPECT_EQ(e.description(),
                "This computer can run only 64-bit programs, but Windows Steam needs 32-bit programs, so Kelmar "
                "cannot set it up here.");
      EXPECT_FALSE(steam::SteamBaselineFlow::retryRebuildsEnvironment(std::current_exception(), bottle,
                                                                      core::BottleManager::backupsDir()));
    }
    EXPECT_FALSE(fs::exists(bottle / "system.reg")) << "no bottle is made that could not run Steam";
    EXPECT_TRUE(server->requests().empty());
    return;
  }
  ASSERT_TRUE(flowEventually([&] { return steamIsUp() || run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         std::chrono::seconds(300)));
  ASSERT_NE(run.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the start ended early";
  kelmar::testing::writeFile(steamFolder() / standIns::kQuitRequestFile, "");
  EXPECT_EQ(run.get(), 9);
  EXPECT_TRUE(steam::SteamBaselineFlow::checkPrefix(bottle).isComplete());
  EXPECT_TRUE(host::SteamInstaller::isInstalled(bottle));
}

TEST_F(SteamStartFlow, StopEndsSteamAndLeavesNoProcessOfTheBottle) {
  auto run = std::async(std::launch::async, [&] { return steam::GameLauncher::launch(options()); });
  // Up, or the start ended: the test never leaves while the start runs, whose future
  // would wait for its Wine run when it goes away.
  const auto ended = [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  flowUntil([&] { return steamIsUp() || ended(); });
  ASSERT_FALSE(ended()) << "the start ended early";
  steam::GameLauncher::stop(stopOptions());
  EXPECT_EQ(processesOfPrefix(bottle), 0);
  // The start returns once its Wine run has ended, with whatever status Steam had.
  run.wait();
  try {
    run.get();
  } catch (...) {
  }
}

// A Windows program whose bottle nobody can tell (no WINEPREFIX, no Wine server folder
// open; an orphan wineserver of another prefix looks the same) used to fail every stop
// with "did not stop" and nothing named. It is not the bottle's: the stop succeeds and
// leaves it running.
TEST_F(SteamStartFlow, AStopSucceedsBesideAProcessOfNoKnownBottle) {
  kelmar::testing::SpawnedProcess stray("/bin/sleep", {"stray.exe", "300"}, {{"WINEPREFIX="}});
  ASSERT_FALSE(stray.execFailed());
  EXPECT_NO_THROW(steam::GameLauncher::stop(stopOptions()));
  EXPECT_FALSE(stray.ended());
  EXPECT_EQ(processesOfPrefix(bottle), 0);
}

TEST_F(SteamStartFlow, CancellingTheStartEndsTheWineRun) {
  std::stop_source cancel;
  auto run = std::async(std::launch::async, [&] { return steam::GameLauncher::launch(options(), cancel.get_token()); });
  ASSERT_TRUE(flowEventually([&] { return steamIsUp(); }));
  cancel.request_stop();
  EXPECT_THROW(run.get(), kelmar::CancellationError);
  // The flow's own Wine run (Steam.exe) is ended; what Steam left behind is the stop's
  // clean-up's to end.
  EXPECT_TRUE(flowEventually([&] { return processesOfPrefix(bottle, "Steam.exe") == 0; }));
  steam::GameLauncher::stop(stopOptions());
  EXPECT_EQ(processesOfPrefix(bottle), 0);
}

TEST_F(SteamStartFlow, HighResolutionOnAndOffRoundTripsTheRegistry) {
  const KitRuntime runtime;
  auto exportKey = [&](const std::string& key) { return core::WineRunner::exportRegistryKey(key, "steam", runtime); };
  auto values = [&] {
    return steam::HighResolutionMode::values(core::WineRegistrySnapshot::capture(
        {steam::HighResolutionMode::kMacDriverKey, steam::HighResolutionMode::kDesktopKey}, std::nullopt, true,
        exportKey));
  };
  const auto before = values();

  steam::SteamBaselineFlow::reconcileHighResolutionMode(true, "steam", bottle, runtime);
  const auto on = values();
  EXPECT_EQ(on.at("RetinaMode"), "\"y\"");
  EXPECT_EQ(on.at("LogPixels"), "dword:000000c0");
  auto state = steam::HighResolutionMode::loadState(bottle);
  ASSERT_TRUE(state.original);
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_TRUE(state.history.back().enabled);
  EXPECT_FALSE(state.restartPending) << "the session was ended and the debt cleared";

  steam::SteamBaselineFlow::reconcileHighResolutionMode(false, "steam", bottle, runtime);
  EXPECT_EQ(values(), before) << "switching off puts back exactly what was there";
  state = steam::HighResolutionMode::loadState(bottle);
  EXPECT_FALSE(state.original);
  ASSERT_EQ(state.history.size(), 2u);
  EXPECT_FALSE(state.history.back().enabled);
  EXPECT_FALSE(state.external);
}

}  // namespace
