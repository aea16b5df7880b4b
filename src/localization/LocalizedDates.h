#pragma once
// Dates in the interface language rather than the system's.
#include <chrono>
#include <string>
#include <string_view>

namespace kelmar::localization::LocalizedDates {

// The medium date style of the language preference's locale, no time, in the local
// time zone: "Dec 17, 2026", "2026/12/17", "17.12.2026".
std::string mediumDate(std::chrono::system_clock::time_point when, std::string_view languagePreference);

}  // namespace kelmar::localization::LocalizedDates
