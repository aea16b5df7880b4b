#include "components/ComponentJson.h"

#include <limits>
#include <string>

#include "base/Json.h"

namespace kelmar::components::ComponentJson {

int64_t integer(const nlohmann::json& value, const char* key) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    auto u = value.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
  }
  throw Json::DecodingError(std::string("expected an integer for \"") + key + "\"");
}

int64_t requiredInt64(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) throw Json::DecodingError(std::string("expected an object holding \"") + key + "\"");
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) throw Json::DecodingError(std::string("missing key \"") + key + "\"");
  return integer(*it, key);
}

std::optional<int64_t> optionalInt64(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return integer(*it, key);
}

}  // namespace kelmar::components::ComponentJson
