#pragma once
// A route in JSON, as the route publisher's state file keeps it: {"windowsDirectory":
// ..., "backend": ...}, both required strings. Apart from the routing header so that
// its many includers do not take in the JSON library's declarations.
#include <nlohmann/json_fwd.hpp>

#include "graphics/wiring/GraphicsBackendRouting.h"

namespace kelmar::graphics::wiring::GraphicsBackendRouting {

void to_json(nlohmann::json& json, const Route& route);
void from_json(const nlohmann::json& json, Route& route);

}  // namespace kelmar::graphics::wiring::GraphicsBackendRouting
