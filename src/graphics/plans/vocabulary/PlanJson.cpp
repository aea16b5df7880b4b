/*
 * Turns JSON values into typed fields, or throws with the dotted key path of the value that
 * failed. The Reader methods first look a key up through find or requiredValue, then check the
 * type, then convert. The as... functions return an empty optional instead of throwing, which
 * leaves the choice between failing and tolerating to their caller.
 */
#include "graphics/plans/vocabulary/PlanJson.h"

namespace kelmar::graphics::plans::PlanJson {

// Does not return, and callers rely on that: they dereference a value straight after the check
// that calls this. A bad date gives a text such as "analysis.scannedAt: expected date string to be
// ISO8601-formatted".
void fail(const std::string& path, const std::string& what) {
  throw Json::DecodingError(path + ": " + what);
}

json encodeDate(Date date) { return Json::iso8601(date, false); }

// floor rounds towards the past, also for times before 1970: half a second before the epoch
// becomes one second before it, not the epoch itself.
Date wholeSeconds(Date date) { return std::chrono::floor<std::chrono::seconds>(date); }

std::optional<std::int64_t> asInt64(const json& value) { return Json::wholeNumber<std::int64_t>(value); }

std::optional<std::uint64_t> asUInt64(const json& value) { return Json::wholeNumber<std::uint64_t>(value); }

// The type check must come first, because get_ref throws nlohmann's own type error on a value that
// is not a string.
std::optional<Date> asDate(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return Json::parseWholeSecondISO8601(value.get_ref<const std::string&>());
}

json encodeDateMap(const std::map<std::string, Date>& map) {
  // Starting from an object makes an empty map encode as {}; a default json would be null, which a
  // Reader takes for an absent field.
  json out = json::object();
  for (const auto& [key, date] : map) out[key] = encodeDate(date);
  return out;
}

// Holds a reference to the JSON, so the object must outlive the Reader. The check uses path_
// because the parameter has already been moved from.
Reader::Reader(const json& object, std::string path) : object_(object), path_(std::move(path)) {
  if (!object_.is_object()) fail(path_, "expected an object");
}

// Null and missing become the same thing here, and the other readers inherit that. The pointer
// leads into the caller's JSON and lasts only as long as that value does.
const json* Reader::find(const char* key) const {
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

const json& Reader::requiredValue(const char* key) const {
  const json* value = find(key);
  if (!value) fail(childPath(key), "no value associated with key \"" + std::string(key) + "\"");
  return *value;
}

std::string Reader::string(const char* key) const {
  const json& value = requiredValue(key);
  if (!value.is_string()) fail(childPath(key), "expected a string");
  return value.get<std::string>();
}

std::optional<std::string> Reader::optionalString(const char* key) const {
  const json* value = find(key);
  if (!value) return std::nullopt;
  if (!value->is_string()) fail(childPath(key), "expected a string");
  return value->get<std::string>();
}

bool Reader::boolean(const char* key) const {
  const json& value = requiredValue(key);
  if (!value.is_boolean()) fail(childPath(key), "expected a boolean");
  return value.get<bool>();
}

std::optional<bool> Reader::optionalBoolean(const char* key) const {
  const json* value = find(key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) fail(childPath(key), "expected a boolean");
  return value->get<bool>();
}

std::int64_t Reader::int64(const char* key) const {
  auto v = asInt64(requiredValue(key));
  if (!v) fail(childPath(key), "expected a 64-bit integer");
  return *v;
}

// Optional means that the field may be missing, not that it may be wrong: a present value that
// does not convert still fails.
std::optional<std::int64_t> Reader::optionalInt64(const char* key) const {
  const json* value = find(key);
  if (!value) return std::nullopt;
  auto v = asInt64(*value);
  if (!v) fail(childPath(key), "expected a 64-bit integer");
  return v;
}

std::uint64_t Reader::uint64(const char* key) const {
  auto v = asUInt64(requiredValue(key));
  if (!v) fail(childPath(key), "expected an unsigned 64-bit integer");
  return *v;
}

// One bad element rejects the whole list, and a null element is bad too. The error names the list,
// not the index.
static std::vector<std::string> stringList(const json& value, const std::string& path) {
  if (!value.is_array()) fail(path, "expected an array of strings");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) fail(path, "expected an array of strings");
    out.push_back(element.get<std::string>());
  }
  return out;
}

std::vector<std::string> Reader::strings(const char* key) const { return stringList(requiredValue(key), childPath(key)); }

// A missing key gives an empty optional, while [] gives a present, empty vector.
std::optional<std::vector<std::string>> Reader::optionalStrings(const char* key) const {
  const json* value = find(key);
  if (!value) return std::nullopt;
  return stringList(*value, childPath(key));
}

Date Reader::date(const char* key) const {
  auto d = asDate(requiredValue(key));
  if (!d) fail(childPath(key), "expected date string to be ISO8601-formatted");
  return *d;
}

std::optional<Date> Reader::optionalDate(const char* key) const {
  const json* value = find(key);
  if (!value) return std::nullopt;
  auto d = asDate(*value);
  if (!d) fail(childPath(key), "expected date string to be ISO8601-formatted");
  return d;
}

std::optional<std::map<std::string, std::string>> Reader::optionalStringMap(const char* key) const {
  const json* value = find(key);
  if (!value) return std::nullopt;
  if (!value->is_object()) fail(childPath(key), "expected an object of strings");
  std::map<std::string, std::string> out;
  for (auto it = value->begin(); it != value->end(); ++it) {
    // Entries do not pass through find, so a null entry fails although a null map reads as absent.
    // The path gains the entry's key, as in "plan.env.NAME".
    if (!it->is_string()) fail(childPath(key) + "." + it.key(), "expected a string");
    out.emplace(it.key(), it->get<std::string>());
  }
  return out;
}

std::optional<std::map<std::string, Date>> Reader::optionalDateMap(const char* key) const {
  const json* value = find(key);
  if (!value) return std::nullopt;
  if (!value->is_object()) fail(childPath(key), "expected an object of dates");
  std::map<std::string, Date> out;
  // The first entry that is no valid date fails the whole map; nothing partial is returned.
  for (auto it = value->begin(); it != value->end(); ++it) {
    auto d = asDate(*it);
    if (!d) fail(childPath(key) + "." + it.key(), "expected date string to be ISO8601-formatted");
    out.emplace(it.key(), *d);
  }
  return out;
}

}  // namespace kelmar::graphics::plans::PlanJson
