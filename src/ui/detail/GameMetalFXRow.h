#pragma once
// The MetalFX row of a game's page: whether it shows, whether its switch reads as on,
// the one line that explains it, and whether MetalFX can serve the game as its plan
// stands. A game with MetalFX off gets the row only once a scan of its installed files
// found DLSS; a game with it on keeps the row so that it can be switched off.
#include <optional>
#include <string>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"

namespace kelmar::ui::GameMetalFXRow {

struct Presentation {
  bool isOn = false;
  std::optional<std::string> detail;  // English key
  bool isAvailable = false;
  bool operator==(const Presentation&) const = default;
};

// Absent: the row is hidden. A given scan stands in for the plan's own for this answer.
std::optional<Presentation> presentation(const graphics::plans::GraphicsBackendPlan& plan,
                                         const std::optional<graphics::plans::GraphicsBackendPlan::DLSSScan>& dlssScan,
                                         bool gameRunning);

}  // namespace kelmar::ui::GameMetalFXRow
