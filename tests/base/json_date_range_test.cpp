// Dates from documents and answers outside the years a Date holds are refused as bad
// dates instead of wrapping around to some other moment.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "base/Json.h"
#include "base/JsonDates.h"

using namespace kelmar;

// The offset counts towards the range: midnight at +01:00 on the first day of year 0000 is 23:00
// UTC on the day before, in the previous year.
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
    if (!row.representable) {
      EXPECT_THROW(Json::requiredDateISO(document, "at"), Json::DecodingError) << row.text;
    }
  }
  // Near the early end a date still comes back as the same text, so accepting it did not shift it.
  EXPECT_EQ(Json::iso8601(*Json::parseISO8601("1700-01-01T00:00:00Z")), "1700-01-01T00:00:00Z");

  // Seconds since 2001-01-01, so the limits sit about 1e9 lower than in Unix time.
  for (double seconds : {1e300, -1e300, 8.3e9, -1.1e10}) {
    // 8.3e9 is refused only if the epoch is taken into account: adding the 978307200 seconds
    // between 1970 and 2001 gives 9278307200 in Unix time, past the limit, while 8.3e9 read as
    // Unix time would be inside it.
    EXPECT_THROW(Json::requiredDateReference({{"at", seconds}}, "at"), Json::DecodingError) << seconds;
    EXPECT_THROW(Json::optionalDateReference({{"at", seconds}}, "at"), Json::DecodingError) << seconds;
  }
  // This conversion does not throw; it stops at the ends of the clock itself, which lie further
  // out than the storable limits that fromUnixTime stops at.
  EXPECT_EQ(Json::fromUnixSeconds(1e300), Json::Date::max());
  EXPECT_EQ(Json::fromUnixSeconds(-1e300), Json::Date::min());
}

// A well-formed date the clock cannot hold is refused with the range it must lie in, by
// every date reader; a malformed one still says what form was expected.
TEST(JsonDateRange, ARefusedDateNamesTheRangeItLiesOutside) {
  const std::string range = "(outside the dates " + Json::iso8601(Json::earliestStorableDate()) + " to " +
                            Json::iso8601(Json::latestStorableDate()) + ")";
  // Gives the message of the refusal. A reader that throws nothing yields "accepted", which
  // contains no range and so fails the search for one below.
  const auto refusal = [](auto read, const char* text) -> std::string {
    try {
      read(Json::json{{"at", text}});
    } catch (const Json::DecodingError& error) {
      return error.what();
    }
    return "accepted";
  };
  using Read = std::function<void(const Json::json&)>;
  // The optional readers are held to the same messages: a date that is present but out of range is
  // an error, not an absent value.
  const std::pair<const char*, Read> readers[] = {
      {"whole seconds, required", [](const Json::json& d) { Json::requiredWholeSecondDateISO(d, "at"); }},
      {"whole seconds, optional", [](const Json::json& d) { Json::optionalWholeSecondDateISO(d, "at"); }},
      {"any form, required", [](const Json::json& d) { Json::requiredDateISO(d, "at"); }},
      {"any form, optional", [](const Json::json& d) { Json::optionalDateISO(d, "at"); }},
  };
  for (const auto& [name, read] : readers) {
    SCOPED_TRACE(name);
    // The last text is 22:00 UTC on 11 April 2262, which a signed 64-bit count of nanoseconds
    // still reaches, so it is the earlier storable limit that refuses it.
    for (const char* beyond : {"2300-01-01T00:00:00Z", "1600-06-01T12:00:00Z", "2262-04-12T00:00:00+02:00"}) {
      const auto said = refusal(read, beyond);
      EXPECT_NE(said.find("bad date for \"at\" " + range), std::string::npos) << said;
      EXPECT_EQ(said.find("whole seconds expected"), std::string::npos) << said;
    }
    EXPECT_EQ(refusal(read, "2026-13-01T00:00:00Z").find("outside"), std::string::npos);
  }
  // readers[0] is the required whole-second reader. A fraction and a bare day are both faults of
  // form to it, so the message names the form and not the range.
  EXPECT_NE(refusal(readers[0].second, "2026-03-14T09:15:02.5Z").find("(whole seconds expected)"), std::string::npos);
  EXPECT_NE(refusal(readers[0].second, "2026-03-14").find("(whole seconds expected)"), std::string::npos);
}

TEST(JsonDateRange, TheWritersNeverWriteWhatTheReadersRefuse) {
  using Json::Date;
  const Date latest = Json::latestStorableDate(), earliest = Json::earliestStorableDate();
  // stored is what must be read back after date was written: the same moment inside the limits,
  // the nearer limit outside them.
  const struct {
    const char* name;
    Date date;
    Date stored;
  } rows[] = {
      {"the clock's end", Date::max(), latest},
      {"the clock's start", Date::min(), earliest},
      {"a second past the latest", latest + std::chrono::seconds(1), latest},
      {"the latest", latest, latest},
      {"the earliest", earliest, earliest},
      {"an ordinary date", Json::fromUnixSeconds(1773479702), Json::fromUnixSeconds(1773479702)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (bool fraction : {false, true}) {
      const auto text = Json::iso8601(row.date, fraction);
      // Comparing the optional directly also fails the row when the text is refused, with no
      // dereference of an empty value.
      EXPECT_EQ(Json::parseISO8601(text), row.stored) << text;
      EXPECT_EQ(Json::requiredDateISO({{"at", Json::encodeDateISO(row.date, fraction)}}, "at"), row.stored);
    }
    EXPECT_EQ(Json::requiredWholeSecondDateISO({{"at", Json::iso8601(row.date)}}, "at"), row.stored);
    const double reference = Json::referenceSeconds(row.date);
    EXPECT_NO_THROW(Json::requiredDateReference({{"at", reference}}, "at")) << reference;
    const double unix = std::chrono::duration<double>(Json::requiredDateReference({{"at", reference}}, "at")
                                                          .time_since_epoch()).count();
    // Reference dates travel as doubles, whose steps near 9.2e9 are about two microseconds, so
    // this comparison allows a millisecond where the text forms must match exactly.
    EXPECT_NEAR(unix, std::chrono::duration<double>(row.stored.time_since_epoch()).count(), 1e-3);
  }
  // The gap below the clock's end is also what lets the table above add a second to the latest
  // date without overflow.
  EXPECT_LT(latest, Json::Date::max());
  // The end lies in the middle of 2261 (9.2e9 seconds less one): the last day of that
  // year is beyond what the readers take.
  const auto july2261 = Json::parseISO8601("2261-07-01T00:00:00Z");
  ASSERT_TRUE(july2261);
  EXPECT_GT(latest, *july2261);
  EXPECT_FALSE(Json::parseISO8601("2261-12-31T23:59:59Z"));
}

// Seconds must be limited before they are scaled to nanoseconds: 10500000000 seconds make 1.05e19,
// beyond a signed 64-bit count, and would wrap to a moment in 1718.
TEST(JsonDateRange, FileTimesBeyondTheStorableYearsStopAtTheirEnd) {
  EXPECT_EQ(Json::fromUnixTime(1'773'479'702, 123'456'789),
            Json::Date(std::chrono::seconds(1'773'479'702)) + std::chrono::nanoseconds(123'456'789));
  EXPECT_EQ(Json::fromUnixTime(10'500'000'000, 0), Json::latestStorableDate());  // the year 2302
  // The nanoseconds must not carry the result past the limit either, so the end is the same with
  // 999999999 of them as with none.
  EXPECT_EQ(Json::fromUnixTime(INT64_MAX, 999'999'999), Json::latestStorableDate());
  EXPECT_EQ(Json::fromUnixTime(-10'500'000'000, 0), Json::earliestStorableDate());
  EXPECT_EQ(Json::fromUnixTime(INT64_MIN, 0), Json::earliestStorableDate());
}
