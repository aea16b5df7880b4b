/*
 * Converts failure categories to their stored texts and back through one table, so that writing
 * and reading cannot drift apart.
 */
#include "history/DiagnosticsFailureCategory.h"

#include <array>
#include <string>
#include <utility>

#include "base/Json.h"

namespace kelmar::history {

namespace {
using C = DiagnosticsFailureCategory;
// A new category needs a row here and a larger array size. Without its row it would be written as
// "unknown" and read back as that category.
constexpr std::array<std::pair<C, std::string_view>, 8> kTexts{{
    {C::runtimeMissingComponent, "runtime_missing_component"},
    {C::graphicsBackendFailure, "graphics_backend_failure"},
    {C::mediaFailure, "media_failure"},
    {C::steamOverlayOrEOS, "steam_overlay_or_eos"},
    {C::antiCheatOrDRM, "anti_cheat_or_drm"},
    {C::gameBugOrContent, "game_bug_or_content"},
    {C::networkFailure, "network_failure"},
    {C::unknown, "unknown"},
}};
}  // namespace

std::string_view rawValue(DiagnosticsFailureCategory category) {
  for (const auto& [value, text] : kTexts)
    if (value == category) return text;
  // Reached only by a value that has no row in the table.
  return "unknown";
}

// The match is exact, so "Unknown" with a capital finds nothing.
std::optional<DiagnosticsFailureCategory> diagnosticsFailureCategoryFromRaw(std::string_view text) {
  for (const auto& [value, raw] : kTexts)
    if (raw == text) return value;
  return std::nullopt;
}

void to_json(nlohmann::json& out, DiagnosticsFailureCategory category) { out = std::string(rawValue(category)); }

void from_json(const nlohmann::json& in, DiagnosticsFailureCategory& category) {
  // Testing for a string first makes a number or null fail with the same DecodingError as an
  // unknown text. The target is assigned only after the check, so a failure leaves it unchanged.
  const auto value = in.is_string() ? diagnosticsFailureCategoryFromRaw(in.get_ref<const std::string&>()) : std::nullopt;
  if (!value) throw Json::DecodingError("unknown failure category " + in.dump());
  category = *value;
}

}  // namespace kelmar::history
