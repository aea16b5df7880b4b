#pragma once
// Strict field readers for the plan store's records. Unlike the generic Json helpers
// they never convert between JSON types: a string is never a number, a fractional or
// out-of-range number is never an integer, and an enumeration text outside its table
// fails. Null reads as absent for optional fields and as missing for required ones.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.h"

namespace kelmar::graphics::plans::PlanJson {

using json = nlohmann::json;
using Date = Json::Date;

// The failure of one record, naming the key path that failed.
[[noreturn]] void fail(const std::string& path, const std::string& what);

// Whole-second ISO 8601 text in UTC, the date form of the plans and launches documents.
json encodeDate(Date date);
// Truncates to the second, as a write and read back does.
Date wholeSeconds(Date date);

// One JSON object being decoded, with its path for error texts.
class Reader {
 public:
  Reader(const json& object, std::string path);

  const json* find(const char* key) const;  // null for a missing key or a null value
  const json& requiredValue(const char* key) const;
  std::string childPath(const char* key) const { return path_ + "." + key; }
  const std::string& path() const { return path_; }

  std::string string(const char* key) const;
  std::optional<std::string> optionalString(const char* key) const;
  bool boolean(const char* key) const;
  std::optional<bool> optionalBoolean(const char* key) const;
  std::int64_t int64(const char* key) const;
  std::optional<std::int64_t> optionalInt64(const char* key) const;
  std::uint64_t uint64(const char* key) const;
  std::vector<std::string> strings(const char* key) const;
  std::optional<std::vector<std::string>> optionalStrings(const char* key) const;
  Date date(const char* key) const;
  std::optional<Date> optionalDate(const char* key) const;
  std::optional<std::map<std::string, std::string>> optionalStringMap(const char* key) const;
  std::optional<std::map<std::string, Date>> optionalDateMap(const char* key) const;

  // A nested record decoded by `decode(const json&, const std::string& path)`.
  template <class Decode>
  auto record(const char* key, Decode decode) const {
    return decode(requiredValue(key), childPath(key));
  }
  template <class Decode>
  auto optionalRecord(const char* key, Decode decode) const -> std::optional<decltype(decode(json(), std::string()))> {
    if (const json* value = find(key)) return decode(*value, childPath(key));
    return std::nullopt;
  }
  // An enumeration read through `fromRaw(text) -> std::optional<E>`.
  template <class FromRaw>
  auto enumeration(const char* key, FromRaw fromRaw) const {
    const std::string text = string(key);
    auto value = fromRaw(text);
    if (!value) fail(childPath(key), "cannot initialize from invalid value " + text);
    return *value;
  }
  template <class FromRaw>
  auto optionalEnumeration(const char* key, FromRaw fromRaw) const -> decltype(fromRaw(std::string())) {
    auto text = optionalString(key);
    if (!text) return std::nullopt;
    auto value = fromRaw(*text);
    if (!value) fail(childPath(key), "cannot initialize from invalid value " + *text);
    return value;
  }

 private:
  const json& object_;
  std::string path_;
};

// Value-level readers, for list elements and tolerant fields.
std::optional<std::int64_t> asInt64(const json& value);
std::optional<std::uint64_t> asUInt64(const json& value);
std::optional<Date> asDate(const json& value);

template <class T>
void setOptional(json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}
inline void setOptionalDate(json& object, const char* key, const std::optional<Date>& value) {
  if (value) object[key] = encodeDate(*value);
}
json encodeDateMap(const std::map<std::string, Date>& map);

}  // namespace kelmar::graphics::plans::PlanJson
