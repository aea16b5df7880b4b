// Steam's client under real Wine on the test display: the stand-in Steam.exe and its
// steamwebhelper.exe in a copied prefix give a snapshot with both processes owned, the
// Steam window and its frame, a client ready for the user and the webhelper as the
// main one; the updater probe sees the bootstrap log grow.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/WindowList.h"
#include "steam/SpawnedProcess.h"
#include "steam/SteamLaunchWatchdog.h"
#include "steam/SteamProcessMonitorSnapshots.h"
#include "steam/SteamWindowLocator.h"
#include "support/SteamStandIns.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace fs = std::filesystem;
using namespace kelmar::steam;
namespace Monitor = kelmar::steam::SteamProcessMonitor;
namespace WineTestKit = kelmar::testing::WineTestKit;
namespace StandIns = kelmar::testing::SteamStandIns;
using kelmar::testing::SpawnedProcess;
using kelmar::testing::TempDir;

namespace {

// Wine brings processes and windows up on its own schedule, visible only from outside:
// ask again until the answer is the wanted one. No limit of its own: a loaded machine
// took longer than any fixed one, and ctest's limit ends a wait that never ends. A
// wait ends early once `ended` tells that nothing can change the answer any more.
template <class F, class Ended>
auto eventuallyAnswer(F ask, Ended ended) {
  auto answer = ask();
  while (!answer.second && !ended()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    answer = ask();
  }
  return answer.first;
}

// What a bottle with no process of its own may still show: a Wine process of a
// neighbouring test that starts or ends while it is read may be anyone's, and the
// monitor counts it as one it cannot verify.
bool ownsNothing(const std::optional<SteamProcessSnapshot>& snapshot) {
  return !snapshot || (snapshot->processCount == 0 && !snapshot->steamPID && snapshot->hasUnverifiedProcesses);
}

}  // namespace

TEST(SteamClientSnapshot, StandInClientIsOwnedReadyAndOnScreen) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "the session fixture provides the display";
  TempDir temp;
  const fs::path prefix = temp / "steam";
  WineTestKit::copyTemplatePrefix(prefix);
  const fs::path steam = prefix / StandIns::kSteamFolderInPrefix;
  fs::create_directories(steam);
  fs::copy_file(StandIns::steamExe(), steam / "Steam.exe");
  fs::copy_file(StandIns::steamWebHelperExe(), steam / "steamwebhelper.exe");

  const auto before = SteamLaunchActivityProbe::snapshot(prefix);
  EXPECT_FALSE(before.bootstrapLog);
  EXPECT_TRUE(ownsNothing(Monitor::snapshotSync(prefix, nullptr))) << "nothing runs in the new bottle";

  SpawnedProcess client(WineTestKit::wineBinary(),
                        {WineTestKit::wineBinary().string(), "C:\\Program Files (x86)\\Steam\\Steam.exe"},
                        {{"WINEPREFIX=" + prefix.string(), "WINEDEBUG=" + std::string(kelmar::testing::WineTestKit::kWineDebug), "WINEDLLOVERRIDES=mscoree,mshtml="}});
  ASSERT_FALSE(client.execFailed());
  struct Stop {
    fs::path folder, prefix;
    ~Stop() {
      std::ofstream(folder / StandIns::kQuitRequestFile) << "";
      WineTestKit::stopServer(prefix);
    }
  } stop{steam, prefix};
  // The client runs until it is asked to quit: once it has ended, no wait below can end well.
  const auto clientEnded = [&client] { return client.ended(); };
  const auto clientEnding = [&client] {
    return "the stand-in client ended, signal " + std::to_string(client.endingSignal());
  };

  // The client appends to its bootstrap log while it runs: the probe sees the log
  // appear, then grow.
  const auto started = eventuallyAnswer([&] {
    auto probe = SteamLaunchActivityProbe::snapshot(prefix);
    return std::make_pair(probe, probe.bootstrapLog && probe.bootstrapLog->size > 0);
  }, clientEnded);
  ASSERT_TRUE(started.bootstrapLog) << clientEnding();
  const auto sources = SteamLaunchActivityProbe::activitySources(std::nullopt, std::nullopt, before, started);
  EXPECT_NE(std::find(sources.begin(), sources.end(), SteamLaunchActivitySource::updaterLog), sources.end());

  Monitor::OwnershipCache cache;
  const auto ready = eventuallyAnswer([&] {
    auto snapshot = Monitor::snapshotSync(prefix, &cache);
    // A snapshot taken while a neighbour's Wine process could not be read is asked again,
    // and so is one taken while Wine starts the web helper: for an instant the forks it
    // makes on the way are copies of the client, named as it is, and counted.
    return std::make_pair(snapshot, snapshot && snapshot->isReadyForUser() && snapshot->steamPID &&
                                        !snapshot->hasUnverifiedProcesses && snapshot->processCount == 2);
  }, clientEnded);
  ASSERT_FALSE(client.ended()) << clientEnding() << " before it was ready";
  ASSERT_TRUE(ready) << "no snapshot of the stand-in client";
  ASSERT_TRUE(ready->isReadyForUser());
  EXPECT_FALSE(ready->hasUnverifiedProcesses);
  EXPECT_EQ(ready->processCount, 2);
  ASSERT_TRUE(ready->steamPID && ready->webhelperPID);
  EXPECT_NE(*ready->steamPID, *ready->webhelperPID);
  ASSERT_TRUE(ready->window);
  // The snapshot's window is the frontmost sizeable one of the bottle's Steam processes:
  // the client's "Steam" or, when it stands in front, the web helper's sign-in window.
  const bool clientWindow = ready->window->ownerPID == ready->steamPID;
  EXPECT_TRUE(clientWindow || ready->window->ownerPID == ready->webhelperPID);
  EXPECT_EQ(ready->window->title, clientWindow ? "Steam" : "Sign in to Steam");
  EXPECT_GT(ready->window->width, 80);
  EXPECT_EQ(ready->foregroundCandidatePIDs().front(), ready->window->ownerPID);
  EXPECT_TRUE(ready->uptime.has_value());

  // The client keeps logging while it runs: the probe sees the log grow past what it saw.
  const auto grown = eventuallyAnswer([&] {
    auto probe = SteamLaunchActivityProbe::snapshot(prefix);
    return std::make_pair(probe, SteamLaunchActivityProbe::fileAdvanced(started.bootstrapLog, probe.bootstrapLog));
  }, clientEnded);
  EXPECT_TRUE(SteamLaunchActivityProbe::fileAdvanced(started.bootstrapLog, grown.bootstrapLog));

  // The owners of sizeable windows include the client; the frame of the client process is
  // its window's (the web helper's sign-in window may stand in front of it).
  const auto owners = Monitor::windowOwnerProcessIDsIfAvailable();
  ASSERT_TRUE(owners);
  EXPECT_TRUE(owners->contains(*ready->steamPID));
  const auto windows = kelmar::platform::WindowList::onScreenWindows();
  const auto frame = SteamWindowLocator::steamWindowFrame(windows, {*ready->window->ownerPID},
                                                          {{0, 0, 1280, 1024}});
  ASSERT_TRUE(frame);
  EXPECT_EQ(static_cast<int>(frame->width), ready->window->width);
  EXPECT_EQ(static_cast<int>(frame->height), ready->window->height);

  // Another bottle sees none of it.
  EXPECT_TRUE(ownsNothing(Monitor::snapshotSync(temp / "other", nullptr)));
}
