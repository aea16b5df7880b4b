#pragma once
// The small codec layer every store uses over nlohmann::json: required and optional
// fields (null reads as absent), the three date forms, the enumeration-with-payload
// shape, and a writer that reproduces the platform encoder's bytes where a document's
// exact form matters.
#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/Error.h"
#include "base/JsonFwd.h"

namespace kelmar::Json {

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

// The one conversion of a JSON number to an integer type, as the platform decoder reads
// one: an integer, an unsigned integer or a floating-point number with no fraction, when
// it fits T. A fraction, NaN, an infinity, a value outside T's range or anything that is
// no number is absent. Every range is checked before the cast, so no conversion is
// undefined, and a large unsigned value never wraps into a negative one.
template <class T>
std::optional<T> wholeNumber(const json& value) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "wholeNumber converts to integer types");
  using Limits = std::numeric_limits<T>;
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(Limits::max())) return std::nullopt;
    return static_cast<T>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (number < 0 || static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(Limits::max())) return std::nullopt;
    } else {
      if (number < static_cast<std::int64_t>(Limits::min()) || number > static_cast<std::int64_t>(Limits::max()))
        return std::nullopt;
    }
    return static_cast<T>(number);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
    // 2^digits, one past the largest value, is a power of two and so exact as a double;
    // the smallest value of a signed type is its negative.
    const double end = 2.0 * static_cast<double>(Limits::max() / 2 + 1);
    const double start = std::is_signed_v<T> ? -end : 0.0;
    if (number < start || number >= end) return std::nullopt;
    return static_cast<T>(number);
  }
  return std::nullopt;
}

// The same for decoders that take only integers written as such: 1.0 is absent too.
template <class T>
std::optional<T> integerNumber(const json& value) {
  return value.is_number_integer() ? wholeNumber<T>(value) : std::nullopt;
}

template <class T>
struct IsIntegerList : std::false_type {};
template <class T, class A>
struct IsIntegerList<std::vector<T, A>> : std::bool_constant<std::is_integral_v<T> && !std::is_same_v<T, bool>> {};

// A field's value as T: integers, and lists of them, go through wholeNumber; everything
// else through the library's own conversion. Throws DecodingError naming the key.
template <class T>
T as(const json& value, const char* key) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (auto number = wholeNumber<T>(value)) return *number;
    throw DecodingError(std::string("bad value for \"") + key + "\": expected a whole number in range");
  } else if constexpr (IsIntegerList<T>::value) {
    if (!value.is_array()) throw DecodingError(std::string("bad value for \"") + key + "\": expected a list");
    T list;
    list.reserve(value.size());
    for (const auto& element : value) list.push_back(as<typename T::value_type>(element, key));
    return list;
  } else {
    try {
      return value.get<T>();
    } catch (const json::exception& e) {
      throw DecodingError(std::string("bad value for \"") + key + "\": " + e.what());
    }
  }
}

template <class T>
T required(const json& object, const char* key) {
  if (!object.is_object()) throw DecodingError(std::string("expected an object holding \"") + key + "\"");
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) throw DecodingError(std::string("missing key \"") + key + "\"");
  return as<T>(*it, key);
}

template <class T>
std::optional<T> optional(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return as<T>(*it, key);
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
