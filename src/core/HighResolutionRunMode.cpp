/*
 * Maps each run mode to a fixed word and back, and builds the JSON conversions on those two
 * functions, so stored text and parser must agree on spelling.
 */
#include "core/HighResolutionRunMode.h"

#include "base/Json.h"

namespace kelmar::core {

std::string toString(HighResolutionRunMode mode) {
  switch (mode) {
    case HighResolutionRunMode::on:
      return "on";
    case HighResolutionRunMode::off:
      return "off";
    case HighResolutionRunMode::unknown:
      return "unknown";
  }
  // Reached only for a value outside the three enumerators, such as one made by a cast.
  return "unknown";
}

std::optional<HighResolutionRunMode> highResolutionRunModeFromString(std::string_view text) {
  if (text == "on") return HighResolutionRunMode::on;
  if (text == "off") return HighResolutionRunMode::off;
  if (text == "unknown") return HighResolutionRunMode::unknown;
  return std::nullopt;
}

void to_json(nlohmann::json& out, HighResolutionRunMode mode) { out = toString(mode); }

void from_json(const nlohmann::json& in, HighResolutionRunMode& mode) {
  if (!in.is_string()) throw Json::DecodingError("high-resolution run mode is not a text");
  auto parsed = highResolutionRunModeFromString(in.get_ref<const std::string&>());
  if (!parsed) throw Json::DecodingError("unknown high-resolution run mode \"" + in.get<std::string>() + "\"");
  // Assigned after both checks, so a throw leaves the caller's value unchanged.
  mode = *parsed;
}

}  // namespace kelmar::core
