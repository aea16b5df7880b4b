// The self-update driver with the real framework over a loopback service: the feed
// under the service's base address, a signed package, and the launch gate.
#include <gtest/gtest.h>

#include <mutex>

#include "async/MainThread.h"
#include "selfupdate/AppAutoUpdater.h"
#include "platform/Bundle.h"
#include "selfupdate/SelfUpdateTestKit.h"
#include "platform/SystemLog.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

using kelmar::selfupdate::AppAutoUpdater;
using Gate = kelmar::selfupdate::AppAutoUpdater::LaunchGate;
using kelmar::testing::LoopbackServer;
using kelmar::testing::TempDir;
using kelmar::testing::testMainThread;
namespace Kit = kelmar::testing::SelfUpdateTestKit;
using namespace std::chrono_literals;

namespace {

// Sets no controller factory, timing hook or clock, so the driver builds its real framework and
// real time passes. Only the server, the bundle and the answers about Steam are supplied by the
// test.
class DriverOverLoopback : public ::testing::Test {
 protected:
  // The bundle carries build 411 and the public half of the test's key, so a feed offering 412 is
  // newer and a package signed with that key is accepted.
  void SetUp() override {
    kelmar::testing::writeFile(bundleDir / "Kelmar.app/Contents/Info.json",
                               R"({"CFBundleIdentifier": "app.kelmar.Kelmar", "CFBundleShortVersionString": "1.3",
                                   "CFBundleVersion": "411", "SUPublicEDKey": ")" +
                                   key.publicKeyBase64() + "\"}");
    kelmar::platform::Bundle::setMainForTesting(bundleDir / "Kelmar.app");
    kelmar::platform::SystemLog::setSinkForTesting([this](const kelmar::platform::SystemLog::Entry& e) {
      std::lock_guard lock(logMutex);
      log.push_back(e.message);
    });
    package = "a signed update package";
    // The handler reads feed when a request arrives, not when it is registered. Tests can
    // therefore fill it in after the server has started, which they must, because the item's
    // address contains the server's base address.
    server.server().Get("/api/v1/app/appcast.xml", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(feed, "application/rss+xml");
    });
    server.server().Get("/files/Kelmar-412.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package, "application/zip");
    });
    server.start();
    // The base address ends in a slash, so adding "api" gives a base with a path. The driver
    // appends /v1/app/appcast.xml to it, which has to match the route registered above.
    updater.setServiceSettingsProvider([this] { return AppAutoUpdater::ServiceSettings{"prod", server.baseURL() + "api"}; });
    updater.steamIsRunning = [](std::function<void(bool)> answer) { answer(false); };
  }
  void TearDown() override {
    testMainThread().drain();
    kelmar::platform::SystemLog::setSinkForTesting(nullptr);
    kelmar::platform::Bundle::setMainForTesting(std::nullopt);
  }

  // Short poll and restart times keep the test quick, while the two 10 s limits leave room for
  // real requests. A failed ASSERT here leaves just this helper, and the calling test carries on.
  void runGate() {
    bool finished = false;
    updater.runLaunchGate(kelmar::async::Seconds(10), kelmar::async::Seconds(10), 10ms, 10ms,
                          [](std::function<void(bool)> answer) { answer(true); }, [&] { finished = true; });
    ASSERT_TRUE(testMainThread().runUntil([&] { return finished; }, std::chrono::seconds(20)));
  }
  // Looks for a part of a message, unlike an exact match, so tests need not repeat the full error
  // text.
  bool loggedContaining(const std::string& text) {
    std::lock_guard lock(logMutex);
    for (const auto& line : log) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  Kit::SigningKey key;
  TempDir bundleDir;
  LoopbackServer server;
  AppAutoUpdater updater;
  std::string feed;
  std::string package;
  std::mutex logMutex;
  std::vector<std::string> log;
};

}  // namespace

TEST_F(DriverOverLoopback, SignedUpdateIsFoundDownloadedAndHandedToTheInstallerAtLaunch) {
  feed = Kit::appcast({{"412", "1.4", server.baseURL() + "files/Kelmar-412.zip", key.signBase64(package), std::nullopt}});
  std::vector<Gate> gates;
  std::optional<std::string> readySeen;
  auto token = updater.observe([&] {
    // The ready build is cleared again when the installer refuses, so it is copied while it is
    // visible; checking it after the gate could come too late.
    if (updater.readyBuild()) readySeen = updater.readyBuild();
    if (updater.launchGate() != Gate::checking && (gates.empty() || gates.back() != updater.launchGate())) {
      gates.push_back(updater.launchGate());
    }
  });
  updater.start();
  ASSERT_TRUE(updater.isRunning());
  runGate();
  EXPECT_EQ(updater.incomingVersion(), "1.4.412");
  EXPECT_EQ(readySeen, "412");
  EXPECT_TRUE(loggedContaining("Kelmar app update: update 1.4 (412) ready"));
  EXPECT_TRUE(loggedContaining("Kelmar app update: installing the downloaded update at launch"));
  ASSERT_FALSE(gates.empty());
  EXPECT_EQ(gates.back(), Gate::done);
  // Searches for the restarting gate instead of comparing the whole sequence, because whether
  // downloading is seen first depends on real timing.
  EXPECT_NE(std::find(gates.begin(), gates.end(), Gate::restarting), gates.end());
  // This host's installer refuses; the cycle ends and nothing stays ready.
  ASSERT_TRUE(testMainThread().runUntil([&] { return loggedContaining("cannot install"); }, std::chrono::seconds(10)));
  EXPECT_EQ(updater.readyBuild(), std::nullopt);
}

// The bundle trusts one key and the package is signed with another. The update is still found and
// its version recorded, because the signature can be checked only once the package has arrived;
// the mismatch then keeps it from becoming ready.
TEST_F(DriverOverLoopback, BadlySignedUpdateNeverBecomesReady) {
  Kit::SigningKey stranger;
  feed = Kit::appcast({{"412", "1.4", server.baseURL() + "files/Kelmar-412.zip", stranger.signBase64(package), std::nullopt}});
  bool everReady = false;
  // Once true it stays true, so even a ready state that appears briefly and is withdrawn again
  // fails the test.
  auto token = updater.observe([&] { everReady = everReady || updater.readyBuild().has_value(); });
  updater.start();
  runGate();
  EXPECT_EQ(updater.launchGate(), Gate::done);
  EXPECT_FALSE(everReady);
  EXPECT_EQ(updater.incomingVersion(), "1.4.412");
  EXPECT_TRUE(loggedContaining("signature does not match"));
  EXPECT_FALSE(loggedContaining("installing the downloaded update at launch"));
}
