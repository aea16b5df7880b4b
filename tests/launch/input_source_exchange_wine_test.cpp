// The input-source exchange end to end: the launch wrapper, installed into a copied
// prefix from the build's bundle, runs under Debian's Wine in front of a stand-in game
// while this process plays the application's side: a scripted host that polls the
// `requests` folder, accepts a request only through the production parser and
// answers it atomically with the scripted bytes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/AtomicFile.h"
#include "launch/D3D12On7GuardService.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "support/LaunchWrapperEnvironment.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
namespace Wrapper = kelmar::launch::InputSourceLaunchWrapper;
using kelmar::launch::D3D12On7GuardService;

const std::string kExchangeToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kExchangeWrapper = R"(C:\kelmar-input-source\kelmar-input-source-launch.exe)";
const std::string kExchangeGame = R"(C:\game\input-source-game.exe)";
const std::string kExchangeRecord = R"(C:\game\started.txt)";

// What the host saw of one request.
struct SeenRequest {
  std::string nonce;
  std::string body;
  std::optional<std::uint64_t> appID;  // as the production parser read it
};

// The application's side of one run: every poll round lists the folder, reads each
// fresh request as the gate does and, when the parser accepts it, writes the scripted
// answer (none when absent) and removes the request.
class ScriptedInputSourceHost {
 public:
  ScriptedInputSourceHost(fs::path folder, std::optional<std::string> answer)
      : folder_(std::move(folder)), answer_(std::move(answer)) {}

  void round() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
      const fs::path path = entry.path();
      if (path.extension() != ".req" || !Wrapper::validNonce(path.stem().string())) continue;
      const std::string nonce = path.stem().string();
      if (alreadySeen(nonce)) continue;
      const auto body = D3D12On7GuardService::safeRead(path, 160);
      if (!body) continue;  // not complete yet, or not a file for us
      seen.push_back({nonce, *body, Wrapper::requestAppID(*body, nonce, kExchangeToken)});
      if (!seen.back().appID || !answer_) continue;
      kelmar::AtomicFile::write(folder_ / (nonce + ".ack"), *answer_);
      Wrapper::removeAnsweredRequest(path);
    }
  }

  std::vector<SeenRequest> seen;

 private:
  bool alreadySeen(const std::string& nonce) const {
    for (const auto& request : seen) {
      if (request.nonce == nonce) return true;
    }
    return false;
  }

  fs::path folder_;
  std::optional<std::string> answer_;
};

// The environment of one wrapper run, as Steam would give it; absent values are unset.
struct ExchangeEnvironment {
  std::optional<std::string> grant = kExchangeToken;
  std::optional<std::string> steamAppId = "620";
};

class InputSourceExchangeInPrefix : public ::testing::Test {
 protected:
  kelmar::testing::TempDir temp;
  fs::path prefix = temp / "prefix";
  fs::path root;
  fs::path requests;

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    Kit::copyTemplatePrefix(prefix);
    // The application's own installation, from the bundle this build assembled.
    Wrapper::install(prefix);
    root = Wrapper::directory(prefix);
    requests = root / "requests";
    fs::create_directory(requests);
    fs::create_directories(prefix / "drive_c/game");
    fs::copy_file(Kit::windowsFixtureDir("x86_64") / "input-source-game.exe",
                  prefix / "drive_c/game/input-source-game.exe");
  }
  void TearDown() override { Kit::stopServer(prefix); }

  fs::path gameRecord() const { return prefix / "drive_c/game/started.txt"; }

  // Runs the wrapper with `arguments` while `host` answers, until the wrapper ends.
  Kit::WineResult runWrapper(const std::vector<std::string>& arguments, const ExchangeEnvironment& environment,
                             ScriptedInputSourceHost& host) {
    kelmar::testing::setLaunchWrapperEnvironment(environment.grant, environment.steamAppId);
    std::vector<std::string> command{kExchangeWrapper};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto run = std::async(std::launch::async, [&] { return Kit::runWine(prefix, command); });
    // The wrapper's end is the event; the host polls between checks, as the gate does.
    while (run.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) host.round();
    return run.get();
  }

  std::vector<std::string> requestFolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(requests)) names.push_back(entry.path().filename().string());
    return names;
  }
};

std::vector<std::string> gameArguments(int exitStatus) {
  return {kExchangeGame, "--record=" + kExchangeRecord, "--exit=" + std::to_string(exitStatus), "two words"};
}

struct AnswerCase {
  const char* name;
  std::optional<std::string> answer;  // what the host writes; absent: no answer at all
  bool started;
  ExchangeEnvironment environment{};
  std::string appID = "620";
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class InputSourceAnswers : public InputSourceExchangeInPrefix, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(InputSourceAnswers, OnlyOkStartsTheGameWhoseStatusPassesThrough) {
  const AnswerCase& c = GetParam();
  ScriptedInputSourceHost host(requests, c.answer);
  std::vector<std::string> arguments{"--appid", c.appID, "--"};
  for (const auto& argument : gameArguments(7)) arguments.push_back(argument);

  const auto result = runWrapper(arguments, c.environment, host);
  SCOPED_TRACE("stderr:\n" + result.standardError);

  // Exactly one request, in the three-line form, accepted by the application's parser.
  ASSERT_EQ(host.seen.size(), 1u);
  const SeenRequest& request = host.seen.front();
  EXPECT_EQ(request.body, kExchangeToken + "\n620\n" + request.nonce + "\n");
  EXPECT_EQ(request.appID, std::optional<std::uint64_t>(620));

  if (c.started) {
    EXPECT_EQ(result.exitStatus, 7) << result.standardError;
    ASSERT_TRUE(fs::exists(gameRecord()));
    // The game got everything after " -- " unchanged as its command line.
    const std::string record = kelmar::testing::readFile(gameRecord());
    EXPECT_EQ(record.substr(0, record.find('\n')),
              kExchangeGame + " --record=" + kExchangeRecord + " --exit=7 \"two words\"");
  } else {
    EXPECT_EQ(result.exitStatus, 124) << result.standardError;
    EXPECT_FALSE(fs::exists(gameRecord()));
  }
  // Whatever the answer, the wrapper leaves nothing behind (the host left the request
  // in place when it did not answer).
  EXPECT_EQ(requestFolderEntries(), std::vector<std::string>{});
  // Nothing but the exchange: the wrapper writes no line of its own in this mode.
  EXPECT_EQ(result.standardError, "");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, InputSourceAnswers,
    ::testing::Values(AnswerCase{"Ok", "ok\n", true},
                      // The number of the command line is written without its leading zeros.
                      AnswerCase{"OkWithLeadingZeros", "ok\n", true, {}, "000620"},
                      // Only the value of SteamAppId counts in this mode.
                      AnswerCase{"OkWithLettersAfterSteamAppId", "ok\n", true, {kExchangeToken, "620abc"}},
                      AnswerCase{"No", "no\n", false}, AnswerCase{"OkWithoutLineFeed", "ok", false},
                      AnswerCase{"OkWithMore", "ok\nok\n", false}, AnswerCase{"Empty", "", false},
                      AnswerCase{"Garbage", "\xff\xfe\n", false},
                      // The host stays silent: the wrapper gives up after its 10 s.
                      AnswerCase{"NoAnswer", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each run draws its own nonce: the host takes only names of 32 lower-case hex
// characters, and two runs never share one.
TEST_F(InputSourceExchangeInPrefix, EachRunNamesItsRequestWithAFreshNonce) {
  ScriptedInputSourceHost host(requests, "ok\n");
  std::vector<std::string> arguments{"--appid", "620", "--"};
  for (const auto& argument : gameArguments(0)) arguments.push_back(argument);
  for (int run = 0; run < 2; ++run) {
    const auto result = runWrapper(arguments, {}, host);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  }
  ASSERT_EQ(host.seen.size(), 2u);
  EXPECT_NE(host.seen[0].nonce, host.seen[1].nonce);
}

// A wrapper of another session: the application's parser refuses its request, so no
// answer comes and the game does not start.
TEST_F(InputSourceExchangeInPrefix, ARequestWithAnotherSessionsGrantGetsNoAnswer) {
  ScriptedInputSourceHost host(requests, "ok\n");
  const std::string otherGrant(64, 'a');
  std::vector<std::string> arguments{"--appid", "620", "--"};
  for (const auto& argument : gameArguments(0)) arguments.push_back(argument);

  const auto result = runWrapper(arguments, {otherGrant, "620"}, host);

  ASSERT_EQ(host.seen.size(), 1u);
  EXPECT_EQ(host.seen.front().body, otherGrant + "\n620\n" + host.seen.front().nonce + "\n");
  EXPECT_EQ(host.seen.front().appID, std::nullopt);
  EXPECT_EQ(result.exitStatus, 124) << result.standardError;
  EXPECT_FALSE(fs::exists(gameRecord()));
  EXPECT_EQ(requestFolderEntries(), std::vector<std::string>{});
}

// Refusals before any request: each ends with its status, writes no file and starts
// nothing, although the host would answer "ok".
TEST_F(InputSourceExchangeInPrefix, RefusedRunsWriteNoRequestAndStartNothing) {
  const std::string record = "--record=" + kExchangeRecord;
  const struct {
    const char* why;
    std::vector<std::string> arguments;
    ExchangeEnvironment environment;
    int status;
  } cases[] = {
      {"no arguments", {}, {}, 120},
      {"unknown mode", {"--run", "620", "--", kExchangeGame}, {}, 120},
      {"mode names are case-sensitive", {"--AppId", "620", "--", kExchangeGame}, {}, 120},
      {"a runtime mode that does not exist", {"--runtime", "bogus", "--", kExchangeGame}, {}, 120},
      {"app ID 0", {"--appid", "0", "--", kExchangeGame}, {}, 120},
      {"no app ID", {"--appid", "--", kExchangeGame}, {}, 120},
      {"a sign before the app ID", {"--appid", "+620", "--", kExchangeGame}, {}, 120},
      {"letters after the app ID", {"--appid", "620x", "--", kExchangeGame}, {}, 120},
      {"an app ID beyond 64 bits", {"--appid", "18446744073709551616", "--", kExchangeGame}, {}, 120},
      {"no separator", {"--appid", "620", kExchangeGame}, {}, 120},
      {"another separator", {"--appid", "620", "-", kExchangeGame}, {}, 120},
      {"no command", {"--appid", "620", "--"}, {}, 120},
      {"no grant", {"--appid", "620", "--", kExchangeGame, record}, {std::nullopt, "620"}, 121},
      {"a grant of 63 characters", {"--appid", "620", "--", kExchangeGame, record}, {kExchangeToken.substr(1), "620"}, 121},
      {"a grant of 65 characters", {"--appid", "620", "--", kExchangeGame, record}, {kExchangeToken + "0", "620"}, 121},
      {"an upper-case grant", {"--appid", "620", "--", kExchangeGame, record}, {"A" + kExchangeToken.substr(1), "620"}, 121},
      {"no SteamAppId", {"--appid", "620", "--", kExchangeGame, record}, {kExchangeToken, std::nullopt}, 121},
      {"an empty SteamAppId", {"--appid", "620", "--", kExchangeGame, record}, {kExchangeToken, ""}, 121},
      {"another game's SteamAppId", {"--appid", "620", "--", kExchangeGame, record}, {kExchangeToken, "621"}, 121},
      {"a SteamAppId of 32 characters", {"--appid", "620", "--", kExchangeGame, record}, {kExchangeToken, std::string(29, '0') + "620"}, 121},
      {"a SteamAppId beyond 64 bits", {"--appid", "18446744073709551615", "--", kExchangeGame, record},
       {kExchangeToken, "99999999999999999999"}, 121},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScriptedInputSourceHost host(requests, "ok\n");
    const auto result = runWrapper(c.arguments, c.environment, host);
    EXPECT_EQ(result.exitStatus, c.status) << result.standardError;
    EXPECT_TRUE(host.seen.empty());
    EXPECT_EQ(requestFolderEntries(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(gameRecord()));
  }
}

// Where no request can be published (the folder is missing) the wrapper gives up.
TEST_F(InputSourceExchangeInPrefix, ARequestThatCannotBePublishedEndsTheRun) {
  fs::remove(requests);
  ScriptedInputSourceHost host(requests, "ok\n");
  const auto result = runWrapper({"--appid", "620", "--", kExchangeGame, "--record=" + kExchangeRecord}, {}, host);
  EXPECT_EQ(result.exitStatus, 123) << result.standardError;
  EXPECT_FALSE(fs::exists(gameRecord()));
  EXPECT_FALSE(fs::exists(requests));
}

// A command that cannot be started: the answer was yes, so the status says why.
TEST_F(InputSourceExchangeInPrefix, AGameThatCannotStartGives125) {
  ScriptedInputSourceHost host(requests, "ok\n");
  const auto result = runWrapper({"--appid", "620", "--", R"(C:\game\missing-game.exe)"}, {}, host);
  EXPECT_EQ(result.exitStatus, 125) << result.standardError;
  EXPECT_EQ(host.seen.size(), 1u);
  EXPECT_EQ(requestFolderEntries(), std::vector<std::string>{});
}

}  // namespace
