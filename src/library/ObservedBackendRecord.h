#pragma once
// One Steam app's engine-log observation: the API the engine declared, whether DXVK
// announced itself, and (once bound) the analysis scope of the plan it was checked
// against, so a later reader can tell whether it still describes the same executables.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "graphics/plans/vocabulary/GraphicsBackendRecords.h"
#include "library/EngineGraphicsDeclarations.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::library {

enum class ObservedGraphicsBackend { dxmt, dxvk, d3dMetal, wineBuiltin, unknown };

std::string_view rawValue(ObservedGraphicsAPI api);
std::optional<ObservedGraphicsAPI> observedGraphicsAPIFromRaw(std::string_view text);
std::string_view label(ObservedGraphicsAPI api);
std::string_view rawValue(ObservedGraphicsBackend backend);
std::optional<ObservedGraphicsBackend> observedGraphicsBackendFromRaw(std::string_view text);
// `unknown` shows the interface text "Not detected".
std::string label(ObservedGraphicsBackend backend);

// What the observation rules read of a game's backend plan. The plan rebuild fills it
// from the plan and the plan rules: the library scan sits below the plan store, so it
// takes the plan's facts rather than the plan.
struct ObservedPlanScope {
  std::uint64_t steamAppID = 0;
  std::optional<graphics::plans::SteamGameAnalysisFingerprint> analysisFingerprint;
  graphics::plans::GraphicsBackendAnalysis analysis;
  // The plan's stored scan identity still matches the game's install.
  bool scanIdentityMatches = false;
  // The plan's D3D12 verdict rests only on a shipped D3D12-on-7 library and another API
  // remains once it is set aside.
  bool hasD3D12On7FreeAPI = false;
};

struct ObservedBackendRecord {
  using Date = std::chrono::system_clock::time_point;

  std::uint64_t steamAppID = 0;
  ObservedGraphicsAPI api = ObservedGraphicsAPI::direct3D11;
  ObservedGraphicsBackend backend = ObservedGraphicsBackend::unknown;
  std::string sourceEngine;
  Date observedAt{};
  std::optional<EngineGraphicsDeclaration::Kind> declarationKind;
  std::optional<graphics::plans::SteamGameAnalysisFingerprint> analysisFingerprint;
  std::optional<std::vector<std::string>> executableRelativePaths;
  std::optional<bool> hasUnambiguousInstallSource;

  std::string displayLabel() const;
  bool isApplicable(const SteamInstalledGame& game, const ObservedPlanScope& plan) const;
  ObservedBackendRecord binding(const SteamInstalledGame& game, const ObservedPlanScope& plan) const;
  static bool currentScope(const SteamInstalledGame& game, const ObservedPlanScope& plan);

  bool operator==(const ObservedBackendRecord&) const = default;
};

// Whole seconds since 1970, truncated toward zero.
std::int64_t wholeUnixSeconds(std::chrono::system_clock::time_point date);

// Dates as ISO 8601 text; decoding throws Json::DecodingError.
nlohmann::json encode(const ObservedBackendRecord& record);
ObservedBackendRecord decodeObservedBackendRecord(const nlohmann::json& value);

}  // namespace kelmar::library
