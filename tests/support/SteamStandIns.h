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
#include <filesystem>
#include <string_view>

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

// The SteamID of the one user the stand-in Steam.exe signs in.
inline constexpr std::string_view kSteamUserID = "76561198000000042";

inline std::filesystem::path steamSetupExe(const std::string& arch = "x86_64") {
  return WineTestKit::windowsFixtureDir(arch) / "SteamSetup.exe";
}
inline std::filesystem::path steamExe(const std::string& arch = "x86_64") {
  return WineTestKit::windowsFixtureDir(arch) / "Steam.exe";
}
inline std::filesystem::path steamWebHelperExe(const std::string& arch = "x86_64") {
  return WineTestKit::windowsFixtureDir(arch) / "steamwebhelper.exe";
}

}  // namespace kelmar::testing::SteamStandIns
