#pragma once
// What the NW.js launch handling decides before Steam starts.
//
// Least form: the handling's own preparation (settling and reverting trials, working
// out an installed game's trial identity) arrives with the NW.js launch handling. Until
// then a trial counts as failed whenever the game has one that was not accepted, which
// is the answer the full form gives for a game whose identity cannot be worked out; a
// game updated since its failed trial is therefore kept off the managed runtime until
// the handling can tell the builds apart.
#include <cstdint>
#include <filesystem>

#include "recipes/CompatibilityRecipeManagedManifest.h"

namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation {

// Whether the game's managed NW.js runtime trial failed: false when the manifest holds
// no trial of the app in a state other than accepted. Never fails.
bool hasFailedTrial(std::uint64_t appID, const std::filesystem::path& prefix,
                    const recipes::CompatibilityRecipeManagedManifest& manifest);

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation
