#pragma once
// What the NW.js launch handling decides about a game outside one prepared launch: the
// failed-trial test that the recipe reconciliation asks before it writes a game's
// managed launch options, and whether a recipe configuration owns an account's launch
// options for a game.
#include <cstdint>
#include <filesystem>
#include <string>

#include "recipes/CompatibilityRecipeManagedManifest.h"

namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation {

// Whether the game, as installed now, already had a managed-runtime trial that did not
// end accepted: a trial not accepted whose build, bundled nw.dll digest, policy,
// component digest and launch-flag digest all equal the game's present ones. When the
// game's present state cannot be read (no longer installed, no install folder, not an
// eligible NW.js game, the library unreadable) any trial not accepted counts. Never
// fails.
bool hasFailedTrial(std::uint64_t appID, const std::filesystem::path& prefix,
                    const recipes::CompatibilityRecipeManagedManifest& manifest);

// False when a manifest entry or a recorded conflict of the app has this Steam user
// (the decimal account number).
bool automaticConfigurationIsFree(std::uint64_t appID, const std::string& userID,
                                  const recipes::CompatibilityRecipeManagedManifest& manifest);

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation
