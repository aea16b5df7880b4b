// The local clock that turns a log's zone-less wall times into instants, against the
// system's own zone rules, over years of readings in zones whose offsets change by hours,
// by half hours and not at all.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>

#include "history/SteamLogTime.h"

namespace steam_log_local_clock_test {
namespace {

using kelmar::history::SteamLogTime::LocalClock;

class Zone {
 public:
  explicit Zone(const char* name) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", name, 1);
    tzset();
  }
  ~Zone() {
    if (previous_) setenv("TZ", previous_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

long offsetAt(std::int64_t instant) {
  const std::time_t t = static_cast<std::time_t>(instant);
  std::tm tm{};
  return localtime_r(&t, &tm) ? tm.tm_gmtoff : 0;
}

// Every instant the zone shows as `wall`: the offsets in use two days either side (no
// zone changes twice within six hours), each kept where it is the offset at its own
// instant.
std::set<std::int64_t> instantsShowing(std::int64_t wall) {
  std::set<std::int64_t> instants;
  for (std::int64_t hour = -48; hour <= 48; hour += 6) {
    const long offset = offsetAt(wall + hour * 3600);
    if (offsetAt(wall - offset) == offset) instants.insert(wall - offset);
  }
  return instants;
}

TEST(SteamLogLocalClock, EveryWallTimeReadsAsTheZoneShowsIt) {
  // Wall times of 2025-01-01 on, read in order in steps that reach every hour of the day
  // and often fall close to a change of offset, and in runs of readings a minute apart,
  // as a log's lines come.
  constexpr std::int64_t kFirst = 1735689600;
  for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kathmandu", "UTC"}) {
    SCOPED_TRACE(name);
    Zone zone(name);
    LocalClock clock;
    std::int64_t wall = kFirst;
    std::size_t unique = 0, repeated = 0;
    for (int step = 0; step < 8000; ++step) {
      wall += step % 4 == 0 ? 60 : 3 * 3600 + 17 * 60 + 13;
      const auto instants = instantsShowing(wall);
      const std::int64_t read = std::chrono::duration_cast<std::chrono::seconds>(clock.resolve(wall).time_since_epoch()).count();
      if (instants.size() == 1) {
        ++unique;
        ASSERT_EQ(read, *instants.begin()) << "wall " << wall;
      } else if (instants.size() > 1) {
        ++repeated;
        ASSERT_TRUE(instants.count(read)) << "wall " << wall;
      }
    }
    EXPECT_GT(unique, 7900u);
    EXPECT_LT(repeated, 20u);
  }
}

}  // namespace
}  // namespace steam_log_local_clock_test
