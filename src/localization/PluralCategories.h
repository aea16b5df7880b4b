#pragma once
// The plural categories of a language ("zero", "one", "two", "few", "many", "other"),
// from the language's ICU plural rules.
#include <unicode/locid.h>

#include <string>
#include <vector>

namespace kelmar::localization {

// The category `count` takes in `locale`; "other" when the rules cannot be read.
std::string pluralCategory(const icu::Locale& locale, long long count);

// Every category `locale`'s rules name, sorted; {"other"} when the rules cannot be read.
std::vector<std::string> pluralCategories(const icu::Locale& locale);

}  // namespace kelmar::localization
