#pragma once
// The binding of a launch profile to one install of a game: one SHA-256 digest over
// the two fingerprints its graphics backend plan keeps of that install.
#include <optional>
#include <string>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"

namespace kelmar::graphics::plans::LaunchProfileBinding {

// 64 lower-case hexadecimal digits over the compact, key-sorted JSON of the analysis
// fingerprint followed by that of the anti-cheat fingerprint; nothing when the plan
// lacks either.
std::optional<std::string> digest(const GraphicsBackendPlan& plan);

}  // namespace kelmar::graphics::plans::LaunchProfileBinding
