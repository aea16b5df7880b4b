/*
 * Maps each backend to its stored text and back through one table, on which the JSON conversions
 * also rest.
 */
#include "history/LocalCompatibilityBackend.h"

#include <array>
#include <utility>

#include "base/Json.h"

namespace kelmar::history {

namespace {
// A backend without a row here would be written as "unknown" and read back as that, losing which
// one ran.
constexpr std::array<std::pair<LocalCompatibilityBackend, std::string_view>, 7> kTexts{{
    {LocalCompatibilityBackend::d3DMetal, "d3dmetal"},
    {LocalCompatibilityBackend::dxmt, "dxmt"},
    {LocalCompatibilityBackend::dxvk, "dxvk"},
    {LocalCompatibilityBackend::wineBuiltin, "wine_builtin"},
    {LocalCompatibilityBackend::mesaGL, "mesagl"},
    {LocalCompatibilityBackend::wineMetalGL, "winemetalgl"},
    {LocalCompatibilityBackend::unknown, "unknown"},
}};
}  // namespace

std::string_view rawValue(LocalCompatibilityBackend backend) {
  for (const auto& [value, text] : kTexts)
    if (value == backend) return text;
  return "unknown";
}

// Matches exactly, so "DXVK" gives nullopt, while "unknown" gives the enumerator of that name.
std::optional<LocalCompatibilityBackend> localCompatibilityBackendFromRaw(std::string_view text) {
  for (const auto& [value, raw] : kTexts)
    if (raw == text) return value;
  return std::nullopt;
}

bool reportsInitializationFailures(LocalCompatibilityBackend backend) {
  return backend == LocalCompatibilityBackend::d3DMetal || backend == LocalCompatibilityBackend::dxmt ||
         backend == LocalCompatibilityBackend::dxvk;
}

void to_json(nlohmann::json& out, LocalCompatibilityBackend backend) { out = std::string(rawValue(backend)); }

void from_json(const nlohmann::json& in, LocalCompatibilityBackend& backend) {
  // The type is checked first because get_ref throws nlohmann's own error on a non-string; a null
  // or a 3 thus ends in the DecodingError below.
  const auto value = in.is_string() ? localCompatibilityBackendFromRaw(in.get_ref<const std::string&>()) : std::nullopt;
  if (!value) throw Json::DecodingError("unknown run backend " + in.dump());
  // Reached only after a match, so a refused value leaves the caller's backend unchanged.
  backend = *value;
}

}  // namespace kelmar::history
