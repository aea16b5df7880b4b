#pragma once
// The JSON form of a minidump summary, which crash summaries in a package embed: the two
// fault keys only when present; reading back requires every other key.
#include <nlohmann/json_fwd.hpp>

#include "diagnostics/MinidumpReader.h"

namespace kelmar::diagnostics {

void to_json(nlohmann::json& out, const MinidumpSummary& summary);
// Throws Json::DecodingError for a missing key or a value of the wrong type.
void from_json(const nlohmann::json& in, MinidumpSummary& summary);

}  // namespace kelmar::diagnostics
