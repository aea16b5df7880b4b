#pragma once
// The full scan of one game's install folder: its identity, the candidate files it
// rests on and the graphics analysis, made in one walk that also feeds the anti-cheat
// scan. The anti-cheat accumulator sits above this library, so it comes in as callbacks.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "graphics/plans/vocabulary/GraphicsBackendRecords.h"
#include "library/SteamGameGraphicsAnalyzer.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::library::SteamGameGraphicsAnalyzer {

// One anti-cheat accumulator, seen through the two calls the walk makes of it.
struct AntiCheatWalk {
  std::function<bool(std::string_view fileName)> isComponentName;
  std::function<void(const std::filesystem::path&, const std::optional<EntryAttributes>&)> inspect;
  std::function<void()> markIncomplete;
};

struct GameFingerprints {
  graphics::plans::SteamGameAnalysisFingerprint analysisFingerprint;
  GraphicsBackendAnalysis analysis;
};

inline constexpr std::string_view kInstallDirectoryNotFound = "Install directory not found";

// The analysis fingerprint of a scan identity, with no candidate files yet.
graphics::plans::SteamGameAnalysisFingerprint analysisFingerprint(const ScanIdentity& identity);

// The walk runs over the whole install tree; `accumulator` is used only when the game has
// an install folder (the caller then finishes it; without one it scans protection on its
// own). A missing install folder or a walk error marks the accumulator incomplete.
GameFingerprints fingerprints(const SteamInstalledGame& game, Date now, const AntiCheatWalk& accumulator);

}  // namespace kelmar::library::SteamGameGraphicsAnalyzer
