// The Steam network environment detector over fixture logs: Steam's logs in a bottle
// (modification time, the launch window, the classifier's gap filter, signatures
// within one line) and the application's run logs (name stamp, bottle part, header).
#include <gtest/gtest.h>

#include <ctime>

#include "diagnosticsources/SteamNetworkEnvironmentDetector.h"
#include "support/TestSupport.h"

namespace kelmar::diagnostics {
namespace {

namespace Detector = diagnosticsources::SteamNetworkEnvironmentDetector;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using std::chrono::seconds;

std::string formatted(Clock::time_point at, const char* format, bool utc) {
  const std::time_t t = Clock::to_time_t(at);
  std::tm tm{};
  if (utc) gmtime_r(&t, &tm);
  else localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

// Steam's own stamp, in local time.
std::string stamp(Clock::time_point at) { return formatted(at, "[%Y-%m-%d %H:%M:%S] ", false); }
// A run log name's stamp, "yyyyMMdd'T'HHmmss'Z'" in UTC.
std::string nameStamp(Clock::time_point at) { return formatted(at, "%Y%m%dT%H%M%SZ", true); }

void setModified(const fs::path& path, Clock::time_point at) {
  fs::last_write_time(path, std::chrono::file_clock::from_sys(at));
}

class SteamNetworkEnvironmentDetectorTest : public ::testing::Test {
 protected:
  fs::path log(const std::string& name) { return bottle_.path() / "drive_c/Program Files (x86)/Steam/logs" / name; }
  void writeLog(const std::string& name, const std::string& text, Clock::time_point modified) {
    testing::writeFile(log(name), text);
    setModified(log(name), modified);
  }
  bool connectivity(const Detector::ClassifierHooks& hooks = {}) {
    return Detector::indicatesConnectivityFailure(launch_, bottle_.path(), now_, hooks);
  }

  testing::TempDir bottle_;
  const Clock::time_point now_ = std::chrono::floor<seconds>(Clock::now());
  const Clock::time_point launch_ = now_ - seconds(60);
};

TEST_F(SteamNetworkEnvironmentDetectorTest, SteamLogsWithinTheLaunchWindow) {
  EXPECT_FALSE(connectivity());
  // Modified one second before the launch: not read at all.
  writeLog("connection_log.txt", stamp(now_ - seconds(30)) + "LogonFailure No Connection\n", launch_ - seconds(1));
  EXPECT_FALSE(connectivity());
  // Written before the launch: outside the window.
  writeLog("console_log.txt", stamp(launch_ - seconds(300)) + "Transport Error\n", now_);
  EXPECT_FALSE(connectivity());
  // A signature must lie within one line.
  writeLog("bootstrap_log.txt", stamp(now_ - seconds(20)) + "PingWebSocketCM to cm1\n" + stamp(now_ - seconds(19)) + "fail\n",
           now_);
  EXPECT_FALSE(connectivity());
  writeLog("cef_log.txt", stamp(now_ - seconds(10)) + "PingWebSocketCM to cm1 FAILED\n", now_);
  EXPECT_TRUE(connectivity());
}

TEST_F(SteamNetworkEnvironmentDetectorTest, TheClassifiersGapFilterSeesTheWindowedText) {
  const std::string inGap = stamp(now_ - seconds(30)) + "Transport Error\n";
  writeLog("webhelper.txt", stamp(now_ - seconds(40)) + "Shutdown\n" + inGap, now_);
  std::vector<std::string> seen;
  Detector::ClassifierHooks hooks;
  hooks.removingShutdownGaps = [&](std::string_view text) {
    seen.emplace_back(text);
    return std::string();
  };
  EXPECT_FALSE(connectivity(hooks));
  ASSERT_EQ(seen.size(), 1u);  // the one log that exists, once
  EXPECT_NE(seen.back().find("Transport Error"), std::string::npos);
  // The classifier's own filter: what a closing Steam wrote does not count, what the
  // next Steam wrote after its startup does.
  EXPECT_FALSE(connectivity());
  writeLog("webhelper.txt",
           stamp(now_ - seconds(40)) + "Shutdown\n" + inGap + stamp(now_ - seconds(20)) + "Startup - updater built\n" +
               stamp(now_ - seconds(10)) + "Transport Error\n",
           now_);
  EXPECT_TRUE(connectivity());
}

TEST_F(SteamNetworkEnvironmentDetectorTest, AClockSetBackLeavesNoWindow) {
  writeLog("connection_log.txt", stamp(now_ - seconds(30)) + "SteamServerConnectFailure\n", now_);
  EXPECT_TRUE(connectivity());
  EXPECT_FALSE(Detector::indicatesConnectivityFailure(launch_, bottle_.path(), launch_ - seconds(5), {}));
}

TEST(SteamNetworkEnvironmentRuntimeCrash, RunLogsOfTheLaunch) {
  testing::TempDir logs;
  const auto start = std::chrono::floor<seconds>(Clock::now()) - seconds(30);
  const std::string header = "argv=C:\\Program Files (x86)\\Steam\\STEAM.EXE -silent\n";
  Detector::ClassifierHooks hooks;
  hooks.containsRuntimeAbort = [](std::string_view text) { return text.find("runtime abort") != std::string::npos; };
  auto crashed = [&](Clock::time_point launch) {
    return Detector::indicatesRuntimeCrash(launch, logs.path(), start + seconds(60), hooks);
  };

  EXPECT_FALSE(Detector::indicatesRuntimeCrash(start, logs / "missing", start, hooks));
  testing::writeFile(logs / (nameStamp(start) + "-wineboot-steam-x1.log"), header + "runtime abort\n");
  testing::writeFile(logs / (nameStamp(start) + "-steam-tool.log"), "argv=C:\\windows\\regedit.exe\nruntime abort\n");
  testing::writeFile(logs / (nameStamp(start) + "-steam-ok.log"), header + "all fine\n");
  testing::writeFile(logs / (nameStamp(start) + "-steam-crash.txt"), header + "runtime abort\n");
  EXPECT_FALSE(crashed(start));

  testing::writeFile(logs / (nameStamp(start) + "-steam-crash.log"), header + "runtime abort\n");
  // The launch start is cut to whole seconds.
  EXPECT_TRUE(crashed(start + std::chrono::milliseconds(900)));
  EXPECT_FALSE(crashed(start + seconds(1)));
  // Without the classifier's test nothing counts.
  EXPECT_FALSE(Detector::indicatesRuntimeCrash(start, logs.path(), start + seconds(60), {}));
}

TEST(SteamNetworkEnvironmentAdvice, FollowsTheFindingAndIsTranslated) {
  EXPECT_FALSE(Detector::shouldAdviseNetworkEnvironment(false, steam::SteamLaunchActivitySource::updaterLog));
  EXPECT_TRUE(Detector::shouldAdviseNetworkEnvironment(true, std::nullopt));
  EXPECT_NE(Detector::connectivityAdvice().find("Steam"), std::string::npos);
  EXPECT_EQ(Detector::defaultSteamPrefixURL().filename(), "steam");
}

}  // namespace
}  // namespace kelmar::diagnostics
