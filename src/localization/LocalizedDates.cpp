/*
 * Formats a date through ICU, using the locale that the language preference resolves to.
 */
#include "localization/LocalizedDates.h"

#include <memory>

#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include "localization/KelmarLanguagePreference.h"

namespace kelmar::localization::LocalizedDates {

std::string mediumDate(std::chrono::system_clock::time_point when, std::string_view languagePreference) {
  const std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(
      icu::DateFormat::kMedium, KelmarLanguagePreference::locale(languagePreference)));
  // ICU gives null when it can't create a formatter; the caller then gets an empty text.
  if (!format) return {};
  // UDate counts milliseconds since 1970, so one day after the epoch is passed as 86400000.
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  icu::UnicodeString text;
  format->format(static_cast<UDate>(milliseconds), text);
  std::string result;
  text.toUTF8String(result);
  return result;
}

}  // namespace kelmar::localization::LocalizedDates
