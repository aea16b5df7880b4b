#pragma once
// What the NW.js launch tests lay into a bottle for one NW.js game: its app manifest
// and an account's launch options in the Steam library, the recipe manifest's wrapper
// entry for the two, and the managed launch the preparation gives for the game.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/AtomicFile.h"
#include "graphics/plans/PlanFixtures.h"
#include "library/SteamGameFingerprints.h"
#include "library/SteamGameGraphicsAnalyzer.h"
#include "library/SteamLibraryInventory.h"
#include "nwjs/NWJSRuntimeLaunchPrepare.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "nwjs/runtime/RuntimeSelection.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"
#include "support/TestSupport.h"

namespace kelmar::nwjs::testing::launchfixtures {

namespace fs = std::filesystem;

// The Steam folder of a bottle laid out as the fixtures lay it.
inline fs::path steamOf(const fs::path& bottle) { return bottle / "drive_c/Program Files (x86)/Steam"; }

// The game "Tale" installed in folder Tale at build 9.
inline void writeAppManifest(const fs::path& steam, std::uint64_t appID, const std::string& stateFlags = "4",
                             const std::optional<std::string>& sizeOnDisk = std::string("1000")) {
  const std::string id = std::to_string(appID);
  std::string text = "\"AppState\"\n{\n\t\"appid\"\t\t\"" + id + "\"\n\t\"name\"\t\t\"Tale\"\n\t\"StateFlags\"\t\t\"" +
                     stateFlags + "\"\n\t\"installdir\"\t\t\"Tale\"\n\t\"buildid\"\t\t\"9\"\n";
  if (sizeOnDisk) text += "\t\"SizeOnDisk\"\t\t\"" + *sizeOnDisk + "\"\n";
  kelmar::testing::writeFile(steam / ("steamapps/appmanifest_" + id + ".acf"), text + "}\n");
}

// The account's launch options for the game, as Steam keeps them.
inline void writeLaunchOptions(const fs::path& steam, const std::string& account, std::uint64_t appID,
                               const std::string& options) {
  kelmar::testing::writeFile(
      steam / "userdata" / account / "config/localconfig.vdf",
      "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
      "\t\t\t\t\"apps\"\n\t\t\t\t{\n\t\t\t\t\t\"" +
          std::to_string(appID) + "\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"" + options +
          "\"\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n");
}

// A recipe manifest whose one entry is the NW.js runtime wrapper a recipe applied for
// the game and the account, with `options` as the launch options it wrote.
inline kelmar::recipes::CompatibilityRecipeManagedManifest wrapperManifest(std::uint64_t appID, const std::string& account,
                                                                          const std::string& recipeID,
                                                                          const std::string& options) {
  kelmar::recipes::CompatibilityRecipeManagedEntry entry;
  entry.appID = appID;
  entry.steamUserID = account;
  entry.recipeIDs = {recipeID};
  entry.lastAppliedLaunchOptions = options;
  entry.backupFileName = "backup.vdf";
  entry.nwjsRuntimeWrapper = true;
  kelmar::recipes::CompatibilityRecipeManagedManifest manifest;
  manifest.entries = {entry};
  return manifest;
}

inline void saveManifest(const fs::path& url, const kelmar::recipes::CompatibilityRecipeManagedManifest& manifest) {
  fs::create_directories(url.parent_path());
  kelmar::AtomicFile::write(url, kelmar::recipes::CompatibilityRecipeManagedManifestCodec::encode(manifest));
}

// A file of the wrapper's in `folder`, as the wrapper writes it: a temporary file of
// the nonce moved into place under `extension` (".req", ".done").
inline void drop(const fs::path& folder, const std::string& nonce, const std::string& extension,
                 const std::string& body) {
  kelmar::testing::writeFile(folder / (nonce + ".tmp"), body);
  fs::rename(folder / (nonce + ".tmp"), folder / (nonce + extension));
}

// The managed runtime's program under the built-in component folder.
inline std::string builtInExecutable() {
  return std::string("C:\\kelmar-managed-nwjs\\") + NWJSRuntimeProfile::kBuiltInComponentDirectoryName + "\\nw.exe";
}

// The launch the preparation gives for the bottle's game `appID` started by `account`:
// the game as the library scan lists it, a validated plan of its analysis, a trial of
// build 9 with the 0.112 SDK policy, and the account's profile as the only target.
inline NWJSRuntimeLaunchPreparation::Launch preparedLaunch(const fs::path& bottle, std::uint64_t appID,
                                                           const std::string& account, const std::string& executable,
                                                           const std::string& command) {
  namespace Fixtures = kelmar::graphics::plans::testing;
  NWJSRuntimeLaunchPreparation::Launch l;
  bool listed = false;
  for (const auto& game : kelmar::library::SteamLibraryInventoryScanner::scan(bottle)) {
    if (game.appID == appID) {
      l.game = game;
      listed = true;
    }
  }
  if (!listed) ADD_FAILURE() << "the fixture game is not listed";
  l.plan = Fixtures::minimalPlan(appID, "Tale");
  const auto identity = kelmar::library::SteamGameGraphicsAnalyzer::scanIdentity(l.game);
  l.plan.analysis.executableNames = {"Game.exe", "nw.exe"};
  l.plan.analysisFingerprint = kelmar::library::SteamGameGraphicsAnalyzer::analysisFingerprint(identity);
  l.plan.antiCheatFingerprint =
      kelmar::graphics::plans::SteamGameAntiCheatFingerprint{1, 5, std::nullopt, std::nullopt, "", 0};
  l.plan.antiCheat = kelmar::outcomes::AntiCheatReport::none(Fixtures::at("2026-03-14T00:00:00Z"));
  l.plan.installRootPath = identity.installRootPath;
  l.plan.analysisValidatedAt = Fixtures::at("2026-03-14T00:00:00Z");
  const auto policy = NWJSRuntimeProfile::PolicyID::nwjsSDK0112();
  l.approved.appID = appID;
  l.approved.policy = policy;
  l.approved.trialToStart = kelmar::recipes::ManagedRuntimeTrial::Identity{
      appID, "9", std::string(64, 'b'), policy.rawValue, std::string(64, 'c'), std::nullopt};
  l.approved.detection.policyID = policy;
  l.approved.detection.bundledDLLSHA256 = std::string(64, 'b');
  l.approved.targets = {
      {account, NWJSRuntimeProfile::Layout{bottle}.profileURL(std::stoull(account), appID, policy), "MANAGED %command%"}};
  l.executable = executable;
  l.approved.runtimeSelection = RuntimeSelection{RuntimeSelection::Managed{
      policy.rawValue, NWJSRuntimeProfile::kBuiltInComponentDirectoryName, std::nullopt, executable, std::string(64, 'e')}};
  l.command = command;
  return l;
}

}  // namespace kelmar::nwjs::testing::launchfixtures
