// The install blocker: running games of the library are found first, by their plans in
// the caller's order (only the bottle's own processes count), and only then does the general process-table rule look at the
// rows (ignored images, the Wine loader's Windows path, ownership with "unknown"
// blocking).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/compatibility/WebView2InstallBlockerCheck.h"

namespace kelmar::app::compatibility {
namespace {

namespace Check = WebView2InstallBlockerCheck;
using Blocker = Check::Blocker;
using Info = Check::Info;
using Ownership = Check::Ownership;
using Plan = graphics::plans::GraphicsBackendPlan;

// Feeds the blocker hand-written plans, command lines and process rows and compares its answer
// with the one expected for each case. No real process is looked at: two callbacks stand for the
// process information and the ownership decision, and both record how they were called. The paths
// made for plans and the Windows command lines describe the same Steam library, so a game matches
// when its folder and executable agree. The recorded calls are checked after each case.
Plan plan(uint64_t appID, const std::string& name, const std::string& folder, const std::string& executable) {
  Plan p;
  p.steamAppID = appID;
  p.gameName = name;
  p.installRootPath = "/bottle/drive_c/Program Files (x86)/Steam/steamapps/common/" + folder;
  p.analysis.executableNames = {executable};
  return p;
}

// The Windows view of the folder plan() builds: /bottle/drive_c is C:, so folder Portal with
// hl2.exe falls under the Portal plan's install root, while folder Half-Life 2 with the same
// hl2.exe does not.
std::string hostLine(const std::string& folder, const std::string& executable) {
  return "C:\\Program Files (x86)\\Steam\\steamapps\\common\\" + folder + "\\" + executable;
}

// Several cases reuse this executable with other arguments, so the first argument decides what the
// loader counts as: Foo.EXE blocks, services.exe in system32 does not.
const Info kLoader{"/usr/lib/wine/wine64-preloader", {"C:\\Games\\Foo\\Foo.EXE"}, std::nullopt};

struct Case {
  const char* name;
  std::vector<Plan> plans;
  std::map<int32_t, std::string> commandLines;
  // nullopt means the table could not be read, which blocks even when no running game was found;
  // an empty vector is a readable table with no rows and does not block.
  std::optional<std::vector<Check::Row>> rows;
  std::map<int32_t, Info> info;
  Ownership owner = Ownership::owned;
  // Three outcomes are told apart: nullopt for no blocker, Blocker{} for a block without a game
  // name, and Blocker{"Portal"} for a block by a named game.
  std::optional<Blocker> expected;
};

TEST(WebView2InstallBlockerCheck, PlansFirstThenTheProcessTable) {
  const Plan portal = plan(400, "Portal", "Portal", "hl2.exe");
  const Plan tomb = plan(203160, "Tomb Raider", "Tomb Raider", "TombRaider.exe");
  // Pid order puts Portal first, yet the case with plans {tomb, portal} expects Tomb Raider, so
  // the plans' order has to decide.
  const std::map<int32_t, std::string> bothRun{{10, hostLine("Portal", "hl2.exe")},
                                               {11, hostLine("Tomb Raider", "TombRaider.exe")}};
  const std::vector<Case> cases = {
      {"no plans, table unreadable", {}, {}, std::nullopt, {}, Ownership::owned, Blocker{}},
      {"no plans, empty table", {}, {}, std::vector<Check::Row>{}, {}, Ownership::owned, std::nullopt},
      {"running game beats an unreadable table", {portal}, {{10, hostLine("Portal", "hl2.exe")}}, std::nullopt, {},
       Ownership::owned, Blocker{"Portal"}},
      {"first plan in order names the game", {tomb, portal}, bothRun, std::vector<Check::Row>{}, {},
       Ownership::owned, Blocker{"Tomb Raider"}},
      {"plan whose game does not run", {portal}, {{11, hostLine("Tomb Raider", "TombRaider.exe")}},
       std::vector<Check::Row>{}, {}, Ownership::owned, std::nullopt},
      {"the game runs in another prefix", {portal}, {{10, hostLine("Portal", "hl2.exe")}}, std::vector<Check::Row>{}, {},
       Ownership::foreign, std::nullopt},
      {"the game's prefix undecidable: the table's rule blocks, unnamed", {portal},
       {{10, hostLine("Portal", "hl2.exe")}}, std::vector<Check::Row>{{10, "hl2.exe"}}, {}, Ownership::unknown,
       Blocker{}},
      {"same executable in another install folder", {portal}, {{10, hostLine("Half-Life 2", "hl2.exe")}},
       std::vector<Check::Row>{}, {}, Ownership::owned, std::nullopt},
      {"Steam's helper in any case", {}, {}, std::vector<Check::Row>{{5, "SteamWebHelper.EXE"}}, {},
       Ownership::owned, std::nullopt},
      {"loader running a game image", {}, {}, std::vector<Check::Row>{{5, "wine64-preloader"}}, {{5, kLoader}},
       Ownership::owned, Blocker{}},
      {"loader running Wine's services", {}, {}, std::vector<Check::Row>{{5, "wine64-preloader"}},
       {{5, Info{kLoader.executable, {"C:\\windows\\system32\\services.exe"}, std::nullopt}}}, Ownership::owned,
       std::nullopt},
      {"loader whose first argument is only separators", {}, {}, std::vector<Check::Row>{{5, "Game.exe"}},
       {{5, Info{kLoader.executable, {"\\//\\"}, std::nullopt}}}, Ownership::owned, std::nullopt},
      {"loader without arguments", {}, {}, std::vector<Check::Row>{{5, "wine64-preloader"}},
       {{5, Info{kLoader.executable, {}, std::nullopt}}}, Ownership::owned, std::nullopt},
      {"no information, command names a Windows image", {}, {}, std::vector<Check::Row>{{5, "Game.exe"}}, {},
       Ownership::owned, Blocker{}},
      {"loader showing the Wine server", {}, {}, std::vector<Check::Row>{{5, "wine64-preloader"}},
       {{5, Info{kLoader.executable, {"/usr/lib/wine/wineserver"}, std::nullopt}}}, Ownership::owned, std::nullopt},
      {"another prefix's game", {}, {}, std::vector<Check::Row>{{5, "wine64-preloader"}}, {{5, kLoader}},
       Ownership::foreign, std::nullopt},
      {"owner undecidable", {}, {}, std::vector<Check::Row>{{5, "wine64-preloader"}}, {{5, kLoader}},
       Ownership::unknown, Blocker{}},
      {"a plain host program", {}, {}, std::vector<Check::Row>{{5, "bash"}}, {{5, Info{"/usr/bin/bash", {"bash"}, {}}}},
       Ownership::owned, std::nullopt},
  };
  for (const auto& c : cases) {
    std::map<int32_t, int> infoCalls;
    std::vector<std::pair<int32_t, bool>> ownershipCalls;
    // A pid absent from the case's map yields nullopt, and the command in its row then has to be
    // enough: Game.exe without information blocks.
    const auto info = [&](int32_t pid) -> std::optional<Info> {
      ++infoCalls[pid];
      const auto it = c.info.find(pid);
      return it == c.info.end() ? std::nullopt : std::optional<Info>(it->second);
    };
    const auto ownership = [&](int32_t pid, const std::optional<Info>& given) {
      ownershipCalls.emplace_back(pid, given.has_value());
      return c.owner;
    };
    EXPECT_EQ(Check::webView2InstallBlocker("/bottle", c.plans, c.commandLines, c.rows, info, ownership), c.expected)
        << c.name;
    // Only pids that were asked about are in the map, so a case needing no information passes,
    // while a second read for one pid fails.
    for (const auto& [pid, calls] : infoCalls) EXPECT_EQ(calls, 1) << c.name << ": information read once per process";
    // In the case with the undecidable prefix, pid 10 has no information, so an ownership call
    // recorded for it must have been given none.
    for (const auto& [pid, given] : ownershipCalls)
      EXPECT_EQ(given, c.info.count(pid) > 0) << c.name << ": the ownership decision gets the row's information";
  }
}

}  // namespace
}  // namespace kelmar::app::compatibility
