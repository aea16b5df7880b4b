#pragma once
// A game's graphics backend plan flattened into fixed texts, counts and flags for a
// diagnostic package ("backend-plan.json") and a failure report: the scan's API and
// evidence, the stable, recommended and last good backends, the DXMT and DXVK
// candidates, the protection findings, the override policy and the WineMetalGL
// recovery history. The upload policy reads its `isProtectedGame` and `overridePolicy`.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "diagnostics/DiagnosticsRecords.h"
#include "diagnostics/DiagnosticsRedactor.h"
#include "graphics/installers/WineMetalGLRecovery.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"

namespace kelmar::diagnosticsources {

struct DiagnosticsBackendPlanSnapshot {
  static constexpr const char* kBackendPolicy = "local_multi_backend_v2_protected_no_override";
  static constexpr const char* kBackendOutcomeUnit = "run_session";

  std::uint64_t steamAppID = 0;
  std::string gameName;
  std::string analysisAPI;
  std::vector<std::string> analysisEvidence;
  std::string stableBackend;
  std::string recommendedBackend;
  std::optional<std::string> lastKnownGoodBackend;
  std::string backendPolicy = kBackendPolicy;
  std::optional<std::string> backendOutcomeUnit;
  bool dxmtBetaEnabled = true;
  bool dxmtComponentAvailable = false;
  bool dxmtBlocked = false;
  std::optional<std::string> dxmtBlockReason;
  std::int64_t dxmtAttempts = 0;
  std::int64_t dxmtSuccesses = 0;
  std::int64_t dxmtFailures = 0;
  bool dxvkComponentAvailable = false;
  bool dxvkBlocked = false;
  std::optional<std::string> dxvkBlockReason;
  std::int64_t dxvkAttempts = 0;
  std::int64_t dxvkSuccesses = 0;
  std::int64_t dxvkFailures = 0;
  bool isProtectedGame = false;
  std::string protectionConfidence = "none";
  std::vector<std::string> antiCheatProviders;
  std::vector<std::string> antiCheatEvidence;
  std::string overridePolicy = "allow";
  std::optional<std::string> userBackendPreference;
  std::optional<std::string> noOverrideReason;
  bool analysisCacheReused = false;
  std::optional<diagnostics::DiagnosticsDate> analysisValidatedAt;
  std::optional<std::int64_t> analysisFingerprintFileCount;
  std::optional<std::string> analysisFingerprintBuildID;
  std::string reason;
  std::optional<bool> wineMetalGLComponentAvailable;
  std::optional<bool> nativeOpenGLFailed;
  std::optional<bool> wineMetalGLFailed;
  std::optional<bool> wineBuiltinD3DFailed;
  std::optional<bool> unityD3D9FallbackBroken;
  std::optional<bool> latestDecisiveOutcomeIsBuiltinSuccess;
  std::optional<std::string> wineMetalGLRecovery;
  std::optional<std::vector<graphics::installers::WineMetalGLRecoveryAttempt>> wineMetalGLRecoveryAttempts;
  bool operator==(const DiagnosticsBackendPlanSnapshot&) const = default;

  // The plan's snapshot; the game's last three recovery attempts from `recoveryURL`
  // (AppPaths::compatibilityWineMetalGLRecoveryURL by default). Never throws.
  static DiagnosticsBackendPlanSnapshot of(const graphics::plans::GraphicsBackendPlan& plan);
  static DiagnosticsBackendPlanSnapshot of(const graphics::plans::GraphicsBackendPlan& plan,
                                           const std::filesystem::path& recoveryURL);
};

nlohmann::json encode(const DiagnosticsBackendPlanSnapshot& snapshot);
// Requires the 25 always-written keys. Throws Json::DecodingError.
DiagnosticsBackendPlanSnapshot decodeBackendPlanSnapshot(const nlohmann::json& json);

namespace DiagnosticsPackageBuilder {

// Game name, scan evidence, block reasons, anti-cheat evidence, the no-override reason
// and the reason redacted (counts dropped); everything else copied.
DiagnosticsBackendPlanSnapshot redactedBackendPlan(const DiagnosticsBackendPlanSnapshot& plan, const diagnostics::DiagnosticsRedactor& redactor);

// The classifier's text for a protected game: the fixed first line, the flag, the
// confidence, the providers, the evidence lines and the no-override reason.
std::string protectedBackendPlanSummary(const DiagnosticsBackendPlanSnapshot& plan);

}  // namespace DiagnosticsPackageBuilder

}  // namespace kelmar::diagnosticsources
