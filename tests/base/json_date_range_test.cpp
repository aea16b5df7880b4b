// Dates from documents and answers outside the years a Date holds are refused as bad
// dates instead of wrapping around to some other moment.
#include <gtest/gtest.h>

#include "base/Json.h"

using namespace kelmar;

TEST(JsonDateRange, DatesBeyondTheClockAreRefused) {
  const struct {
    const char* text;
    bool representable;
  } rows[] = {
      {"1700-01-01T00:00:00Z", true},       {"2200-12-31T23:59:59.500Z", true},
      {"1012-03-01T09:30:00Z", false},      {"2262-04-12T00:00:00Z", false},
      {"9999-12-31T23:59:59Z", false},      {"0000-01-01T00:00:00+01:00", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Json::parseISO8601(row.text).has_value(), row.representable) << row.text;
    const Json::json document = {{"at", row.text}};
    if (!row.representable) EXPECT_THROW(Json::requiredDateISO(document, "at"), Json::DecodingError) << row.text;
  }
  EXPECT_EQ(Json::iso8601(*Json::parseISO8601("1700-01-01T00:00:00Z")), "1700-01-01T00:00:00Z");

  // Seconds since 2001-01-01, so the limits sit about 1e9 lower than in Unix time.
  for (double seconds : {1e300, -1e300, 8.3e9, -1.1e10}) {
    EXPECT_THROW(Json::requiredDateReference({{"at", seconds}}, "at"), Json::DecodingError) << seconds;
    EXPECT_THROW(Json::optionalDateReference({{"at", seconds}}, "at"), Json::DecodingError) << seconds;
  }
  EXPECT_EQ(Json::fromUnixSeconds(1e300), Json::Date::max());
  EXPECT_EQ(Json::fromUnixSeconds(-1e300), Json::Date::min());
}
