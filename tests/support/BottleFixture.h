#pragma once
// A Steam bottle laid out in a temporary folder as Steam and the engines leave it: app
// manifests and install folders under the Steam root, engine logs in the user profile,
// modification times set by the test.
#include <chrono>
#include <filesystem>
#include <string>

#include "library/SteamLibraryInventory.h"
#include "support/TestSupport.h"

namespace kelmar::library::fixture {

using Date = std::chrono::system_clock::time_point;

inline Date at(std::int64_t unixSeconds, std::int64_t milliseconds = 0) {
  return Date(std::chrono::seconds(unixSeconds) + std::chrono::milliseconds(milliseconds));
}

inline void setModified(const std::filesystem::path& path, Date date) {
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(date));
}

struct Bottle {
  Bottle() {
    std::filesystem::create_directories(steam / "steamapps/common");
    std::filesystem::create_directories(users / "steamuser/AppData/LocalLow");
    std::filesystem::create_directories(users / "steamuser/AppData/Local");
  }

  // A fully installed game with its manifest and an empty install folder.
  SteamInstalledGame game(std::uint64_t appID, const std::string& installDir) {
    const std::string id = std::to_string(appID);
    testing::writeFile(steam / "steamapps" / ("appmanifest_" + id + ".acf"),
                       "\"AppState\"\n{\n\t\"appid\"\t\t\"" + id + "\"\n\t\"name\"\t\t\"" + installDir +
                           "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" + installDir + "\"\n}\n");
    std::filesystem::create_directories(steam / "steamapps/common" / installDir);
    SteamInstalledGame g;
    g.appID = appID;
    g.name = installDir;
    g.installDir = installDir;
    g.libraryURL = steam;
    g.manifestURL = steam / "steamapps" / ("appmanifest_" + id + ".acf");
    g.stateFlags = 4;
    g.steamPrefixURL = root;
    return g;
  }

  std::filesystem::path install(const std::string& installDir) const { return steam / "steamapps/common" / installDir; }

  std::filesystem::path write(const std::filesystem::path& path, const std::string& text, Date modified) const {
    testing::writeFile(path, text);
    setModified(path, modified);
    return path;
  }

  // The Windows path Unity and Unreal write for a file inside a game's install folder.
  static std::string windowsPath(const std::string& installDir, const std::string& rest = "") {
    return "C:/Program Files (x86)/Steam/steamapps/common/" + installDir + "/" + rest;
  }

  testing::TempDir temp;
  std::filesystem::path root = temp / "bottles/steam";
  std::filesystem::path driveC = root / "drive_c";
  std::filesystem::path steam = driveC / "Program Files (x86)/Steam";
  std::filesystem::path users = driveC / "users";
  std::filesystem::path localLow = users / "steamuser/AppData/LocalLow";
  std::filesystem::path local = users / "steamuser/AppData/Local";
};

}  // namespace kelmar::library::fixture
