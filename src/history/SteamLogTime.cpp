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

std::optional<std::int64_t> wallSeconds(std::string_view text) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  int v[6];
  const int at[6] = {0, 5, 8, 11, 14, 17};
  const int width[6] = {4, 2, 2, 2, 2, 2};
  for (int i = 0; i < 6; ++i) {
    int value = 0;
    for (int k = 0; k < width[i]; ++k) {
      const int d = digit(text[at[i] + k]);
      if (d < 0) return std::nullopt;
      value = value * 10 + d;
    }
    v[i] = value;
  }
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (v[1] < 1 || v[1] > 12 || v[2] < 1) return std::nullopt;
  const int days = kDays[v[1] - 1] + (v[1] == 2 && isLeap(v[0]) ? 1 : 0);
  if (v[2] > days || v[3] > 23 || v[4] > 59 || v[5] > 59) return std::nullopt;
  // Our dates count nanoseconds and end in 1677 and 2262; a reading they cannot hold
  // with room for a zone's offset and a run's margins reads as one that does not parse.
  if (v[0] < 1678 || v[0] > 2261) return std::nullopt;
  return daysFromCivil(v[0], static_cast<unsigned>(v[1]), static_cast<unsigned>(v[2])) * 86400 + v[3] * 3600 + v[4] * 60 +
         v[5];
}

std::optional<std::int64_t> WallReader::operator()(std::string_view text) {
  if (known_ && text.size() == 19 && std::memcmp(text.data(), day_, sizeof day_) == 0 && text[10] == ' ' &&
      text[13] == ':' && text[16] == ':') {
    int v[3];
    for (int i = 0; i < 3; ++i) {
      const int high = digit(text[11 + 3 * i]), low = digit(text[12 + 3 * i]);
      if (high < 0 || low < 0) return std::nullopt;
      v[i] = high * 10 + low;
    }
    if (v[0] > 23 || v[1] > 59 || v[2] > 59) return std::nullopt;
    return dayStart_ + v[0] * 3600 + v[1] * 60 + v[2];
  }
  const auto seconds = wallSeconds(text);
  if (seconds) {
    // A valid reading: its first ten characters are a valid day.
    std::memcpy(day_, text.data(), sizeof day_);
    std::int64_t days = *seconds / 86400;
    if (*seconds % 86400 < 0) --days;  // before 1970
    dayStart_ = days * 86400;
    known_ = true;
  }
  return seconds;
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

Date LocalClock::resolve(std::int64_t wall) {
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

// Offsets only change at quarter hours, so they are found once per quarter hour of
// readings.
const std::vector<std::int64_t>& LocalClock::candidatesFor(std::int64_t wall) {
  const std::int64_t quarter = wall >= 0 ? wall / 900 : (wall - 899) / 900;
  if (quarter != cachedQuarter_ || offsets_.empty()) {
    cachedQuarter_ = quarter;
    offsets_.clear();
    for (int k = -5; k <= 5; ++k) {
      const long o = offsetAt(quarter * 900 + k * 6 * 3600);
      if (std::find(offsets_.begin(), offsets_.end(), o) == offsets_.end()) offsets_.push_back(o);
    }
    fallback_ = offsetAt(quarter * 900 - 86400);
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
