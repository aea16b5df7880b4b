#include "diagnostics/SteamSessionLogFilter.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/regex.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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

// Compiled once and only read afterwards; each search makes its own matcher.
const std::array<std::unique_ptr<icu::RegexPattern>, shapeCount>& patterns() {
  static const auto compiled = [] {
    std::array<std::unique_ptr<icu::RegexPattern>, shapeCount> result;
    for (std::size_t i = 0; i < shapeCount; ++i) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parseError;
      result[i].reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kPatterns[i]), 0, parseError, status));
      if (U_FAILURE(status)) std::abort();  // a constant pattern that does not compile is a programming error
    }
    return result;
  }();
  return compiled;
}

// The groups of the leftmost match, absent for a group that took no part.
std::optional<std::vector<std::optional<std::string>>> firstMatch(const icu::UnicodeString& line, Shape shape) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(patterns()[shape]->matcher(line, status));
  if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
  std::vector<std::optional<std::string>> groups;
  for (std::int32_t group = 1; group <= matcher->groupCount(); ++group) {
    UErrorCode groupStatus = U_ZERO_ERROR;
    if (matcher->start(group, groupStatus) < 0 || U_FAILURE(groupStatus)) {
      groups.emplace_back();
      continue;
    }
    std::string text;
    matcher->group(group, groupStatus).toUTF8String(text);
    if (U_FAILURE(groupStatus)) {
      groups.emplace_back();
    } else {
      groups.emplace_back(std::move(text));
    }
  }
  return groups;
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

// One call's calendar and date parsers.
class TimestampParser {
 public:
  explicit TimestampParser(const Calendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    zone_.reset(calendar.timeZoneID.empty()
                    ? icu::TimeZone::createDefault()
                    : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(calendar.timeZoneID)));
    calendar_ = std::make_unique<icu::GregorianCalendar>(*zone_, status);
    calendar_->setLenient(false);
    const icu::Locale posix("en_US_POSIX");
    const auto make = [&](const char* pattern, bool zoneFromStamp) {
      UErrorCode formatStatus = U_ZERO_ERROR;
      auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern), posix, formatStatus);
      if (U_FAILURE(formatStatus)) return std::unique_ptr<icu::SimpleDateFormat>();
      format->setCalendar(*calendar_);
      if (zoneFromStamp) format->setTimeZone(*icu::TimeZone::getGMT());
      format->setLenient(false);
      return format;
    };
    local_[0] = make("yyyy-MM-dd HH:mm:ss.SSSSSSSSS", false);
    local_[1] = make("yyyy-MM-dd HH:mm:ss", false);
    iso_[0] = make("yyyy-MM-dd'T'HH:mm:ss.SSSSSSSSSXXX", true);
    iso_[1] = make("yyyy-MM-dd'T'HH:mm:ssXXX", true);
    slashed_ = make("MM/dd/yy HH:mm:ss", false);
  }

  std::optional<Date> timestamp(std::string_view lineText, Date start, Date end) {
    const auto line = icu::UnicodeString::fromUTF8(icu::StringPiece(lineText.data(), std::int32_t(lineText.size())));
    if (const auto groups = firstMatch(line, steamShape); groups && (*groups)[0]) return parse(local_, *(*groups)[0]);
    if (const auto groups = firstMatch(line, slashedShape); groups && (*groups)[0]) {
      return parse(std::array{slashed_.get()}, *(*groups)[0]);
    }
    if (const auto groups = firstMatch(line, isoShape); groups && (*groups)[0]) return parse(iso_, *(*groups)[0]);
    if (const auto groups = firstMatch(line, cefShape)) return cefTimestamp(*groups, start, end);
    if (const auto groups = firstMatch(line, clockShape)) return clockTimestamp(*groups, start, end);
    return std::nullopt;
  }

 private:
  template <class Formats>
  static std::optional<Date> parse(const Formats& formats, const std::string& stamp) {
    const auto text = icu::UnicodeString::fromUTF8(stamp);
    for (const auto& format : formats) {
      if (!format) continue;
      icu::ParsePosition position(0);
      const UDate date = format->parse(text, position);
      if (position.getErrorIndex() < 0 && position.getIndex() == text.length()) return fromUDate(date);
    }
    return std::nullopt;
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
      const auto distance = [&](Date date) { return date > midpoint ? date - midpoint : midpoint - date; };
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
  std::array<std::unique_ptr<icu::SimpleDateFormat>, 2> local_;
  std::array<std::unique_ptr<icu::SimpleDateFormat>, 2> iso_;
  std::unique_ptr<icu::SimpleDateFormat> slashed_;
};

// Split at LF, VT, FF, CR, CR LF, NEL, LS and PS; empty lines kept.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t from = 0;
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    std::size_t breakLength = 0;
    if (c == '\n' || c == '\v' || c == '\f') {
      breakLength = 1;
    } else if (c == '\r') {
      breakLength = at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    } else if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) {
      breakLength = 2;
    } else if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[at + 2]) == 0xA8 || static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
      breakLength = 3;
    }
    if (breakLength == 0) {
      ++at;
      continue;
    }
    result.push_back(text.substr(from, at - from));
    at += breakLength;
    from = at;
  }
  result.push_back(text.substr(from));
  return result;
}

std::string joined(const std::vector<std::string_view>& kept) {
  std::string text;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) text += '\n';
    text.append(kept[i]);
  }
  return text;
}

// White space and newlines trimmed from both ends.
std::string trimmed(const std::string& text) {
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
  return text.substr(std::size_t(begin), std::size_t(end - begin));
}

bool looksStamped(std::string_view lineText) {
  const auto line = icu::UnicodeString::fromUTF8(icu::StringPiece(lineText.data(), std::int32_t(lineText.size())));
  return firstMatch(line, stampShapedLine).has_value();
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
  std::vector<std::string_view> kept;
  for (const auto line : lines(text)) {
    const auto stamp = parser.timestamp(line, windowStart, windowEnd);
    if (!stamp || (*stamp >= windowStart && *stamp <= windowEnd)) kept.push_back(line);
  }
  return joined(kept);
}

Filtered filterWithCoverage(std::string_view text, Date windowStart, Date windowEnd, const Calendar& calendar,
                            bool preserveUndatedText) {
  if (windowEnd < windowStart) return {"", Coverage::lineTimestamps};
  TimestampParser parser(calendar);
  const auto all = lines(text);
  std::vector<std::optional<Date>> stamps;
  stamps.reserve(all.size());
  bool anyStamp = false;
  for (const auto line : all) {
    stamps.push_back(parser.timestamp(line, windowStart, windowEnd));
    anyStamp = anyStamp || stamps.back().has_value();
  }
  if (!anyStamp) return {preserveUndatedText ? std::string(text) : std::string(), Coverage::fileModificationTime};
  std::vector<std::string_view> kept;
  bool previousKept = false;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (const auto& stamp = stamps[i]) {
      previousKept = *stamp >= windowStart && *stamp <= windowEnd;
    } else if (looksStamped(all[i])) {
      previousKept = false;
    }
    if (previousKept) kept.push_back(all[i]);
  }
  return {trimmed(joined(kept)), Coverage::lineTimestamps};
}

}  // namespace kelmar::diagnostics::SteamSessionLogFilter
