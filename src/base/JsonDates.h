#pragma once
// The dates the Json codec's readers accept: a whole second inside the years a Date
// holds at either end. Its date writers put any earlier or later date at the nearest
// end of them, so no store writes a document that its own reader refuses.
#include <cstdint>

#include "base/Json.h"

namespace kelmar::Json {

Date earliestStorableDate();
Date latestStorableDate();
Date storableDate(Date date);
// A file system time (seconds and nanoseconds since 1970): exact inside the storable
// years, else the nearest end of them.
Date fromUnixTime(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace kelmar::Json
