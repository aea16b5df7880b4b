#include "history/LocalCompatibilityBackend.h"

#include <array>
#include <utility>

namespace kelmar::history {

namespace {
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

std::optional<LocalCompatibilityBackend> localCompatibilityBackendFromRaw(std::string_view text) {
  for (const auto& [value, raw] : kTexts)
    if (raw == text) return value;
  return std::nullopt;
}

}  // namespace kelmar::history
