#pragma once
// The backend, graphics API and user-preference vocabulary every part of the plans
// speaks, with the fixed texts they are stored as.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "history/LocalCompatibilityBackend.h"

namespace kelmar::graphics::plans {

enum class GraphicsBackend { auto_, d3DMetal, dxmt, dxvk, wineBuiltin, mesaGL, wineMetalGL, unknown };

namespace GraphicsBackends {
inline constexpr std::array<GraphicsBackend, 8> allCases{
    GraphicsBackend::auto_,       GraphicsBackend::d3DMetal, GraphicsBackend::dxmt,        GraphicsBackend::dxvk,
    GraphicsBackend::wineBuiltin, GraphicsBackend::mesaGL,   GraphicsBackend::wineMetalGL, GraphicsBackend::unknown};
}

std::string_view rawValue(GraphicsBackend backend);
std::optional<GraphicsBackend> graphicsBackendFromRaw(std::string_view text);
// Fixed display texts, the same in every interface language.
std::string_view label(GraphicsBackend backend);
history::LocalCompatibilityBackend localCompatibilityBackend(GraphicsBackend backend);

enum class GraphicsAPIKind { d3d10Or11, d3d9, d3d12, vulkan, openGL, unknown };

std::string_view rawValue(GraphicsAPIKind kind);
std::optional<GraphicsAPIKind> graphicsAPIKindFromRaw(std::string_view text);

// The user's per-game choice about DXMT. `dxmtOff` is written "d3dmetal"; stored
// documents may also spell it "dxmt_off", which only JSON decoding accepts.
enum class ForcedBackendPreference { auto_, dxmt, dxmtOff };

std::string_view rawValue(ForcedBackendPreference preference);
std::optional<ForcedBackendPreference> forcedBackendPreferenceFromRaw(std::string_view text);
// The JSON reading: the raw texts and the legacy spelling; anything else throws
// Json::DecodingError "Unknown backend preference <text>".
ForcedBackendPreference decodeForcedBackendPreference(const nlohmann::json& value, const std::string& path = "");

// Whether backend overrides are allowed for a game.
enum class GraphicsOverridePolicy { allow, blockedProtectedGame };

std::string_view rawValue(GraphicsOverridePolicy policy);
std::optional<GraphicsOverridePolicy> graphicsOverridePolicyFromRaw(std::string_view text);
inline bool allowsBackendOverrides(GraphicsOverridePolicy policy) { return policy == GraphicsOverridePolicy::allow; }

// nlohmann hooks: the raw text; decoding throws Json::DecodingError on an unknown text.
void to_json(nlohmann::json& out, GraphicsBackend value);
void from_json(const nlohmann::json& in, GraphicsBackend& value);
void to_json(nlohmann::json& out, GraphicsAPIKind value);
void from_json(const nlohmann::json& in, GraphicsAPIKind& value);
void to_json(nlohmann::json& out, ForcedBackendPreference value);
void from_json(const nlohmann::json& in, ForcedBackendPreference& value);
void to_json(nlohmann::json& out, GraphicsOverridePolicy value);
void from_json(const nlohmann::json& in, GraphicsOverridePolicy& value);

}  // namespace kelmar::graphics::plans

template <>
struct std::hash<kelmar::graphics::plans::GraphicsBackend> {
  size_t operator()(kelmar::graphics::plans::GraphicsBackend b) const noexcept {
    return std::hash<std::string_view>()(kelmar::graphics::plans::rawValue(b));
  }
};
