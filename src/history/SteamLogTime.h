#pragma once
// The times Steam's logs begin their lines with: "yyyy-MM-dd HH:mm:ss", a local
// wall-clock time without a zone.
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace kelmar::history::SteamLogTime {

using Date = std::chrono::system_clock::time_point;

// Arithmetic on dates read from logs and records: any two of them may lie further apart
// than a duration of the dates' own count holds (a difference of more than 292 years),
// so these hold their answer at the ends of that range instead of overflowing.
// How long after `from` `to` lies (negative when before).
inline Date::duration after(Date from, Date to) {
  Date::rep out = 0;
  if (__builtin_sub_overflow(to.time_since_epoch().count(), from.time_since_epoch().count(), &out))
    return to > from ? Date::duration::max() : Date::duration::min();
  return Date::duration(out);
}

// How far apart `a` and `b` lie, whichever comes first.
inline Date::duration apart(Date a, Date b) { return a > b ? after(b, a) : after(a, b); }

// `at` moved by `by`.
inline Date movedBy(Date at, Date::duration by) {
  Date::rep out = 0;
  if (__builtin_add_overflow(at.time_since_epoch().count(), by.count(), &out))
    return by.count() > 0 ? Date::max() : Date::min();
  return Date(Date::duration(out));
}

// The reading as if it were UTC, in seconds since 1970; absent for any other text, and
// for a year before 1678 or after 2261, which the system's dates cannot hold.
std::optional<std::int64_t> wallSeconds(std::string_view text);

// wallSeconds for the lines of one log, read in order: the day of the last reading is
// kept, so a reading of the same day parses only its time of day. Gives exactly what
// wallSeconds gives for every text.
class WallReader {
 public:
  std::optional<std::int64_t> operator()(std::string_view text);

 private:
  char day_[10] = {};
  std::int64_t dayStart_ = 0;
  bool known_ = false;
};

// Turns readings into instants in the process's time zone, as it is when the clock is
// made. A reading that occurs twice (the repeated hour at the end of daylight saving
// time) is resolved by the order of the lines: the earlier instant unless that lies
// before the previous reading's, so a log that steps back within the repeated hour
// keeps moving forward, and the same lines always give the same instants. A reading
// in a skipped hour takes the offset from before the change.
class LocalClock {
 public:
  LocalClock();
  Date resolve(std::int64_t wall);

 private:
  const std::vector<std::int64_t>& candidatesFor(std::int64_t wall);
  std::int64_t onlyCandidate(std::int64_t wall);
  long offsetAt(std::int64_t instant);

  std::int64_t windowFrom_ = 0, windowTo_ = 0;
  std::optional<long> windowOffset_;

  std::optional<std::int64_t> previous_;
  std::int64_t cachedQuarter_ = std::numeric_limits<std::int64_t>::min();
  std::vector<long> offsets_;
  long fallback_ = 0;
  std::vector<std::int64_t> result_;
};

}  // namespace kelmar::history::SteamLogTime
