#pragma once
// One prepared or observed game launch with the graphics backend it went with, and the
// document of the newest 500 in backend-launches.json. Identifiers can repeat within a
// second, so nothing keys records by `id` alone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "graphics/plans/vocabulary/GraphicsBackend.h"
#include "graphics/plans/vocabulary/GraphicsBackendRecords.h"
#include "nwjs/runtime/RuntimeSelection.h"

namespace kelmar::graphics::plans {

struct GraphicsBackendLaunchRecord {
  enum class Kind { preparedProfile, observedProcess };

  std::string id;
  std::uint64_t steamAppID = 0;
  std::string gameName;
  std::vector<std::string> executableNames;
  GraphicsBackend backend = GraphicsBackend::unknown;
  Date launchedAt{};
  std::string reason;
  Kind kind = Kind::preparedProfile;
  std::optional<nwjs::RuntimeSelection> runtimeSelection;
  std::optional<nwjs::NWJSRuntimeDetector::NativeModuleEvidence> nativeModules;
  std::optional<bool> metalFX;

  // "<app id>-<backend>-<kind>-<whole Unix seconds, truncated toward zero>".
  static std::string identifier(std::uint64_t appID, GraphicsBackend backend, Kind kind, Date at);
  bool operator==(const GraphicsBackendLaunchRecord&) const = default;
};

std::string_view rawValue(GraphicsBackendLaunchRecord::Kind kind);
std::optional<GraphicsBackendLaunchRecord::Kind> launchKindFromRaw(std::string_view text);

struct GraphicsBackendLaunchesDocument {
  std::int64_t schemaVersion = 3;
  Date updatedAt{};
  std::vector<GraphicsBackendLaunchRecord> launches;
  bool operator==(const GraphicsBackendLaunchesDocument&) const = default;
};

// The seven required fields and `kind` fail a record; the NW.js and MetalFX fields are
// read tolerantly (anything unreadable is absent). Throws Json::DecodingError.
nlohmann::json encode(const GraphicsBackendLaunchRecord& record);
GraphicsBackendLaunchRecord decodeGraphicsBackendLaunchRecord(const nlohmann::json& value,
                                                              const std::string& path = "launch");
nlohmann::json encode(const GraphicsBackendLaunchesDocument& document);
GraphicsBackendLaunchesDocument decodeGraphicsBackendLaunchesDocument(const nlohmann::json& value);

}  // namespace kelmar::graphics::plans
