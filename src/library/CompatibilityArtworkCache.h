#pragma once
// The application's own copy of each Steam app's list and detail pictures, one flat
// folder whose listing is the index: "<appID>-list.<ext>" and "<appID>-detail.<ext>".
// No operation fails; the Boolean results only tell callers whether to redraw.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "library/SteamLibraryInventory.h"

namespace kelmar::library::CompatibilityArtworkCache {

struct CachedArtwork {
  std::optional<std::filesystem::path> list;
  std::optional<std::filesystem::path> detail;
  bool operator==(const CachedArtwork&) const = default;
};

std::map<std::uint64_t, CachedArtwork> cachedArtwork(const std::filesystem::path& dir);

bool store(const std::vector<SteamInstalledGame>& installed, const std::filesystem::path& dir);

// Looks artwork up only for apps that lack a cached picture; a kind already cached is
// left alone even when Steam's picture changed.
bool storeMissing(const std::set<std::uint64_t>& appIDs,
                  const std::function<SteamGameArtwork(std::uint64_t)>& artwork, const std::filesystem::path& dir);

bool prune(const std::set<std::uint64_t>& keepAppIDs, const std::filesystem::path& dir);

// The decimal app ID of a whole text ("+" allowed, as the platform's integer parsing
// accepts it); absent for anything else.
std::optional<std::uint64_t> appID(std::string_view text);

}  // namespace kelmar::library::CompatibilityArtworkCache
