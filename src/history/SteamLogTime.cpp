#include "history/SteamLogTime.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace kelmar::history::SteamLogTime {

namespace {

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days since 1970-01-01 of a civil date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

int digit(char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

}  // namespace

namespace {

// The digits of text[at, at + width) as a number; -1 when any is no digit.
int number(std::string_view text, size_t at, size_t width) {
  int value = 0;
  for (size_t k = 0; k < width; ++k) {
    const int d = digit(text[at + k]);
    if (d < 0) return -1;
    value = value * 10 + d;
  }
  return value;
}

// The start of the day "yyyy-MM-dd" that a reading of 19 characters begins with, in
// seconds since 1970.
std::optional<std::int64_t> dayStartOf(std::string_view text) {
  if (text[4] != '-' || text[7] != '-') return std::nullopt;
  const int year = number(text, 0, 4), month = number(text, 5, 2), day = number(text, 8, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1) return std::nullopt;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > kDays[month - 1] + (month == 2 && isLeap(year) ? 1 : 0)) return std::nullopt;
  // Our dates count nanoseconds and end in 1677 and 2262; a reading they cannot hold
  // with room for a zone's offset and a run's margins reads as one that does not parse.
  if (year < 1678 || year > 2261) return std::nullopt;
  return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400;
}

// The time of day " HH:mm:ss" that follows the day in a reading of 19 characters, in
// seconds.
std::optional<std::int64_t> timeOfDayOf(std::string_view text) {
  // Read on every line of a log: the six digits are checked together, with one branch.
  const auto at = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(text[k])) - '0'; };
  const unsigned h1 = at(11), h2 = at(12), m1 = at(14), m2 = at(15), s1 = at(17), s2 = at(18);
  const bool digits = (h1 <= 9) & (h2 <= 9) & (m1 <= 9) & (m2 <= 9) & (s1 <= 9) & (s2 <= 9);
  if (text[10] != ' ' || text[13] != ':' || text[16] != ':' || !digits) return std::nullopt;
  const unsigned hour = h1 * 10 + h2, minute = m1 * 10 + m2, second = s1 * 10 + s2;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return static_cast<std::int64_t>(hour * 3600 + minute * 60 + second);
}

}  // namespace

std::optional<std::int64_t> wallSeconds(std::string_view text) {
  if (text.size() != 19) return std::nullopt;
  const auto day = dayStartOf(text);
  const auto time = timeOfDayOf(text);
  if (!day || !time) return std::nullopt;
  return *day + *time;
}

std::optional<std::int64_t> WallReader::operator()(std::string_view text) {
  if (text.size() != 19) return std::nullopt;
  if (!known_ || std::memcmp(text.data(), day_, sizeof day_) != 0) {
    const auto day = dayStartOf(text);
    if (!day) return std::nullopt;
    std::memcpy(day_, text.data(), sizeof day_);
    dayStart_ = *day;
    known_ = true;
  }
  const auto time = timeOfDayOf(text);
  if (!time) return std::nullopt;
  return dayStart_ + *time;
}

namespace {

long zoneOffsetAt(std::int64_t instant) {
  const std::time_t t = static_cast<std::time_t>(instant);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

// A zone's offset changes at most once in a few weeks; an offset found equal at both
// ends of a week holds throughout it, so most lines of a log need no zone lookup.
constexpr std::int64_t kHalfWindow = 3 * 86400 + 43200;

}  // namespace

long LocalClock::offsetAt(std::int64_t instant) {
  if (windowOffset_ && instant >= windowFrom_ && instant <= windowTo_) return *windowOffset_;
  const long offset = zoneOffsetAt(instant);
  if (zoneOffsetAt(instant - kHalfWindow) == offset && zoneOffsetAt(instant + kHalfWindow) == offset) {
    windowFrom_ = instant - kHalfWindow;
    windowTo_ = instant + kHalfWindow;
    windowOffset_ = offset;
  }
  return offset;
}

LocalClock::LocalClock() { tzset(); }

namespace {

std::int64_t quarterOf(std::int64_t wall) { return wall >= 0 ? wall / 900 : (wall - 899) / 900; }

}  // namespace

Date LocalClock::resolve(std::int64_t wall) {
  if (quarterOf(wall) == cachedQuarter_ && offsets_.size() == 1) {
    // Another reading of a quarter hour with one offset: one candidate, so no list of
    // them and nothing to choose, on the path most of a log's lines take.
    const std::int64_t chosen = onlyCandidate(wall);
    previous_ = chosen;
    return Date{} + std::chrono::seconds(chosen);
  }
  const auto& candidates = candidatesFor(wall);
  std::int64_t chosen = candidates.front();
  if (previous_)
    for (auto c : candidates)
      if (c >= *previous_) {
        chosen = c;
        break;
      }
  previous_ = chosen;
  return Date{} + std::chrono::seconds(chosen);
}

// Where the reading's quarter hour has one offset: the one candidate, or the fallback.
std::int64_t LocalClock::onlyCandidate(std::int64_t wall) {
  const long o = offsets_.front();
  return offsetAt(wall - o) == o ? wall - o : wall - fallback_;
}

// Offsets only change at quarter hours, so they are found once per quarter hour of
// readings.
const std::vector<std::int64_t>& LocalClock::candidatesFor(std::int64_t wall) {
  const std::int64_t quarter = quarterOf(wall);
  if (quarter != cachedQuarter_ || offsets_.empty()) {
    cachedQuarter_ = quarter;
    offsets_.clear();
    // Where the known window holds every instant asked below, each would answer its
    // offset: a log's runs lie hours apart, and most quarter hours begin inside it.
    const std::int64_t at = quarter * 900;
    if (windowOffset_ && at - 5 * 6 * 3600 >= windowFrom_ && at + 5 * 6 * 3600 <= windowTo_) {
      offsets_.push_back(*windowOffset_);
      fallback_ = *windowOffset_;
    } else {
      for (int k = -5; k <= 5; ++k) {
        const long o = offsetAt(at + k * 6 * 3600);
        if (std::find(offsets_.begin(), offsets_.end(), o) == offsets_.end()) offsets_.push_back(o);
      }
      fallback_ = offsetAt(at - 86400);
    }
  }
  if (offsets_.size() == 1) {
    result_.assign(1, onlyCandidate(wall));
    return result_;
  }
  result_.clear();
  for (long o : offsets_) {
    const std::int64_t c = wall - o;
    if (offsetAt(c) == o && std::find(result_.begin(), result_.end(), c) == result_.end()) result_.push_back(c);
  }
  if (result_.empty()) result_.push_back(wall - fallback_);
  std::sort(result_.begin(), result_.end());
  return result_;
}

}  // namespace kelmar::history::SteamLogTime
