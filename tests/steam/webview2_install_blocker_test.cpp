// What still runs in a bottle that blocks the WebView2 install and the reclaim of old
// NW.js runtimes: a table of process-table snapshots and their answers.
#include <gtest/gtest.h>

#include <map>

#include "steam/WineProcessScope.h"
#include "webview2/WebView2InstallBlocker.h"

namespace blocker = kelmar::webview2::WebView2InstallBlocker;
using kelmar::steam::WineProcessScope::Info;
using kelmar::steam::WineProcessScope::Ownership;

namespace {

struct BlockerCase {
  const char* name;
  std::optional<std::vector<blocker::Row>> rows;
  std::map<int32_t, Info> infos;
  Ownership owner;
  bool blocks;
};

Info loaderInfo(std::vector<std::string> arguments) {
  return Info{"/usr/lib/wine/wine64-preloader", std::move(arguments), std::string("/bottle")};
}

}  // namespace

TEST(WebView2InstallBlocker, AnswersOverProcessTableSnapshots) {
  const std::vector<BlockerCase> cases{
      {"table unreadable", std::nullopt, {}, Ownership::owned, true},
      {"nothing runs", std::vector<blocker::Row>{}, {}, Ownership::owned, false},
      {"Steam's helper in any case", std::vector<blocker::Row>{{1, "SteamWebHelper.EXE"}}, {}, Ownership::owned, false},
      {"loader running a game", std::vector<blocker::Row>{{2, "wine64-preloader"}},
       {{2, loaderInfo({"C:\\Games\\Foo\\Foo.EXE"})}}, Ownership::owned, true},
      {"loader running Wine's services", std::vector<blocker::Row>{{3, "wine64-preloader"}},
       {{3, loaderInfo({"C:\\windows\\system32\\services.exe"})}}, Ownership::owned, false},
      {"loader whose argument is only separators", std::vector<blocker::Row>{{4, "game.exe"}},
       {{4, loaderInfo({"\\/\\/"})}}, Ownership::owned, false},
      {"loader without arguments", std::vector<blocker::Row>{{5, "wine64-preloader"}},
       {{5, loaderInfo({})}}, Ownership::owned, false},
      {"no information, an .exe name", std::vector<blocker::Row>{{6, "Game.exe"}}, {}, Ownership::owned, true},
      {"loader running the server", std::vector<blocker::Row>{{7, "x.exe"}},
       {{7, loaderInfo({"/opt/wine/bin/wineserver"})}}, Ownership::owned, false},
      {"another prefix's game", std::vector<blocker::Row>{{8, "Game.exe"}}, {}, Ownership::foreign, false},
      {"an owner that cannot be told", std::vector<blocker::Row>{{9, "Game.exe"}}, {}, Ownership::unknown, true},
      {"a plain host program", std::vector<blocker::Row>{{10, "bash"}}, {}, Ownership::owned, false},
  };
  for (const auto& c : cases) {
    bool asked = false;
    blocker::ProcessScope scope;
    scope.start = [&](int32_t pid) -> std::optional<blocker::ProcessStart> {
      const auto it = c.infos.find(pid);
      if (it == c.infos.end()) return std::nullopt;
      return blocker::ProcessStart{it->second.executable, it->second.arguments};
    };
    scope.isWineProgram = kelmar::steam::WineProcessScope::isWineExecutable;
    scope.belongsToAnotherPrefix = [&](int32_t) {
      asked = true;
      return c.owner == Ownership::foreign;
    };
    const auto answer = blocker::blocker(c.rows, scope);
    EXPECT_EQ(answer.has_value(), c.blocks) << c.name;
    if (answer) {
      EXPECT_EQ(answer->name, std::nullopt) << c.name;
    }
    if (std::string(c.name) == "no information, an .exe name") {
      EXPECT_TRUE(asked);
    }
  }
}

TEST(WebView2InstallBlocker, IgnoresTwentyImagesOfSteamWineAndTheWrapper) {
  EXPECT_EQ(blocker::ignoredImages().size(), 20u);
  for (const char* image : {"steam.exe", "gameoverlayui64.exe", "kelmar-input-source-launch.exe", "regedit.exe"})
    EXPECT_EQ(blocker::ignoredImages().count(image), 1u) << image;
}
