/*
 * Ties each component's in-memory value to its raw name through one table. Lookups in both
 * directions and allCases() walk that table; bootstrapCases() filters allCases(), and
 * requiredCases() filters bootstrapCases(), so a new row reaches all three lists unless a filter
 * drops it. The JSON adapter uses the same lookups.
 */
#include "components/RuntimeComponentID.h"

#include <array>

#include "base/Json.h"

namespace kelmar::components {

namespace {

struct Row {
  RuntimeComponentID::Value value;
  const char* raw;
};

// Row order is the order of allCases(). The size is written out: a tenth row needs it raised,
// while a size above the number of rows would leave a row with a null name, which the comparison
// in fromRawValue() must not meet.
constexpr std::array<Row, 9> kRows{{
    {RuntimeComponentID::steamBaselineSeed, "steam-baseline-seed"},
    {RuntimeComponentID::gstreamer, "gstreamer"},
    {RuntimeComponentID::dxmt, "dxmt"},
    {RuntimeComponentID::dxvk, "dxvk"},
    {RuntimeComponentID::nwjs, "nwjs"},
    {RuntimeComponentID::mesagl, "mesagl"},
    {RuntimeComponentID::winemono, "winemono"},
    {RuntimeComponentID::winemetalgl, "winemetalgl"},
    {RuntimeComponentID::webview2Runtime, "webview2-runtime"},
}};

// Microsoft's delivery host for the Evergreen standalone WebView2 runtime installers.
constexpr const char* kWebView2DownloadHost = "msedge.sf.dl.delivery.mp.microsoft.com";

}  // namespace

std::optional<RuntimeComponentID> RuntimeComponentID::fromRawValue(std::string_view raw) {
  for (const auto& row : kRows) {
    if (raw == row.raw) return RuntimeComponentID(row.value);
  }
  return std::nullopt;
}

std::string RuntimeComponentID::rawValue() const {
  for (const auto& row : kRows) {
    if (row.value == value_) return row.raw;
  }
  // Reached only by a value that has no row; fromRawValue() refuses the empty name, so JSON
  // written from it would not decode.
  return {};
}

bool RuntimeComponentID::isOptional() const { return value_ == winemono || value_ == winemetalgl; }

bool RuntimeComponentID::isOnDemand() const { return value_ == webview2Runtime; }

std::optional<std::set<std::string>> RuntimeComponentID::vendorDownloadHosts() const {
  if (value_ == webview2Runtime) return std::set<std::string>{kWebView2DownloadHost};
  return std::nullopt;
}

std::vector<RuntimeComponentID> RuntimeComponentID::allCases() {
  std::vector<RuntimeComponentID> out;
  for (const auto& row : kRows) out.emplace_back(row.value);
  return out;
}

std::vector<RuntimeComponentID> RuntimeComponentID::bootstrapCases() {
  std::vector<RuntimeComponentID> out;
  for (auto id : allCases()) {
    // mesagl needs its own test because isOnDemand() is false for it. Seven of the nine rows
    // remain, and requiredCases() drops two more to leave steamBaselineSeed, gstreamer, dxmt, dxvk
    // and nwjs.
    if (!id.isOnDemand() && id != mesagl) out.push_back(id);
  }
  return out;
}

std::vector<RuntimeComponentID> RuntimeComponentID::requiredCases() {
  std::vector<RuntimeComponentID> out;
  for (auto id : bootstrapCases()) {
    if (!id.isOptional()) out.push_back(id);
  }
  return out;
}

std::string displayName(RuntimeComponentID id) {
  switch (id) {
    case RuntimeComponentID::steamBaselineSeed: return "Windows Steam setup";
    case RuntimeComponentID::gstreamer: return "GStreamer";
    case RuntimeComponentID::dxmt: return "DXMT";
    case RuntimeComponentID::dxvk: return "DXVK";
    case RuntimeComponentID::nwjs: return "NW.js";
    case RuntimeComponentID::mesagl: return "Mesa";
    case RuntimeComponentID::winemono: return "Wine Mono";
    case RuntimeComponentID::winemetalgl: return "WineMetalGL";
    case RuntimeComponentID::webview2Runtime: return "Microsoft Edge WebView2 Runtime";
  }
  return id.rawValue();
}

}  // namespace kelmar::components

namespace nlohmann {

kelmar::components::RuntimeComponentID adl_serializer<kelmar::components::RuntimeComponentID>::from_json(const json& in) {
  // Tested first because get_ref throws the JSON library's own type error for a non-string, not a
  // DecodingError.
  if (!in.is_string()) throw kelmar::Json::DecodingError("a component identifier must be a string");
  const auto& raw = in.get_ref<const std::string&>();
  auto id = kelmar::components::RuntimeComponentID::fromRawValue(raw);
  if (!id) throw kelmar::Json::DecodingError("unknown component identifier \"" + raw + "\"");
  return *id;
}

void adl_serializer<kelmar::components::RuntimeComponentID>::to_json(json& out,
                                                                      const kelmar::components::RuntimeComponentID& id) {
  out = id.rawValue();
}

}  // namespace nlohmann
