// The recommendation and its reason, which every merge and setting write stores.
#include <gtest/gtest.h>

#include "PlanFixtures.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"

namespace recommendation_test {

using namespace kelmar::graphics::plans;
using namespace kelmar::graphics::plans::testing;
namespace Store = GraphicsBackendPlanStore;
using B = GraphicsBackend;
using kelmar::outcomes::AntiCheatProvider;

namespace {
// One fixed clock for the whole table. Recipes that expire at 2026-03-15T00:00:00Z are therefore
// twelve hours from expiry, whatever day the test runs.
const Date kNow = at("2026-03-14T12:00:00Z");
// Replaces any report the plan had with a fresh one marked protected. An empty provider list is
// valid and reads as "protected launcher" in the reason. The order given here is not the order
// shown: nProtect GameGuard then BattlEye comes out as "BattlEye, nProtect GameGuard".
void protect(GraphicsBackendPlan& p, std::vector<AntiCheatProvider> providers) {
  p.antiCheat = kelmar::outcomes::AntiCheatReport::none(kNow);
  p.antiCheat->isProtected = true;
  p.antiCheat->providers = std::move(providers);
}
}  // namespace

// Backend and reason come from two separate calls, so each row pins both for the same plan and
// moment. A change to the choice in one function that is not matched in the other shows up here.
TEST(GraphicsBackendRecommendation, Table) {
  // `edit` receives a new `minimalPlan()` and sets only what the row is about. `reason` is
  // compared as a whole sentence, so a change of wording or punctuation fails the row.
  struct Row {
    const char* what;
    std::function<void(GraphicsBackendPlan&)> edit;
    B backend;
    std::string reason;
  };
  // The first row edits nothing and so states the starting point: a D3D10/11 game on D3DMetal.
  // Read every later row as a difference from that. Rows share no plan, so their order carries no
  // meaning.
  const Row rows[] = {
      {"D3D11 default", [](auto&) {}, B::d3DMetal, "D3D10/11 detected; D3DMetal is the default backend."},
      {"protected, forced DXMT even when blocked",
       [](auto& p) {
         // For a protected game the user's DXMT wins even over `blocked`. The next row drops only
         // the protection, and the same block then cancels the choice.
         protect(p, {});
         p.userBackendPreference = ForcedBackendPreference::dxmt;
         p.dxmt.blocked = true;
       },
       B::dxmt, "Protected game; DXMT chosen by the user."},
      {"unprotected, forced DXMT but blocked",
       [](auto& p) {
         p.userBackendPreference = ForcedBackendPreference::dxmt;
         p.dxmt.blocked = true;
       },
       B::d3DMetal, "D3D10/11 detected; D3DMetal is the default backend."},
      {"protected without providers", [](auto& p) { protect(p, {}); }, B::d3DMetal,
       "Protected game detected (protected launcher); Kelmar will not change its graphics backend on its own."},
      {"protected with two providers",
       [](auto& p) { protect(p, {AntiCheatProvider::nProtectGameGuard, AntiCheatProvider::battleEye}); }, B::d3DMetal,
       "Protected game detected (BattlEye, nProtect GameGuard); Kelmar will not change its graphics backend on its own."},
      {"protected with a stored sentence, even empty",
       [](auto& p) {
         protect(p, {AntiCheatProvider::battleEye});
         // What counts is that a sentence is stored, not that it has text: the empty string
         // replaces the generated reason.
         p.noOverrideReason = "";
       },
       B::d3DMetal, ""},
      {"an unexpired recipe beats the user's DXMT",
       [](auto& p) {
         // The recipe's backend counts only because it is also the stable one. The next row leaves
         // the stable backend at D3DMetal, and the same recipe loses to the user's DXMT.
         p.stableBackend = B::wineBuiltin;
         p.userBackendPreference = ForcedBackendPreference::dxmt;
         p.recipeBackendPreference = B::wineBuiltin;
         p.recipeBackendExpiresAt = at("2026-03-15T00:00:00Z");
       },
       B::wineBuiltin, "Verified recipe preference evaluated with local backend choices and outcomes."},
      {"a recipe backend the game cannot use is no recipe recommendation",
       [](auto& p) {
         p.userBackendPreference = ForcedBackendPreference::dxmt;
         p.recipeBackendPreference = B::wineBuiltin;  // the stable backend is D3DMetal
         p.recipeBackendExpiresAt = at("2026-03-15T00:00:00Z");
       },
       B::dxmt, "D3D10/11 detected; DXMT selected by local evidence or baseline availability."},
      {"a protected game follows no recipe",
       [](auto& p) {
         // The recipe is unexpired and names DXMT, yet protection is weighed first and the game
         // stays on D3DMetal.
         protect(p, {});
         p.recipeBackendPreference = B::dxmt;
         p.recipeBackendExpiresAt = at("2026-03-15T00:00:00Z");
       },
       B::d3DMetal,
       "Protected game detected (protected launcher); Kelmar will not change its graphics backend on its own."},
      {"a D3DMetal recipe for a D3D9 game without an observed D3D11 device",
       [](auto& p) {
         // D3DMetal is refused for a game known only as D3D9, even with the baseline available, so
         // the stable builtin is returned with the ordinary D3D9 sentence.
         p.analysis.api = GraphicsAPIKind::d3d9;
         p.stableBackend = B::wineBuiltin;
         p.baselineGraphicsAvailable = true;
         p.recipeBackendPreference = B::d3DMetal;
         p.recipeBackendExpiresAt = at("2026-03-15T00:00:00Z");
       },
       B::wineBuiltin, "D3D8/9 detected; Wine builtin fallback selected for this game."},
      {"a D3DMetal recipe for a D3D9 game that showed a D3D11 device",
       [](auto& p) {
         p.analysis.api = GraphicsAPIKind::d3d9;
         p.stableBackend = B::wineBuiltin;
         p.baselineGraphicsAvailable = true;
         // The one difference from the row above. An observed D3D11 device makes the D3DMetal
         // recipe usable, and the reason changes to the recipe sentence.
         p.observedAPIIsD3D11 = true;
         p.recipeBackendPreference = B::d3DMetal;
         p.recipeBackendExpiresAt = at("2026-03-15T00:00:00Z");
       },
       B::d3DMetal, "Verified recipe preference evaluated with local backend choices and outcomes."},
      {"a DXVK recipe yields nothing",
       [](auto& p) {
         // A DXVK recipe is dropped as though none were stored: both backend and sentence are
         // those of a plain D3D9 game on its stable backend.
         p.analysis.api = GraphicsAPIKind::d3d9;
         p.stableBackend = B::wineBuiltin;
         p.recipeBackendPreference = B::dxvk;
         p.recipeBackendExpiresAt = at("2026-03-15T00:00:00Z");
       },
       B::wineBuiltin, "D3D8/9 detected; Wine builtin fallback selected for this game."},
      {"D3D11 after D3DMetal failed", [](auto& p) { p.d3dMetalFailed = true; }, B::dxmt,
       "D3D10/11 detected; DXMT selected by local evidence or baseline availability."},
      {"D3D11 after D3DMetal failed, without DXMT",
       [](auto& p) {
         // The failure alone moves the game to DXMT, as the row above shows. With the component
         // gone too, the answer is `unknown`; the failed D3DMetal is not taken up again as a last
         // resort.
         p.d3dMetalFailed = true;
         p.component.available = false;
       },
       B::unknown, "No known usable graphics backend is available."},
      {"D3D12 default", [](auto& p) { p.analysis.api = GraphicsAPIKind::d3d12; }, B::d3DMetal,
       "D3D12 detected; Apple D3DMetal remains the default backend."},
      {"D3D12 after D3DMetal failed",
       [](auto& p) {
         // Unlike D3D11, the same failure does not lead to DXMT here, though its component is left
         // as it was. D3D12 has no second choice.
         p.analysis.api = GraphicsAPIKind::d3d12;
         p.d3dMetalFailed = true;
       },
       B::unknown, "No known usable graphics backend is available."},
      {"Vulkan on its stable backend",
       [](auto& p) {
         p.analysis.api = GraphicsAPIKind::vulkan;
         p.stableBackend = B::wineBuiltin;
       },
       B::wineBuiltin, "Vulkan detected; Kelmar does not apply a D3D translation override."},
      {"an expired recipe is ignored",
       [](auto& p) {
         p.userBackendPreference = ForcedBackendPreference::dxmt;
         p.recipeBackendPreference = B::wineBuiltin;
         p.recipeBackendExpiresAt = kNow;
       },
       B::dxmt, "D3D10/11 detected; DXMT selected by local evidence or baseline availability."},
      {"D3D9 keeps its sentence whatever the fallback",
       [](auto& p) {
         // The sentence follows the API and not the backend: it names the Wine builtin while
         // D3DMetal is returned. The last-known-good DXMT changes neither.
         p.analysis.api = GraphicsAPIKind::d3d9;
         p.lastKnownGoodBackend = B::dxmt;
       },
       B::d3DMetal, "D3D8/9 detected; Wine builtin fallback selected for this game."},
      {"32-bit D3D11 game that ran on the builtin stays there",
       [](auto& p) {
         // An unavailable baseline would otherwise rule the builtin out, but a good run on record
         // keeps it, ahead of DXMT.
         p.baselineGraphicsAvailable = false;
         p.lastKnownGoodBackend = B::wineBuiltin;
       },
       B::wineBuiltin, "D3D10/11 detected; this 32-bit game already runs on the Wine builtin, so it stays there."},
      {"32-bit D3D10-only game that ran on the builtin takes DXMT with the bridge",
       [](auto& p) {
         p.baselineGraphicsAvailable = false;
         p.lastKnownGoodBackend = B::wineBuiltin;
         // These two flags are all that is added to the row above, and together they outweigh the
         // good run on the builtin.
         p.analysis.isD3D10Only = true;
         p.d3d10BridgeAvailable = true;
       },
       B::dxmt, "D3D10 device creation imports detected; DXMT is selected."},
      {"32-bit game that ran on the builtin, with a broken D3D9 fallback",
       [](auto& p) {
         p.baselineGraphicsAvailable = false;
         p.lastKnownGoodBackend = B::wineBuiltin;
         // The broken fallback cancels the protection that the good run gave, so DXMT is taken.
         p.unityD3D9FallbackBroken = true;
       },
       B::dxmt, "D3D10/11 detected; DXMT selected by local evidence or baseline availability."},
      {"32-bit game with a broken D3D9 fallback and no DXMT stays on the builtin",
       [](auto& p) {
         p.baselineGraphicsAvailable = false;
         p.lastKnownGoodBackend = B::wineBuiltin;
         p.unityD3D9FallbackBroken = true;
         // With DXMT gone as well, the builtin that once ran is better than nothing. The reason
         // still reports the missing component, so that sentence does not imply an `unknown`
         // backend.
         p.component.available = false;
       },
       B::wineBuiltin, "A required component is missing"},
      {"baseline unavailable and no DXMT",
       [](auto& p) {
         // No good run is recorded here, which is what turns the builtin of the row above into
         // `unknown`.
         p.baselineGraphicsAvailable = false;
         p.component.available = false;
       },
       B::unknown, "A required component is missing"},
      {"baseline unavailable and no DXMT, whatever the API",
       [](auto& p) {
         p.analysis.api = GraphicsAPIKind::vulkan;
         p.stableBackend = B::wineBuiltin;
         // Differs from the earlier Vulkan row by this line only. The baseline is weighed before
         // the API, so the stable backend is not reached.
         p.baselineGraphicsAvailable = false;
       },
       B::unknown, "A required component is missing"},
      {"D3D10-only with the bridge", [](auto& p) {
         // The same pair as in the 32-bit row, now without a lost baseline: it is enough to prefer
         // DXMT to the D3DMetal default.
         p.analysis.isD3D10Only = true;
         p.d3d10BridgeAvailable = true;
       },
       B::dxmt, "D3D10 device creation imports detected; DXMT is selected."},
      {"OpenGL with a pending recovery",
       [](auto& p) {
         p.analysis.api = GraphicsAPIKind::openGL;
         p.stableBackend = B::wineBuiltin;
         p.wineMetalGLComponent = GraphicsComponentSnapshot{true, std::nullopt, std::nullopt, {}};
         // A pending recovery selects WineMetalGL by itself; `nativeOpenGLFailed` is not set in
         // this row.
         p.wineMetalGLRecovery = WineMetalGLRecoveryOutcome::pending;
       },
       B::wineMetalGL, "OpenGL detected; native OpenGL failed at startup, so WineMetalGL is selected."},
      {"OpenGL with a pending recovery and a stored auto",
       [](auto& p) {
         p.analysis.api = GraphicsAPIKind::openGL;
         p.stableBackend = B::wineBuiltin;
         p.wineMetalGLComponent = GraphicsComponentSnapshot{true, std::nullopt, std::nullopt, {}};
         p.wineMetalGLRecovery = WineMetalGLRecoveryOutcome::pending;
         // A stored `auto_` is not the same as no stored preference: it turns the pending recovery
         // off, and the game stays on the builtin.
         p.userBackendPreference = ForcedBackendPreference::auto_;
       },
       B::wineBuiltin, "OpenGL detected; Wine builtin rendering is selected."},
      {"OpenGL with a stored auto and a failed native start",
       [](auto& p) {
         p.analysis.api = GraphicsAPIKind::openGL;
         p.stableBackend = B::wineBuiltin;
         p.wineMetalGLComponent = GraphicsComponentSnapshot{true, std::nullopt, std::nullopt, {}};
         p.wineMetalGLRecovery = WineMetalGLRecoveryOutcome::pending;
         p.userBackendPreference = ForcedBackendPreference::auto_;
         // A recorded native failure is stronger evidence than a pending recovery, and the stored
         // auto no longer holds it back.
         p.nativeOpenGLFailed = true;
       },
       B::wineMetalGL, "OpenGL detected; native OpenGL failed at startup, so WineMetalGL is selected."},
      {"OpenGL with a pending recovery after the builtin worked",
       [](auto& p) {
         p.analysis.api = GraphicsAPIKind::openGL;
         p.stableBackend = B::wineBuiltin;
         p.wineMetalGLComponent = GraphicsComponentSnapshot{true, std::nullopt, std::nullopt, {}};
         p.wineMetalGLRecovery = WineMetalGLRecoveryOutcome::pending;
         // One success of the builtin on record is enough to set the pending recovery aside.
         p.builtinSucceededOnRecord = true;
       },
       B::wineBuiltin, "OpenGL detected; Wine builtin rendering is selected."},
      {"unknown API after a failed native OpenGL start",
       [](auto& p) {
         p.analysis.api = GraphicsAPIKind::unknown;
         p.stableBackend = B::wineBuiltin;
         p.wineMetalGLComponent = GraphicsComponentSnapshot{true, std::nullopt, std::nullopt, {}};
         // With no API detected, the recorded failure suffices without any recovery state. The
         // reason is its own sentence, not the one for a detected OpenGL game.
         p.nativeOpenGLFailed = true;
       },
       B::wineMetalGL,
       "No graphics API import detected; the game only had the macOS legacy OpenGL context and failed at startup, so "
       "WineMetalGL is selected."},
      {"unknown API after a D3DMetal startup crash",
       [](auto& p) {
         p.analysis.api = GraphicsAPIKind::unknown;
         // The stable backend is still D3DMetal here, so this flag alone moves the game away from
         // it.
         p.d3dMetalD3D11StartupCrash = true;
       },
       B::dxmt,
       "No graphics API import detected; Unity reported Direct3D 11 and crashed in D3DMetal at startup, so DXMT is "
       "selected."},
      {"unknown API with a broken D3D9 fallback",
       [](auto& p) {
         p.analysis.api = GraphicsAPIKind::unknown;
         p.unityD3D9FallbackBroken = true;
       },
       B::dxmt, "No graphics API import detected; Unity fell back to D3D9 without shaders for it, so DXMT is selected."},
      {"unknown API without evidence",
       [](auto& p) {
         // None of the failure flags is set, so the plan's stable backend is returned as it
         // stands.
         p.analysis.api = GraphicsAPIKind::unknown;
         p.stableBackend = B::wineBuiltin;
       },
       B::wineBuiltin, "No graphics API import detected; stable fallback is selected."},
      {"a last-known-good DXMT is no fallback",
       [](auto& p) {
         p.analysis.api = GraphicsAPIKind::vulkan;
         p.stableBackend = B::wineBuiltin;
         // Last-known-good is not followed blindly: the builtin was honoured in the 32-bit rows,
         // while DXMT is passed over here for the stable backend.
         p.lastKnownGoodBackend = B::dxmt;
       },
       B::wineBuiltin, "Vulkan detected; Kelmar does not apply a D3D translation override."},
      {"stable DXVK without a usable last-known-good",
       [](auto& p) {
         // DXVK is refused from both places it could come from, stable and last-known-good, just
         // as it was from a recipe. Nothing is left, hence `unknown`.
         p.analysis.api = GraphicsAPIKind::vulkan;
         p.stableBackend = B::dxvk;
         p.lastKnownGoodBackend = B::dxvk;
       },
       B::unknown, "No known usable graphics backend is available."},
      {"unknown API after a builtin D3D refusal",
       [](auto& p) {
         p.analysis.api = GraphicsAPIKind::unknown;
         // The refusal concerns D3D on the builtin, so DXMT replaces it even though no D3D import
         // was found.
         p.wineBuiltinD3DFailed = true;
       },
       B::dxmt, "No graphics API import detected; Wine builtin D3D refused the requested feature levels, so DXMT is selected."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A new plan for each row; a shared one would carry flags such as `d3dMetalFailed` into later
    // rows.
    auto plan = minimalPlan();
    row.edit(plan);
    EXPECT_EQ(Store::recommendation(plan, kNow), row.backend);
    EXPECT_EQ(Store::recommendationReason(plan, kNow), row.reason);
  }
}

}  // namespace recommendation_test
