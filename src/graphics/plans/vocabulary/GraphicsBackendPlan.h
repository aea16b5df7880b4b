/*
 * Holds one game's stored findings and choices as plain fields and derives answers from them
 * through const methods that store nothing. The rules build on each other: selectionAPI settles
 * the graphics API, dxmtCapable adds component and executable scope, canUseDXMT adds policy, user
 * choice and blocks, and canAutomaticallySelect gives the verdict for a backend. Free functions
 * carry plans and their document to and from JSON, and a new field needs a line in both
 * directions.
 */
#pragma once
// The per-game decision record: which graphics backend a game gets, why, and on what
// evidence, with the read-only rules every other part asks of it.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "graphics/plans/vocabulary/GraphicsBackend.h"
#include "graphics/plans/vocabulary/GraphicsBackendRecords.h"
#include "graphics/plans/vocabulary/WineMetalGLRecoveryOutcome.h"
#include "outcomes/AntiCheatReport.h"
#include "webview2/WebView2Requirement.h"

namespace kelmar::graphics::plans {

// The display and synchronisation modes under which run outcomes were bound.
struct GraphicsOutcomeMode {
  // False also stands for a mode that was not recorded, because outcomeMode turns an absent flag
  // into false.
  bool highResolution = false;
  bool msync = false;
  bool operator==(const GraphicsOutcomeMode&) const = default;
};

// Many flags are optional so that "not recorded" stays apart from false, and each rule picks what
// absence means: an absent d3dMetalFailed counts as no failure, an absent
// baselineGraphicsAvailable as available. The trailing numbers give the declaration order, which
// encode follows. Equality covers every field, so two plans with the same decision but different
// updatedAt values are unequal.
struct GraphicsBackendPlan {
  using DLSSScan = GraphicsBackendPlanDLSSScan;
  // dxmtUnavailability tests the component first, so unsupportedForThisGame implies that the
  // component is available.
  enum class DXMTUnavailability { componentMissing, unsupportedForThisGame };
  enum class WithoutDXMT { d3dMetal, wine, unknown };

  std::uint64_t steamAppID = 0;                                      // 1
  std::string gameName;                                              // 2
  // Its `api` is the scan's result as recorded. The DXMT rules read it through selectionAPI, which
  // can replace a d3d12 result.
  GraphicsBackendAnalysis analysis;                                  // 3
  GraphicsBackend stableBackend = GraphicsBackend::unknown;          // 4
  GraphicsBackend recommendedBackend = GraphicsBackend::unknown;     // 5
  // Also steers other rules: dxmt lets selectionAPI look behind a d3d12 scan, and wineBuiltin
  // satisfies restsOnWineBuiltinSuccess when no decisive outcome is recorded.
  std::optional<GraphicsBackend> lastKnownGoodBackend;               // 6
  std::optional<GraphicsBackend> recipeBackendPreference;            // 7
  std::optional<Date> recipeBackendExpiresAt;                        // 8
  std::optional<bool> recipeRequiresWebView2;                        // 9
  std::optional<bool> d3dMetalFailed;                                // 10
  std::optional<bool> wineBuiltinD3DFailed;                          // 11
  std::optional<bool> d3dMetalD3D11StartupCrash;                     // 12
  std::optional<bool> nativeOpenGLFailed;                            // 13
  std::optional<std::vector<std::string>> wineMetalGLExecutables;    // 14
  // The rules act on `pending` alone, and only while wineMetalGLAutomaticScope holds.
  std::optional<WineMetalGLRecoveryOutcome> wineMetalGLRecovery;     // 15
  std::optional<bool> builtinSucceededOnRecord;                      // 16
  std::optional<bool> unityD3D9FallbackBroken;                       // 17
  // When present, this decides restsOnWineBuiltinSuccess by itself, even if it is false and
  // lastKnownGoodBackend is wineBuiltin.
  std::optional<bool> latestDecisiveOutcomeIsBuiltinSuccess;         // 18
  std::optional<bool> outcomeHighResolution;                         // 19
  std::optional<bool> outcomeMSync;                                  // 20
  std::optional<Date> unityLogCheckedAt;                             // 21
  std::optional<bool> wineMetalGLFailed;                             // 22
  std::optional<GraphicsComponentSnapshot> wineMetalGLComponent;     // 23
  std::optional<bool> recipeBackendFailed;                           // 24
  std::optional<bool> recipeLastKnownGoodFailed;                     // 25
  std::optional<std::string> installRootPath;                        // 26
  BackendCandidateState dxmt;                                        // 27
  std::optional<BackendCandidateState> dxvk;                         // 28
  GraphicsComponentSnapshot component;                               // 29
  std::optional<GraphicsComponentSnapshot> dxvkComponent;            // 30
  std::optional<outcomes::AntiCheatReport> antiCheat;                // 31
  // Not the final word: effectiveOverridePolicy puts blockedProtectedGame in its place for a
  // protected game and reads absence as allow.
  std::optional<GraphicsOverridePolicy> overridePolicy;              // 32
  std::optional<std::string> noOverrideReason;                       // 33
  std::optional<SteamGameAnalysisFingerprint> analysisFingerprint;   // 34
  std::optional<SteamGameAntiCheatFingerprint> antiCheatFingerprint; // 35
  std::optional<bool> analysisCacheReused;                           // 36
  std::optional<Date> analysisValidatedAt;                           // 37
  // The value dxmtOff has the same effect on canUseDXMT as dxmt.userOptOut; either one is enough.
  std::optional<ForcedBackendPreference> userBackendPreference;      // 38
  std::optional<Date> userBackendPreferenceAt;                       // 39
  std::optional<bool> metalFXRequested;                              // 40
  std::optional<bool> metalFXRuntimeReady;                           // 41
  std::optional<bool> metalFXWineRoutes;                             // 42
  std::optional<bool> dxmtMetalFXReady;                              // 43
  // The result counts only for the build it was made on, which dlssConfirmedMissing compares with
  // the one in analysisFingerprint.
  std::optional<DLSSScan> dlssScan;                                  // 44
  // When true, this rules out the D3D10-only case, takes wineMetalGL out of its automatic scope
  // and lets DXMT serve the game, unless selectionAPI still says d3d12.
  bool observedAPIIsD3D11 = false;                                   // 45
  std::optional<bool> observedAPIIsD3D12;                            // 46
  // A hint and not proof: it can make a d3d9 game DXMT-capable, but canUseDXMT refuses it until
  // D3D11 has been observed.
  std::optional<bool> d3d9ImporterNamesD3D11;                        // 47
  std::optional<bool> substitutesGameExecutable;                     // 48
  // Only a recorded false stops d3DMetal and wineBuiltin in canAutomaticallySelect. One branch of
  // withoutDXMT is stricter and wants a recorded true.
  std::optional<bool> baselineGraphicsAvailable;                     // 49
  // A value of d3DMetal settles withoutDXMT at once, while wineBuiltin is looked at only after the
  // baseline checks.
  std::optional<GraphicsBackend> unroutedRenderer;                   // 50
  std::optional<std::string> d3d10BridgeWineRootPath;                // 51
  std::optional<bool> d3d10BridgeAvailable;                          // 52
  std::optional<std::map<std::string, std::string>> backendOutcomeIdentities;  // 53
  std::optional<std::map<std::string, Date>> backendOutcomeValidAfter;         // 54
  std::string reason;                                                // 55
  Date updatedAt{};                                                  // 56

  // The Steam app ID serves as identity, but the document's plain vector does not enforce that it
  // is unique.
  std::uint64_t id() const { return steamAppID; }
  bool operator==(const GraphicsBackendPlan&) const = default;

  // Decision rules (pure; each reads only this plan).
  outcomes::AntiCheatReport protectionReport() const;
  bool isProtectedGame() const;
  outcomes::AntiCheatConfidence protectionLevel() const;
  GraphicsOverridePolicy effectiveOverridePolicy() const;
  bool allowsBackendOverrides() const;
  // The game's WebView2 requirement from its host evidence, its recipe declaration and
  // whether backend overrides are blocked for it.
  webview2::WebView2Requirement webView2Requirement() const;
  bool isD3D10OnlyCandidate() const;
  bool hasExecutableScope() const;
  std::optional<GraphicsAPIKind> d3d12On7FreeAPI() const;
  GraphicsAPIKind selectionAPI() const;
  bool dxmtServesDetectedAPI() const;
  bool dxmtRestsOnD3D9Hint() const;
  bool dxmtCapable() const;
  bool canForceDXMT() const;
  std::optional<DXMTUnavailability> dxmtUnavailability() const;
  bool dxmtExcludedByUser() const;
  bool canUseDXMT() const;
  bool canUseDXVK() const;
  BackendCandidateState effectiveDXVK() const;
  bool wineMetalGLCapable() const;
  bool wineMetalGLAutomaticScope() const;
  bool wineMetalGLAttemptInProgress() const;
  bool restsOnWineBuiltinSuccess() const;
  bool nativeWorked() const;
  GraphicsOutcomeMode outcomeMode() const;
  bool dlssConfirmedMissing() const;
  bool canAutomaticallySelect(GraphicsBackend backend) const;
  WithoutDXMT withoutDXMT() const;
};

// The content of backend-plans.json.
struct GraphicsBackendPlansDocument {
  // Applies to a document built in memory; decoding replaces it with the stored number.
  std::int64_t schemaVersion = 3;
  Date updatedAt{};
  std::vector<GraphicsBackendPlan> plans;
  bool operator==(const GraphicsBackendPlansDocument&) const = default;
};

// Posted on the main thread after plans were refreshed.
inline constexpr const char* graphicsBackendAnalysisDidRefresh = "GraphicsBackendAnalysisDidRefresh";

// Encoding writes the ten required keys and each present optional key. Decoding
// requires the ten, reads null as absent, ignores unknown keys and refuses unknown
// enumeration texts; it throws Json::DecodingError.
nlohmann::json encode(const GraphicsBackendPlan& plan);
// The default path labels errors for a plan decoded by itself; the document decoder passes an
// indexed path instead.
GraphicsBackendPlan decodeGraphicsBackendPlan(const nlohmann::json& value, const std::string& path = "plan");
nlohmann::json encode(const GraphicsBackendPlansDocument& document);
// The document with each plan as `plan` gives it.
nlohmann::json encode(const GraphicsBackendPlansDocument& document,
                      const std::function<nlohmann::json(const GraphicsBackendPlan&)>& plan);
GraphicsBackendPlansDocument decodeGraphicsBackendPlansDocument(const nlohmann::json& value);

}  // namespace kelmar::graphics::plans
