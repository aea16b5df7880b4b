// The history's own date texts are Json::iso8601's, and their read-back dates the JSON
// reader's, over the years a history holds; other dates are left to those functions.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/Json.h"
#include "history/WholeSecondDates.h"

namespace whole_second_dates_test {
namespace {

namespace Dates = kelmar::history::WholeSecondDates;
using Date = Dates::Date;
using namespace std::chrono;

Date at(std::int64_t seconds, std::int64_t milliseconds = 0) {
  return Date(duration_cast<Date::duration>(std::chrono::seconds(seconds) + std::chrono::milliseconds(milliseconds)));
}

void expectAsJson(Date date) {
  const auto seconds = Dates::secondsInRange(date);
  ASSERT_TRUE(seconds);
  char text[20];
  Dates::text(*seconds, text);
  const std::string expected = kelmar::Json::iso8601(date);
  EXPECT_EQ(std::string(text, sizeof text), expected);
  EXPECT_EQ(Dates::written(*seconds), kelmar::Json::parseWholeSecondISO8601(expected)) << expected;
}

TEST(WholeSecondDates, TextsAndReadBackDatesAreTheJSONOnes) {
  const struct {
    std::int64_t seconds;
    std::int64_t milliseconds;
  } cases[] = {
      {0, 0},                       // 1970-01-01T00:00:00Z
      {0, 999},                     // a fraction is dropped
      {951'782'400, 0},             // 2000-02-29, a leap day of a century year
      {4'107'542'399, 0},           // 2100-02-28T23:59:59Z, no leap day that century
      {1'735'689'599, 500},         // 2024-12-31T23:59:59.500Z
      {1'709'251'199, 0},           // 2024-02-29T23:59:59Z
      {9'199'999'998, 999},         // 2261-07-12, the last second before JSON's latest date
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    expectAsJson(at(c.seconds, c.milliseconds));
  }
  std::mt19937_64 random(7);
  std::uniform_int_distribution<std::int64_t> seconds(0, 9'199'999'998);
  std::uniform_int_distribution<std::int64_t> millis(0, 999);
  for (int i = 0; i < 20000; ++i) expectAsJson(at(seconds(random), millis(random)));
}

TEST(WholeSecondDates, DatesOutsideTheYearsOfAHistoryTakeTheGeneralPath) {
  EXPECT_FALSE(Dates::secondsInRange(at(-1)));
  EXPECT_FALSE(Dates::secondsInRange(at(0, -1)));
  EXPECT_FALSE(Dates::secondsInRange(at(9'199'999'999)));
  EXPECT_FALSE(Dates::secondsInRange(Date::max()));
  EXPECT_FALSE(Dates::secondsInRange(Date::min()));
}

}  // namespace
}  // namespace whole_second_dates_test
