// The live play environment's reads that need no Steam: the library look-up with its
// fallback, and the other-account notice from the bottle's account files.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/gateway/GamePlayEnvironment.h"
#include "support/TestSupport.h"

namespace kelmar::app::gateway {
namespace game_play_environment_test {

namespace fs = std::filesystem;

// Two table tests drive static functions of GamePlayEnvironment with games built by game(). The
// first gives live() a replaced scan and a recognisable fallback game, then compares the app ID it
// finds. The second rewrites one registry file in a temporary bottle for each row and compares the
// returned notice with this text, word for word.
constexpr const char* kGeneric =
    "This game's files were installed on this computer by a different Steam account than the one Steam signs in as. If "
    "the launch does nothing, switch to that account in Steam first.";

library::SteamInstalledGame game(std::uint64_t appID, std::optional<std::string> lastOwner = std::nullopt) {
  library::SteamInstalledGame g;
  g.appID = appID;
  g.lastOwner = std::move(lastOwner);
  return g;
}

TEST(GamePlayEnvironmentLive, TheLibraryLookUpFallsBackOnlyWhenTheScanFails) {
  struct Row {
    const char* name;
    std::function<std::vector<library::SteamInstalledGame>()> scan;
    std::optional<std::uint64_t> found;
  };
  // Only the throwing scan may yield the fallback, ID 1. A scan that succeeds without 570 is an
  // answer in itself, so the second row expects nothing rather than 1.
  const std::vector<Row> rows = {
      {"scan fails", []() -> std::vector<library::SteamInstalledGame> { throw std::runtime_error("unreadable"); }, 1},
      {"scan lacks the app", [] { return std::vector<library::SteamInstalledGame>{game(730)}; }, std::nullopt},
      {"scan has the app", [] { return std::vector<library::SteamInstalledGame>{game(730), game(570)}; }, 570},
  };
  for (const Row& row : rows) {
    GamePlayEnvironment::LiveInputs inputs;
    inputs.installedGame = game(1);  // a fallback that tells itself apart
    GamePlayEnvironment::LiveSeams seams;
    seams.scan = row.scan;
    // The inputs are moved into the environment, so each row builds its own.
    const auto environment = GamePlayEnvironment::live(std::move(inputs), seams);
    const auto found = environment.installedGame(570, {});
    EXPECT_EQ(found ? std::optional<std::uint64_t>(found->appID) : std::nullopt, row.found) << row.name;
  }
}

// Steam not running: the bottle's auto-login account, through the remembered accounts,
// is compared with the game's owner.
TEST(GamePlayEnvironmentLive, TheOtherAccountNoticeWithSteamStopped) {
  kelmar::testing::TempDir temp;
  const fs::path bottle = temp.path() / "steam";
  // The C++ literal's four backslashes become two in the file, the way Wine's registry text
  // escapes one separator in a key name.
  const auto autoLogin = [&](const std::string& name) {
    kelmar::testing::writeFile(bottle / "user.reg",
                               "WINE REGISTRY Version 2\n\n[Software\\\\Valve\\\\Steam] 1765000000\n\"AutoLoginUser\"=\"" +
                                   name + "\"\n");
  };
  kelmar::testing::writeFile(bottle / "drive_c/Program Files (x86)/Steam/config/loginusers.vdf",
                             "\"users\"\n{\n\t\"76561198000000042\"\n\t{\n\t\t\"AccountName\"\t\t\"kelmarroad\"\n\t}\n}\n");
  struct Row {
    const char* name;
    std::optional<std::string> autoLoginName;
    std::optional<std::string> lastOwner;
    std::optional<std::string> notice;
  };
  // A notice needs two known, differing IDs: kelmarroad resolves to the ID ending in 42, which
  // differs from the owner ending in 01. The owner "0" differs from it too, yet counts as unknown
  // and gives no notice.
  const std::vector<Row> rows = {
      {"no auto-login account", std::nullopt, "76561198000000001", std::nullopt},
      {"auto-login account not remembered", "stranger", "76561198000000001", std::nullopt},
      {"installed by another account", "kelmarroad", "76561198000000001", kGeneric},
      {"installed by the same account", "kelmarroad", "76561198000000042", std::nullopt},
      {"owner unknown", "kelmarroad", "0", std::nullopt},
  };
  for (const Row& row : rows) {
    // Without this, a row with no auto-login name would read the previous row's file. On the first
    // pass there is no file, and remove just returns false.
    fs::remove(bottle / "user.reg");
    if (row.autoLoginName) autoLogin(*row.autoLoginName);
    EXPECT_EQ(GamePlayEnvironment::otherAccountNotice(game(570, row.lastOwner), false, bottle, {}), row.notice)
        << row.name;
  }
}

}  // namespace game_play_environment_test
}  // namespace kelmar::app::gateway
