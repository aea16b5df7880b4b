/*
 * Builds plan values in memory from fixed literals, so a test can compare a stored plan with a
 * freshly built one. The full plan starts from the minimal one and then overwrites or adds fields,
 * which means that a changed default in the minimal plan can reach tests of both. Dates are
 * written as ISO text and converted by one helper, and the paths are only text.
 */
#pragma once
// Small plans for the plan tests: a minimal valid plan and a realistic full one.
#include <chrono>

#include "base/Json.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"

namespace kelmar::graphics::plans::testing {

// Dereferences the parse result without a check, so the text must be a valid ISO 8601 date; meant
// for literals.
inline Date at(const char* iso) { return *Json::parseISO8601(iso); }

// Recipe, user-choice and baseline-route fields keep their defaults, and tests rely on that: they
// set just the field under test. The D3D10/11 API, the available component and D3DMetal as stable
// backend are relied on too, for instance by the recipe recommendation cases.
inline GraphicsBackendPlan minimalPlan(std::uint64_t appID = 620, std::string name = "Portal 2") {
  GraphicsBackendPlan plan;
  plan.steamAppID = appID;
  plan.gameName = std::move(name);
  plan.analysis.api = GraphicsAPIKind::d3d10Or11;
  plan.analysis.evidence = {"bin/Game.exe PE import references d3d11.dll"};
  plan.analysis.executableNames = {"Game.exe"};
  plan.analysis.executableRelativePaths = {"bin/Game.exe"};
  plan.analysis.scannedFileCount = 4;
  plan.analysis.scannedAt = at("2026-03-14T09:15:02Z");
  plan.stableBackend = GraphicsBackend::d3DMetal;
  plan.recommendedBackend = GraphicsBackend::d3DMetal;
  plan.dxmt = BackendCandidateState::initial(true, true);
  plan.component.available = true;
  plan.component.version = "0.6";
  plan.reason = "D3D10/11 detected; D3DMetal is the default backend.";
  plan.updatedAt = at("2026-03-14T09:16:00Z");
  return plan;
}

// Every optional field present, with evidence lines and fingerprints as a real
// library's plans carry them.
inline GraphicsBackendPlan fullPlan(std::uint64_t appID = 620, std::string name = "Portal 2") {
  GraphicsBackendPlan p = minimalPlan(appID, std::move(name));
  // Reads p.gameName because name has already been moved from. The same root goes into the plan
  // and its fingerprint below, so the two agree.
  const std::string root = "/home/user/.local/share/Kelmar/bottles/steam/drive_c/Program Files (x86)/Steam/steamapps/common/" + p.gameName;
  p.analysis.evidence = {"bin/win64/Game.exe PE import references d3d11.dll", "bin/win64/Game.exe PE import references dxgi.dll",
                         "bin/win64/Game.exe PE delay import references d3d12.dll",
                         "bin/win64/CrashReporter.exe PE import references user32.dll"};
  p.analysis.peParsedFileCount = 12;
  p.analysis.fallbackScannedFileCount = 0;
  p.analysis.isD3D10Only = false;
  p.analysis.webView2Host = webview2::WebView2HostEvidence{webview2::WebView2HostEvidence::Marker::loader, "bundled", "windowed",
                                                           "Launcher.exe", true};
  p.lastKnownGoodBackend = GraphicsBackend::d3DMetal;
  p.recipeBackendPreference = GraphicsBackend::dxmt;
  p.recipeBackendExpiresAt = at("2026-04-01T00:00:00Z");
  p.recipeRequiresWebView2 = true;
  p.d3dMetalFailed = false;
  // False is a stored value here, distinct from a field that was never set; leaving these out
  // would make the plan less than full.
  p.wineBuiltinD3DFailed = false;
  p.d3dMetalD3D11StartupCrash = false;
  p.nativeOpenGLFailed = false;
  p.wineMetalGLExecutables = std::vector<std::string>{"Game.exe"};
  p.wineMetalGLRecovery = WineMetalGLRecoveryOutcome::succeeded;
  p.builtinSucceededOnRecord = true;
  p.unityD3D9FallbackBroken = false;
  p.latestDecisiveOutcomeIsBuiltinSuccess = false;
  p.outcomeHighResolution = false;
  p.outcomeMSync = true;
  p.unityLogCheckedAt = at("2026-03-10T08:00:00Z");
  p.wineMetalGLFailed = false;
  p.wineMetalGLComponent = GraphicsComponentSnapshot{true, "1.2", "/runtime/winemetalgl", {}};
  p.recipeBackendFailed = false;
  p.recipeLastKnownGoodFailed = false;
  p.installRootPath = root;
  p.dxmt.attemptCount = 3;
  p.dxmt.successCount = 2;
  p.dxmt.failureCount = 1;
  p.dxmt.lastAttemptAt = at("2026-03-13T20:00:00Z");
  p.dxvk = BackendCandidateState::initial(true, false);
  // Counterpart to the WineMetalGL snapshot above: not available, without a version, and with a
  // list of files.
  p.dxvkComponent = GraphicsComponentSnapshot{false, std::nullopt, "/runtime/dxvk", {"x64/d3d11.dll", "x64/dxgi.dll"}};
  p.antiCheat = outcomes::AntiCheatReport::none(at("2026-03-14T09:15:02Z"));
  p.overridePolicy = GraphicsOverridePolicy::allow;
  p.noOverrideReason = "";
  SteamGameAnalysisFingerprint f;
  f.schemaVersion = 1;
  f.graphicsAnalyzerVersion = 20;
  f.antiCheatPatternVersion = 5;
  f.steamAppID = appID;
  f.installRootPath = root;
  f.manifestPath = "/home/user/steamapps/appmanifest_" + std::to_string(appID) + ".acf";
  // The same build ID appears in dlssScan and in the "game" outcome identity below; change them
  // together to keep the plan consistent.
  f.manifestBuildID = "12345678";
  f.manifestLastUpdated = "1710400000";
  // The index is added to both numbers, so no two entries match: Module0 has 1048576 and
  // 1710400000, Module7 has 1048583 and 1710400007.
  for (int i = 0; i < 8; ++i)
    f.candidateFiles.push_back({"bin/win64/Module" + std::to_string(i) + ".dll", 1048576 + i, 1710400000 + i});
  p.analysisFingerprint = f;
  p.antiCheatFingerprint = SteamGameAntiCheatFingerprint{1, 5, std::string(64, 'a'), std::nullopt, "", 0};
  p.analysisCacheReused = true;
  p.analysisValidatedAt = at("2026-03-14T09:15:02Z");
  // Contradicts the recipe's DXMT preference set earlier. The plan aims to have its fields
  // present, not to describe a single coherent decision.
  p.userBackendPreference = ForcedBackendPreference::dxmtOff;
  p.userBackendPreferenceAt = at("2026-03-12T10:00:00Z");
  p.metalFXRequested = true;
  p.metalFXRuntimeReady = false;
  p.metalFXWineRoutes = false;
  p.dxmtMetalFXReady = false;
  p.dlssScan = GraphicsBackendPlan::DLSSScan{"12345678", false};
  p.observedAPIIsD3D11 = true;
  p.observedAPIIsD3D12 = false;
  p.d3d9ImporterNamesD3D11 = false;
  p.substitutesGameExecutable = false;
  p.baselineGraphicsAvailable = true;
  p.unroutedRenderer = GraphicsBackend::d3DMetal;
  p.d3d10BridgeWineRootPath = "/runtime/wine";
  p.d3d10BridgeAvailable = false;
  p.backendOutcomeIdentities = std::map<std::string, std::string>{{"game", "build-12345678"}, {"d3dmetal", "d3dm-2"}, {"dxmt", "dxmt-0.6"}};
  // Keyed by backend name like the identities above, but without a "game" entry, so the two maps
  // do not share all their keys.
  p.backendOutcomeValidAfter = std::map<std::string, Date>{{"d3dmetal", at("2026-03-01T00:00:00Z")}, {"dxmt", at("2026-03-02T00:00:00Z")}};
  return p;
}

}  // namespace kelmar::graphics::plans::testing
