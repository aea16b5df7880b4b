/*
 * Translates the vocabulary enums to their fixed texts and back. Each enum has one table of raw
 * texts that serves both directions, so writing and reading cannot drift apart; the display labels
 * have a table of their own that is read one way only. The JSON hooks write the raw text and read
 * it through a shared strict decoder, except for the backend preference, whose own decoder accepts
 * one more spelling.
 */
#include "graphics/plans/vocabulary/GraphicsBackend.h"

#include <utility>

#include "base/Json.h"

namespace kelmar::graphics::plans {

namespace {

// N must equal the number of rows. Too many rows do not compile, but a larger N would fill the
// rest with the enum's first value and an empty text, which valueOf would then match for an empty
// string.
template <class E, size_t N>
using Table = std::array<std::pair<E, std::string_view>, N>;

// These texts are what JSON documents hold, so changing one makes documents written earlier fail
// to decode. Each must be unique, since valueOf returns the first match.
constexpr Table<GraphicsBackend, 8> kBackendTexts{{
    {GraphicsBackend::auto_, "auto"},
    {GraphicsBackend::d3DMetal, "d3dmetal"},
    {GraphicsBackend::dxmt, "dxmt"},
    {GraphicsBackend::dxvk, "dxvk"},
    {GraphicsBackend::wineBuiltin, "wine_builtin"},
    {GraphicsBackend::mesaGL, "mesagl"},
    {GraphicsBackend::wineMetalGL, "winemetalgl"},
    {GraphicsBackend::unknown, "unknown"},
}};
constexpr Table<GraphicsBackend, 8> kBackendLabels{{
    {GraphicsBackend::auto_, "Auto"},
    {GraphicsBackend::d3DMetal, "D3DMetal"},
    {GraphicsBackend::dxmt, "DXMT"},
    {GraphicsBackend::dxvk, "DXVK"},
    {GraphicsBackend::wineBuiltin, "Wine builtin"},
    {GraphicsBackend::mesaGL, "Mesa OpenGL"},
    {GraphicsBackend::wineMetalGL, "WineMetalGL"},
    {GraphicsBackend::unknown, "Unknown"},
}};
// Direct3D 10 and 11 share one value and one text, so the stored form cannot tell them apart.
constexpr Table<GraphicsAPIKind, 6> kAPITexts{{
    {GraphicsAPIKind::d3d10Or11, "d3d10_or_d3d11"},
    {GraphicsAPIKind::d3d9, "d3d9"},
    {GraphicsAPIKind::d3d12, "d3d12"},
    {GraphicsAPIKind::vulkan, "vulkan"},
    {GraphicsAPIKind::openGL, "opengl"},
    {GraphicsAPIKind::unknown, "unknown"},
}};
// "d3dmetal" is also a text in kBackendTexts, with another meaning: the type being decoded decides
// whether it is the D3DMetal backend or the choice to turn DXMT off.
constexpr Table<ForcedBackendPreference, 3> kPreferenceTexts{{
    {ForcedBackendPreference::auto_, "auto"},
    {ForcedBackendPreference::dxmt, "dxmt"},
    {ForcedBackendPreference::dxmtOff, "d3dmetal"},
}};
constexpr Table<GraphicsOverridePolicy, 2> kPolicyTexts{{
    {GraphicsOverridePolicy::allow, "allow"},
    {GraphicsOverridePolicy::blockedProtectedGame, "blocked_protected_game"},
}};

// The view points at a string literal and stays valid for the life of the program. A value without
// a row gives an empty view.
template <class E, size_t N>
std::string_view textOf(const Table<E, N>& table, E value) {
  for (const auto& [v, text] : table)
    if (v == value) return text;
  return {};
}

// The comparison is exact and case-sensitive: "dxmt" is found, "DXMT" is not.
template <class E, size_t N>
std::optional<E> valueOf(const Table<E, N>& table, std::string_view text) {
  for (const auto& [v, raw] : table)
    if (raw == text) return v;
  return std::nullopt;
}

// The type is checked before get_ref, which would otherwise throw nlohmann's own type error
// instead of Json::DecodingError. An unlisted text is refused rather than mapped to an enum's
// `unknown`; only the literal text "unknown" decodes to that. `what` serves the messages alone.
template <class E, class FromRaw>
E decodeEnum(const nlohmann::json& in, FromRaw fromRaw, const char* what) {
  if (!in.is_string()) throw Json::DecodingError(std::string("expected a string for ") + what);
  const auto& text = in.get_ref<const std::string&>();
  auto value = fromRaw(text);
  if (!value) throw Json::DecodingError(std::string("cannot initialize ") + what + " from invalid value " + text);
  return *value;
}

}  // namespace

std::string_view rawValue(GraphicsBackend backend) { return textOf(kBackendTexts, backend); }
std::optional<GraphicsBackend> graphicsBackendFromRaw(std::string_view text) { return valueOf(kBackendTexts, text); }
std::string_view label(GraphicsBackend backend) { return textOf(kBackendLabels, backend); }

// auto_ and unknown both become unknown, so the mapping cannot be reversed for them. The switch
// has no default, which lets a compiler warn when the enum gains a value; the last return covers
// values outside the enum.
history::LocalCompatibilityBackend localCompatibilityBackend(GraphicsBackend backend) {
  using history::LocalCompatibilityBackend;
  switch (backend) {
    case GraphicsBackend::d3DMetal: return LocalCompatibilityBackend::d3DMetal;
    case GraphicsBackend::dxmt: return LocalCompatibilityBackend::dxmt;
    case GraphicsBackend::dxvk: return LocalCompatibilityBackend::dxvk;
    case GraphicsBackend::wineBuiltin: return LocalCompatibilityBackend::wineBuiltin;
    case GraphicsBackend::mesaGL: return LocalCompatibilityBackend::mesaGL;
    case GraphicsBackend::wineMetalGL: return LocalCompatibilityBackend::wineMetalGL;
    case GraphicsBackend::auto_:
    case GraphicsBackend::unknown: return LocalCompatibilityBackend::unknown;
  }
  return LocalCompatibilityBackend::unknown;
}

std::string_view rawValue(GraphicsAPIKind kind) { return textOf(kAPITexts, kind); }
std::optional<GraphicsAPIKind> graphicsAPIKindFromRaw(std::string_view text) { return valueOf(kAPITexts, text); }

std::string_view rawValue(ForcedBackendPreference preference) { return textOf(kPreferenceTexts, preference); }
std::optional<ForcedBackendPreference> forcedBackendPreferenceFromRaw(std::string_view text) {
  return valueOf(kPreferenceTexts, text);
}

// `path` only locates the error: "a.b" gives "a.b: Unknown backend preference x", and an empty
// path adds no prefix.
ForcedBackendPreference decodeForcedBackendPreference(const nlohmann::json& value, const std::string& path) {
  const std::string prefix = path.empty() ? std::string() : path + ": ";
  if (!value.is_string()) throw Json::DecodingError(prefix + "expected a string for the backend preference");
  const auto& text = value.get_ref<const std::string&>();
  // This spelling is absent from the table, so it has to be caught before the lookup. Writing the
  // value again gives "d3dmetal", so the old spelling does not survive a load and save.
  if (text == "dxmt_off") return ForcedBackendPreference::dxmtOff;
  if (auto preference = forcedBackendPreferenceFromRaw(text)) return *preference;
  throw Json::DecodingError(prefix + "Unknown backend preference " + text);
}

std::string_view rawValue(GraphicsOverridePolicy policy) { return textOf(kPolicyTexts, policy); }
std::optional<GraphicsOverridePolicy> graphicsOverridePolicyFromRaw(std::string_view text) {
  return valueOf(kPolicyTexts, text);
}

void to_json(nlohmann::json& out, GraphicsBackend value) { out = std::string(rawValue(value)); }
// The assignment happens only after a successful decode, so a throw leaves `value` as it was. The
// other from_json hooks behave the same way.
void from_json(const nlohmann::json& in, GraphicsBackend& value) {
  value = decodeEnum<GraphicsBackend>(in, graphicsBackendFromRaw, "GraphicsBackend");
}
void to_json(nlohmann::json& out, GraphicsAPIKind value) { out = std::string(rawValue(value)); }
void from_json(const nlohmann::json& in, GraphicsAPIKind& value) {
  value = decodeEnum<GraphicsAPIKind>(in, graphicsAPIKindFromRaw, "GraphicsAPIKind");
}
void to_json(nlohmann::json& out, ForcedBackendPreference value) { out = std::string(rawValue(value)); }
// The hook has no path to pass on, so its errors do not say where in the document the value stood.
void from_json(const nlohmann::json& in, ForcedBackendPreference& value) { value = decodeForcedBackendPreference(in); }
void to_json(nlohmann::json& out, GraphicsOverridePolicy value) { out = std::string(rawValue(value)); }
void from_json(const nlohmann::json& in, GraphicsOverridePolicy& value) {
  value = decodeEnum<GraphicsOverridePolicy>(in, graphicsOverridePolicyFromRaw, "GraphicsOverridePolicy");
}

}  // namespace kelmar::graphics::plans
