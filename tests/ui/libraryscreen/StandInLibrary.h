#pragma once
// A stand-in Steam library of many games in a temporary home: app manifests in the
// bottle, Steam's artwork cache for some, and a saved run history in which some games
// ran cleanly, some crashed and the rest never ran.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "history/LocalCompatibilityRunRecord.h"
#include "support/BottleFixture.h"
#include "support/TestSupport.h"

namespace kelmar::ui::testing_library {

struct StandInLibrary {
  struct Game {
    std::uint64_t appID;
    std::string name;
  };

  // `count` games named from a fixed list; every second one has runs (every sixth of
  // those crashed); `withArtwork` writes a capsule picture for every third game.
  static std::vector<Game> games(std::size_t count) {
    static const char* const kWords[] = {"Aurora", "Basalt",  "Cinder", "Drift",  "Ember",  "Fjord", "Glade",
                                         "Harbor", "Iris",    "Juniper", "Kestrel", "Lumen", "Meadow", "Nimbus",
                                         "Orchard", "Pioneer", "Quarry", "Ridge",  "Summit", "Tundra"};
    std::vector<Game> out;
    for (std::size_t i = 0; i < count; ++i) {
      std::string name = std::string(kWords[i % 20]) + (i >= 20 ? " " + std::to_string(i / 20 + 1) : "");
      out.push_back({1000 + i * 10, name});
    }
    return out;
  }

  static history::LocalCompatibilityRunRecord run(const Game& game, std::size_t index, std::chrono::system_clock::time_point at,
                                                  bool crashed) {
    history::LocalCompatibilityRunRecord r;
    r.steamAppID = game.appID;
    r.processID = static_cast<int>(200 + index);
    r.id = std::to_string(game.appID) + "-" + std::to_string(r.processID) + "-" +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
    r.gameName = game.name;
    r.executableName = game.name + ".exe";
    r.executablePath = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\" + game.name + "\\" + game.name + ".exe";
    r.startedAt = at;
    r.endedAt = at + (crashed ? std::chrono::seconds(4) : std::chrono::minutes(40));
    r.durationSeconds = crashed ? 4 : 2400;
    r.exitCode = crashed ? -1073741819 : 0;
    return r;
  }

  // Writes the manifests (and artwork through `writePicture`) and returns the runs,
  // `runsPerPlayedGame` for each game that ran.
  template <class WritePicture>
  static std::vector<history::LocalCompatibilityRunRecord> write(library::fixture::Bottle& bottle,
                                                                 const std::vector<Game>& games,
                                                                 std::chrono::system_clock::time_point now,
                                                                 std::size_t runsPerPlayedGame, WritePicture writePicture) {
    std::vector<history::LocalCompatibilityRunRecord> runs;
    for (std::size_t i = 0; i < games.size(); ++i) {
      bottle.game(games[i].appID, games[i].name);
      if (i % 3 == 0) {
        writePicture(bottle.steam / "appcache/librarycache" / std::to_string(games[i].appID) / "library_600x900.jpg", i);
      }
      if (i % 2 != 0) continue;
      const bool crashed = i % 12 == 0;
      for (std::size_t k = 0; k < runsPerPlayedGame; ++k) {
        runs.push_back(run(games[i], i * runsPerPlayedGame + k, now - std::chrono::hours(i + 1) - std::chrono::minutes(k * 90),
                           crashed));
      }
    }
    return runs;
  }
};

}  // namespace kelmar::ui::testing_library
