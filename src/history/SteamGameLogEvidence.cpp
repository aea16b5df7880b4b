/*
 * Turns log evidence into a JSON object and back under the same keys. Integers that must be there
 * go through requiredInteger and the excerpt is checked line by line, while the optional flags are
 * left to the shared Json helpers. Reading fills the caller's object field by field, so after a
 * throw it may hold a mix of old and new values.
 */
#include "history/SteamGameLogEvidence.h"

#include "base/Json.h"

namespace kelmar::history {

namespace {

// A number stored as 3.0 fails the first test, since the JSON library keeps it as a float. An
// integer that integerNumber gives no value for gets the second message, so the two errors tell a
// wrong type from a wrong value.
std::int64_t requiredInteger(const nlohmann::json& in, const char* key) {
  auto it = in.find(key);
  if (it == in.end() || !it->is_number_integer()) throw Json::DecodingError(std::string("bad or missing \"") + key + "\"");
  if (auto number = Json::integerNumber<std::int64_t>(*it)) return *number;
  throw Json::DecodingError(std::string("bad value for \"") + key + "\"");
}

}  // namespace

void to_json(nlohmann::json& out, const SteamGameLogEvidence& e) {
  out = nlohmann::json::object();
  out["hardErrorCount"] = e.hardErrorCount;
  out["softErrorCount"] = e.softErrorCount;
  out["excerpt"] = e.excerpt;
  Json::setOptional(out, "showedWindow", e.showedWindow);
  Json::setOptional(out, "backendInitializationFailed", e.backendInitializationFailed);
  Json::setOptional(out, "scannerVersion", e.scannerVersion);
  Json::setOptional(out, "wineD3DFeatureLevelUnsupported", e.wineD3DFeatureLevelUnsupported);
  Json::setOptional(out, "openGLLegacyContextOnly", e.openGLLegacyContextOnly);
  Json::setOptional(out, "rosettaHardwareBreakpointsUnsupported", e.rosettaHardwareBreakpointsUnsupported);
  Json::setOptional(out, "rosettaCpuFidelityInvalidatedBySystemUpdate", e.rosettaCpuFidelityInvalidatedBySystemUpdate);
}

void from_json(const nlohmann::json& in, SteamGameLogEvidence& e) {
  // On an array or a number, find would just return end() and the error would blame the first key
  // instead.
  if (!in.is_object()) throw Json::DecodingError("log evidence must be an object");
  e.hardErrorCount = requiredInteger(in, "hardErrorCount");
  e.softErrorCount = requiredInteger(in, "softErrorCount");
  auto lines = in.find("excerpt");
  if (lines == in.end() || !lines->is_array()) throw Json::DecodingError("bad or missing \"excerpt\"");
  // The loop appends, so lines already in a reused object would otherwise stay in front.
  e.excerpt.clear();
  for (const auto& line : *lines) {
    if (!line.is_string()) throw Json::DecodingError("bad value in \"excerpt\"");
    e.excerpt.push_back(line.get<std::string>());
  }
  e.showedWindow = Json::optional<bool>(in, "showedWindow");
  e.backendInitializationFailed = Json::optional<bool>(in, "backendInitializationFailed");
  // An absent or null version reads as none, but any other value must be an integer: "3" in quotes
  // throws instead of being dropped.
  e.scannerVersion = std::nullopt;
  if (auto version = in.find("scannerVersion"); version != in.end() && !version->is_null())
    e.scannerVersion = requiredInteger(in, "scannerVersion");
  e.wineD3DFeatureLevelUnsupported = Json::optional<bool>(in, "wineD3DFeatureLevelUnsupported");
  e.openGLLegacyContextOnly = Json::optional<bool>(in, "openGLLegacyContextOnly");
  e.rosettaHardwareBreakpointsUnsupported = Json::optional<bool>(in, "rosettaHardwareBreakpointsUnsupported");
  e.rosettaCpuFidelityInvalidatedBySystemUpdate = Json::optional<bool>(in, "rosettaCpuFidelityInvalidatedBySystemUpdate");
}

}  // namespace kelmar::history
