/*
 * Wraps Json::integerNumber so that a rejected value becomes a DecodingError naming its key; both
 * lookups end in integer and differ in how they treat absence.
 */
#include "components/ComponentJson.h"

#include <limits>
#include <string>

#include "base/Json.h"

namespace kelmar::components::ComponentJson {

int64_t integer(const nlohmann::json& value, const char* key) {
  if (auto number = Json::integerNumber<int64_t>(value)) return *number;
  throw Json::DecodingError(std::string("expected an integer for \"") + key + "\"");
}

int64_t requiredInt64(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) throw Json::DecodingError(std::string("expected an object holding \"") + key + "\"");
  auto it = object.find(key);
  // An explicit null counts as missing.
  if (it == object.end() || it->is_null()) throw Json::DecodingError(std::string("missing key \"") + key + "\"");
  return integer(*it, key);
}

std::optional<int64_t> optionalInt64(const nlohmann::json& object, const char* key) {
  // A value that is no object counts as lacking the key, where requiredInt64 throws.
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return integer(*it, key);
}

}  // namespace kelmar::components::ComponentJson
