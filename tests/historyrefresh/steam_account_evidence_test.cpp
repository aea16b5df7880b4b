// Steam account evidence: the bottle's auto-login user, the remembered accounts, the
// signed-in Steam ID from the bottle's own web helper processes, and the install owner.
#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

#include "TestSupport.h"
#include "support/PipeFiles.h"
#include "base/ChildProcess.h"
#include "historyrefresh/SteamAccountEvidence.h"
#include "steam/SteamProcessMonitor.h"

namespace kelmar::history {
namespace {

namespace Accounts = historyrefresh::SteamAccountEvidence;
namespace fs = std::filesystem;

// Relative to the bottle's prefix. The fixture and the pipe test share it, so what either puts
// there stands where the account lookups are expected to read.
const char* const kLoginUsersInPrefix = "drive_c/Program Files (x86)/Steam/config/loginusers.vdf";

fs::path accountFixture(const char* name) { return kelmar::testing::sourceDir() / "tests/fixtures/history" / name; }

// A bottle holding the given user.reg and loginusers.vdf texts (absent: no file).
struct AccountTestBottle {
  // The temporary folder is itself the prefix, so user.reg lies directly in it.
  kelmar::testing::TempDir dir;
  // Absent and empty texts are different cases: std::nullopt leaves the file out, while an empty
  // string still writes one.
  AccountTestBottle(std::optional<std::string> userReg, std::optional<std::string> loginUsers) {
    fs::create_directories(dir.path());
    if (userReg) kelmar::testing::writeFile(dir / "user.reg", *userReg);
    if (loginUsers) kelmar::testing::writeFile(dir / kLoginUsersInPrefix, *loginUsers);
  }
  const fs::path& prefix() const { return dir.path(); }
};

// Opening a pipe for reading normally blocks until something opens it for writing, and nothing
// here does. The lookups must come back at once with the same answer they give for a file that is
// missing.
TEST(SteamAccountEvidenceFiles, APipeAtAnAccountFileIsUnreadableAtOnce) {
  // The account list is whole here, yet no name may come back: the auto-login user is taken from
  // user.reg alone.
  AccountTestBottle userRegPipe(std::nullopt, kelmar::testing::readFile(accountFixture("loginusers.vdf")));
  kelmar::testing::makePipe(userRegPipe.prefix() / "user.reg");
  kelmar::testing::expectReturnsWithoutAWriter(userRegPipe.prefix() / "user.reg", "user.reg", [&] {
    EXPECT_EQ(Accounts::autoLoginUserName(userRegPipe.prefix()), std::nullopt);
  });
  // Both files are left out so that the pipe can take the name loginusers.vdf.
  AccountTestBottle loginUsersPipe(std::nullopt, std::nullopt);
  kelmar::testing::makePipe(loginUsersPipe.prefix() / kLoginUsersInPrefix);
  kelmar::testing::expectReturnsWithoutAWriter(loginUsersPipe.prefix() / kLoginUsersInPrefix, "loginusers.vdf", [&] {
    EXPECT_TRUE(Accounts::rememberedAccounts(loginUsersPipe.prefix()).empty());
  });
}

TEST(SteamAccountEvidenceFiles, RealBottleFiles) {
  AccountTestBottle bottle(kelmar::testing::readFile(accountFixture("user.reg")),
                           kelmar::testing::readFile(accountFixture("loginusers.vdf")));
  EXPECT_EQ(Accounts::autoLoginUserName(bottle.prefix()), "gordon_f");
  EXPECT_EQ(Accounts::rememberedAccounts(bottle.prefix()),
            (std::vector<std::pair<std::string, std::string>>{{"76561198000000001", "gordon_f"},
                                                              {"76561198000000002", "AlyxV"}}));
  // Joins the two files: the name from user.reg is looked up among the remembered accounts, and
  // gordon_f leads to the ID ending in 1.
  EXPECT_EQ(Accounts::autoLoginAccount(bottle.prefix()), (Accounts::AutoLoginAccount{"gordon_f", "76561198000000001"}));
  EXPECT_EQ(Accounts::steamID("alyxv", bottle.prefix()), "76561198000000002");  // letter case ignored
  EXPECT_EQ(Accounts::accountName("76561198000000002", bottle.prefix()), "AlyxV");
  // Read as numbers, the ID with a leading zero, and the one with a leading space below, would
  // equal AlyxV's and wrongly match.
  EXPECT_FALSE(Accounts::accountName("076561198000000002", bottle.prefix()));  // compared as text
  EXPECT_FALSE(Accounts::accountName(" 76561198000000002", bottle.prefix()));
}

TEST(SteamAccountEvidenceFiles, AutoLoginUserLines) {
  struct Case {
    const char* name;
    std::optional<std::string> userReg;
    std::optional<std::string> expected;
  };
  // The first line beginning with the quoted key decides, even with an empty value, so "late" is
  // not taken. Section headers play no part: "first" wins although it stands under Control Panel.
  // The escape case has two backslashes in the file, and both must come back.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, std::nullopt},
      {"first line empty, a later one named", "\"AutoLoginUser\"=\"\"\n\"AutoLoginUser\"=\"late\"\n", std::nullopt},
      {"section not checked", "[Control Panel]\n\"AutoLoginUser\"=\"first\"\n[Software\\\\Valve\\\\Steam]\n\"AutoLoginUser\"=\"second\"\n", "first"},
      {"indented line does not count", "  \"AutoLoginUser\"=\"x\"\n", std::nullopt},
      {"spaces and quotes trimmed, CR LF", "\"AutoLoginUser\"= \"gordon\" \r\n", "gordon"},
      {"no escapes decoded", "\"AutoLoginUser\"=\"a\\\\b\"\n", "a\\\\b"},
      {"not UTF-8", "\"AutoLoginUser\"=\"\xff\xfe\"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountTestBottle bottle(c.userReg, std::nullopt);
    // Comparing optionals keeps no answer apart from an empty name: the empty first line must give
    // std::nullopt, not an empty string.
    EXPECT_EQ(Accounts::autoLoginUserName(bottle.prefix()), c.expected);
  }
}

TEST(SteamAccountEvidenceFiles, RememberedAccountBlocks) {
  // A quoted key beginning with 7 followed by a tab and a value is no block key, so the
  // next account name belongs to the block before it, or is dropped when there is none.
  const std::string text =
      "\"users\"\n{\n"
      "\t\"7000\"\t\"value\"\n"
      "\t\t\"AccountName\"\t\t\"orphan\"\n"
      "   \"76561198000000005\"   \n"
      "\t{\n\t\t\"AccountName\"\t\t\"first\"\n\t}\n"
      "\t\"7656\"\t\"not a block\"\n"
      "\t\t\"AccountName\"\t\t\"second\"\n"
      "}\n";
  // Traced through: "orphan" comes before any block and is dropped; the key alone on its line,
  // blanks around it ignored, opens the block that takes "first". The closing brace does not end
  // that block, so "second" gets the same ID, and both pairs are kept in file order.
  AccountTestBottle bottle(std::nullopt, text);
  EXPECT_EQ(Accounts::rememberedAccounts(bottle.prefix()),
            (std::vector<std::pair<std::string, std::string>>{{"76561198000000005", "first"},
                                                              {"76561198000000005", "second"}}));
  // The byte C3 opens a two-byte UTF-8 sequence, but 28 cannot continue one, so the account must
  // not be reported with a damaged name.
  AccountTestBottle unreadable(std::nullopt, std::string("\"76561198000000005\"\n\"AccountName\" \"\xc3\x28\"\n"));
  EXPECT_TRUE(Accounts::rememberedAccounts(unreadable.prefix()).empty());
  // This bottle has no user.reg either, so there is no name to build an account from.
  EXPECT_FALSE(Accounts::autoLoginAccount(unreadable.prefix()));
  // A name without a remembered account still gives a result, only without an ID; callers must
  // expect that half-filled state.
  AccountTestBottle unnamed("\"AutoLoginUser\"=\"nobody\"\n", text);
  EXPECT_EQ(Accounts::autoLoginAccount(unnamed.prefix()), (Accounts::AutoLoginAccount{"nobody", std::nullopt}));
}

// Web helper command lines, each said to belong to the bottle (through WINEPREFIX) or
// to another one.
TEST(SteamAccountEvidenceProcesses, WebHelperRules) {
  const fs::path bottle = "/bottles/steam";
  // Stands in for the process table. Process IDs from 900 up belong to the other bottle, as 901
  // does below; the rest belong to this one. Nothing else differs between them.
  const auto info = [&](std::int32_t pid) -> std::optional<steam::WineProcessScope::Info> {
    steam::WineProcessScope::Info i;
    i.executable = "/usr/lib/wine/wine64-preloader";
    i.arguments = {"C:\\Program Files (x86)\\Steam\\bin\\cef\\cef.win7x64\\steamwebhelper.exe"};
    i.prefix = pid >= 900 ? "/bottles/other" : bottle.string();
    return i;
  };
  // Answers nothing for every process, so the results rest on the command lines and on the info
  // above.
  const auto noFiles = [](std::int32_t) -> std::optional<std::string> { return std::nullopt; };
  // The trailing space lets each case append its own argument directly.
  const std::string helper = "C:\\Program Files (x86)\\Steam\\bin\\cef\\cef.win7x64\\steamwebhelper.exe -lang=en_US ";
  struct Case {
    const char* name;
    std::map<std::int32_t, std::string> commandLines;
    std::optional<std::string> expected;
  };
  // This bottle's helpers must agree, or there is no answer. A helper saying 0 counts as
  // disagreeing, whereas one whose argument is spelled -SteamID is passed over and the other
  // decides. The value ends at the first character that is no digit, so the ID followed by x is
  // read without the x.
  const std::vector<Case> cases = {
      {"two agreeing", {{1, helper + "-steamid=76561198000000001"}, {2, helper + "-steamid=76561198000000001 -x"}}, "76561198000000001"},
      {"two disagreeing", {{1, helper + "-steamid=76561198000000001"}, {2, helper + "-steamid=76561198000000002"}}, std::nullopt},
      {"one says 0", {{1, helper + "-steamid=76561198000000001"}, {2, helper + "-steamid=0"}}, std::nullopt},
      {"argument in other case is ignored", {{1, helper + "-SteamID=76561198000000009"}, {2, helper + "-steamid=76561198000000001"}}, "76561198000000001"},
      {"executable name in other case counts", {{1, "C:\\Steam\\SteamWebHelper.EXE -steamid=76561198000000003"}}, "76561198000000003"},
      {"another bottle's helper never counts", {{901, helper + "-steamid=76561198000000007"}, {2, helper + "-steamid=76561198000000001"}}, "76561198000000001"},
      {"no digits", {{1, helper + "-steamid="}}, std::nullopt},
      {"not a web helper", {{1, "C:\\Steam\\steam.exe -steamid=76561198000000001"}}, std::nullopt},
      {"digits end the value", {{1, helper + "-steamid=76561198000000004x"}}, "76561198000000004"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Accounts::signedInSteamID(c.commandLines, bottle, info, noFiles), c.expected);
  }
}

// Real processes in the process table: a web helper of this bottle and one of another
// bottle, each carrying its WINEPREFIX and a -steamid= argument.
TEST(SteamAccountEvidenceProcesses, SignedInIDFromTheProcessTable) {
  kelmar::testing::TempDir dir;
  const auto bottle = dir / "bottles/steam";
  const auto other = dir / "bottles/other";
  fs::create_directories(bottle);
  fs::create_directories(other);
  // An interpreter started under the web helper's file name keeps its command line.
  const auto helper = dir / "steamwebhelper.exe";
  fs::create_symlink("/usr/bin/perl", helper);
  const auto start = [&](const fs::path& prefix, const std::string& id) {
    ChildProcess::Options options;
    options.executable = helper;
    // The "--" ends perl's own switches, so the arguments after it are left to the script, which
    // ignores them, and still show in the command line. The sleep keeps the process in the table
    // for the checks and ends it after ten minutes at the latest.
    options.arguments = {"-e", "sleep 600", "--", "-lang=en_US", "-steamid=" + id};
    // Starts from the test's own environment, so that WINEPREFIX is the one variable set
    // differently for the two children.
    options.environment = ChildProcess::currentEnvironment();
    (*options.environment)["WINEPREFIX"] = prefix.string();
    return ChildProcess::start(options);
  };
  auto own = start(bottle, "76561198000000001");
  auto foreign = start(other, "76561198000000002");
  // A started child shows its new command line only once it has executed the helper, so
  // the table is read again until both have (the test's own limit ends a wait that never does).
  auto commandLines = steam::SteamProcessMonitor::processCommandLines();
  // Waits for both helpers: with just one ready, the check of the other bottle below could still
  // find nothing.
  while (!Accounts::signedInSteamID(commandLines, bottle) || !Accounts::signedInSteamID(commandLines, other)) {
    std::this_thread::yield();
    commandLines = steam::SteamProcessMonitor::processCommandLines();
  }
  EXPECT_EQ(Accounts::signedInSteamID(commandLines, bottle), "76561198000000001");
  EXPECT_EQ(Accounts::signedInSteamID(commandLines, other), "76561198000000002");
  // Two helpers are running, but neither names this prefix, so their IDs must not be lent to it.
  EXPECT_FALSE(Accounts::signedInSteamID(commandLines, dir / "bottles/none"));
  // The children are ended after the checks, because their prefix stands in their environment and
  // not in the command lines collected above. Killing comes before waiting, which could otherwise
  // last as long as the sleep.
  own.signaller().send(SIGKILL);
  foreign.signaller().send(SIGKILL);
  own.wait();
  foreign.wait();
}

TEST(SteamAccountEvidenceOwner, InstalledByAnotherAccount) {
  using Maybe = std::optional<std::string>;
  struct Case {
    Maybe owner, signedIn;
    // Empty means that it cannot be told, which differs from false, the answer for two known and
    // equal IDs.
    std::optional<bool> expected;
  };
  // An ID of "0" on either side, or an empty owner, is treated like a missing one. Otherwise an
  // owner of "0" would differ from the signed-in ID and be reported as another account.
  const std::vector<Case> cases = {
      {"0", "76561198000000001", std::nullopt}, {"", "76561198000000001", std::nullopt},
      {std::nullopt, "76561198000000001", std::nullopt}, {"76561198000000001", "0", std::nullopt},
      {"76561198000000001", std::nullopt, std::nullopt}, {"76561198000000001", "76561198000000001", false},
      {"76561198000000001", "76561198000000002", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Accounts::installedByAnotherAccount(c.owner, c.signedIn), c.expected);
}

}  // namespace
}  // namespace kelmar::history
