#pragma once
// Narrows a log text to the lines stamped inside one time window (a Steam session, a
// game run, a launch). Five stamp shapes are read: Steam's bracketed date and time, a
// month/day/two-digit-year stamp, ISO 8601 with a zone, the Chromium Embedded Framework
// prefix (no year: the year nearest the window's midpoint) and a bracketed time of day
// alone (dated on the window's first or second day). Wall-clock stamps read in the
// caller's time zone. Pure and synchronous; callable from any thread; nothing throws.
// Bounds are inclusive and the filter adds no tolerance of its own.
#include <string>
#include <string_view>

#include "diagnostics/DiagnosticsRecords.h"

namespace kelmar::diagnostics::SteamSessionLogFilter {

using Coverage = LogTimeCoverage;

// The caller's calendar: only its time zone is used.
struct Calendar {
  std::string timeZoneID;
  // The process's default time zone (ICU's, which follows TZ).
  static Calendar current();
};

struct Filtered {
  std::string text;
  Coverage coverage = Coverage::fileModificationTime;
  bool operator==(const Filtered&) const = default;
};

// Removes the lines whose stamp lies outside the window; keeps every undated line.
std::string dropLinesStampedOutside(std::string_view text, DiagnosticsDate windowStart, DiagnosticsDate windowEnd,
                                    const Calendar& calendar);

// Keeps the lines stamped inside the window with their undated continuation lines and
// says how the result was scoped: fileModificationTime when no line carries a readable
// stamp (the text unchanged when preserveUndatedText, else empty), lineTimestamps
// otherwise (trimmed).
Filtered filterWithCoverage(std::string_view text, DiagnosticsDate windowStart, DiagnosticsDate windowEnd,
                            const Calendar& calendar, bool preserveUndatedText);

// The same on a text given up to it: the kept lines are moved together where they lie,
// so a large log costs no second copy of itself.
Filtered filterOwnedWithCoverage(std::string text, DiagnosticsDate windowStart, DiagnosticsDate windowEnd,
                                 const Calendar& calendar, bool preserveUndatedText);

inline std::string filter(std::string_view text, DiagnosticsDate windowStart, DiagnosticsDate windowEnd,
                          const Calendar& calendar, bool preserveUndatedText) {
  return filterWithCoverage(text, windowStart, windowEnd, calendar, preserveUndatedText).text;
}

}  // namespace kelmar::diagnostics::SteamSessionLogFilter
