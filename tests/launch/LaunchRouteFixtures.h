#pragma once
// Small plans, games and bottles for the route and launch-record tests: a plan that can
// use DXMT (a Direct3D 11 game with the component available), one that stays on
// D3DMetal, a bottle folder whose C: drive is its drive_c, and Steam's library with Portal.
#include <chrono>
#include <filesystem>
#include <string>

#include "base/Json.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "library/SteamLibraryInventory.h"
#include "support/TestSupport.h"

namespace kelmar::testing::LaunchRouteFixtures {

namespace fs = std::filesystem;
using graphics::plans::GraphicsBackend;
using graphics::plans::GraphicsBackendPlan;

inline std::chrono::system_clock::time_point at(const char* iso) { return *Json::parseISO8601(iso); }

inline GraphicsBackendPlan d3dMetalPlan(std::uint64_t appID, const std::optional<std::string>& installRoot) {
  GraphicsBackendPlan plan;
  plan.steamAppID = appID;
  plan.gameName = "Game " + std::to_string(appID);
  plan.analysis.api = graphics::plans::GraphicsAPIKind::d3d10Or11;
  plan.analysis.executableNames = {"Game.exe"};
  plan.analysis.executableRelativePaths = {"bin/Game.exe"};
  plan.stableBackend = GraphicsBackend::d3DMetal;
  plan.recommendedBackend = GraphicsBackend::d3DMetal;
  plan.dxmt = graphics::plans::BackendCandidateState::initial(true, true);
  plan.component.available = true;
  plan.installRootPath = installRoot;
  plan.reason = "reason " + std::to_string(appID);
  return plan;
}

inline GraphicsBackendPlan dxmtPlan(std::uint64_t appID, const std::optional<std::string>& installRoot) {
  auto plan = d3dMetalPlan(appID, installRoot);
  plan.recommendedBackend = GraphicsBackend::dxmt;
  return plan;
}

// A bottle whose dosdevices maps C: to its drive_c.
inline fs::path makeRouteBottle(const fs::path& bottle) {
  fs::create_directories(bottle / "drive_c/Games");
  fs::create_directories(bottle / "dosdevices");
  fs::create_symlink("../drive_c", bottle / "dosdevices/c:");
  return bottle;
}

inline library::SteamInstalledGame installedGame(std::uint64_t appID, const fs::path& library, const std::string& dir,
                                                 std::optional<std::int64_t> stateFlags = 4) {
  library::SteamInstalledGame game;
  game.appID = appID;
  game.name = "Installed " + std::to_string(appID);
  game.installDir = dir;
  game.libraryURL = library;
  game.stateFlags = stateFlags;
  return game;
}

// Steam's library list and the installed Portal (620, folder "Portal") in `steam`,
// the Steam folder of a bottle.
inline void installPortal(const fs::path& steam) {
  kelmar::testing::writeFile(steam / "steamapps/libraryfolders.vdf",
                             "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n\t}\n}\n");
  kelmar::testing::writeFile(steam / "steamapps/appmanifest_620.acf",
                             "\"AppState\"\n{\n\t\"appid\"\t\t\"620\"\n\t\"name\"\t\t\"Portal\"\n\t\"StateFlags\"\t\t\"4\"\n"
                             "\t\"installdir\"\t\t\"Portal\"\n\t\"buildid\"\t\t\"42\"\n}\n");
  fs::create_directories(steam / "steamapps/common/Portal");
}

}  // namespace kelmar::testing::LaunchRouteFixtures

#include "graphics/prefix/DXMTComponentLocator.h"
#include "graphics/wiring/GraphicsBackendPlaceholderInstaller.h"

namespace kelmar::testing::LaunchRouteFixtures {

// A DXMT component whose three placeholder templates are Debian's Wine builtins, with
// its placeholders written into the bottle so that DXMT routes can be published.
inline graphics::prefix::DXMTComponent readyDXMTComponent(const fs::path& root, const fs::path& bottle) {
  const fs::path builtin = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/d3d11.dll";
  for (const char* file : {"x86_64-windows/winemetal.dll", "x86_64-windows/nvngx.dll", "i386-windows/winemetal.dll"}) {
    fs::create_directories((root / file).parent_path());
    fs::copy_file(builtin, root / file, fs::copy_options::overwrite_existing);
  }
  fs::create_directories(bottle / "drive_c/windows/system32");
  graphics::prefix::DXMTComponent component;
  component.version = "bundled";
  component.rootURL = root;
  graphics::wiring::GraphicsBackendPlaceholderInstaller::installIfNeeded(component, bottle);
  return component;
}

}  // namespace kelmar::testing::LaunchRouteFixtures
