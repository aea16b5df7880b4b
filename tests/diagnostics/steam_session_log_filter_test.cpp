// The session window filter over case tables: each table runs in a time zone of its own
// (TZ and ICU's default both set, both put back), since wall-clock stamps read in the
// caller's zone.
#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "diagnostics/SteamSessionLogFilter.h"

namespace kelmar::diagnostics {
namespace {

namespace Filter = SteamSessionLogFilter;
using Date = DiagnosticsDate;

// Sets TZ and ICU's default zone for one scope and restores both.
class ZoneScope {
 public:
  explicit ZoneScope(const std::string& zone) : previousICU_(icu::TimeZone::createDefault()) {
    if (const char* tz = std::getenv("TZ")) previousTZ_ = tz;
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  }
  ~ZoneScope() {
    if (previousTZ_) {
      ::setenv("TZ", previousTZ_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
    icu::TimeZone::adoptDefault(previousICU_.release());
  }

 private:
  std::optional<std::string> previousTZ_;
  std::unique_ptr<icu::TimeZone> previousICU_;
};

Date utc(int year, int month, int day, int hour, int minute, int second = 0) {
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                         std::chrono::day(unsigned(day))};
  return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

struct LineCase {
  const char* name;
  const char* zone;
  Date windowStart;
  Date windowEnd;
  std::string line;
  bool keptByDrop;     // dropLinesStampedOutside keeps it
  bool keptByFilter;   // filterWithCoverage keeps it (with a stamped line in the window beside it)
};

TEST(SteamSessionLogFilter, DatesEachShapeInTheCallersZone) {
  const LineCase cases[] = {
      // Steam's stamp reads as wall-clock time in the zone: 10:00 in Berlin is 09:00 UTC.
      {"steam inside", "Europe/Berlin", utc(2024, 1, 10, 8, 59), utc(2024, 1, 10, 9, 1),
       "[2024-01-10 10:00:00] Startup", true, true},
      {"steam outside in another zone", "America/New_York", utc(2024, 1, 10, 8, 59), utc(2024, 1, 10, 9, 1),
       "[2024-01-10 10:00:00] Startup", false, false},
      {"steam after other scripts", "Europe/Berlin", utc(2024, 1, 10, 8, 59), utc(2024, 1, 10, 9, 1),
       "Ünïcödé ✓ [2024-01-10 10:00:00] Startup", true, true},
      {"steam with a fraction", "UTC", utc(2024, 1, 10, 9, 0), utc(2024, 1, 10, 9, 0, 1),
       "[2024-01-10 09:00:00.123456789] x", true, true},
      {"steam exactly at the start", "UTC", utc(2024, 1, 10, 9, 0), utc(2024, 1, 10, 10, 0),
       "x [2024-01-10 09:00:00] in the middle", true, true},
      {"steam exactly at the end", "UTC", utc(2024, 1, 10, 8, 0), utc(2024, 1, 10, 9, 0),
       "[2024-01-10 09:00:00]", true, true},
      {"steam month 13 is undated and stamp-shaped", "UTC", utc(2024, 1, 10, 8, 0), utc(2024, 1, 10, 9, 0),
       "[2024-13-10 09:00:00] bad", true, false},
      // The stamp is the leftmost whole one; a fraction of ten digits or none, or no
      // closing bracket right after it, makes no stamp there.
      {"steam after a bracket that is no stamp", "UTC", utc(2024, 1, 10, 9, 0), utc(2024, 1, 10, 10, 0),
       "[2024-01-10 11:00:00.1234567890] [2024-01-10 09:30:00.5] x", true, true},
      {"steam with an empty fraction is no stamp", "UTC", utc(2024, 1, 10, 8, 0), utc(2024, 1, 10, 8, 30),
       "[2024-01-10 09:00:00.] [2024-01-10 08:10:00]", true, true},
      {"steam without its closing bracket is no stamp", "UTC", utc(2024, 1, 10, 8, 0), utc(2024, 1, 10, 8, 30),
       "x [2024-01-10 09:00:00 y", true, true},
      {"steam nine fraction digits and a bracket cut short", "UTC", utc(2024, 1, 10, 8, 0), utc(2024, 1, 10, 8, 30),
       "x [2024-01-10 09:00:00.123456789", true, true},
      {"steam in other digits is stamp-shaped and undated", "UTC", utc(2024, 1, 10, 8, 0), utc(2024, 1, 10, 8, 30),
       "[\xD9\xA2" "024-01-10 09:00:00] x", true, false},
      {"slashed", "UTC", utc(2024, 3, 5, 7, 0), utc(2024, 3, 5, 8, 0), "03/05/24 07:30:00 hello", true, true},
      {"slashed outside", "UTC", utc(2024, 3, 5, 7, 0), utc(2024, 3, 5, 8, 0), "03/05/24 09:30:00 hello", false,
       false},
      {"iso carries its own zone", "Asia/Tokyo", utc(2024, 1, 10, 8, 59), utc(2024, 1, 10, 9, 1),
       "at 2024-01-10T10:00:00+01:00 done", true, true},
      {"iso with fraction and Z", "Asia/Tokyo", utc(2024, 1, 10, 8, 59), utc(2024, 1, 10, 9, 1),
       "2024-01-10T09:00:00.5Z begin", true, true},
      {"iso outside", "UTC", utc(2024, 1, 10, 8, 59), utc(2024, 1, 10, 9, 1), "2024-01-10T11:00:00Z late", false,
       false},
      {"iso offset without a colon reads as no stamp", "UTC", utc(2024, 1, 10, 8, 59), utc(2024, 1, 10, 9, 1),
       "2024-01-10T10:00:00+0100 x", true, false},
      {"iso on a day that does not exist", "UTC", utc(2024, 2, 1, 0, 0), utc(2024, 3, 1, 0, 0),
       "at 2023-02-29T10:00:00Z x", true, true},
      // Steam's stamp in Berlin's spring-forward gap names no time; in the autumn fold it
      // is the first of the two.
      {"steam in the gap is undated", "Europe/Berlin", utc(2024, 3, 31, 0, 0), utc(2024, 3, 31, 2, 0),
       "[2024-03-31 02:30:00] gap", true, false},
      {"steam in the gap again on the next line is undated again", "Europe/Berlin", utc(2024, 3, 31, 0, 0),
       utc(2024, 3, 31, 2, 0), "[2024-03-31 02:30:00] gap\n[2024-03-31 02:30:00] again", true, false},
      {"steam in the fold takes the first occurrence", "Europe/Berlin", utc(2024, 10, 27, 0, 30),
       utc(2024, 10, 27, 0, 30), "[2024-10-27 02:30:00] fold", true, true},
      {"steam in the fold is not the second occurrence", "Europe/Berlin", utc(2024, 10, 27, 1, 30),
       utc(2024, 10, 27, 1, 30), "[2024-10-27 02:30:00] fold", false, false},
      // The clock-only shape: 23:00 to 01:00, 00:30 is the second day's.
      {"clock on the second day", "UTC", utc(2024, 5, 1, 23, 0), utc(2024, 5, 2, 1, 0), "[00:30:00] tick", true,
       true},
      {"clock outside is undated", "UTC", utc(2024, 5, 1, 23, 0), utc(2024, 5, 2, 1, 0), "  [12:00:00] tick", true,
       false},
      // Spring forward in Berlin: 02:30 on 31 March 2024 does not exist and reads as
      // 03:00 local (01:00 UTC).
      {"clock in the gap takes the next existing time", "Europe/Berlin", utc(2024, 3, 31, 1, 0),
       utc(2024, 3, 31, 1, 0), "[02:30:00] gap", true, true},
      // Fall back in Berlin: 02:30 on 27 October 2024 occurs at 00:30 and 01:30 UTC; the
      // first is taken.
      {"clock in the fold takes the first occurrence", "Europe/Berlin", utc(2024, 10, 27, 0, 30),
       utc(2024, 10, 27, 0, 30), "[02:30:00] fold", true, true},
      {"clock in the fold, second occurrence only", "Europe/Berlin", utc(2024, 10, 27, 1, 30),
       utc(2024, 10, 27, 1, 30), "[02:30:00] fold", true, false},
      // Chromium's prefix without a year: the year nearest the window's midpoint.
      {"cef takes the new year", "UTC", utc(2023, 12, 31, 23, 0), utc(2024, 1, 1, 1, 0),
       "[1234:5678:0101/003000.250:INFO:x.cc(1)] hi", true, true},
      {"cef in June takes the window's year", "UTC", utc(2024, 6, 10, 0, 0), utc(2024, 6, 20, 0, 0),
       "[1234:5678:0101/003000.250:INFO:x.cc(1)] hi", false, false},
      {"cef inside", "UTC", utc(2024, 6, 15, 12, 0), utc(2024, 6, 15, 13, 0),
       "[1:2:0615/123000:ERROR:y.cc(9)] x", true, true},
      {"cef month 13 is undated", "UTC", utc(2024, 6, 15, 12, 0), utc(2024, 6, 15, 13, 0),
       "[1:2:1315/123000:ERROR:y.cc(9)] x", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ZoneScope zone(c.zone);
    const auto calendar = Filter::Calendar::current();
    EXPECT_EQ(Filter::dropLinesStampedOutside(c.line, c.windowStart, c.windowEnd, calendar), c.keptByDrop ? c.line : "");
    // Beside a line stamped at the window's start (ISO, in UTC), so the filter scopes by
    // line stamps.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(c.windowStart.time_since_epoch()).count();
    const std::time_t t = seconds;
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    const std::string first = std::string("first ") + stamp;
    const auto filtered = Filter::filterWithCoverage(first + "\n" + c.line, c.windowStart, c.windowEnd, calendar, true);
    EXPECT_EQ(filtered.coverage, Filter::Coverage::lineTimestamps);
    EXPECT_EQ(filtered.text, c.keptByFilter ? first + "\n" + c.line : first);
  }
}

TEST(SteamSessionLogFilter, KeepsContinuationLinesOnlyAfterAKeptLine) {
  const ZoneScope zone("UTC");
  const auto calendar = Filter::Calendar::current();
  const auto start = utc(2024, 1, 10, 9, 0), end = utc(2024, 1, 10, 10, 0);
  const std::string text =
      "orphan before\n"
      "[2024-01-10 09:30:00] crash\n"
      "    at frame 1\n"
      "    at frame 2\n"
      "[2024-01-10 11:00:00] later\n"
      "    at frame 3\n"
      "[2024-01-10 09:45:00] again\n";
  const auto filtered = Filter::filterWithCoverage(text, start, end, calendar, true);
  EXPECT_EQ(filtered.text, "[2024-01-10 09:30:00] crash\n    at frame 1\n    at frame 2\n[2024-01-10 09:45:00] again");
  EXPECT_EQ(filtered.coverage, Filter::Coverage::lineTimestamps);
  // The drop keeps every undated line, and turns CR LF into LF; a trailing newline stays.
  EXPECT_EQ(Filter::dropLinesStampedOutside("a\r\n[2024-01-10 11:00:00] b\r\nc\r\n", start, end, calendar), "a\nc\n");
}

// Every line break the platform counts splits lines wherever it falls, and bytes outside
// ASCII that begin no break split nothing; the filter that takes its text over keeps what
// the one reading a view keeps.
TEST(SteamSessionLogFilter, SplitsAtEveryLineBreakWhereverItFalls) {
  const ZoneScope zone("UTC");
  const auto calendar = Filter::Calendar::current();
  const auto start = utc(2024, 1, 10, 9, 0), end = utc(2024, 1, 10, 10, 0);
  // Continuation lines with a no-break space (0xC2 lead), a quote (0xE2 0x80 lead), a lone
  // 0xC2 before the break, and plain ASCII.
  const std::string pieces[] = {"[2024-01-10 09:30:00] in", "  b \xC2\xA0 \xE2\x80\x99 \xC3\xA9", "[2024-01-10 11:00:00] out",
                                "d\xC2", "[2024-01-10 09:40:00] again", "f"};
  const char* breaks[] = {"\n", "\v", "\f", "\r", "\r\n", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  for (const char* lineBreak : breaks) {
    for (std::size_t padding = 0; padding < 17; ++padding) {
      for (const bool trailing : {false, true}) {
        const std::string first = std::string(padding, 'x') + pieces[0];
        std::string text = first;
        for (std::size_t i = 1; i < std::size(pieces); ++i) text += lineBreak + pieces[i];
        if (trailing) text += lineBreak;
        SCOPED_TRACE(::testing::Message() << "break " << ::testing::PrintToString(std::string(lineBreak)) << ", padding "
                                        << padding << (trailing ? ", trailing break" : ""));
        const std::string kept = first + "\n" + pieces[1] + "\n" + pieces[4] + "\n" + pieces[5];
        const Filter::Filtered expected{kept, Filter::Coverage::lineTimestamps};
        EXPECT_EQ(Filter::filterWithCoverage(text, start, end, calendar, true), expected);
        EXPECT_EQ(Filter::filterOwnedWithCoverage(text, start, end, calendar, true), expected);
        EXPECT_EQ(Filter::dropLinesStampedOutside(text, start, end, calendar),
                  first + "\n" + pieces[1] + "\n" + pieces[3] + "\n" + pieces[4] + "\n" + pieces[5] +
                      (trailing ? "\n" : ""));
      }
    }
  }
  // Undated text comes back as it was, or not at all.
  const std::string undated = "no\r\nstamps \xE2\x80\xA8here\n";
  EXPECT_EQ(Filter::filterOwnedWithCoverage(undated, start, end, calendar, true),
            (Filter::Filtered{undated, Filter::Coverage::fileModificationTime}));
  EXPECT_EQ(Filter::filterOwnedWithCoverage(undated, start, end, calendar, false),
            (Filter::Filtered{"", Filter::Coverage::fileModificationTime}));
  EXPECT_EQ(Filter::filterOwnedWithCoverage(undated, end, start, calendar, true),
            (Filter::Filtered{"", Filter::Coverage::lineTimestamps}));
}

TEST(SteamSessionLogFilter, WindowEdgeCases) {
  const ZoneScope zone("UTC");
  const auto calendar = Filter::Calendar::current();
  const auto start = utc(2024, 1, 10, 9, 0), end = utc(2024, 1, 10, 10, 0);
  struct Case {
    const char* name;
    std::string text;
    Date start, end;
    bool preserve;
    Filter::Filtered expected;
  };
  const std::string undated = "\r\n  no stamps here\r\nnone\n\n";
  const Case cases[] = {
      {"empty text", "", start, end, true, {"", Filter::Coverage::fileModificationTime}},
      {"empty text, not preserved", "", start, end, false, {"", Filter::Coverage::fileModificationTime}},
      {"undated text comes back byte for byte", undated, start, end, true,
       {undated, Filter::Coverage::fileModificationTime}},
      {"undated text, not preserved", undated, start, end, false, {"", Filter::Coverage::fileModificationTime}},
      {"end before start looks at nothing", "[2024-01-10 09:30:00] x", end, start, true,
       {"", Filter::Coverage::lineTimestamps}},
      {"equal bounds keep that instant", "[2024-01-10 09:00:00] x\ncont\n[2024-01-10 09:00:01] y\nz", start, start,
       true, {"[2024-01-10 09:00:00] x\ncont", Filter::Coverage::lineTimestamps}},
      // Lines of one second, each dated by its own fraction after the first read it.
      {"a window ending inside a second", "[2024-01-10 09:59:59.1] a\n[2024-01-10 09:59:59.5] b\n"
       "[2024-01-10 09:59:59] c\n[2024-01-10 09:59:59.25] d\n[2024-01-10 09:59:59.250000001] e",
       start, utc(2024, 1, 10, 9, 59, 59) + std::chrono::milliseconds(250), true,
       {"[2024-01-10 09:59:59.1] a\n[2024-01-10 09:59:59] c\n[2024-01-10 09:59:59.25] d",
        Filter::Coverage::lineTimestamps}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Filter::filterWithCoverage(c.text, c.start, c.end, calendar, c.preserve), c.expected);
  }
  // With the window reversed the drop keeps exactly the undated lines.
  EXPECT_EQ(Filter::dropLinesStampedOutside("[2024-01-10 09:30:00] x\nplain", end, start, calendar), "plain");
  EXPECT_EQ(Filter::dropLinesStampedOutside("", start, end, calendar), "");
  // Equal bounds: the drop keeps the instant's line and every undated line.
  EXPECT_EQ(Filter::dropLinesStampedOutside("[2024-01-10 09:00:00] x\ncont\n[2024-01-10 09:00:01] y", start, start,
                                            calendar),
            "[2024-01-10 09:00:00] x\ncont");
}

TEST(SteamSessionLogFilter, AWindowOfADayDatesEveryClockTimeInside) {
  const ZoneScope zone("UTC");
  const auto calendar = Filter::Calendar::current();
  const auto start = utc(2024, 5, 1, 6, 0), end = utc(2024, 5, 2, 6, 0);
  for (const char* line : {"[00:00:00] a", "[05:59:59] b", "[06:00:00] c", "[23:59:59] d"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Filter::filterWithCoverage(line, start, end, calendar, false).text, line);
  }
}

TEST(SteamSessionLogFilter, CoverageRawValuesAreExact) {
  EXPECT_EQ(logTimeCoverage("unscoped"), LogTimeCoverage::unscoped);
  EXPECT_EQ(logTimeCoverage("fileModificationTime"), LogTimeCoverage::fileModificationTime);
  EXPECT_EQ(logTimeCoverage("lineTimestamps"), LogTimeCoverage::lineTimestamps);
  for (const char* raw : {"Unscoped", "linetimestamps", "lineTimestamp", ""}) EXPECT_FALSE(logTimeCoverage(raw)) << raw;
  EXPECT_EQ(rawValue(LogTimeCoverage::fileModificationTime), "fileModificationTime");
}

}  // namespace
}  // namespace kelmar::diagnostics
