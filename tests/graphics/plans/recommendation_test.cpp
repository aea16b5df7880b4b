// The recommendation and its reason, which every merge and setting write stores.
#include <gtest/gtest.h>

#include "PlanFixtures.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"

using namespace kelmar::graphics::plans;
using namespace kelmar::graphics::plans::testing;
namespace Store = GraphicsBackendPlanStore;
using B = GraphicsBackend;
using kelmar::outcomes::AntiCheatProvider;

namespace {
const Date kNow = at("2026-03-14T12:00:00Z");
void protect(GraphicsBackendPlan& p, std::vector<AntiCheatProvider> providers) {
  p.antiCheat = kelmar::outcomes::AntiCheatReport::none(kNow);
  p.antiCheat->isProtected = true;
  p.antiCheat->providers = std::move(providers);
}
}  // namespace

TEST(GraphicsBackendRecommendation, Table) {
  struct Row {
    const char* what;
    std::function<void(GraphicsBackendPlan&)> edit;
    B backend;
    std::string reason;
  };
  const Row rows[] = {
      {"D3D11 default", [](auto&) {}, B::d3DMetal, "D3D10/11 detected; D3DMetal is the default backend."},
      {"protected, forced DXMT even when blocked",
       [](auto& p) {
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
         p.noOverrideReason = "";
       },
       B::d3DMetal, ""},
      {"an unexpired recipe beats the user's DXMT",
       [](auto& p) {
         p.userBackendPreference = ForcedBackendPreference::dxmt;
         p.recipeBackendPreference = B::wineBuiltin;
         p.recipeBackendExpiresAt = at("2026-03-15T00:00:00Z");
       },
       B::wineBuiltin, "Verified recipe preference evaluated with local backend choices and outcomes."},
      {"an expired recipe is ignored",
       [](auto& p) {
         p.userBackendPreference = ForcedBackendPreference::dxmt;
         p.recipeBackendPreference = B::wineBuiltin;
         p.recipeBackendExpiresAt = kNow;
       },
       B::dxmt, "D3D10/11 detected; DXMT selected by local evidence or baseline availability."},
      {"D3D9 keeps its sentence whatever the fallback",
       [](auto& p) {
         p.analysis.api = GraphicsAPIKind::d3d9;
         p.lastKnownGoodBackend = B::dxmt;
       },
       B::d3DMetal, "D3D8/9 detected; Wine builtin fallback selected for this game."},
      {"32-bit D3D11 game that ran on the builtin stays there",
       [](auto& p) {
         p.baselineGraphicsAvailable = false;
         p.lastKnownGoodBackend = B::wineBuiltin;
       },
       B::wineBuiltin, "D3D10/11 detected; this 32-bit game already runs on the Wine builtin, so it stays there."},
      {"baseline unavailable and no DXMT",
       [](auto& p) {
         p.baselineGraphicsAvailable = false;
         p.component.available = false;
       },
       B::unknown, "A required component is missing"},
      {"D3D10-only with the bridge", [](auto& p) {
         p.analysis.isD3D10Only = true;
         p.d3d10BridgeAvailable = true;
       },
       B::dxmt, "D3D10 device creation imports detected; DXMT is selected."},
      {"OpenGL with a pending recovery",
       [](auto& p) {
         p.analysis.api = GraphicsAPIKind::openGL;
         p.stableBackend = B::wineBuiltin;
         p.wineMetalGLComponent = GraphicsComponentSnapshot{true, std::nullopt, std::nullopt, {}};
         p.wineMetalGLRecovery = WineMetalGLRecoveryOutcome::pending;
       },
       B::wineMetalGL, "OpenGL detected; native OpenGL failed at startup, so WineMetalGL is selected."},
      {"OpenGL with a pending recovery and a stored auto",
       [](auto& p) {
         p.analysis.api = GraphicsAPIKind::openGL;
         p.stableBackend = B::wineBuiltin;
         p.wineMetalGLComponent = GraphicsComponentSnapshot{true, std::nullopt, std::nullopt, {}};
         p.wineMetalGLRecovery = WineMetalGLRecoveryOutcome::pending;
         p.userBackendPreference = ForcedBackendPreference::auto_;
       },
       B::wineBuiltin, "OpenGL detected; Wine builtin rendering is selected."},
      {"stable DXVK without a usable last-known-good",
       [](auto& p) {
         p.analysis.api = GraphicsAPIKind::vulkan;
         p.stableBackend = B::dxvk;
         p.lastKnownGoodBackend = B::dxvk;
       },
       B::unknown, "No known usable graphics backend is available."},
      {"unknown API after a builtin D3D refusal",
       [](auto& p) {
         p.analysis.api = GraphicsAPIKind::unknown;
         p.wineBuiltinD3DFailed = true;
       },
       B::dxmt, "No graphics API import detected; Wine builtin D3D refused the requested feature levels, so DXMT is selected."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto plan = minimalPlan();
    row.edit(plan);
    EXPECT_EQ(Store::recommendation(plan, kNow), row.backend);
    EXPECT_EQ(Store::recommendationReason(plan, kNow), row.reason);
  }
}
