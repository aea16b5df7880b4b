// The launch wrapper's NW.js mode under Debian's Wine in a copied prefix, against a
// scripted host of the `nwjs-requests` folder: the request it writes, the receipt it
// leaves after "ok", and which program it starts (or refuses to start) for each answer.
// The managed runtime's nw.exe is the stand-in game copied under C:\kelmar-managed-nwjs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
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

const std::string kNWToken = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
const std::string kNWWrapper = R"(C:\kelmar-input-source\kelmar-input-source-launch.exe)";
// The blank in the folder name forces quotes around the program in the command line, which the
// expectations below spell out.
const std::string kNWGame = R"(C:\game dir\input-source-game.exe)";
// One folder below the managed root, the depth at which a program is accepted. Tests use paths
// above and below that depth as refusals.
const std::string kNWManaged = R"(C:\kelmar-managed-nwjs\sdk-0.112.0\nw.exe)";
// Without blanks, so the arguments that carry them need no quotes.
const std::string kNWGameRecord = R"(C:\game.txt)";
const std::string kNWManagedRecord = R"(C:\managed.txt)";
constexpr const char* kNWAccount = "12345";

// What the host saw of one request, and the answer it wrote.
struct NWSeen {
  // The nonce is taken from the file name, not from the body, so a test can check that the two
  // agree.
  std::string nonce;
  std::string body;
};

// Answers each new `.req` with what `answerFor` gives (none: no answer), writing it
// atomically and removing the request, as the application's NW.js host does.
class ScriptedNWJSHost {
 public:
  using Answer = std::function<std::optional<std::string>(const NWSeen&)>;
  ScriptedNWJSHost(fs::path folder, Answer answerFor) : folder_(std::move(folder)), answerFor_(std::move(answerFor)) {}

  // Makes one pass over the folder and returns; runWrapper calls it repeatedly while the wrapper
  // runs. A folder that cannot be opened gives an empty pass, as the error code replaces the
  // exception.
  void round() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
      const fs::path path = entry.path();
      // Skips answers, receipts and files with a name that is not a valid nonce, so that only
      // finished requests are read.
      if (path.extension() != ".req" || !Wrapper::validNonce(path.stem().string())) continue;
      const std::string nonce = path.stem().string();
      // Each nonce is handled once. This matters when no answer was given: the request then stays
      // in the folder and would otherwise be recorded again on each pass.
      bool known = false;
      for (const auto& s : seen) known = known || s.nonce == nonce;
      if (known) continue;
      // Reads at most 0x20000 bytes, that is 128 KiB. A request that cannot be read is not marked
      // as seen, so a later pass tries it again.
      const auto body = D3D12On7GuardService::safeRead(path, 0x20000);
      if (!body) continue;
      // Recorded before the answer is asked for, so that a request left without an answer still
      // counts as seen.
      seen.push_back({nonce, *body});
      const auto answer = answerFor_(seen.back());
      if (!answer) continue;
      // The answer is in place before the request is removed, and the atomic write keeps the
      // wrapper from reading half of it.
      kelmar::AtomicFile::write(folder_ / (nonce + ".ack"), *answer);
      Wrapper::removeAnsweredRequest(path);
    }
  }

  std::vector<NWSeen> seen;

 private:
  fs::path folder_;
  Answer answerFor_;
};

// Builds an "ok" answer: the word, the program path, then the full command line with the program
// in quotes and the arguments after it. The working directory becomes a fourth line only when
// given. Nothing is validated, since several tests need an answer that the wrapper must refuse.
std::string okAnswer(const std::string& program, const std::string& arguments,
                     const std::optional<std::string>& directory = std::nullopt) {
  std::string answer = "ok\n" + program + "\n\"" + program + "\" " + arguments + "\n";
  if (directory) answer += *directory + "\n";
  return answer;
}

// Each test gets its own copy of the template prefix, with the wrapper installed, the game and the
// managed program in place, and an active Steam user set.
class NWJSModeInPrefix : public ::testing::Test {
 protected:
  kelmar::testing::TempDir temp;
  fs::path prefix = temp / "prefix";
  fs::path requests;

  // The order matters: the prefix has to exist before the wrapper is installed into it, and the
  // wrapper's folder before nwjs-requests, because create_directory does not create parents.
  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    Kit::copyTemplatePrefix(prefix);
    Wrapper::install(prefix);
    requests = Wrapper::directory(prefix) / "nwjs-requests";
    fs::create_directory(requests);
    const fs::path game = Kit::windowsFixtureDir("x86_64") / "input-source-game.exe";
    fs::create_directories(prefix / "drive_c/game dir");
    fs::copy_file(game, prefix / "drive_c/game dir/input-source-game.exe");
    fs::create_directories(prefix / "drive_c/kelmar-managed-nwjs/sdk-0.112.0/bin");
    fs::copy_file(game, prefix / "drive_c/kelmar-managed-nwjs/sdk-0.112.0/nw.exe");
    // A copy two levels below the managed root. It exists so that refusing this path is due to the
    // rule on depth and not to a missing file.
    fs::copy_file(game, prefix / "drive_c/kelmar-managed-nwjs/sdk-0.112.0/bin/nw.exe");
    setActiveUser(kNWAccount);
  }
  // Runs before the members are destroyed, so the Wine server of this prefix is stopped before its
  // temporary folder is deleted.
  void TearDown() override { Kit::stopServer(prefix); }

  // Writes the value with Wine's own reg program, so the wrapper finds it in the registry as it
  // would Steam's. The value is decimal text stored as a REG_DWORD. It returns after reg has
  // ended, which one test relies on to change the user in the middle of a request.
  void setActiveUser(const std::string& value) {
    const auto result = Kit::runWine(prefix, {"reg", "add", R"(HKCU\Software\Valve\Steam\ActiveProcess)", "/v",
                                              "ActiveUser", "/t", "REG_DWORD", "/d", value, "/f"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  }

  // Runs the wrapper to its end while serving its requests. By default the grant and SteamAppId
  // fit the explicit arguments; passing nullopt for either tests a start without it. The
  // environment is set before the wrapper is started.
  Kit::WineResult runWrapper(const std::vector<std::string>& arguments, ScriptedNWJSHost& host,
                             const std::optional<std::string>& grant = kNWToken,
                             const std::optional<std::string>& steamAppId = std::string("620")) {
    kelmar::testing::setLaunchWrapperEnvironment(grant, steamAppId);
    std::vector<std::string> command{kNWWrapper};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // Wine runs on a second thread while this one polls the host about every five milliseconds.
    // The host and its list of requests are thus touched by the test's thread alone and need no
    // lock. The lambda holds references to locals, which is sound because get() waits for it
    // before they go.
    auto run = std::async(std::launch::async, [&] { return Kit::runWine(prefix, command); });
    while (run.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) host.round();
    return run.get();
  }

  // The explicit form names the app and the account itself. The game would end with status 7, so
  // that status in a result means the original command ran.
  std::vector<std::string> explicitArguments(const std::string& account = kNWAccount) const {
    return {"--runtime", "nwjs", "--appid", "620", "--account", account, "--",
            kNWGame,     "--record=" + kNWGameRecord, "--exit=7"};
  }
  // The automatic form gives neither app nor account; the wrapper has to take them from SteamAppId
  // and the active user.
  std::vector<std::string> automaticArguments() const {
    return {"--runtime", "nwjs-auto", "--", kNWGame, "--record=" + kNWGameRecord, "--exit=7"};
  }

  // Maps a path on drive C to the prefix: the first three characters are dropped and backslashes
  // turned round, so C:\game.txt becomes drive_c/game.txt below it. The drive letter is not looked
  // at.
  fs::path hostPath(const std::string& windowsPath) const {
    std::string rest = windowsPath.substr(3);
    for (char& c : rest) c = c == '\\' ? '/' : c;
    return prefix / "drive_c" / rest;
  }
  // The two lines the stand-in records: its command line and its working directory.
  std::optional<std::vector<std::string>> record(const std::string& windowsPath) const {
    // No file means that the program did not run, which is why absence is a result here and not a
    // failure.
    const fs::path path = hostPath(windowsPath);
    if (!fs::exists(path)) return std::nullopt;
    const std::string text = kelmar::testing::readFile(path);
    const auto lines = Wrapper::bodyLines(text);
    return std::vector<std::string>(lines.begin(), lines.end());
  }
  // A receipt is named after its request's nonce with the ending .done; no value means that none
  // was written.
  std::optional<std::string> receipt(const std::string& nonce) const {
    const fs::path path = requests / (nonce + ".done");
    if (!fs::exists(path)) return std::nullopt;
    return kelmar::testing::readFile(path);
  }
  // Lists whatever is left, whichever its ending, so that a forgotten request or answer shows up
  // as well as a receipt.
  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(requests)) names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(NWJSModeInPrefix, ExplicitOkRunsTheManagedProgramAndLeavesAReceipt) {
  ScriptedNWJSHost host(requests, [](const NWSeen&) {
    return okAnswer(kNWManaged, "--record=" + kNWManagedRecord + " --exit=3 app.nw");
  });
  const auto result = runWrapper(explicitArguments(), host);
  ASSERT_EQ(host.seen.size(), 1u);
  const NWSeen& request = host.seen.front();

  // The eight lines: token, app, nonce, account, active user, directory, command.
  const auto lines = Wrapper::bodyLines(request.body);
  // Seven lines have content. The eighth is the empty text after the final line feed, so checking
  // that it is empty also checks that the body ends properly.
  ASSERT_EQ(lines.size(), 8u) << request.body;
  EXPECT_EQ(lines[0], kNWToken);
  EXPECT_EQ(lines[1], "620");
  EXPECT_EQ(lines[2], request.nonce);
  EXPECT_EQ(lines[3], kNWAccount);
  EXPECT_EQ(lines[4], kNWAccount);
  EXPECT_FALSE(lines[5].empty());
  EXPECT_EQ(lines[6], "\"" + kNWGame + "\" --record=" + kNWGameRecord + " --exit=7");
  EXPECT_EQ(lines[7], "");

  // Status 3 belongs to the managed program and 7 to the game, so the wrapper passes on the status
  // of the program it really started.
  EXPECT_EQ(result.exitStatus, 3) << result.standardError;
  EXPECT_FALSE(record(kNWGameRecord));
  const auto managed = record(kNWManagedRecord);
  ASSERT_TRUE(managed);
  EXPECT_EQ((*managed)[0], "\"" + kNWManaged + "\" --record=" + kNWManagedRecord + " --exit=3 app.nw");
  // Without a fourth line it runs in the wrapper's own directory.
  EXPECT_EQ((*managed)[1], std::string(lines[5]));
  // The receipt repeats the token and nonce, then names the event and the status of the child.
  EXPECT_EQ(receipt(request.nonce), kNWToken + "\n" + request.nonce + "\nchild_exit\n3\n");
  // The host removed the request but leaves its answer, so an empty folder apart from the receipt
  // means that the wrapper deleted the answer after reading it.
  EXPECT_EQ(folderEntries(), std::vector<std::string>{request.nonce + ".done"});
}

// The directory given is neither the wrapper's nor the program's own folder, so the recorded value
// can only come from the answer. No --exit is passed, hence status 0.
TEST_F(NWJSModeInPrefix, AFourthLineIsTheManagedProgramsWorkingDirectory) {
  ScriptedNWJSHost host(requests, [](const NWSeen&) {
    return okAnswer(kNWManaged, "--record=" + kNWManagedRecord, std::string(R"(C:\kelmar-managed-nwjs)"));
  });
  const auto result = runWrapper(explicitArguments(), host);
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  const auto managed = record(kNWManagedRecord);
  ASSERT_TRUE(managed);
  EXPECT_EQ((*managed)[1], R"(C:\kelmar-managed-nwjs)");
}

// The explicit form has no fallback: an answer that is not a valid "ok" starts neither the managed
// program nor the original game.
TEST_F(NWJSModeInPrefix, ExplicitRunsStartNothingWithoutAValidOk) {
  const std::string arguments = "--record=" + kNWManagedRecord;
  // The rejected programs include two that exist, the copy two levels down and the game itself, so
  // it is the path that is judged. The row with the parent folder fails even though its text
  // begins with the managed root. The NUL is added as a one-character string, because a literal
  // would end there.
  const struct {
    const char* why;
    std::optional<std::string> answer;
  } cases[] = {
      {"pass is for the automatic form", "pass\n"},
      {"flags are for the automatic form", "flags\n--foo\n"},
      {"no", "no\n"},
      {"a program two levels down", okAnswer(R"(C:\kelmar-managed-nwjs\sdk-0.112.0\bin\nw.exe)", arguments)},
      {"a program outside the managed root", okAnswer(kNWGame, arguments)},
      {"a parent folder", okAnswer(R"(C:\kelmar-managed-nwjs\..\nw.exe)", arguments)},
      {"a program without a folder", okAnswer(R"(C:\kelmar-managed-nwjs\nw.exe)", arguments)},
      {"another program name", okAnswer(R"(C:\kelmar-managed-nwjs\sdk-0.112.0\nw.exe.bat)", arguments)},
      {"no command line", "ok\n" + kNWManaged + "\n"},
      {"no final line feed", "ok\n" + kNWManaged + "\n" + kNWManaged},
      {"a NUL byte", std::string("ok\n") + kNWManaged + "\n" + kNWManaged + std::string(1, '\0') + "\n"},
      {"too short", "ok\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScriptedNWJSHost host(requests, [&](const NWSeen&) { return c.answer; });
    const auto result = runWrapper(explicitArguments(), host);
    // Status 124 with one request seen marks a refusal after asking, in contrast to the statuses
    // 120 and 121 of the next test, which come before any request.
    EXPECT_EQ(result.exitStatus, 124) << result.standardError;
    EXPECT_EQ(host.seen.size(), 1u);
    EXPECT_FALSE(record(kNWGameRecord));
    EXPECT_FALSE(record(kNWManagedRecord));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{});  // no receipt either
  }
}

// These starts fail on the wrapper's own checks. The host would answer "pass", so a request
// written by mistake would be noticed.
TEST_F(NWJSModeInPrefix, ARefusedRunWritesNoRequest) {
  ScriptedNWJSHost host(requests, [](const NWSeen&) { return std::string("pass\n"); });
  // Status 120 is for arguments that cannot be used: a missing or zero account, no command, an
  // unknown runtime. Status 121 is for well-formed ones without a grant or at odds with the
  // surroundings, such as account 54321 while 12345 is active. "620abc" is not read as 620.
  const struct {
    const char* why;
    std::vector<std::string> arguments;
    std::optional<std::string> grant;
    std::optional<std::string> steamAppId;
    int status;
  } cases[] = {
      {"another account than the active user", explicitArguments("54321"), kNWToken, "620", 121},
      {"another game's SteamAppId", explicitArguments(), kNWToken, "621", 121},
      {"letters after SteamAppId", explicitArguments(), kNWToken, "620abc", 121},
      {"no grant, explicit", explicitArguments(), std::nullopt, "620", 121},
      {"no grant, automatic", automaticArguments(), std::nullopt, "620", 121},
      {"no SteamAppId, automatic", automaticArguments(), kNWToken, std::nullopt, 121},
      {"no account", {"--runtime", "nwjs", "--appid", "620", "--", kNWGame}, kNWToken, "620", 120},
      {"account 0", explicitArguments("0"), kNWToken, "620", 120},
      {"no command", {"--runtime", "nwjs", "--appid", "620", "--account", kNWAccount, "--"}, kNWToken, "620", 120},
      {"another runtime", {"--runtime", "nwjs-other", "--", kNWGame}, kNWToken, "620", 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto result = runWrapper(c.arguments, host, c.grant, c.steamAppId);
    EXPECT_EQ(result.exitStatus, c.status) << result.standardOutput << result.standardError;
    // The same host serves all the rows, so this checks that no request has come from this row or
    // from an earlier one.
    EXPECT_TRUE(host.seen.empty());
    EXPECT_EQ(folderEntries(), std::vector<std::string>{});
    EXPECT_FALSE(record(kNWGameRecord));
  }
}

TEST_F(NWJSModeInPrefix, AutomaticPassRunsTheCommandUnchanged) {
  ScriptedNWJSHost host(requests, [](const NWSeen&) { return std::string("pass\n"); });
  const auto result = runWrapper(automaticArguments(), host);
  ASSERT_EQ(host.seen.size(), 1u);
  const auto lines = Wrapper::bodyLines(host.seen.front().body);
  // One more line than in the explicit form: the word "automatic" comes after the command, and the
  // empty text after the final line feed is now the ninth.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[1], "620");  // from SteamAppId
  EXPECT_EQ(lines[3], kNWAccount);  // the active user
  EXPECT_EQ(lines[7], "automatic");
  // Status 7 and the untouched command line below show that "pass" starts the original game, in
  // the directory that the request named.
  EXPECT_EQ(result.exitStatus, 7) << result.standardError;
  const auto game = record(kNWGameRecord);
  ASSERT_TRUE(game);
  EXPECT_EQ((*game)[0], "\"" + kNWGame + "\" --record=" + kNWGameRecord + " --exit=7");
  EXPECT_EQ((*game)[1], std::string(lines[5]));
}

// Flags are placed between the quoted program and the game's own arguments. Unlike the explicit
// form, a malformed answer does not stop the game; it starts with its command line unchanged.
TEST_F(NWJSModeInPrefix, AutomaticFlagsGoRightAfterTheQuotedProgram) {
  const struct {
    const char* why;
    std::string answer;
    std::string commandLine;
  } cases[] = {
      {"valid flags", "flags\n--disable-gpu-vsync --max-fps=60\n",
       "\"" + kNWGame + "\" --disable-gpu-vsync --max-fps=60 --record=" + kNWGameRecord + " --exit=7"},
      {"a quote in the flags", "flags\n--x=\"a\"\n", "\"" + kNWGame + "\" --record=" + kNWGameRecord + " --exit=7"},
      {"no final line feed", "flags\n--x", "\"" + kNWGame + "\" --record=" + kNWGameRecord + " --exit=7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The rows share one prefix, so the record of the previous row must go first. Otherwise a game
    // that did not start could pass on the old file.
    fs::remove(hostPath(kNWGameRecord));
    ScriptedNWJSHost host(requests, [&](const NWSeen&) { return c.answer; });
    const auto result = runWrapper(automaticArguments(), host);
    EXPECT_EQ(result.exitStatus, 7) << result.standardError;
    const auto game = record(kNWGameRecord);
    ASSERT_TRUE(game);
    EXPECT_EQ((*game)[0], c.commandLine);
  }
}

TEST_F(NWJSModeInPrefix, AnActiveUserChangedBeforeTheManagedStartGivesLaunchFailed) {
  ScriptedNWJSHost host(requests, [&](const NWSeen&) {
    // Changes the user from 12345 to 777 after the request was written and before its answer
    // exists. The new value is therefore in the registry by the time the wrapper can read "ok",
    // and the test needs no timing.
    setActiveUser("777");
    return okAnswer(kNWManaged, "--record=" + kNWManagedRecord);
  });
  const auto result = runWrapper(explicitArguments(), host);
  ASSERT_EQ(host.seen.size(), 1u);
  // The answer itself is valid, so it is the second look at the active user that stops the start.
  // Status 125 is returned, and unlike a refused answer this case does leave a receipt, with
  // launch_failed in place of child_exit.
  EXPECT_EQ(result.exitStatus, 125) << result.standardError;
  EXPECT_FALSE(record(kNWManagedRecord));
  EXPECT_EQ(receipt(host.seen.front().nonce), kNWToken + "\n" + host.seen.front().nonce + "\nlaunch_failed\n125\n");
}

}  // namespace
