#pragma once
// The graphics API that a list of evidence lines points to, as the graphics API
// detection decides it; the plan rules classify an edited evidence list with it.
#include <string>
#include <vector>

#include "graphics/plans/GraphicsBackend.h"

namespace kelmar::graphics::plans {

GraphicsAPIKind evidenceAPIKind(const std::vector<std::string>& evidence);

}  // namespace kelmar::graphics::plans
