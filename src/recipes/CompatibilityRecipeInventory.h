#pragma once
// The installed build of each game, read afresh from Steam's app manifests.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "library/SteamLibraryInventory.h"

namespace kelmar::recipes::CompatibilityRecipeInventory {

// App ID to the first "buildid" value of its manifest; unreadable manifests and
// manifests without one give no entry, and a later game of the same app ID wins.
std::map<std::uint64_t, std::string> buildIDs(const std::vector<library::SteamInstalledGame>& inventory);

}  // namespace kelmar::recipes::CompatibilityRecipeInventory
