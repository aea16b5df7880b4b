/*
 * Gives the launch records one place that picks between ISO text and reference seconds for their
 * date fields. Writer and reader must be passed matching forms.
 */
#pragma once
// Date fields of the launch records in the embedding document's date form.
#include <nlohmann/json.hpp>
#include <optional>

#include "base/Json.h"
#include "steam/SystemResources.h"

namespace kelmar::steam::LaunchRecordCodec {

inline nlohmann::json encodeDate(Date date, DateEncoding dates) {
  switch (dates) {
    case DateEncoding::iso8601: return Json::encodeDateISO(date, false);
    case DateEncoding::iso8601WithFraction: return Json::encodeDateISO(date, true);
    case DateEncoding::referenceSeconds: return Json::referenceSeconds(date);
  }
  return Json::encodeDateISO(date, false);
}

// An absent date leaves the object untouched, so no null is written and a value already under the
// key would remain.
inline void setOptionalDate(nlohmann::json& object, const char* key, const std::optional<Date>& date,
                            DateEncoding dates) {
  if (date) object[key] = encodeDate(*date, dates);
}

inline Date requiredDate(const nlohmann::json& object, const char* key, DateEncoding dates) {
  // Both ISO forms share one reader, so the choice of fractional seconds matters only when
  // writing. Reference seconds need their own reader because they aren't ISO text.
  return dates == DateEncoding::referenceSeconds ? Json::requiredDateReference(object, key)
                                                 : Json::requiredDateISO(object, key);
}

inline std::optional<Date> optionalDate(const nlohmann::json& object, const char* key, DateEncoding dates) {
  return dates == DateEncoding::referenceSeconds ? Json::optionalDateReference(object, key)
                                                 : Json::optionalDateISO(object, key);
}

}  // namespace kelmar::steam::LaunchRecordCodec
