#pragma once
// The library the launch-preparation benchmarks prepare launches in: a runtime folder
// with Debian's Direct3D DLLs, and installed games that each carry a real PE
// executable (Wine's notepad.exe) and a plan whose cached scans hold. Kept apart from
// BenchSupport.h, which every benchmark includes, for the plan and library headers.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../tests/graphics/plans/PlanFixtures.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "library/SteamGameFingerprints.h"
#include "library/SteamGameGraphicsAnalyzer.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::bench {

inline const std::filesystem::path kDebianX64 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// `bin/wine` (Debian's wine64, see wineLoaderScript) and the Direct3D DLLs under `root`.
inline void writeRuntime(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "lib/wine/x86_64-windows");
  writeFile(root / "bin/wine", kelmar::bench::wineLoaderScript());
  for (const char* name : {"d3d11.dll", "dxgi.dll", "d3d10core.dll", "d3d9.dll"}) {
    std::error_code ec;
    std::filesystem::copy_file(kDebianX64 / name, root / "lib/wine/x86_64-windows" / name, ec);
  }
}

struct LibraryGame {
  std::string name;                              // "Game <n>", also its folder
  library::SteamInstalledGame game;
  std::optional<graphics::plans::GraphicsBackendPlan> plan;  // made only with the files
};

// Games 1 to `count` (app IDs 1001 on) of the bottle's Steam library. With `create`, their
// manifests and executables are written and each gets a plan whose fingerprints match
// what a scan finds; without, they are read as an earlier run left them.
inline std::vector<LibraryGame> installedLibrary(const std::filesystem::path& bottle, size_t count, bool create) {
  const std::filesystem::path steam = bottle / "drive_c/Program Files (x86)/Steam";
  std::vector<LibraryGame> games;
  for (size_t i = 1; i <= count; ++i) {
    const std::string id = std::to_string(1000 + i), name = "Game " + std::to_string(i);
    const std::filesystem::path manifest = steam / "steamapps" / ("appmanifest_" + id + ".acf");
    if (create) {
      writeFile(manifest, "\"AppState\"\n{\n\t\"appid\"\t\t\"" + id + "\"\n\t\"name\"\t\t\"" + name +
                              "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" + name + "\"\n\t\"buildid\"\t\t\"" +
                              std::to_string(9000 + i) + "\"\n}\n");
      std::filesystem::create_directories(steam / "steamapps/common" / name / "bin");
      std::filesystem::copy_file(kDebianX64 / "notepad.exe", steam / "steamapps/common" / name / "bin/Game.exe");
    }
    LibraryGame entry;
    entry.name = name;
    entry.game.appID = 1000 + i;
    entry.game.libraryURL = steam;
    entry.game.manifestURL = manifest;
    entry.game.steamPrefixURL = bottle;
    entry.game = library::SteamLibraryInventoryScanner::refreshManifest(entry.game);
    if (create) {
      auto plan = graphics::plans::testing::fullPlan(entry.game.appID, name);
      const auto identity = library::SteamGameGraphicsAnalyzer::scanIdentity(entry.game);
      auto candidates = std::move(plan.analysisFingerprint->candidateFiles);
      plan.analysisFingerprint = library::SteamGameGraphicsAnalyzer::analysisFingerprint(identity);
      plan.analysisFingerprint->candidateFiles = std::move(candidates);
      plan.antiCheatFingerprint->schemaVersion = 1;
      plan.antiCheatFingerprint->patternVersion = 5;
      plan.installRootPath = identity.installRootPath;
      plan.analysis.executableRelativePaths = {"bin/Game.exe"};
      plan.analysis.executableNames = {"Game.exe"};
      entry.plan = std::move(plan);
    }
    games.push_back(std::move(entry));
  }
  return games;
}

}  // namespace kelmar::bench
