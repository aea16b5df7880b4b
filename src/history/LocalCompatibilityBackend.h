#pragma once
// The backend a recorded game run used, as the run history stores it.
#include <optional>
#include <string>
#include <string_view>

namespace kelmar::history {

enum class LocalCompatibilityBackend { d3DMetal, dxmt, dxvk, wineBuiltin, mesaGL, wineMetalGL, unknown };

std::string_view rawValue(LocalCompatibilityBackend backend);
std::optional<LocalCompatibilityBackend> localCompatibilityBackendFromRaw(std::string_view text);

}  // namespace kelmar::history
