// The DirectX redistributable install in a copy of the template prefix with Debian's
// Wine: Steam's installer is the mingw-built DXSETUP stand-in, placed in the bottle's
// Steamworks Shared tree, run through the real Wine layer, stopped and cleaned up by
// the real process handling.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <thread>

#include "async/Cancellation.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "core/WineBottleRuns.h"
#include "core/WineError.h"
#include "graphics/installers/DirectXRedistInstaller.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::graphics::installers {
namespace {

namespace fs = std::filesystem;
namespace DX = DirectXRedistInstaller;
namespace Kit = kelmar::testing::WineTestKit;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;

class DirectXRedistWine : public ::testing::Test {
 protected:
  const std::string id = "steam";
  fs::path prefix;
  fs::path installerFolder;
  core::RuntimeLocator runtime{Kit::standInRuntimeRoot(), core::RuntimeManifest::runtime01()};
  std::vector<library::SteamInstalledGame> games;
  // The installer's runs are judged inside the installer: a failure prints their logs.
  Kit::RunLogs wineLogs{core::AppPaths::logsDir()};

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    prefix = core::BottleManager::bottleURL(id);
    fs::create_directories(prefix.parent_path());
    Kit::copyTemplatePrefix(prefix);
    const fs::path steamRoot = prefix / DX::steamRootRelativePath;
    const fs::path installer = steamRoot / DX::installerRelativePath;
    installerFolder = installer.parent_path();
    fs::create_directories(installerFolder);
    fs::copy_file(Kit::windowsFixtureDir("x86_64") / "DXSETUP.exe", installer);

    // One game that shares the redistributable's depot, one that does not.
    addGame(steamRoot, 480, "\"AppState\"\n{\n\t\"appid\"\t\t\"480\"\n\t\"StateFlags\"\t\t\"4\"\n"
                            "\t\"InstalledDepots\"\n\t{\n\t\t\"481\"\n\t\t{\n\t\t\t\"manifest\"\t\t\"1\"\n\t\t}\n\t}\n"
                            "\t\"SharedDepots\"\n\t{\n\t\t\"228989\"\t\t\"228980\"\n\t}\n}\n");
    addGame(steamRoot, 500, "\"AppState\"\n{\n\t\"appid\"\t\t\"500\"\n\t\"StateFlags\"\t\t\"4\"\n"
                            "\t\"SharedDepots\"\n\t{\n\t\t\"228990\"\t\t\"228980\"\n\t\t\"228988\"\t\t\"228980\"\n\t}\n}\n");
  }
  void TearDown() override { Kit::stopServer(prefix); }

  void addGame(const fs::path& library, std::uint64_t appID, const std::string& manifest) {
    library::SteamInstalledGame game;
    game.appID = appID;
    game.libraryURL = library;
    game.manifestURL = library / ("steamapps/appmanifest_" + std::to_string(appID) + ".acf");
    game.stateFlags = 4;
    writeFile(game.manifestURL, manifest);
    games.push_back(game);
  }

  std::vector<std::string> runLines() {
    std::vector<std::string> lines;
    std::ifstream in(installerFolder / "dxsetup-runs.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::optional<DX::State> record() { return DX::readState(DX::stateURL(prefix)); }
  std::string identity() { return DX::fileIdentity(runtime.wineBinary()); }
};

TEST_F(DirectXRedistWine, SteamsInstallerFillsTheBottleOnce) {
  // The template holds Wine's builtin copies: not the redistributable.
  const auto before = DX::status(prefix, std::nullopt);
  ASSERT_TRUE(before.installerPath);
  EXPECT_EQ(before.system32.at("d3dx9_43.dll"), DX::DLLKind::builtin);
  EXPECT_FALSE(before.isInstalled());

  DX::installIfNeeded(id, prefix, games, runtime);

  const auto lines = runLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("C:\\Program Files (x86)\\Steam\\steamapps\\common\\Steamworks Shared\\_CommonRedist"
                          "\\DirectX\\Jun2010\\DXSETUP.exe"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(" /silent"), std::string::npos) << lines[0];
  const auto after = DX::status(prefix, std::vector<fs::path>{});
  EXPECT_TRUE(after.isInstalled()) << DX::encode(DX::diagnosticsSnapshot(prefix)).dump();
  EXPECT_EQ(record(), (DX::State{identity(), 1, 0, false}));

  // Present now: the next launch runs nothing.
  DX::installIfNeeded(id, prefix, games, runtime);
  EXPECT_EQ(runLines().size(), 1u);
  const auto snapshot = DX::diagnosticsSnapshot(prefix);
  EXPECT_TRUE(snapshot.installerPresent);
  EXPECT_EQ(snapshot.kelmarAttempts, 1);
  EXPECT_EQ(snapshot.kelmarLastExitCode, 0);
}

TEST_F(DirectXRedistWine, AFailedRunIsStoppedAndCounted) {
  writeFile(installerFolder / "dxsetup-exit-status", "5");
  writeFile(installerFolder / "dxsetup-skip-install", "");
  for (int launch = 0; launch < 4; ++launch) DX::installIfNeeded(id, prefix, games, runtime);
  EXPECT_EQ(runLines().size(), 3u);
  EXPECT_EQ(record(), (DX::State{identity(), 3, 5, false}));
  EXPECT_EQ(DX::status(prefix, std::vector<fs::path>{}).system32.at("xinput1_3.dll"), DX::DLLKind::builtin);
}

TEST_F(DirectXRedistWine, AHungInstallerIsEndedAtItsTimeLimit) {
  writeFile(installerFolder / "dxsetup-hang", "");
  std::vector<double> requestedLimits;
  bool standInStarted = false;
  DX::InstallSeams seams;
  // The real run under the limit it is asked for, whose end comes as soon as the
  // stand-in has started and hangs: however long Wine takes to start it, the run is
  // ended while the installer is running, the way its limit ends it (the loader is
  // sent SIGTERM, then SIGKILL, and the run ends as a time-out).
  seams.runMaintenance = [&](const std::string& bottle, const std::vector<std::string>& arguments,
                             const core::WineRuntimeLocating& locator, double timeLimit, std::stop_token stop) {
    requestedLimits.push_back(timeLimit);
    std::stop_source limit;
    std::stop_callback forward(stop, [&limit] { limit.request_stop(); });
    std::jthread watch([&](std::stop_token done) {
      // The stand-in writes its command line before it hangs.
      while (!done.stop_requested() && runLines().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (done.stop_requested()) return;
      standInStarted = true;
      limit.request_stop();
    });
    try {
      return core::WineRunner::runMaintenance(bottle, arguments, locator, timeLimit, {}, limit.get_token());
    } catch (...) {
      if (stop.stop_requested() || !async::isCancellation(std::current_exception())) throw;
      throw core::WineError::timedOut("DXSETUP", timeLimit);
    }
  };
  DX::installIfNeeded(id, prefix, games, runtime, {}, seams);

  EXPECT_EQ(requestedLimits, std::vector<double>{180});
  EXPECT_TRUE(standInStarted);
  EXPECT_EQ(runLines().size(), 1u);
  // Ended at the limit, a time-out with no exit status of its own, then wineboot -k
  // and the lingering-process clean-up confirmed the stop.
  const auto state = record();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->runtimeIdentity, identity());
  EXPECT_EQ(state->attempts, 1);
  EXPECT_FALSE(state->lastExitCode);
  EXPECT_EQ(state->cleanupPending, false);
  EXPECT_FALSE(DX::status(prefix, std::vector<fs::path>{}).isInstalled());
}

}  // namespace
}  // namespace kelmar::graphics::installers
