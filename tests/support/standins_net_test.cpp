// kelmar-standins as scripts/run starts it: it prints the overrides the application
// reads, then "ready"; the services at those addresses answer, the upload endpoint
// printing each report it takes; a mailed link waits, unfollowed, for the printed
// command, which follows it and hands its address to the running application through
// the application's own forward-only start; the printed --next-run command sets a road
// game's next end; the stand-in host root holds only outside things (no fact of this
// host) and the installer's payload is in place; and it ends when its input closes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "async/MainThread.h"
#include "base/ChildProcess.h"
#include "core/BottleManager.h"
#include "platform/URLSchemeForwarding.h"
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

// Where the application reads facts of the host through the host root, as the design's
// host keeps them and as this one does: Rosetta's marker, the system's version, the
// machine's identity, memory and heat, the fonts, the graphics framework, the people's
// folders. Under a stand-in root each is absent or this host's own, never planted.
constexpr const char* kHostFactPaths[] = {
    "/Library/Apple/usr/libexec/oah/libRosettaRuntime",
    "/System/Library/CoreServices/SystemVersion.plist",
    "/etc/os-release",
    "/usr/lib/os-release",
    "/etc/machine-id",
    "/proc/meminfo",
    "/proc/pressure/memory",
    "/sys/class/thermal",
    "/System/Library/Fonts",
    "/Library/Fonts",
    "/usr/share/fonts",
    "/etc/fonts",
    "/System/Library/Frameworks/Metal.framework",
    "/Users",
    "/home",
};

// What a stand-in host root holds beyond the outside things it may stand in for (a
// mounted vendor's image under Volumes) and links to this host's own folders: every
// host-fact path that is not this host's own, every file planted elsewhere, every link
// to somewhere else. Empty for a root that holds only outside things.
std::vector<std::string> hostFactsPlantedIn(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const char* fact : kHostFactPaths) {
    const fs::path under = root / (fact + 1);
    if (!fs::exists(fs::symlink_status(under, ec))) continue;
    if (!fs::exists(fact) || !fs::equivalent(under, fact, ec)) found.push_back(fact);
  }
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(root);
    if (it->is_symlink(ec)) {
      if (fs::read_symlink(it->path(), ec) != fs::path("/") / relative) found.push_back(relative.string() + " (a link)");
    } else if (!it->is_directory(ec) && *relative.begin() != "Volumes") {
      found.push_back(relative.string());
    }
  }
  return found;
}

// The check sees a fact planted: a marker, a copy of the system's version in place of
// the link to the host's own folder, a link to another folder.
TEST(StandIns, AHostRootWithAPlantedHostFactIsCaught) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {"outside things only", [](const fs::path&) {}, {}},
      {"Rosetta's marker",
       [](const fs::path& root) {
         kelmar::testing::writeFile(root / "Library/Apple/usr/libexec/oah/libRosettaRuntime", "placeholder\n");
       },
       {"/Library/Apple/usr/libexec/oah/libRosettaRuntime", "Library/Apple/usr/libexec/oah/libRosettaRuntime"}},
      {"a system version of its own",
       [](const fs::path& root) {
         fs::remove(root / "etc");
         kelmar::testing::writeFile(root / "etc/os-release", "NAME=\"Stand-in OS\"\n");
       },
       {"/etc/os-release", "etc/os-release"}},
      {"a link elsewhere",
       [](const fs::path& root) {
         fs::remove(root / "proc");
         fs::create_symlink(root / "Volumes", root / "proc");
       },
       {"proc (a link)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kelmar::testing::TempDir root;
    kelmar::testing::writeFile(root / "Volumes/Toolkit/redist/lib/external/libd3dshared.dylib", "placeholder\n");
    for (const char* name : {"etc", "proc"}) fs::create_symlink(fs::path("/") / name, root / name);
    c.plant(root.path());
    auto found = hostFactsPlantedIn(root.path());
    std::sort(found.begin(), found.end());
    auto expected = c.found;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
  }
}

// "http://127.0.0.1:<port>/" to the port.
int portOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// The first line of `text` holding `marker`, once the stand-ins printed it.
std::string printedLine(const fs::path& file, const std::string& marker) {
  for (int i = 0; i < 100; ++i) {
    const std::string text = fileText(file);
    if (const auto at = text.find(marker); at != std::string::npos) {
      const auto start = text.rfind('\n', at) + 1;
      const auto end = text.find('\n', at);
      if (end != std::string::npos) return text.substr(start, end - start);
    }
    std::this_thread::sleep_for(100ms);
  }
  return {};
}

// A printed command run as a person runs it: in a shell of a second terminal, with
// only what the line itself sets beyond the plain environment.
ChildProcess::Exit runPrinted(const std::string& command, std::string* errors = nullptr) {
  ChildProcess::Options options;
  options.executable = "/bin/sh";
  options.arguments = {"-c", command};
  options.environment = ChildProcess::currentEnvironment();
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
                           "DISPLAY", "WAYLAND_DISPLAY"})
    options.environment->erase(name);
  options.standardError = ChildProcess::Stream::capture();
  auto child = ChildProcess::start(options);
  const auto exit = child.waitFor(60s);
  if (errors) *errors = child.standardError();
  return exit.value_or(ChildProcess::Exit{true, 9});
}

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
  // The run's own link socket, where the test plays the running application.
  const fs::path runtime = work.path() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  (*options.environment)["XDG_RUNTIME_DIR"] = runtime.string();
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
  // The mail's link is printed unfollowed, with the command that follows it: the
  // account stays unconfirmed until the person runs that command.
  const std::string mail = printedLine(err, "mail to new@example.com (signup): ");
  ASSERT_FALSE(mail.empty()) << fileText(err);
  const std::string command = printedLine(err, " --follow ");
  ASSERT_FALSE(command.empty()) << fileText(err);
  EXPECT_NE(command.find("XDG_DATA_HOME='" + (work.path() / "data").string() + "' "), std::string::npos) << command;
  EXPECT_NE(command.find("XDG_RUNTIME_DIR='" + runtime.string() + "' "), std::string::npos) << command;
  const auto passwordSignIn = [&] {
    return signIn.Post("/auth/v1/token?grant_type=password", {{"apikey", overrides["KELMAR_SUPABASE_PUBLISHABLE_KEY"]}},
                       R"({"email":"new@example.com","password":"a long road"})", "application/json");
  };
  {
    const auto early = passwordSignIn();
    ASSERT_TRUE(early);
    EXPECT_NE(early->body.find("email_not_confirmed"), std::string::npos) << "nothing confirms itself: " << early->body;
  }
  // Without a running application the command says so and fails, keeping the link.
  std::string said;
  EXPECT_EQ(runPrinted(command, &said), (ChildProcess::Exit{false, 1})) << said;
  EXPECT_NE(said.find("no running Kelmar"), std::string::npos) << said;
  // With one, the link is followed and its address reaches it through the
  // application's forward-only start.
  // The application of the run's own folders: its home names its link socket.
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (work.path() / "data").c_str(), 1);
  std::vector<std::string> delivered;
  const char* self[] = {"kelmar"};
  ASSERT_TRUE(kelmar::platform::URLSchemeForwarding::startReceiving(
      1, self, [&](const std::string& link) { delivered.push_back(link); }));
  EXPECT_EQ(runPrinted(command, &said), (ChildProcess::Exit{false, 0})) << said;
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return !delivered.empty(); }, 10s));
  kelmar::platform::URLSchemeForwarding::stopReceiving();
  EXPECT_EQ(delivered.front().rfind("kelmar://auth/callback#access_token=", 0), 0u) << delivered.front();
  {
    const auto confirmed = passwordSignIn();
    ASSERT_TRUE(confirmed);
    EXPECT_NE(confirmed->body.find("access_token"), std::string::npos) << confirmed->body;
  }
  // The application's forward-only start, as the followed link ran it, alone: with
  // nobody listening it fails and starts nothing.
  const fs::path application = kelmar::testing::binaryDir() / "src/app/kelmar";
  EXPECT_EQ(runPrinted("XDG_RUNTIME_DIR='" + runtime.string() + "' '" + application.string() +
                           "' --forward-only 'kelmar://auth/callback#access_token=x'",
                       &said),
            (ChildProcess::Exit{false, 1}))
      << said;
  EXPECT_NE(said.find("no running Kelmar took the link"), std::string::npos) << said;

  // The upload endpoint takes a report and prints one line for it.
  const auto upload = service.Post("/v1/diagnostics/upload", {{"Authorization", "Bearer t"}},
                                   R"({"uploadIdempotencyKey":"k1","files":[]})", "application/json");
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status, 201) << upload->body;
  const std::string received = printedLine(err, "kelmar-standins: report ");
  EXPECT_NE(received.find("report remote-1 received (40 bytes)"), std::string::npos) << fileText(err);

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
  const fs::path harborFolder = steam / "steamapps/common/HarborLights";
  // The installer lays the games out one after the other: both are there before the
  // switch names either.
  const auto installed = std::chrono::steady_clock::now() + 30s;
  while (!(fs::exists(game) && fs::is_directory(harborFolder)) && std::chrono::steady_clock::now() < installed)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::is_regular_file(game));
  EXPECT_TRUE(fs::is_regular_file(steam / "steamapps/appmanifest_3100420.acf"));
  EXPECT_NE(fileText(steam / "steamapps/libraryfolders.vdf").find("\"3100421\""), std::string::npos);

  // The printed switch sets how a named game's next run ends; a wrong name or end is
  // refused and sets nothing.
  // The command is its line alone (pasted whole, it runs); the hint is a comment line.
  std::string nextRun = printedLine(err, " --next-run 'Road Game' crash");
  ASSERT_FALSE(nextRun.empty()) << fileText(err);
  EXPECT_TRUE(nextRun.ends_with(" --next-run 'Road Game' crash")) << nextRun;
  EXPECT_TRUE(printedLine(err, "exit=<N>").starts_with("  # ")) << fileText(err);
  nextRun = nextRun.substr(nextRun.find_first_not_of(' '));
  EXPECT_EQ(runPrinted(nextRun, &said), (ChildProcess::Exit{false, 0})) << said;
  EXPECT_EQ(fileText(game.parent_path() / "road-game-next-exit.txt"), "crash\n");
  const std::string harbor = nextRun.substr(0, nextRun.find("'Road Game'")) + "'Harbor Lights' exit=3";
  EXPECT_EQ(runPrinted(harbor, &said), (ChildProcess::Exit{false, 0})) << said;
  EXPECT_EQ(fileText(harborFolder / "road-game-next-exit.txt"), "3\n");
  const std::string prefix = nextRun.substr(0, nextRun.find("'Road Game'"));
  EXPECT_EQ(runPrinted(prefix + "'No Such Game' crash", &said), (ChildProcess::Exit{false, 2})) << said;
  EXPECT_EQ(runPrinted(prefix + "'Road Game' exit=soon", &said), (ChildProcess::Exit{false, 2})) << said;
  EXPECT_EQ(fileText(game.parent_path() / "road-game-next-exit.txt"), "crash\n");

  // The host root holds the vendor's toolkit image and nothing this host answers itself.
  const fs::path hostRoot = overrides["KELMAR_HOST_ROOT"];
  EXPECT_TRUE(fs::is_directory(hostRoot / "Volumes"));
  EXPECT_EQ(hostFactsPlantedIn(hostRoot), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_regular_file(work.path() / "data/Kelmar/runtime/steam-installer/SteamSetup.exe"));

  ::close(input[1]);
  const auto exit = standIns.waitFor(30s);
  ASSERT_TRUE(exit) << "still running after its input closed";
  EXPECT_EQ(*exit, (ChildProcess::Exit{false, 0})) << fileText(err);
}

}  // namespace
