#include "diagnostics/SteamSessionLogFilter.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/regex.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "history/SteamLogTime.h"

namespace kelmar::diagnostics::SteamSessionLogFilter {

namespace {

using Date = DiagnosticsDate;

enum Shape { steamShape, slashedShape, isoShape, cefShape, clockShape, stampShapedLine, shapeCount };

constexpr std::array<const char*, shapeCount> kPatterns = {
    R"(\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(?:\.\d{1,9})?)\])",
    R"(^(\d{2}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}) )",
    R"(\b(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d{1,9})?(?:Z|[+-]\d{2}:?\d{2}))\b)",
    R"(\[\d+:\d+:(\d{2})(\d{2})/(\d{2})(\d{2})(\d{2})(?:\.(\d{1,3}))?:)",
    R"(^\s*\[(\d{2}):(\d{2}):(\d{2})\])",
    R"(^\s*(?:\[\d{4}-\d{2}-\d{2} |\d{4}-\d{2}-\d{2}T|\[\d+:\d+:\d{4}/|\[\d{2}:\d{2}:\d{2}\]|\d{2}/\d{2}/\d{2} \d{2}:))",
};

// Compiled once and only read afterwards; each call makes its own matchers.
const std::array<std::unique_ptr<icu::RegexPattern>, shapeCount>& patterns() {
  static const auto& compiled = *new auto([] {
    std::array<std::unique_ptr<icu::RegexPattern>, shapeCount> result;
    for (std::size_t i = 0; i < shapeCount; ++i) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parseError;
      result[i].reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kPatterns[i]), 0, parseError, status));
      if (U_FAILURE(status)) std::abort();  // a constant pattern that does not compile is a programming error
    }
    return result;
  }());
  return compiled;
}

// The groups of the leftmost match in a UTF-8 line, absent for a group that took no
// part. The line is matched in place (UTF-8 text, native offsets), not converted.
std::optional<std::vector<std::optional<std::string>>> firstMatch(icu::RegexMatcher& matcher, std::string_view line) {
  UErrorCode status = U_ZERO_ERROR;
  UText text = UTEXT_INITIALIZER;
  utext_openUTF8(&text, line.data(), std::int64_t(line.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  matcher.reset(&text);
  std::optional<std::vector<std::optional<std::string>>> groups;
  if (matcher.find(status) && U_SUCCESS(status)) {
    groups.emplace();
    for (std::int32_t group = 1; group <= matcher.groupCount(); ++group) {
      UErrorCode groupStatus = U_ZERO_ERROR;
      const auto start = matcher.start64(group, groupStatus);
      const auto end = matcher.end64(group, groupStatus);
      if (U_FAILURE(groupStatus) || start < 0 || end < start || std::uint64_t(end) > line.size()) {
        groups->emplace_back();
      } else {
        groups->emplace_back(std::string(line.substr(std::size_t(start), std::size_t(end - start))));
      }
    }
  }
  utext_close(&text);
  return groups;
}

// Whether a line holds the characters a shape's pattern cannot match without, so that
// the expressions run only on lines that may be stamped. A byte outside ASCII may be
// part of a digit (\d is any decimal digit) or a space (\s any white space).
bool digitOrWide(char c) { return (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80; }

bool bracketBeforeDigit(std::string_view line) {
  for (auto at = line.find('['); at != std::string_view::npos; at = line.find('[', at + 1))
    if (at + 1 < line.size() && digitOrWide(line[at + 1])) return true;
  return false;
}

bool mayMatch(std::string_view line, Shape shape) {
  const bool colon = line.find(':') != std::string_view::npos;
  switch (shape) {
    case steamShape:
    case clockShape:
      return colon && bracketBeforeDigit(line);
    case cefShape:
      return colon && line.find('/') != std::string_view::npos && bracketBeforeDigit(line);
    case slashedShape:
      return colon && !line.empty() && digitOrWide(line[0]) && line.find('/') != std::string_view::npos;
    case isoShape:
      for (auto at = line.find('T', 1); at != std::string_view::npos; at = line.find('T', at + 1))
        if (colon && digitOrWide(line[at - 1])) return true;
      return false;
    case stampShapedLine: {
      std::size_t at = 0;
      while (at < line.size() && (line[at] == ' ' || (line[at] >= '\t' && line[at] <= '\r'))) ++at;
      return at < line.size() && (line[at] == '[' || digitOrWide(line[at]));
    }
    case shapeCount:
      break;
  }
  return true;
}

bool asciiDigit(char c) { return c >= '0' && c <= '9'; }

// What the Steam shape's expression finds in an ASCII line, found without it: the text
// inside the leftmost "[yyyy-MM-dd HH:mm:ss]" or "[yyyy-MM-dd HH:mm:ss.f]" (one to nine
// fraction digits, the closing bracket right after them). Most lines of Steam's logs
// are stamped so, and the expression costs more than the rest of the line's reading.
std::optional<std::string_view> asciiSteamStamp(std::string_view line) {
  static constexpr std::string_view kShape = "0000-00-00 00:00:00";  // 0: a digit
  for (auto at = line.find('['); at != std::string_view::npos; at = line.find('[', at + 1)) {
    const std::size_t body = at + 1;
    if (line.size() - body < kShape.size() + 1) return std::nullopt;  // no room here, nor further on
    bool shaped = true;
    for (std::size_t i = 0; i < kShape.size() && shaped; ++i)
      shaped = kShape[i] == '0' ? asciiDigit(line[body + i]) : line[body + i] == kShape[i];
    if (!shaped) continue;
    const std::size_t end = body + kShape.size();
    if (line[end] == ']') return line.substr(body, kShape.size());
    if (line[end] != '.') continue;
    std::size_t close = end + 1;
    while (close < line.size() && asciiDigit(line[close])) ++close;
    const std::size_t fractionDigits = close - end - 1;
    if (fractionDigits >= 1 && fractionDigits <= 9 && close < line.size() && line[close] == ']')
      return line.substr(body, close - body);
  }
  return std::nullopt;
}

UDate toUDate(Date date) {
  return double(std::chrono::duration_cast<std::chrono::microseconds>(date.time_since_epoch()).count()) / 1000.0;
}
Date fromUDate(UDate millis) {
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double, std::milli>(millis)));
}

std::optional<int> integer(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Reads `count` decimal digits at `at`; absent when any is not a digit.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  return integer(std::string(text.substr(at, count)));
}

// A fraction of a second of 1 to 9 digits as nanoseconds.
std::optional<std::int64_t> fraction(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  for (std::size_t n = text.size(); n < 9; ++n) value *= 10;
  return value;
}

struct WallClock {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int64_t nanoseconds = 0;
};

// "yyyy-MM-dd HH:mm:ss" (read as Steam's stamps are read) with an optional fraction
// after a dot.
std::optional<WallClock> steamFields(std::string_view stamp) {
  if (stamp.size() < 19) return std::nullopt;
  const auto wall = history::SteamLogTime::wallSeconds(stamp.substr(0, 19));
  if (!wall) return std::nullopt;
  const auto days = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(*wall)));
  const std::chrono::year_month_day date(days);
  const std::chrono::hh_mm_ss time(std::chrono::sys_seconds(std::chrono::seconds(*wall)) - days);
  WallClock clock{int(date.year()), int(unsigned(date.month())), int(unsigned(date.day())), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()), 0};
  if (stamp.size() > 19) {
    if (stamp[19] != '.') return std::nullopt;
    const auto nanos = fraction(stamp.substr(20));
    if (!nanos) return std::nullopt;
    clock.nanoseconds = *nanos;
  }
  return clock;
}

// One call's calendar and date reading. The stamps are read by their fixed patterns
// ("yyyy-MM-dd HH:mm:ss[.S...]", "MM/dd/yy HH:mm:ss", RFC 3339 with or without a
// fraction) in the POSIX way; wall-clock fields become a date through a strict Gregorian
// calendar in the caller's zone, so a field out of range or a time in a daylight-saving
// gap reads as no date. A stamp repeated on the next line is not read again.
class TimestampParser {
 public:
  explicit TimestampParser(const Calendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    zone_.reset(calendar.timeZoneID.empty()
                    ? icu::TimeZone::createDefault()
                    : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(calendar.timeZoneID)));
    calendar_ = std::make_unique<icu::GregorianCalendar>(*zone_, status);
    calendar_->setLenient(false);
    for (std::size_t i = 0; i < shapeCount; ++i) {
      UErrorCode matcherStatus = U_ZERO_ERROR;
      matchers_[i].reset(patterns()[i]->matcher(matcherStatus));
      if (U_FAILURE(matcherStatus)) std::abort();
    }
    // A wall-clock time that occurs twice (the autumn fold) is its first occurrence.
    calendar_->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    // Two-digit years fall in the 100 years from 80 years ago, as the platform's parser
    // places them.
    const auto today = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    centuryStart_ = int(today.year()) - 80;
  }

  // `ascii`: whether the line holds ASCII only.
  std::optional<Date> timestamp(std::string_view line, bool ascii, Date start, Date end) {
    if (ascii) {
      // A line that opens with the whole second of the stamp before it, as most lines of
      // a Steam log do, is dated by that second without reading its shape again.
      if (line.size() > 20 && line[0] == '[' && line[20] == ']' && line.substr(1, 19) == lastSecondKey_)
        return lastSecond_;
      if (const auto stamp = asciiSteamStamp(line)) return steamStamp(*stamp);
    } else if (const auto groups = match(line, steamShape); groups && (*groups)[0]) {
      return steamStamp(*(*groups)[0]);
    }
    if (const auto groups = match(line, slashedShape); groups && (*groups)[0]) return slashedStamp(*(*groups)[0]);
    if (const auto groups = match(line, isoShape); groups && (*groups)[0]) return isoStamp(*(*groups)[0]);
    if (const auto groups = match(line, cefShape)) return cefTimestamp(*groups, start, end);
    if (const auto groups = match(line, clockShape)) return clockTimestamp(*groups, start, end);
    return std::nullopt;
  }

  bool looksStamped(std::string_view line) { return match(line, stampShapedLine).has_value(); }

 private:
  std::optional<std::vector<std::optional<std::string>>> match(std::string_view line, Shape shape) {
    if (!mayMatch(line, shape)) return std::nullopt;
    return firstMatch(*matchers_[shape], line);
  }

  std::optional<Date> wallClock(const WallClock& clock) {
    if (clock.month < 1 || clock.month > 12 || clock.hour > 23 || clock.minute > 59 || clock.second > 59) {
      return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    calendar_->clear();
    calendar_->set(UCAL_EXTENDED_YEAR, clock.year);
    calendar_->set(UCAL_MONTH, clock.month - 1);
    calendar_->set(UCAL_DATE, clock.day);
    calendar_->set(UCAL_HOUR_OF_DAY, clock.hour);
    calendar_->set(UCAL_MINUTE, clock.minute);
    calendar_->set(UCAL_SECOND, clock.second);
    const UDate millis = calendar_->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(millis) + std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(clock.nanoseconds));
  }

  std::optional<Date> steamStamp(std::string_view stamp) {
    const std::string_view whole = stamp.substr(0, 19);
    // The second of the line before read whole already (its fields were valid): only
    // the fraction is new. Most lines of a log share their second with the one before.
    if (stamp.size() >= 19 && lastSecondKey_ == whole) {
      std::int64_t nanoseconds = 0;
      if (stamp.size() > 19) {
        if (stamp[19] != '.') return std::nullopt;
        const auto nanos = fraction(stamp.substr(20));
        if (!nanos) return std::nullopt;
        nanoseconds = *nanos;
      }
      if (!lastSecond_) return std::nullopt;
      return *lastSecond_ + std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(nanoseconds));
    }
    const auto fields = steamFields(stamp);
    if (!fields) return std::nullopt;
    std::optional<Date> second;
    if (lastSecondKey_ == whole) {
      second = lastSecond_;
    } else {
      auto withoutFraction = *fields;
      withoutFraction.nanoseconds = 0;
      second = wallClock(withoutFraction);
      lastSecondKey_ = std::string(whole);
      lastSecond_ = second;
    }
    if (!second) return std::nullopt;
    return *second + std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(fields->nanoseconds));
  }

  // "MM/dd/yy HH:mm:ss".
  std::optional<Date> slashedStamp(const std::string& stamp) {
    const auto mo = digits(stamp, 0, 2), d = digits(stamp, 3, 2), y = digits(stamp, 6, 2), h = digits(stamp, 9, 2),
               mi = digits(stamp, 12, 2), se = digits(stamp, 15, 2);
    if (stamp.size() != 17 || !mo || !d || !y || !h || !mi || !se) return std::nullopt;
    int year = centuryStart_ / 100 * 100 + *y;
    if (year < centuryStart_) year += 100;
    return wallClock({year, *mo, *d, *h, *mi, *se, 0});
  }

  // RFC 3339: "yyyy-MM-ddTHH:mm:ss[.S...](Z|+hh:mm|-hh:mm)", in the zone it names.
  static std::optional<Date> isoStamp(const std::string& stamp) {
    std::string local = stamp;
    const auto zoneAt = local.find_first_of("Z+-", 19);
    if (zoneAt == std::string::npos) return std::nullopt;
    const std::string zone = local.substr(zoneAt);
    local.resize(zoneAt);
    if (local.size() < 19 || local[10] != 'T') return std::nullopt;
    local[10] = ' ';
    const auto fields = steamFields(local);
    if (!fields || fields->hour > 23 || fields->minute > 59 || fields->second > 59) return std::nullopt;
    std::chrono::minutes offset{0};
    if (zone != "Z") {
      const auto h = digits(zone, 1, 2), m = digits(zone, 4, 2);
      if (zone.size() != 6 || zone[3] != ':' || !h || !m || *h > 23 || *m > 59) return std::nullopt;
      offset = std::chrono::hours(*h) + std::chrono::minutes(*m);
      if (zone[0] == '-') offset = -offset;
    }
    const std::chrono::year_month_day date{std::chrono::year(fields->year), std::chrono::month(unsigned(fields->month)),
                                           std::chrono::day(unsigned(fields->day))};
    if (!date.ok()) return std::nullopt;
    const auto utc = std::chrono::sys_days(date) + std::chrono::hours(fields->hour) +
                     std::chrono::minutes(fields->minute) + std::chrono::seconds(fields->second) - offset;
    return std::chrono::time_point_cast<Date::duration>(utc) +
           std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(fields->nanoseconds));
  }

  std::optional<int> yearOf(Date date) {
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(toUDate(date), status);
    const int year = calendar_->get(UCAL_EXTENDED_YEAR, status);
    if (U_FAILURE(status)) return std::nullopt;
    return year;
  }

  std::optional<Date> cefTimestamp(const std::vector<std::optional<std::string>>& groups, Date start, Date end) {
    std::vector<std::string> texts;
    for (const auto& group : groups) {
      if (group) texts.push_back(*group);
    }
    if (texts.size() < 5) return std::nullopt;
    std::array<int, 5> fields{};
    for (std::size_t i = 0; i < 5; ++i) {
      const auto value = integer(texts[i]);
      if (!value) return std::nullopt;
      fields[i] = *value;
    }
    std::int64_t nanoseconds = 0;
    if (texts.size() > 5) {
      std::int64_t scale = 1;
      for (std::size_t digits = texts[5].size(); digits < 9; ++digits) scale *= 10;
      nanoseconds = std::int64_t(integer(texts[5]).value_or(0)) * scale;
    }
    const auto firstYear = yearOf(start), lastYear = yearOf(end);
    if (!firstYear || !lastYear) return std::nullopt;
    const Date midpoint = start + (end - start) / 2;
    std::optional<Date> best;
    for (int year = *firstYear - 1; year <= *lastYear + 1; ++year) {
      UErrorCode status = U_ZERO_ERROR;
      calendar_->clear();
      calendar_->set(UCAL_EXTENDED_YEAR, year);
      calendar_->set(UCAL_MONTH, fields[0] - 1);
      calendar_->set(UCAL_DATE, fields[1]);
      calendar_->set(UCAL_HOUR_OF_DAY, fields[2]);
      calendar_->set(UCAL_MINUTE, fields[3]);
      calendar_->set(UCAL_SECOND, fields[4]);
      const UDate millis = calendar_->getTime(status);
      if (U_FAILURE(status)) continue;
      const Date candidate = fromUDate(millis) + std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(nanoseconds));
      const auto distance = [&](Date date) { return history::SteamLogTime::apart(date, midpoint); };
      if (!best || distance(candidate) < distance(*best)) best = candidate;
    }
    return best;
  }

  std::optional<Date> clockTimestamp(const std::vector<std::optional<std::string>>& groups, Date start, Date end) {
    if (groups.size() != 3 || !groups[0] || !groups[1] || !groups[2]) return std::nullopt;
    const auto hour = integer(*groups[0]), minute = integer(*groups[1]), second = integer(*groups[2]);
    if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    // Set on a lenient calendar of its own so that a time in a daylight-saving gap
    // becomes the next existing time and one that occurs twice its first occurrence.
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar day(*zone_, status);
    if (U_FAILURE(status)) return std::nullopt;
    day.setLenient(true);
    day.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    day.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    day.setTime(toUDate(start), status);
    day.set(UCAL_HOUR_OF_DAY, 0);
    day.set(UCAL_MINUTE, 0);
    day.set(UCAL_SECOND, 0);
    day.set(UCAL_MILLISECOND, 0);
    const UDate dayStart = day.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    for (int offset = 0; offset <= 1; ++offset) {
      UErrorCode stepStatus = U_ZERO_ERROR;
      day.setTime(dayStart, stepStatus);
      day.add(UCAL_DATE, offset, stepStatus);
      day.set(UCAL_HOUR_OF_DAY, *hour);
      day.set(UCAL_MINUTE, *minute);
      day.set(UCAL_SECOND, *second);
      day.set(UCAL_MILLISECOND, 0);
      const UDate millis = day.getTime(stepStatus);
      if (U_FAILURE(stepStatus)) continue;
      const Date candidate = fromUDate(millis);
      if (candidate >= start && candidate <= end) return candidate;
    }
    return std::nullopt;
  }

  std::unique_ptr<icu::TimeZone> zone_;
  std::unique_ptr<icu::GregorianCalendar> calendar_;
  std::array<std::unique_ptr<icu::RegexMatcher>, shapeCount> matchers_;
  int centuryStart_ = 1946;
  std::string lastSecondKey_;
  std::optional<Date> lastSecond_;
};

// Calls `each(line, ascii)` for every line of the text as Text::lines splits it (at LF,
// VT, FF, CR, CR LF as one, NEL, LS and PS; empty lines kept, the piece after the last
// break included), with whether the line is ASCII: one pass over the text, which a log
// of thousands of lines needs no list of its lines for.
template <class Each>
void forEachLine(std::string_view text, Each&& each) {
  // The bytes a look at stops on: LF, VT, FF, CR, and every byte outside ASCII (NEL, LS
  // and PS begin with one).
  static constexpr auto kStops = [] {
    std::array<bool, 256> stops{};
    for (const unsigned char c : {0x0A, 0x0B, 0x0C, 0x0D}) stops[c] = true;
    for (unsigned c = 0x80; c < 0x100; ++c) stops[c] = true;
    return stops;
  }();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t from = 0;
  bool ascii = true;
  for (std::size_t at = 0; at < size;) {
    // Eight bytes at a time while none of them is a stop: a byte's top bit marks one
    // outside ASCII, and of the others those from 0x0A up to but not reaching 0x0E (the
    // sums cannot carry into the next byte).
    for (; at + 8 <= size; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + at, sizeof word);
      const std::uint64_t low = word & 0x7F7F7F7F7F7F7F7Fu;
      const std::uint64_t stops =
          (((low + 0x7676767676767676u) & ~(low + 0x7272727272727272u)) | word) & 0x8080808080808080u;
      if (stops != 0) {
        // The first stop in memory.
        at += std::size_t(std::endian::native == std::endian::little ? std::countr_zero(stops) : std::countl_zero(stops)) / 8;
        break;
      }
    }
    while (at < size && !kStops[bytes[at]]) ++at;
    if (at == size) break;
    const unsigned char c = bytes[at];
    std::size_t breakLength = 0;
    if (c == '\n' || c == '\v' || c == '\f') {
      breakLength = 1;
    } else if (c == '\r') {
      breakLength = at + 1 < size && bytes[at + 1] == '\n' ? 2 : 1;
    } else if (c == 0xC2 && at + 1 < size && bytes[at + 1] == 0x85) {
      breakLength = 2;
    } else if (c == 0xE2 && at + 2 < size && bytes[at + 1] == 0x80 && (bytes[at + 2] == 0xA8 || bytes[at + 2] == 0xA9)) {
      breakLength = 3;
    }
    if (breakLength == 0) {
      ascii = false;
      ++at;
      continue;
    }
    each(text.substr(from, at - from), ascii);
    at += breakLength;
    from = at;
    ascii = true;
  }
  each(text.substr(from), ascii);
}

// The kept lines of a text, as the runs of it they make: lines kept one after another
// with a single LF between them are one run, which joining them with LFs writes as it
// stands. A Steam log kept whole is one run, moved or copied at once.
class KeptLines {
 public:
  explicit KeptLines(std::string_view text) : text_(text) {}

  void keep(std::string_view line) {
    const auto begin = std::size_t(line.data() - text_.data()), end = begin + line.size();
    if (!runs_.empty() && begin == runs_.back().second + 1 && text_[runs_.back().second] == '\n') {
      runs_.back().second = end;
    } else {
      runs_.emplace_back(begin, end);
    }
  }

  // The kept lines joined by LF.
  std::string joined() const {
    std::string text;
    std::size_t size = runs_.empty() ? 0 : runs_.size() - 1;
    for (const auto& [begin, end] : runs_) size += end - begin;
    text.reserve(size);
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      if (i) text += '\n';
      text.append(text_.substr(runs_[i].first, runs_[i].second - runs_[i].first));
    }
    return text;
  }

  // The same, written over `text` (the text the lines were kept from): each run moves
  // only towards the front, so nothing is read after it was overwritten.
  void joinInPlace(std::string& text) const {
    std::size_t written = 0;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      if (i) text[written++] = '\n';
      const auto [begin, end] = runs_[i];
      if (begin != written) std::memmove(text.data() + written, text.data() + begin, end - begin);
      written += end - begin;
    }
    text.resize(written);
  }

 private:
  std::string_view text_;
  std::vector<std::pair<std::size_t, std::size_t>> runs_;
};

// Keeps the lines stamped inside the window with their undated continuation lines;
// whether any line carries a readable stamp. Before the first stamp no line is kept, so
// no line there needs the stamp-shape test.
bool keepLinesInWindow(std::string_view text, Date windowStart, Date windowEnd, const Calendar& calendar,
                       KeptLines& kept) {
  TimestampParser parser(calendar);
  bool anyStamp = false, previousKept = false;
  forEachLine(text, [&](std::string_view line, bool ascii) {
    if (const auto stamp = parser.timestamp(line, ascii, windowStart, windowEnd)) {
      anyStamp = true;
      previousKept = *stamp >= windowStart && *stamp <= windowEnd;
    } else if (anyStamp && parser.looksStamped(line)) {
      previousKept = false;
    }
    if (previousKept) kept.keep(line);
  });
  return anyStamp;
}

// White space and newlines trimmed from both ends, in place.
std::string trimmed(std::string text) {
  std::int32_t begin = 0, end = std::int32_t(text.size());
  while (begin < end) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(text.data(), next, end, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(text.data(), begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  text.resize(std::size_t(end));
  text.erase(0, std::size_t(begin));
  return text;
}

}  // namespace

Calendar Calendar::current() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  icu::UnicodeString id;
  zone->getID(id);
  Calendar calendar;
  id.toUTF8String(calendar.timeZoneID);
  return calendar;
}

std::string dropLinesStampedOutside(std::string_view text, Date windowStart, Date windowEnd, const Calendar& calendar) {
  TimestampParser parser(calendar);
  KeptLines kept(text);
  forEachLine(text, [&](std::string_view line, bool ascii) {
    const auto stamp = parser.timestamp(line, ascii, windowStart, windowEnd);
    if (!stamp || (*stamp >= windowStart && *stamp <= windowEnd)) kept.keep(line);
  });
  return kept.joined();
}

Filtered filterWithCoverage(std::string_view text, Date windowStart, Date windowEnd, const Calendar& calendar,
                            bool preserveUndatedText) {
  if (windowEnd < windowStart) return {"", Coverage::lineTimestamps};
  KeptLines kept(text);
  if (!keepLinesInWindow(text, windowStart, windowEnd, calendar, kept))
    return {preserveUndatedText ? std::string(text) : std::string(), Coverage::fileModificationTime};
  return {trimmed(kept.joined()), Coverage::lineTimestamps};
}

Filtered filterOwnedWithCoverage(std::string text, Date windowStart, Date windowEnd, const Calendar& calendar,
                                 bool preserveUndatedText) {
  if (windowEnd < windowStart) return {"", Coverage::lineTimestamps};
  KeptLines kept(text);
  if (!keepLinesInWindow(text, windowStart, windowEnd, calendar, kept))
    return {preserveUndatedText ? std::move(text) : std::string(), Coverage::fileModificationTime};
  kept.joinInPlace(text);
  text = trimmed(std::move(text));
  // A few lines kept of a long log do not hold on to the room of all of it.
  if (text.size() < text.capacity() / 2) text.shrink_to_fit();
  return {std::move(text), Coverage::lineTimestamps};
}

}  // namespace kelmar::diagnostics::SteamSessionLogFilter
