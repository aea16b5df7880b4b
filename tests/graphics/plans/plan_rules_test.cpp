// The plan's decision rules: what the recommendation, routes and screens ask of a plan.
#include <gtest/gtest.h>

#include "PlanFixtures.h"

namespace plan_rules_test {

using namespace kelmar::graphics::plans;
using namespace kelmar::graphics::plans::testing;
using kelmar::outcomes::AntiCheatConfidence;
using kelmar::outcomes::AntiCheatProvider;
using kelmar::outcomes::AntiCheatReport;
using B = GraphicsBackend;

namespace {
// Starts from the empty report and sets only what marks a game as protected. The plan's
// overridePolicy is not touched, so tests can show that the report alone is enough to block
// overrides.
AntiCheatReport protectedReport() {
  AntiCheatReport report = AntiCheatReport::none(at("2026-01-01T00:00:00Z"));
  report.isProtected = true;
  report.confidence = AntiCheatConfidence::high;
  report.providers = {AntiCheatProvider::easyAntiCheat};
  return report;
}
// The detected API is Direct3D 12, yet the evidence shows the executable importing d3d11.dll next
// to a shipped D3D12on7 library. The rules read these strings, so their wording matters: one more
// line of evidence changes the answer in the next tests.
GraphicsBackendPlan d3d12On7Plan() {
  auto p = minimalPlan();
  p.analysis.api = GraphicsAPIKind::d3d12;
  p.analysis.evidence = {"Game.exe PE import references d3d11.dll",
                         "D3D12/D3D12Core.dll ships D3D12on7 d3d12.dll", "Game.exe PE import references dxgi.dll"};
  return p;
}
}  // namespace

// Overrides can be blocked from two sides, by the stored policy or by the anti-cheat report, and
// either one suffices.
TEST(GraphicsBackendPlanRules, ProtectionAndOverrides) {
  auto p = minimalPlan();
  EXPECT_FALSE(p.isProtectedGame());
  EXPECT_EQ(p.protectionLevel(), AntiCheatConfidence::none);
  // With no report stored, the plan makes up an empty one dated with its own updatedAt.
  EXPECT_EQ(p.protectionReport(), AntiCheatReport::none(p.updatedAt));
  EXPECT_EQ(p.effectiveOverridePolicy(), GraphicsOverridePolicy::allow);
  EXPECT_TRUE(p.canUseDXMT());

  p.overridePolicy = GraphicsOverridePolicy::blockedProtectedGame;  // unprotected, still blocked
  EXPECT_FALSE(p.allowsBackendOverrides());
  EXPECT_FALSE(p.canUseDXMT());

  p.overridePolicy = GraphicsOverridePolicy::allow;
  p.antiCheat = protectedReport();
  // The component is marked available, so the refusal of WineMetalGL below cannot come from a
  // missing component.
  p.wineMetalGLComponent = GraphicsComponentSnapshot{true, std::nullopt, std::nullopt, {}};
  // The stored policy says allow at this point; the protected report outranks it.
  EXPECT_EQ(p.effectiveOverridePolicy(), GraphicsOverridePolicy::blockedProtectedGame);
  EXPECT_EQ(p.protectionLevel(), AntiCheatConfidence::high);
  EXPECT_FALSE(p.canUseDXMT());
  EXPECT_FALSE(p.wineMetalGLCapable());
  // Forcing is judged separately from normal use: protection turns off canUseDXMT but leaves
  // canForceDXMT true.
  EXPECT_TRUE(p.canForceDXMT());
}

// selectionAPI replaces the detected Direct3D 12 with d3d10Or11 only when two things hold:
// d3d12On7FreeAPI gives a value, and there is proof from a DXMT success or an observed D3D11 run.
TEST(GraphicsBackendPlanRules, D3D12On7AndSelectionAPI) {
  auto p = d3d12On7Plan();
  EXPECT_EQ(p.d3d12On7FreeAPI(), GraphicsAPIKind::d3d10Or11);
  EXPECT_EQ(p.selectionAPI(), GraphicsAPIKind::d3d12);  // neither DXMT success nor observed D3D11
  EXPECT_FALSE(p.dxmtServesDetectedAPI());
  p.lastKnownGoodBackend = B::dxmt;
  EXPECT_EQ(p.selectionAPI(), GraphicsAPIKind::d3d10Or11);
  EXPECT_TRUE(p.dxmtServesDetectedAPI());

  auto q = d3d12On7Plan();
  q.observedAPIIsD3D11 = true;
  q.analysis.evidence.push_back("Game.exe PE import references d3d12.dll");
  // The executable's own import of d3d12.dll cancels the D3D12on7 reading, and the observed D3D11
  // run does not bring it back.
  EXPECT_FALSE(q.d3d12On7FreeAPI());
  EXPECT_EQ(q.selectionAPI(), GraphicsAPIKind::d3d12);

  // The main executable's Direct3D 11 decides before a plugin's Direct3D 12, as in the
  // library scan, so DXMT still serves a game that worked with it.
  auto plugin = d3d12On7Plan();
  // The same import as for q, but made by a library under Plugins, so it does not cancel the
  // reading.
  plugin.analysis.evidence.push_back("Game_Data/Plugins/x86_64/Streamline.dll PE import references d3d12.dll");
  EXPECT_EQ(plugin.d3d12On7FreeAPI(), GraphicsAPIKind::d3d10Or11);
  plugin.lastKnownGoodBackend = B::dxmt;
  EXPECT_EQ(plugin.selectionAPI(), GraphicsAPIKind::d3d10Or11);
  EXPECT_TRUE(plugin.dxmtServesDetectedAPI());

  auto r = minimalPlan();
  r.analysis.api = GraphicsAPIKind::d3d12;
  r.observedAPIIsD3D11 = true;
  EXPECT_FALSE(r.d3d12On7FreeAPI());  // no shipped D3D12on7
  EXPECT_EQ(r.selectionAPI(), GraphicsAPIKind::d3d12);
}

TEST(GraphicsBackendPlanRules, DXMTCapability) {
  auto p = minimalPlan();
  // A game that is D3D10 only needs the bridge as well as the component; without it DXMT counts as
  // unsupported for this game.
  p.analysis.isD3D10Only = true;
  EXPECT_TRUE(p.isD3D10OnlyCandidate());
  EXPECT_FALSE(p.dxmtCapable());
  EXPECT_EQ(p.dxmtUnavailability(), GraphicsBackendPlan::DXMTUnavailability::unsupportedForThisGame);
  p.d3d10BridgeAvailable = true;
  EXPECT_TRUE(p.dxmtCapable());
  EXPECT_FALSE(p.dxmtUnavailability());

  auto missing = minimalPlan();
  missing.analysis.api = GraphicsAPIKind::vulkan;
  missing.component.available = false;
  // The missing component is the reason given here, even though the API is Vulkan.
  EXPECT_EQ(missing.dxmtUnavailability(), GraphicsBackendPlan::DXMTUnavailability::componentMissing);

  auto noScope = minimalPlan();
  // Two entries, both empty: the scope depends on having a usable name, not on the length of the
  // list. The component set below is available, so the missing scope is what rules out
  // WineMetalGL.
  noScope.analysis.executableNames = {"", ""};
  noScope.wineMetalGLComponent = GraphicsComponentSnapshot{true, std::nullopt, std::nullopt, {}};
  EXPECT_FALSE(noScope.hasExecutableScope());
  EXPECT_FALSE(noScope.dxmtCapable());
  EXPECT_FALSE(noScope.wineMetalGLCapable());

  auto hint = minimalPlan();
  hint.analysis.api = GraphicsAPIKind::d3d9;
  // The hint makes DXMT a match for the detected API, but not enough for use. Once D3D11 has been
  // observed, the plan no longer rests on the hint and canUseDXMT turns true.
  hint.d3d9ImporterNamesD3D11 = true;
  EXPECT_TRUE(hint.dxmtServesDetectedAPI());
  EXPECT_TRUE(hint.dxmtRestsOnD3D9Hint());
  EXPECT_FALSE(hint.canUseDXMT());
  hint.observedAPIIsD3D11 = true;
  EXPECT_FALSE(hint.dxmtRestsOnD3D9Hint());
  EXPECT_TRUE(hint.canUseDXMT());

  struct Exclusion {
    const char* what;
    std::function<void(GraphicsBackendPlan&)> edit;
  };
  // Each of these stops normal use of DXMT but not forcing it, and each is applied to a fresh plan
  // so that it acts alone.
  const Exclusion exclusions[] = {
      {"opt-out", [](auto& q) { q.dxmt.userOptOut = true; }},
      {"preference off", [](auto& q) { q.userBackendPreference = ForcedBackendPreference::dxmtOff; }},
      {"blocked", [](auto& q) { q.dxmt.blocked = true; }},
  };
  for (const auto& row : exclusions) {
    auto q = minimalPlan();
    row.edit(q);
    EXPECT_FALSE(q.canUseDXMT()) << row.what;
    EXPECT_TRUE(q.canForceDXMT()) << row.what;
  }
  auto beta = minimalPlan();
  beta.dxmt.betaEnabled = false;
  // Availability is read from the plan's component, the field cleared in the missing case above,
  // and not from this flag of the candidate.
  beta.dxmt.componentAvailable = false;
  EXPECT_TRUE(beta.canUseDXMT());  // the candidate's own flags are not consulted
}

TEST(GraphicsBackendPlanRules, AutomaticSelectionAndWithoutDXMT) {
  auto p = minimalPlan();
  for (auto b : {B::dxvk, B::auto_, B::mesaGL, B::unknown}) EXPECT_FALSE(p.canAutomaticallySelect(b));
  // An absent baselineGraphicsAvailable is treated as true here; only an explicit false, set
  // further down, refuses wineBuiltin.
  EXPECT_TRUE(p.canAutomaticallySelect(B::d3DMetal));  // baseline absent counts as available
  EXPECT_TRUE(p.canAutomaticallySelect(B::wineBuiltin));
  p.d3dMetalFailed = true;
  EXPECT_FALSE(p.canAutomaticallySelect(B::d3DMetal));
  p.baselineGraphicsAvailable = false;
  EXPECT_FALSE(p.canAutomaticallySelect(B::wineBuiltin));
  // A minimal plan has no dxvk state, so effectiveDXVK supplies this starting state instead.
  EXPECT_EQ(p.effectiveDXVK(), BackendCandidateState::initial(true, false));

  struct Row {
    const char* what;
    std::function<void(GraphicsBackendPlan&)> edit;
    GraphicsBackendPlan::WithoutDXMT expected;
  };
  using W = GraphicsBackendPlan::WithoutDXMT;
  // The rows show precedence. An unrouted renderer decides first, even with Vulkan and no
  // baseline. Detected D3D11 accepts an unknown baseline, while D3D11 known only from observation
  // needs an explicit true. D3D9 leads to Wine unless the d3d11 hint puts that in doubt, which
  // gives unknown.
  const Row rows[] = {
      {"unrouted D3DMetal whatever the API",
       [](auto& q) { q.analysis.api = GraphicsAPIKind::vulkan; q.baselineGraphicsAvailable = false; q.unroutedRenderer = B::d3DMetal; },
       W::d3dMetal},
      {"D3D11 with the baseline unknown", [](auto&) {}, W::d3dMetal},
      {"observed D3D11 needs the baseline present",
       [](auto& q) { q.analysis.api = GraphicsAPIKind::d3d9; q.observedAPIIsD3D11 = true; }, W::unknown},
      {"observed D3D11 with the baseline present",
       [](auto& q) { q.analysis.api = GraphicsAPIKind::d3d9; q.observedAPIIsD3D11 = true; q.baselineGraphicsAvailable = true; },
       W::d3dMetal},
      {"unrouted Wine builtin",
       [](auto& q) { q.baselineGraphicsAvailable = false; q.unroutedRenderer = B::wineBuiltin; }, W::wine},
      {"D3D9", [](auto& q) { q.analysis.api = GraphicsAPIKind::d3d9; }, W::wine},
      {"D3D9 resting on the hint",
       [](auto& q) { q.analysis.api = GraphicsAPIKind::d3d9; q.d3d9ImporterNamesD3D11 = true; }, W::unknown},
      {"unknown API", [](auto& q) { q.analysis.api = GraphicsAPIKind::unknown; }, W::unknown},
  };
  for (const auto& row : rows) {
    auto q = minimalPlan();
    row.edit(q);
    EXPECT_EQ(q.withoutDXMT(), row.expected) << row.what;
  }
}

TEST(GraphicsBackendPlanRules, OutcomesModesAndDLSS) {
  auto p = minimalPlan();
  p.lastKnownGoodBackend = B::wineBuiltin;
  EXPECT_TRUE(p.restsOnWineBuiltinSuccess());
  // An explicit false overrides the last known good backend; while the field is absent,
  // lastKnownGoodBackend alone is enough.
  p.latestDecisiveOutcomeIsBuiltinSuccess = false;
  EXPECT_FALSE(p.restsOnWineBuiltinSuccess());
  EXPECT_FALSE(p.nativeWorked());
  // A success on record makes nativeWorked true although the latest decisive outcome is still not
  // a builtin success.
  p.builtinSucceededOnRecord = true;
  EXPECT_TRUE(p.nativeWorked());
  EXPECT_EQ(p.outcomeMode(), (GraphicsOutcomeMode{false, false}));

  // The scan found nothing and carries no build id. It confirms absence only while its build id
  // equals the fingerprint's: both absent match, none against "7" does not, "7" against "7" does.
  // A scan of another build therefore proves nothing about this one.
  p.dlssScan = GraphicsBackendPlan::DLSSScan{std::nullopt, false};
  EXPECT_TRUE(p.dlssConfirmedMissing());
  p.analysisFingerprint = SteamGameAnalysisFingerprint{};
  p.analysisFingerprint->manifestBuildID = "7";
  EXPECT_FALSE(p.dlssConfirmedMissing());
  p.dlssScan->buildID = "7";
  EXPECT_TRUE(p.dlssConfirmedMissing());
  p.dlssScan->found = true;
  EXPECT_FALSE(p.dlssConfirmedMissing());

  auto gl = minimalPlan();
  gl.analysis.api = GraphicsAPIKind::openGL;
  gl.wineMetalGLComponent = GraphicsComponentSnapshot{true, std::nullopt, std::nullopt, {}};
  gl.wineMetalGLRecovery = WineMetalGLRecoveryOutcome::pending;
  EXPECT_TRUE(gl.wineMetalGLAttemptInProgress());
  // The component is still available, so the recorded failure is what keeps WineMetalGL from being
  // selected automatically.
  gl.wineMetalGLFailed = true;
  EXPECT_FALSE(gl.canAutomaticallySelect(B::wineMetalGL));
}

}  // namespace plan_rules_test
