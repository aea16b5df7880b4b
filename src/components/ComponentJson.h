#pragma once
// Strict readers the component documents need beyond base/Json.h: nlohmann would turn
// a boolean or a fraction into an integer, where the documents require a JSON integer.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace kelmar::components::ComponentJson {

// A JSON integer that fits in 64 signed bits; throws Json::DecodingError otherwise.
int64_t integer(const nlohmann::json& value, const char* key);
int64_t requiredInt64(const nlohmann::json& object, const char* key);
// Absent or null gives nothing; any other non-integer throws.
std::optional<int64_t> optionalInt64(const nlohmann::json& object, const char* key);

}  // namespace kelmar::components::ComponentJson
