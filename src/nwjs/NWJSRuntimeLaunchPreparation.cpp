/*
 * Answers two yes-or-no questions about a game from a recipe manifest that the caller has already
 * loaded. The failed-trial test first picks the app's trials that are not accepted, and only then
 * reads the Steam library and runs the NW.js detector to compare them with what is installed now.
 * The configuration test reads nothing but the manifest. Both leave the manifest unchanged and
 * keep no state between calls.
 */
#include "nwjs/NWJSRuntimeLaunchPreparation.h"

#include <algorithm>
#include <vector>

#include "library/SteamLibraryInventory.h"
#include "nwjs/detector/NWJSRuntimeDetector.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"

namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation {

bool hasFailedTrial(std::uint64_t appID, const std::filesystem::path& prefix,
                    const recipes::CompatibilityRecipeManagedManifest& manifest) {
  // The pointers refer into `manifest.runtimeTrials`, so they hold only while the caller's
  // manifest stays unchanged.
  std::vector<const recipes::ManagedRuntimeTrial*> candidates;
  for (const auto& trial : manifest.runtimeTrials) {
    if (trial.identity.appID == appID && trial.state != recipes::ManagedRuntimeTrial::State::accepted) {
      candidates.push_back(&trial);
    }
  }
  // A game without such a trial is answered here, without a library scan or a detector run.
  if (candidates.empty()) return false;

  std::vector<library::SteamInstalledGame> games;
  try {
    games = library::SteamLibraryInventoryScanner::scan(prefix);
  } catch (const std::exception&) {
    // From here on doubt counts as a failed trial: candidates exist, and nothing shows that they
    // belong to another state of the game.
    return true;
  }
  const auto game = std::find_if(games.begin(), games.end(), [&](const auto& g) { return g.appID == appID; });
  if (game == games.end()) return true;
  const auto install = game->installationURL();
  if (!install) return true;
  const NWJSRuntimeProfile::PolicyID current = NWJSRuntimeProfile::PolicyID::current();
  const NWJSRuntimeDetector::Result result = NWJSRuntimeDetector::detect(NWJSRuntimeDetector::appRoot(*install), current);
  const auto* detection = result.detection();
  if (!detection) return true;
  const NWJSRuntimeProfile::Policy policy = NWJSRuntimeProfile::policy(detection->policyID);
  const std::string flags = recipes::ManagedRuntimeTrial::Identity::digest(policy.flags);
  // All five values must agree within a single trial. If a trial failed with build 100 and the
  // game is now build 101, that trial no longer counts, so a game update or a new policy allows
  // another attempt.
  return std::any_of(candidates.begin(), candidates.end(), [&](const recipes::ManagedRuntimeTrial* trial) {
    const auto& identity = trial->identity;
    return identity.buildID == game->buildID && identity.bundledDLLSHA256 == detection->bundledDLLSHA256 &&
           identity.policyID == detection->policyID.rawValue && identity.componentSHA256 == policy.componentTreeSHA256 &&
           identity.launchFlagsSHA256 == flags;
  });
}

// App and account must match in the same record. An entry of the same app for another Steam user
// leaves this account free.
bool automaticConfigurationIsFree(std::uint64_t appID, const std::string& userID,
                                  const recipes::CompatibilityRecipeManagedManifest& manifest) {
  for (const auto& entry : manifest.entries) {
    if (entry.appID == appID && entry.steamUserID == userID) return false;
  }
  for (const auto& conflict : manifest.conflicts) {
    if (conflict.appID == appID && conflict.steamUserID == userID) return false;
  }
  return true;
}

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation
