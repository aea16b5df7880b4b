#pragma once
// The stand-ins for Windows Steam, built with mingw-w64 from tests/fixtures/windows/
// (steam-client, steam-setup) into WineTestKit::windowsFixtureDir(arch):
//
//   SteamSetup.exe /S [/exit=N]
//       Writes Steam.exe and steamwebhelper.exe (carried inside it) into
//       "C:\Program Files (x86)\Steam" and exits with N (0 when not given; the variable
//       kSetupExitStatusVariable also sets it). Without /S it installs nothing and
//       exits 2. With kSetupSkipInstallVariable=1 it installs nothing and exits with N.
//   Steam.exe [-kelmar-exit=N]
//       Writes package/steam_client_win64.manifest and package/steam_client_win64.installed,
//       opens a 640x400 window titled "Steam", starts steamwebhelper.exe (a 720x460
//       window titled "Sign in to Steam"), appends a line to logs/bootstrap_log.txt
//       every 200 ms, and ends, with the web helper, when kQuitRequestFile appears in
//       its folder or its window is closed. Exit status: -kelmar-exit=N, else
//       kSteamExitStatusVariable, else the decimal text of kExitStatusFile in its
//       folder, else 0. With kNoWindowVariable=1 neither it nor the web helper shows a
//       window.
//
// Wine passes the Unix environment on to Windows programs, so a test sets the
// variables in its own environment (or in a runtime's overrides).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "WineTestKit.h"

namespace kelmar::testing::SteamStandIns {

inline constexpr std::string_view kQuitRequestFile = "kelmar-stand-in-quit";
inline constexpr std::string_view kExitStatusFile = "kelmar-stand-in-exit-status";
inline constexpr std::string_view kSteamExitStatusVariable = "KELMAR_STAND_IN_STEAM_EXIT_STATUS";
inline constexpr std::string_view kSetupExitStatusVariable = "KELMAR_STAND_IN_SETUP_EXIT_STATUS";
inline constexpr std::string_view kSetupSkipInstallVariable = "KELMAR_STAND_IN_SETUP_SKIP_INSTALL";
inline constexpr std::string_view kNoWindowVariable = "KELMAR_STAND_IN_STEAM_NO_WINDOW";

inline constexpr std::string_view kSteamWindowTitle = "Steam";
inline constexpr std::string_view kWebHelperWindowTitle = "Sign in to Steam";

// The install folder relative to a prefix, and its Windows form.
inline constexpr std::string_view kSteamFolderInPrefix = "drive_c/Program Files (x86)/Steam";
inline constexpr std::string_view kSteamFolderWindows = "C:\\Program Files (x86)\\Steam";

// The SteamID of the one user the stand-in Steam.exe signs in, and its account number
// (the name of the user's folder under userdata).
inline constexpr std::string_view kSteamUserID = "76561198000000042";
inline constexpr std::string_view kSteamAccountID = "39734314";

inline std::filesystem::path steamSetupExe(const std::string& arch = "x86_64") {
  return WineTestKit::windowsFixtureDir(arch) / "SteamSetup.exe";
}
inline std::filesystem::path steamExe(const std::string& arch = "x86_64") {
  return WineTestKit::windowsFixtureDir(arch) / "Steam.exe";
}
inline std::filesystem::path steamWebHelperExe(const std::string& arch = "x86_64") {
  return WineTestKit::windowsFixtureDir(arch) / "steamwebhelper.exe";
}

// A game installed in the stand-in Steam's own library.
struct LibraryGame {
  std::uint64_t appID = 0;
  std::string name;
  std::string folder;  // under steamapps/common
  std::string executable = "road-game.exe";  // a Windows test program (x86_64) copied into the folder
  std::string launchOptions;  // the signed-in user's; none written when empty
};

// Installs `games` into the stand-in Steam of bottle `prefix` as Steam leaves them: the library
// folder listing them all, an installed app manifest each (owned by kSteamUserID,
// updated now), the game folder with its program and the marker naming that program,
// and the user's launch options of the games that have some. The programs come from
// `programs` (default: the build tree's x86_64 Windows test programs).
inline void installLibraryGames(const std::filesystem::path& prefix, const std::vector<LibraryGame>& games,
                                std::filesystem::path programs = {}) {
  if (programs.empty()) programs = WineTestKit::windowsFixtureDir("x86_64");
  const std::filesystem::path steamFolder = prefix / kSteamFolderInPrefix;
  std::string apps;
  for (const auto& game : games) apps += "\t\t\t\"" + std::to_string(game.appID) + "\"\t\t\"1000\"\n";
  writeFile(steamFolder / "steamapps/libraryfolders.vdf",
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n"
            "\t\t\"apps\"\n\t\t{\n" + apps + "\t\t}\n\t}\n}\n");
  const std::string updatedAt = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  std::string launchOptions;
  for (const auto& game : games) {
    const std::string id = std::to_string(game.appID);
    writeFile(steamFolder / ("steamapps/appmanifest_" + id + ".acf"),
              "\"AppState\"\n{\n\t\"appid\"\t\t\"" + id + "\"\n\t\"name\"\t\t\"" + game.name +
                  "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" + game.folder +
                  "\"\n\t\"buildid\"\t\t\"100\"\n\t\"LastUpdated\"\t\t\"" + updatedAt +
                  "\"\n\t\"LastOwner\"\t\t\"" + std::string(kSteamUserID) + "\"\n}\n");
    const std::filesystem::path folder = steamFolder / "steamapps/common" / game.folder;
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(programs / game.executable, folder / game.executable,
                               std::filesystem::copy_options::overwrite_existing);
    writeFile(folder / "kelmar-stand-in-executable", game.executable);
    if (!game.launchOptions.empty())
      launchOptions += "\t\t\t\t\t\"" + id + "\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"" +
                       game.launchOptions + "\"\n\t\t\t\t\t}\n";
  }
  if (launchOptions.empty()) return;
  writeFile(steamFolder / "userdata" / std::string(kSteamAccountID) / "config/localconfig.vdf",
            "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n"
            "\t\t\t{\n\t\t\t\t\"apps\"\n\t\t\t\t{\n" + launchOptions + "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n");
}

// The road's games: the stand-in game under two names (so that a search has something
// to leave out), as a person finds them in the Library of the local run.
inline std::vector<LibraryGame> roadGames() {
  return {{3100420, "Road Game", "RoadGame", "road-game.exe", ""},
          {3100421, "Harbor Lights", "HarborLights", "road-game.exe", ""}};
}

// The stand-in Steam's own library: once the stand-in client is installed in the bottle
// `prefix` (the installer wrote Steam.exe), its games are installed there as Steam
// leaves them for its signed-in user, and again in a bottle made anew. Watches from a
// thread of its own until it is destroyed; the application learns of the games through
// its own watch of Steam's files.
class StandInLibrary {
 public:
  StandInLibrary(std::filesystem::path prefix, std::vector<LibraryGame> games, std::filesystem::path programs = {})
      : prefix_(std::move(prefix)),
        games_(std::move(games)),
        programs_(programs.empty() ? WineTestKit::windowsFixtureDir("x86_64") : std::move(programs)),
        watch_([this] { run(); }) {}
  ~StandInLibrary() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    watch_.join();
  }
  StandInLibrary(const StandInLibrary&) = delete;
  StandInLibrary& operator=(const StandInLibrary&) = delete;

 private:
  void run() {
    const std::filesystem::path steam = prefix_ / kSteamFolderInPrefix;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      std::error_code error;
      if (std::filesystem::exists(steam / "Steam.exe", error) &&
          !std::filesystem::exists(steam / "steamapps/libraryfolders.vdf", error)) {
        try {
          installLibraryGames(prefix_, games_, programs_);
        } catch (const std::exception&) {
          // A bottle that went away meanwhile; the next look tries again.
        }
      }
      // Nothing announces the installer's end to another process: the folder is looked
      // at four times a second.
      changed_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping_; });
    }
  }

  const std::filesystem::path prefix_;
  const std::vector<LibraryGame> games_;
  const std::filesystem::path programs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::thread watch_;
};

}  // namespace kelmar::testing::SteamStandIns
