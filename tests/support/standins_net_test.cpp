// kelmar-standins as scripts/run starts it: it prints the overrides the application
// reads, then "ready"; the services at those addresses answer; the stand-in host root
// and the installer's payload are in place; and it ends when its input closes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "base/ChildProcess.h"
#include "core/BottleManager.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelmar::ChildProcess;

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "http://127.0.0.1:<port>/" to the port.
int portOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

TEST(StandIns, PrintTheOverridesServeThemAndStopWhenTheirInputCloses) {
  const fs::path program = kelmar::testing::binaryDir() / "tests/support/kelmar-standins";
  if (!fs::exists(program)) GTEST_SKIP() << "only a development build has the stand-ins";
  kelmar::testing::TempDir work;
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ChildProcess::Options options;
  options.executable = program;
  options.arguments = {(work.path() / "standins").string()};
  options.environment = ChildProcess::currentEnvironment();
  (*options.environment)["XDG_DATA_HOME"] = (work.path() / "data").string();
  options.standardInput = ChildProcess::Stream::descriptor(input[0]);
  const fs::path out = work.path() / "out.txt";
  FILE* outFile = std::fopen(out.c_str(), "w");
  ASSERT_NE(outFile, nullptr);
  options.standardOutput = ChildProcess::Stream::descriptor(fileno(outFile));
  const fs::path err = work.path() / "err.txt";
  FILE* errFile = std::fopen(err.c_str(), "w");
  ASSERT_NE(errFile, nullptr);
  options.standardError = ChildProcess::Stream::descriptor(fileno(errFile));
  auto standIns = ChildProcess::start(options);
  ::close(input[0]);
  std::fclose(outFile);
  std::fclose(errFile);

  // The kit is assembled from Debian's Wine first; "ready" ends what it prints.
  const auto deadline = std::chrono::steady_clock::now() + 240s;
  while (fileText(out).find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < deadline &&
         !standIns.signaller().hasExited())
    std::this_thread::sleep_for(100ms);
  const std::string printed = fileText(out);
  ASSERT_NE(printed.find("ready\n"), std::string::npos) << printed;
  std::map<std::string, std::string> overrides;
  for (size_t at = 0, end; (end = printed.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = printed.substr(at, end - at);
    if (const auto eq = line.find('='); eq != std::string::npos) overrides[line.substr(0, eq)] = line.substr(eq + 1);
  }
  for (const char* key : {"KELMAR_APP_ENV", "KELMAR_API_BASE_URL", "KELMAR_SUPABASE_URL",
                          "KELMAR_SUPABASE_PUBLISHABLE_KEY", "KELMAR_HOST_ROOT"})
    EXPECT_TRUE(overrides.count(key)) << key << " in\n" << printed;

  httplib::Client service("127.0.0.1", portOf(overrides["KELMAR_API_BASE_URL"]));
  const auto policy = service.Get("/v1/app/update-policy?platform=macos&channel=stable");
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->status, 200);
  const auto feed = service.Get("/v1/runtime/components?platform=macos&channel=stable");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->status, 200);
  EXPECT_NE(feed->body.find("steam-baseline-seed"), std::string::npos);
  httplib::Client signIn("127.0.0.1", portOf(overrides["KELMAR_SUPABASE_URL"]));
  const auto signUp = signIn.Post("/auth/v1/signup", {{"apikey", overrides["KELMAR_SUPABASE_PUBLISHABLE_KEY"]}},
                                  R"({"email":"new@example.com","password":"a long road"})", "application/json");
  ASSERT_TRUE(signUp);
  EXPECT_EQ(signUp->body.find("access_token"), std::string::npos) << "a sign-up waits for its confirmation";
  // The confirmation mail is opened as a browser would, and the kelmar:// address it
  // leads to is printed for the person at the terminal as a command for xdg-open, with
  // the run's own XDG folders, where the application registers itself for that scheme.
  std::string command;
  for (int i = 0; i < 100 && command.empty(); ++i) {
    const std::string error = fileText(err);
    if (const auto at = error.find("xdg-open '"); at != std::string::npos)
      command = error.substr(error.rfind('\n', at) + 1, error.find('\n', at) - error.rfind('\n', at) - 1);
    else
      std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(command.empty()) << fileText(err);
  EXPECT_NE(command.find("XDG_DATA_HOME='" + (work.path() / "data").string() + "' "), std::string::npos) << command;
  const std::string target = command.substr(command.find("xdg-open '") + 10, command.rfind('\'') - command.find("xdg-open '") - 10);
  EXPECT_EQ(target.rfind("kelmar://auth/callback#access_token=", 0), 0u) << command;

  // The Apple graphics policy answers for the environment the stand-ins name, and every
  // component the feed offers is one that installs: NW.js with its release facts, no
  // WineMetalGL.
  const auto apple = service.Get("/v1/runtime/apple-graphics-policy?platform=macos&channel=stable");
  ASSERT_TRUE(apple);
  EXPECT_EQ(apple->status, 200);
  EXPECT_NE(apple->body.find("\"environment\":\"" + overrides["KELMAR_APP_ENV"] + "\""), std::string::npos) << apple->body;
  EXPECT_NE(feed->body.find("nwjsRuntime"), std::string::npos);
  EXPECT_EQ(feed->body.find("winemetalgl"), std::string::npos);

  // Once the stand-in Steam is installed in the application's Steam bottle, its library
  // holds the road's games.
  const fs::path steam = work.path() / "data/Kelmar/bottles" / kelmar::core::BottleManager::kSteamBottleID /
                         "drive_c/Program Files (x86)/Steam";
  kelmar::testing::writeFile(steam / "Steam.exe", "stand-in");
  const fs::path game = steam / "steamapps/common/RoadGame/road-game.exe";
  const auto installed = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(game) && std::chrono::steady_clock::now() < installed) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::is_regular_file(game));
  EXPECT_TRUE(fs::is_regular_file(steam / "steamapps/appmanifest_3100420.acf"));
  EXPECT_NE(fileText(steam / "steamapps/libraryfolders.vdf").find("\"3100421\""), std::string::npos);

  EXPECT_TRUE(fs::is_regular_file(fs::path(overrides["KELMAR_HOST_ROOT"]) / "Library/Apple/usr/libexec/oah/libRosettaRuntime"));
  EXPECT_TRUE(fs::is_regular_file(work.path() / "data/Kelmar/runtime/steam-installer/SteamSetup.exe"));

  ::close(input[1]);
  const auto exit = standIns.waitFor(30s);
  ASSERT_TRUE(exit) << "still running after its input closed";
  EXPECT_EQ(*exit, (ChildProcess::Exit{false, 0})) << fileText(err);
}

}  // namespace
