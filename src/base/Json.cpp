/*
 * Turns JSON text into values and values back into text, and converts dates between their JSON
 * forms and Date. Parsing is left to the library, whose exceptions become DecodingError; writing
 * is a recursive walk that appends to one string. A date read from text becomes seconds in a
 * double, is checked against the range a Date holds, and only then is converted. A date being
 * written is clamped to slightly less than that range, so the readers accept it again. Text
 * written earlier can be placed inside a new document through written(), and the walk copies it
 * out unchanged.
 */
#include "base/Json.h"
#include "base/JsonDates.h"
#include "base/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace kelmar::Json {

DecodingError::DecodingError(std::string detail)
    : Error("Swift.DecodingError", 0, "The data couldn't be read because it isn't in the correct format. (" + detail + ")") {}

EncodingError::EncodingError(std::string detail)
    : Error("Swift.EncodingError", 0, "The data couldn't be written because it isn't in the correct format. (" + detail + ")") {}

json parse(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    throw DecodingError(e.what());
  }
}

// ---- dates

static constexpr double kReferenceOffset = 978307200.0;  // 2001-01-01 in Unix seconds

double unixSeconds(Date date) {
  return std::chrono::duration<double>(date.time_since_epoch()).count();
}

// A Date counts nanoseconds in 64 bits, so it holds about the years 1678 to 2262; a
// wider value would overflow while being converted.
static constexpr double kDateLimitSeconds = 9.2e9;

static bool isRepresentable(double unixSeconds) {
  return unixSeconds > -kDateLimitSeconds && unixSeconds < kDateLimitSeconds;  // false for NaN
}

// Never fails: NaN becomes 1970 and values beyond the limit become the ends of Date. Readers that
// must refuse such values call isRepresentable() first.
Date fromUnixSeconds(double seconds) {
  if (std::isnan(seconds)) return Date{};
  if (seconds <= -kDateLimitSeconds) return Date::min();
  if (seconds >= kDateLimitSeconds) return Date::max();
  // Whole seconds and fraction apart: a double of ~1e18 nanoseconds would lose precision.
  const double whole = std::floor(seconds);
  // Because of the floor, the fraction is never negative, also before 1970: -1.25 becomes -2 s
  // plus 0.75 s.
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(static_cast<long long>(whole))) +
              std::chrono::round<Date::duration>(std::chrono::duration<double>(seconds - whole)));
}

// The readers refuse anything at or beyond the limit, so the storable ends sit one
// second inside it.
static constexpr std::int64_t kStorableLimitSeconds = static_cast<std::int64_t>(kDateLimitSeconds) - 1;

Date earliestStorableDate() { return Date(std::chrono::seconds(-kStorableLimitSeconds)); }
Date latestStorableDate() { return Date(std::chrono::seconds(kStorableLimitSeconds)); }
Date storableDate(Date date) { return std::clamp(date, earliestStorableDate(), latestStorableDate()); }

Date fromUnixTime(std::int64_t seconds, std::int64_t nanoseconds) {
  // Checked before converting: nanoseconds of a later second do not fit in 64 bits.
  if (seconds < -kStorableLimitSeconds) return earliestStorableDate();
  if (seconds >= kStorableLimitSeconds) return latestStorableDate();
  // Clamped again after the sum, since the nanoseconds may exceed a second: 9,199,999,998 s with
  // 1,500,000,000 ns lies half a second past the latest storable date.
  return storableDate(Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(seconds)) +
                           std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(nanoseconds))));
}

// Clamped before the shift, so the number passes the range check in referenceDate() when it is
// read back. 2001-01-01 gives 0, and 1970-01-01 gives -978307200.
double referenceSeconds(Date date) { return unixSeconds(storableDate(date)) - kReferenceOffset; }
Date fromReferenceSeconds(double seconds) { return fromUnixSeconds(seconds + kReferenceOffset); }

std::string iso8601(Date date, bool withFraction) {
  using namespace std::chrono;
  date = storableDate(date);
  // Rounding may carry into the next second: 12:00:00.9996 is written as 12:00:01.000 with a
  // fraction, but as 12:00:00 without one. The carry happens before the split into fields, so the
  // milliseconds never reach 1000.
  const auto rounded = withFraction ? round<milliseconds>(date) : floor<milliseconds>(date);
  // Floor rather than truncation keeps the milliseconds positive before 1970: -0.25 s splits into
  // second -1 and 750 ms.
  auto secs = floor<seconds>(rounded);
  auto millis = duration_cast<milliseconds>(rounded - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  if (withFraction) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(millis));
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  return buf;
}

// Reads exactly `count` digits and leaves `out` alone on failure. The length test comes first, so
// callers may pass a position at or past the end; they ask for at most four digits, which an int
// holds.
static bool digits(std::string_view s, size_t pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// The instant of a well-formed text in seconds since 1970, whether or not a Date holds it.
static std::optional<double> isoUnixSeconds(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The size is tested before any direct index into the text. The shortest accepted form has 20
  // characters: 19 for date and time, and a "Z".
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) ||
      s[16] != ':' || !digits(s, 17, 2, second))
    return std::nullopt;
  // Second 60 is let through for leap seconds; timegm() carries it over, so 23:59:60 reads as
  // 00:00:00 of the next day.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  size_t pos = 19;
  double fraction = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t start = ++pos;
    // The fraction may have any number of digits but needs at least one: ".25" adds 2 * 0.1 and
    // then 5 * 0.01.
    double scale = 0.1;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      fraction += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  long offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '+' ? 1 : -1;
    int oh, om;
    if (!digits(s, pos + 1, 2, oh)) return std::nullopt;
    size_t mpos = pos + 3;
    // The colon is optional, so "+02:00" and "+0200" both give 7200 seconds.
    if (mpos < s.size() && s[mpos] == ':') ++mpos;
    if (!digits(s, mpos, 2, om)) return std::nullopt;
    offset = sign * (oh * 3600L + om * 60L);
    pos = mpos + 2;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text ill-formed.
  if (pos != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm() takes the fields as UTC whatever the local time zone is. The offset is then
  // subtracted, so 12:00 at +02:00 becomes 10:00 UTC.
  std::time_t t = timegm(&tm);
  return static_cast<double>(t - offset) + fraction;
}

std::optional<Date> parseISO8601(std::string_view s) {
  const auto unix = isoUnixSeconds(s);
  // Out-of-range dates are refused here, because fromUnixSeconds() would silently replace them
  // with the nearest end.
  if (!unix || !isRepresentable(*unix)) return std::nullopt;
  return fromUnixSeconds(*unix);
}

// Why a date field's text was refused: a well-formed date outside the years a Date
// holds is told by that range, so a record of the year 2300 does not read as malformed.
static DecodingError badDate(const char* key, std::string_view text, const char* expected) {
  std::string detail = std::string("bad date for \"") + key + "\"";
  // The refused text is parsed once more just to choose the message. The range is reported ahead
  // of `expected`, even when the text also has a fraction that the caller does not take.
  if (const auto unix = isoUnixSeconds(text); unix && !isRepresentable(*unix)) {
    return DecodingError(detail + " (outside the dates " + iso8601(earliestStorableDate()) + " to " +
                         iso8601(latestStorableDate()) + ")");
  }
  return DecodingError(expected ? detail + " (" + expected + ")" : detail);
}

json encodeDateISO(Date date, bool withFraction) { return iso8601(date, withFraction); }

std::optional<Date> optionalDateISO(const json& object, const char* key) {
  auto text = optional<std::string>(object, key);
  if (!text) return std::nullopt;
  auto date = parseISO8601(*text);
  // Text that is present but does not parse throws, so a damaged date is not mistaken for a
  // missing one.
  if (!date) throw badDate(key, *text, nullptr);
  return date;
}

std::optional<Date> parseWholeSecondISO8601(std::string_view text) {
  // Index 19 is the first character after the seconds, so even ".000" is refused.
  if (text.size() > 19 && text[19] == '.') return std::nullopt;
  return parseISO8601(text);
}

std::optional<Date> optionalWholeSecondDateISO(const json& object, const char* key) {
  auto text = optional<std::string>(object, key);
  if (!text) return std::nullopt;
  auto date = parseWholeSecondISO8601(*text);
  if (!date) throw badDate(key, *text, "whole seconds expected");
  return date;
}

Date requiredWholeSecondDateISO(const json& object, const char* key) {
  const auto text = required<std::string>(object, key);
  auto date = parseWholeSecondISO8601(text);
  if (!date) throw badDate(key, text, "whole seconds expected");
  return *date;
}

Date requiredDateISO(const json& object, const char* key) {
  const auto text = required<std::string>(object, key);
  auto date = parseISO8601(text);
  if (!date) throw badDate(key, text, nullptr);
  return *date;
}

static Date referenceDate(double seconds, const char* key) {
  // Checked after the shift to 1970, the scale the limit is defined on, and before a conversion
  // that would clamp instead of failing.
  if (!isRepresentable(seconds + kReferenceOffset)) throw DecodingError(std::string("date out of range for \"") + key + "\"");
  return fromReferenceSeconds(seconds);
}

Date requiredDateReference(const json& object, const char* key) {
  return referenceDate(required<double>(object, key), key);
}

std::optional<Date> optionalDateReference(const json& object, const char* key) {
  auto v = optional<double>(object, key);
  if (!v) return std::nullopt;
  return referenceDate(*v, key);
}

// ---- enumeration with payload

json enumCase(const std::string& name) { return json{{name, json::object()}}; }
// The payload sits under "_0": name "a" with payload 5 gives {"a":{"_0":5}}, while a case without
// payload gives {"a":{}}.
json enumCase(const std::string& name, json payload) { return json{{name, json{{"_0", std::move(payload)}}}}; }

std::string enumCaseName(const json& value) {
  // The order matters: begin() may be dereferenced only once the value is known to be an object
  // with one entry.
  if (!value.is_object() || value.size() != 1 || !value.begin()->is_object())
    throw DecodingError("expected a single-case object");
  return value.begin().key();
}

std::optional<json> enumPayload(const json& value) {
  // Called for its check alone: it throws unless the value has the single-case shape that the next
  // line relies on.
  enumCaseName(value);
  const json& inner = *value.begin();
  auto it = inner.find("_0");
  if (it == inner.end()) return std::nullopt;
  return *it;
}

// ---- writer

// Bytes written escaped, one table with "/" among them and one without.
struct EscapeTable {
  bool withSlash[256] = {};
  bool withoutSlash[256] = {};
  constexpr EscapeTable() {
    // Entries from 0x80 up stay false; writeString() deals with those bytes before it consults the
    // table.
    for (int c = 0; c < 0x20; ++c) withSlash[c] = withoutSlash[c] = true;
    for (const unsigned char c : {'"', '\\'}) withSlash[c] = withoutSlash[c] = true;
    withSlash[static_cast<unsigned char>('/')] = true;
  }
};
static constexpr EscapeTable kEscapes;


// Written straight into the output, which first grows by the longest form the text can
// take (six bytes for each byte written as \u00XX). Bytes above 0x7F are copied as they
// are, so each sequence of them is checked first: the reader refuses ill-formed UTF-8.
static void writeString(std::string& out, const std::string& s, bool escapeSlashes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool* escaped = escapeSlashes ? kEscapes.withSlash : kEscapes.withoutSlash;
  const std::size_t start = out.size();
  // Two quotes plus six bytes for each input byte. As the string does not grow again while being
  // filled, the raw pointer `w` stays valid and needs no bounds checks.
  out.resize(start + 2 + 6 * s.size());
  char* w = out.data() + start;
  *w++ = '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      const auto sequence = Text::utf8Sequence(std::string_view(s).substr(i));
      if (!sequence.isComplete()) {
        // Takes back the growth and the half-written string, so `out` ends where it did before the
        // call.
        out.resize(start);
        throw EncodingError("ill-formed UTF-8 at byte " + std::to_string(i) + " of a string");
      }
      w = std::copy_n(s.data() + i, sequence.length, w);
      // The loop's own increment adds the last step: a three-byte sequence moves on by 2 here and
      // by 1 there.
      i += sequence.length - 1;
      continue;
    }
    if (!escaped[c]) {
      *w++ = ch;
      continue;
    }
    *w++ = '\\';
    switch (c) {
      case '"': *w++ = '"'; break;
      case '\\': *w++ = '\\'; break;
      case '/': *w++ = '/'; break;
      case '\b': *w++ = 'b'; break;
      case '\f': *w++ = 'f'; break;
      case '\n': *w++ = 'n'; break;
      case '\r': *w++ = 'r'; break;
      case '\t': *w++ = 't'; break;
      default:  // the other control characters
        *w++ = 'u';
        *w++ = '0';
        *w++ = '0';
        *w++ = kHex[c >> 4];
        *w++ = kHex[c & 0xF];
    }
  }
  *w++ = '"';
  // Cuts the unused reserve: a letter followed by a newline claimed 14 bytes and keeps 5.
  out.resize(static_cast<std::size_t>(w - out.data()));
}

static void writeNumber(std::string& out, double d) {
  // Whole numbers lose their decimal point, so 3.0 is written as 3. The bound of 1e15 keeps the
  // cast well inside long long; larger values take the general form below.
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
    out += std::to_string(static_cast<long long>(d));
    return;
  }
  char buf[64];
  // Gives the shortest digits that read back as the same double, which fit easily in the buffer.
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, res.ptr);
}

// Marks the binary values that stand for written text; other binary values have no
// JSON form and are written as null.
static constexpr std::uint8_t kWrittenText = 0x57;

// `depth` is the level of the value itself: its members go one level deeper and its closing
// bracket returns to `depth`. The opening bracket is not indented, since the caller has already
// placed it.
static void writeValue(std::string& out, const json& v, const WriteOptions& o, int depth) {
  const bool pretty = o.style == Style::pretty;
  auto newline = [&](int d) {
    out.push_back('\n');
    out.append(static_cast<size_t>(d) * 2, ' ');
  };
  switch (v.type()) {
    case json::value_t::object: {
      // Empty containers stay on one line in the pretty style too.
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) newline(depth + 1);
        writeString(out, it.key(), o.escapeSlashes);
        out += pretty ? " : " : ":";
        writeValue(out, it.value(), o, depth + 1);
      }
      if (pretty) newline(depth);
      out.push_back('}');
      return;
    }
    case json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) newline(depth + 1);
        writeValue(out, e, o, depth + 1);
      }
      if (pretty) newline(depth);
      out.push_back(']');
      return;
    }
    case json::value_t::string: writeString(out, v.get_ref<const std::string&>(), o.escapeSlashes); return;
    case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case json::value_t::number_integer: out += std::to_string(v.get<long long>()); return;
    case json::value_t::number_unsigned: out += std::to_string(v.get<unsigned long long>()); return;
    case json::value_t::number_float: writeNumber(out, v.get<double>()); return;
    case json::value_t::binary: {
      const auto& bytes = v.get_binary();
      if (bytes.has_subtype() && bytes.subtype() == kWrittenText) {
        // Copied without escaping, checking or indenting. The text must therefore be complete JSON
        // already, and pretty text lines up only if it was written with the depth at which it is
        // placed.
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      } else {
        out += "null";
      }
      return;
    }
    case json::value_t::null:
    default: out += "null"; return;
  }
}

std::string write(const json& value, WriteOptions options) { return write(value, options, 0); }

// Bytes of written text the value holds: a document assembled from texts already
// written is mostly those texts, and its output is sized for them at once.
static std::size_t writtenTextSize(const json& v) {
  switch (v.type()) {
    case json::value_t::object:
    case json::value_t::array: {
      std::size_t size = 0;
      // Iterating an object visits its values, so keys are not counted; the reserve in write()
      // leaves room for them.
      for (const auto& element : v) size += writtenTextSize(element);
      return size;
    }
    case json::value_t::binary: {
      const auto& bytes = v.get_binary();
      return bytes.has_subtype() && bytes.subtype() == kWrittenText ? bytes.size() : 0;
    }
    default: return 0;
  }
}

// A `depth` above 0 writes a fragment that will sit inside a larger pretty document; its first
// line gets no indentation.
std::string write(const json& value, WriteOptions options, int depth) {
  std::string out;
  // The slack covers keys and punctuation: 32,000 bytes of texts reserve 38,096. Without written
  // texts nothing is reserved and the string grows as needed.
  if (const std::size_t texts = writtenTextSize(value)) out.reserve(texts + texts / 16 + 4096);
  writeValue(out, value, options, depth);
  return out;
}

json written(const std::string& text) {
  // The subtype is what lets writeValue() tell this text from ordinary binary data. The bytes are
  // copied, so `text` need not outlive the value.
  return json::binary(json::binary_t::container_type(text.begin(), text.end()), kWrittenText);
}

}  // namespace kelmar::Json
