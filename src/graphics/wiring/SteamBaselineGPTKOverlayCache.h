#pragma once
// The application's copy of Apple's D3DMetal overlay inside the runtime folder: its
// folder names and what it holds. Publishing it and repairing its interrupted publish
// belong to its import; its roll-back after a failed runtime preparation sits with the
// runtime's own publish transaction.
#include <filesystem>
#include <optional>

#include "graphics/wiring/AppleGraphicsOverlayIdentity.h"

namespace kelmar::graphics::wiring::SteamBaselineGPTKOverlayCache {

inline constexpr const char* kCacheID = "gptk-overlay-cache";
inline constexpr const char* kPreviousCacheID = "gptk-overlay-cache-previous";

std::filesystem::path defaultRoot(const std::filesystem::path& runtimeDir);
std::filesystem::path previousRoot(const std::filesystem::path& runtimeDir);

// 64 characters of 0-9 and a-f.
bool isSHA256Hex(std::string_view text);

// Absent when the folder (the published cache when none is given) holds no D3DMetal.
// The fingerprint is the one a trusted manifest records, else the folder's overlay
// digest; the version is the manifest's.
std::optional<AppleGraphicsOverlayIdentity> identity(const std::optional<std::filesystem::path>& folder,
                                                     const std::filesystem::path& runtimeDir);

}  // namespace kelmar::graphics::wiring::SteamBaselineGPTKOverlayCache
