/*
 * Settles the MetalFX row by testing cases in a fixed order: a route block, then the scan, then
 * the anti-cheat text, then the running game. The first case that applies gives the answer.
 */
#include "ui/detail/GameMetalFXRow.h"

#include "launch/GraphicsRoutePublisher.h"

namespace kelmar::ui::GameMetalFXRow {

using graphics::plans::GraphicsBackendPlan;
using launch::GraphicsRoutePublisher::MetalFXBlock;

namespace {
const char* blockText(MetalFXBlock block) {
  switch (block) {
    case MetalFXBlock::runtimeTooOld: return "This game needs a newer Kelmar runtime.";
    case MetalFXBlock::appleGraphicsUnsupported: return "Not available with the current Apple graphics support.";
    case MetalFXBlock::backendUnsupported: return "Available with D3DMetal or DXMT.";
    case MetalFXBlock::noDLSS: return "This game doesn't include DLSS.";
  }
  return "";
}
}  // namespace

std::optional<Presentation> presentation(const GraphicsBackendPlan& plan,
                                         const std::optional<GraphicsBackendPlan::DLSSScan>& dlssScan,
                                         bool gameRunning) {
  GraphicsBackendPlan evaluated = plan;
  // Working on a copy lets metalFXBlock judge by the given scan; without one, the scan already in
  // the plan counts.
  if (dlssScan) evaluated.dlssScan = dlssScan;
  const bool isOn = plan.metalFXRequested == true;
  if (const auto block = launch::GraphicsRoutePublisher::metalFXBlock(evaluated)) {
    if (!isOn) return std::nullopt;
    return Presentation{true, std::string(blockText(*block)), false};
  }
  // This reads the argument, not evaluated: with MetalFX off and no scan given, the row stays
  // hidden even if the plan's own scan found DLSS.
  if (!isOn && !(dlssScan && dlssScan->found)) return std::nullopt;
  // Tested before gameRunning, so this text wins while the game runs.
  if (isOn && plan.effectiveOverridePolicy() == graphics::plans::GraphicsOverridePolicy::blockedProtectedGame) {
    return Presentation{
        true, std::string("This game includes anti-cheat protection. Please confirm the risk to your account yourself."),
        true};
  }
  if (gameRunning) return Presentation{isOn, std::string("Takes effect after you quit and relaunch the game."), true};
  return Presentation{isOn, std::nullopt, true};
}

}  // namespace kelmar::ui::GameMetalFXRow
