#pragma once
// The Json codec's type names, for headers that only declare what takes or returns
// them: base/Json.h brings the whole library, which every unit including it pays for.
#include <chrono>
#include <nlohmann/json_fwd.hpp>

namespace kelmar::Json {

using json = nlohmann::json;
using Date = std::chrono::system_clock::time_point;

}  // namespace kelmar::Json
