#pragma once
// The backend a recorded game run used, as the run history stores it. Unlike the plans'
// GraphicsBackend it has no "auto": a run always used one backend or an unknown one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kelmar::history {

// One byte: the run records hold it by the hundred thousand.
enum class LocalCompatibilityBackend : std::uint8_t { d3DMetal, dxmt, dxvk, wineBuiltin, mesaGL, wineMetalGL, unknown };

std::string_view rawValue(LocalCompatibilityBackend backend);
std::optional<LocalCompatibilityBackend> localCompatibilityBackendFromRaw(std::string_view text);

// Only these backends log a line that confirms or denies their initialisation.
bool reportsInitializationFailures(LocalCompatibilityBackend backend);

// Stored as its text; another text (an "auto" among them) throws Json::DecodingError.
void to_json(nlohmann::json& out, LocalCompatibilityBackend backend);
void from_json(const nlohmann::json& in, LocalCompatibilityBackend& backend);

}  // namespace kelmar::history
