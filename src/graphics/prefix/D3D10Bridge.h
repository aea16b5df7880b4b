#pragma once
// Whether the runtime's own Wine "d3d10.dll" and "d3d10_1.dll" can serve a
// Direct3D 10-only game as the bridge DXMT needs: one pair beside each executable
// folder, each a plain PE build of the folder's machine that creates its device
// through d3d10core's D3D10CoreCreateDevice (a normal import) and never calls Wine's
// Unix side. Reads files, writes none.
#include <filesystem>
#include <optional>
#include <vector>

#include "graphics/prefix/GraphicsDLLArchitecture.h"
#include "graphics/prefix/WineBuiltinDLLRestorer.h"

namespace kelmar::graphics::prefix::D3D10Bridge {

// "d3d10.dll", "d3d10_1.dll".
inline constexpr const char* kDLLNames[] = {"d3d10.dll", "d3d10_1.dll"};

// Empty when the plan needs no bridge; absent when it needs one that the runtime at
// `wineRoot` cannot provide. Otherwise two copies per executable folder, folders in
// path order, "d3d10.dll" first.
std::optional<std::vector<GraphicsDLLArchitecture::Copy>> copies(const GraphicsDLLArchitecture::PlanFacts& plan,
                                                                const std::optional<std::filesystem::path>& wineRoot);

template <class Plan>
  requires(!std::is_same_v<Plan, GraphicsDLLArchitecture::PlanFacts>)
std::optional<std::vector<GraphicsDLLArchitecture::Copy>> copies(const Plan& plan,
                                                                const std::optional<std::filesystem::path>& wineRoot) {
  return copies(GraphicsDLLArchitecture::facts(plan), wineRoot);
}

// Sets the plan's d3d10BridgeWineRootPath (the runtime's Wine root, for a D3D10-only
// candidate with a Wine binary) and d3d10BridgeAvailable (for a D3D10-only candidate,
// whether copies() gave a result); clears both for any other plan.
template <class Plan>
void refresh(Plan& plan, const std::optional<std::filesystem::path>& wineBinary) {
  const auto facts = GraphicsDLLArchitecture::facts(plan);
  if (!facts.isD3D10OnlyCandidate()) {
    plan.d3d10BridgeWineRootPath.reset();
    plan.d3d10BridgeAvailable.reset();
    return;
  }
  std::optional<std::filesystem::path> root;
  if (wineBinary) root = WineBuiltinDLLRestorer::wineRoot(*wineBinary);
  if (root) {
    plan.d3d10BridgeWineRootPath = root->string();
  } else {
    plan.d3d10BridgeWineRootPath.reset();
  }
  plan.d3d10BridgeAvailable = copies(facts, root).has_value();
}

}  // namespace kelmar::graphics::prefix::D3D10Bridge
