#pragma once
// The whole-second ISO 8601 text of a date ("2024-02-29T23:59:59Z") as Json::iso8601
// writes it, and the date a read of that text gives, for the dates from 1970 up to the
// latest one JSON stores (in 2261) that a history holds: computed from the day count, without the C library's time zone lock
// and format parsing, which a save of thousands of dates would take once per date.
#include <chrono>
#include <cstdint>
#include <optional>

namespace kelmar::history::WholeSecondDates {

using Date = std::chrono::system_clock::time_point;

// The date's whole seconds since 1970 (rounded down) when it lies from 1970 to before
// the latest date JSON stores (which clamps later ones), else absent: the caller then
// takes the general path.
inline std::optional<std::int64_t> secondsInRange(Date date) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count();
  constexpr std::int64_t kLatestStored = 9'199'999'999;
  if (seconds < 0 || seconds >= kLatestStored) return std::nullopt;
  return seconds;
}

// Writes the 20 characters of "YYYY-MM-DDTHH:MM:SSZ" for `seconds` in that range.
inline void text(std::int64_t seconds, char (&out)[20]) {
  const std::int64_t days = seconds / 86400;
  const std::int64_t inDay = seconds % 86400;
  // Days to the proleptic Gregorian calendar, counted from 0000-03-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  const int month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  const auto put = [&](int at, int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) out[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, year, 4);
  out[4] = '-';
  put(5, month, 2);
  out[7] = '-';
  put(8, day, 2);
  out[10] = 'T';
  put(11, static_cast<int>(inDay / 3600), 2);
  out[13] = ':';
  put(14, static_cast<int>(inDay / 60 % 60), 2);
  out[16] = ':';
  put(17, static_cast<int>(inDay % 60), 2);
  out[19] = 'Z';
}

// The date a read of the text gives back: its whole second.
inline Date written(std::int64_t seconds) {
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(seconds)));
}

}  // namespace kelmar::history::WholeSecondDates
