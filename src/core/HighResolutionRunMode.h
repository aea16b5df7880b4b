#pragma once
// The mode a game run was made in, as the run records keep it.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kelmar::core {

enum class HighResolutionRunMode { on, off, unknown };

// "on", "off", "unknown".
std::string toString(HighResolutionRunMode mode);
// Absent for any other text.
std::optional<HighResolutionRunMode> highResolutionRunModeFromString(std::string_view text);

// Stored as its text; decoding another text throws Json::DecodingError.
void to_json(nlohmann::json& out, HighResolutionRunMode mode);
void from_json(const nlohmann::json& in, HighResolutionRunMode& mode);

}  // namespace kelmar::core
