#pragma once
// The package's "graphics-managed.json": which graphics translation state the bottle
// really has — the managed-graphics manifest's per-executable defaults, how far the
// per-folder route table is published and applied, the mod-loader proxy overrides, the
// WebView2 runtime and the DXMT placeholder DLLs. Reads files and registry copies only;
// changes nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "diagnostics/DiagnosticsRecords.h"
#include "graphics/prefix/records/DXMTComponent.h"
#include "graphics/wiring/GraphicsBackendPlaceholderInstaller.h"

namespace kelmar::diagnosticsources {

struct DiagnosticsManagedGraphicsSnapshot {
  struct AppDefault {
    std::string executableName;
    std::string backend;
    std::vector<std::string> dllOverrides;
    std::uint64_t steamAppID = 0;
    bool operator==(const AppDefault&) const = default;
  };
  struct Routes {
    std::string state;  // "pending", "confirmed" or "none"
    std::optional<bool> fromPlans;
    std::optional<bool> dxmtAvailable;
    std::int64_t routeCount = 0;
    std::vector<std::uint64_t> dxmtAppIDs;
    std::vector<std::uint64_t> unappliedAppIDs;
    std::optional<std::vector<std::uint64_t>> metalFXAppIDs;
    std::optional<std::vector<std::uint64_t>> dxmtMetalFXAppIDs;
    bool operator==(const Routes&) const = default;
  };
  struct ModLoaderProxy {
    std::uint64_t steamAppID = 0;
    std::vector<std::string> dllNames;
    std::vector<std::string> unconfirmedDLLNames;
    bool operator==(const ModLoaderProxy&) const = default;
  };
  struct WebView2 {
    std::string runtime;
    std::optional<std::string> expectedVersion;
    std::optional<std::string> lastPhase;
    std::optional<std::string> lastError;
    std::vector<std::string> compositingPolicyHosts;
    std::vector<std::string> unconfirmedCompositingPolicyHosts;
    bool win7VersionOverride = false;
    bool routedToDXMT = false;
    std::optional<bool> launchPrepareCancel;
    std::optional<bool> foreignWindowSurface;
    bool operator==(const WebView2&) const = default;
  };
  struct DXMTPlaceholders {
    bool ready = false;
    std::vector<graphics::wiring::GraphicsBackendPlaceholderInstaller::Status> files;
    bool operator==(const DXMTPlaceholders&) const = default;
  };

  bool manifestPresent = false;
  std::optional<std::int64_t> schemaVersion;
  std::optional<diagnostics::DiagnosticsDate> updatedAt;
  std::optional<std::int64_t> managedFileCount;
  std::vector<AppDefault> appDefaults;
  std::optional<Routes> routes;
  std::optional<std::vector<ModLoaderProxy>> modLoaderProxies;
  std::optional<WebView2> webView2;
  std::optional<DXMTPlaceholders> dxmtPlaceholders;
  bool operator==(const DiagnosticsManagedGraphicsSnapshot&) const = default;

  // Never throws.
  static DiagnosticsManagedGraphicsSnapshot capture(const std::optional<std::filesystem::path>& bottleURL,
                                                    const std::filesystem::path& routesStoreURL,
                                                    const std::optional<std::filesystem::path>& runtimeBinary,
                                                    const std::optional<std::string>& webView2ExpectedVersion,
                                                    const std::filesystem::path& plansURL,
                                                    const std::optional<graphics::prefix::DXMTComponent>& dxmtComponent);

  // The last non-empty piece between backslashes; the text whole when it has none.
  static std::string overrideName(const std::string& text);
};

nlohmann::json encode(const DiagnosticsManagedGraphicsSnapshot& snapshot);
// Requires "manifestPresent" and "appDefaults" (and each record's required keys).
// Throws Json::DecodingError.
DiagnosticsManagedGraphicsSnapshot decodeManagedGraphicsSnapshot(const nlohmann::json& json);

}  // namespace kelmar::diagnosticsources
