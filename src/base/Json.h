#pragma once
// The small codec layer every store uses over nlohmann::json: required and optional
// fields (null reads as absent), the three date forms, the enumeration-with-payload
// shape, and a writer that reproduces the platform encoder's bytes where a document's
// exact form matters.
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/Error.h"

namespace kelmar::Json {

using json = nlohmann::json;
using Date = std::chrono::system_clock::time_point;

// A document or field that does not have the expected shape.
class DecodingError : public Error {
 public:
  explicit DecodingError(std::string detail);
};

// A value the writer refuses: text that is not well-formed UTF-8, which the reader would
// refuse, so that a store never writes a document it cannot read back.
class EncodingError : public Error {
 public:
  explicit EncodingError(std::string detail);
};

// Parses text; throws DecodingError on malformed JSON.
json parse(std::string_view text);

template <class T>
T required(const json& object, const char* key) {
  if (!object.is_object()) throw DecodingError(std::string("expected an object holding \"") + key + "\"");
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) throw DecodingError(std::string("missing key \"") + key + "\"");
  try {
    return it->get<T>();
  } catch (const json::exception& e) {
    throw DecodingError(std::string("bad value for \"") + key + "\": " + e.what());
  }
}

template <class T>
std::optional<T> optional(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  try {
    return it->get<T>();
  } catch (const json::exception& e) {
    throw DecodingError(std::string("bad value for \"") + key + "\": " + e.what());
  }
}

// Sets `key` only when `value` holds something; absent values are left out.
template <class T>
void setOptional(json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// Dates.
// ISO 8601 in UTC: "2026-03-14T09:15:02Z", or with fraction "2026-03-14T09:15:02.123Z".
std::string iso8601(Date date, bool withFraction = false);
// Accepts both forms (and numeric offsets such as +02:00). Absent when malformed or
// outside the years a Date holds (about 1678 to 2262).
std::optional<Date> parseISO8601(std::string_view text);
// Seconds since 2001-01-01T00:00:00Z, with fraction (the platform's default form).
double referenceSeconds(Date date);
Date fromReferenceSeconds(double seconds);
// Whole seconds since 1970. Beyond the years a Date holds, the nearest end of them.
Date fromUnixSeconds(double seconds);
double unixSeconds(Date date);

// The whole-second form alone: a fraction makes the text malformed.
std::optional<Date> parseWholeSecondISO8601(std::string_view text);

// Date fields in a given form.
json encodeDateISO(Date date, bool withFraction = false);
Date requiredDateISO(const json& object, const char* key);
std::optional<Date> optionalDateISO(const json& object, const char* key);
Date requiredWholeSecondDateISO(const json& object, const char* key);
std::optional<Date> optionalWholeSecondDateISO(const json& object, const char* key);
Date requiredDateReference(const json& object, const char* key);
std::optional<Date> optionalDateReference(const json& object, const char* key);

// {"<case>":{}} or {"<case>":{"_0":payload}}.
json enumCase(const std::string& name);
json enumCase(const std::string& name, json payload);
// The case name of such an object; throws DecodingError when it is not one.
std::string enumCaseName(const json& value);
// The "_0" payload; absent when the case has none.
std::optional<json> enumPayload(const json& value);

// Writers. Keys are sorted (nlohmann keeps objects sorted).
enum class Style {
  compact,        // {"a":1,"b":[1,2]}
  pretty,         // the platform encoder's pretty form: two-space indent, "key" : value
};
struct WriteOptions {
  Style style = Style::compact;
  bool escapeSlashes = true;  // "/" written as "\/", as the platform encoder does
};
// Throws EncodingError for a string or key that is not well-formed UTF-8.
std::string write(const json& value, WriteOptions options = {});
// `value` as write puts it `depth` levels deep inside a document (pretty lines indented
// to that depth).
std::string write(const json& value, WriteOptions options, int depth);
// A value standing for text already written, with the same options, at the depth where
// it goes: write copies the text as it stands. Lets a large document reuse the text of
// its unchanged parts instead of writing them again.
json written(const std::string& text);

}  // namespace kelmar::Json
